/*
 * Loads patterns and the sequence program into the sequencer, runs it, and answers for its state,
 * steps and condition. Simple commands are made by factories that return handlers with their
 * parameter captured, such as a level index or a status field. A pattern arrives in pieces, as
 * text or as a block, and is written piece by piece under a lock that is let go between them, then
 * allocated once its full size is known. Loading a sequence also switches on the trigger outputs
 * it drives.
 */
#include "Ksm7100FwSequencerHandlers.h"

#include "common/ArgumentOutOfRangeException.h"
#include "common/InternalCodeException.h"
#include "firmware/services/EventManager.h"
#include "firmware/services/SourceManager.h"
#include "ksm7100lib/ksm7100/Ksm7100.h"
#include "ksm7100lib/sequencer/DividedClockGenerator.h"
#include "ksm7100lib/sequencer/Sequencer.h"
#include "ksm7100lib/trigger/TriggerOutput.h"
#include "scpilib/ScpiSyntaxErrorException.h"

#include <array>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

namespace VeltraneKsm7100
{

namespace
{

using Group = Ksm7100FwSequencerHandlers;
using Dispatcher = Ksm7100FwHandlerGroup::Dispatcher;
using VeltraneInstrument::ArgumentOutOfRangeException;
using VeltraneInstrument::InternalCodeException;
using VeltraneInstrument::ScpiSyntaxErrorException;

constexpr int kInvalidArgumentType = 1002;
// Pattern memory takes whole 32-bit words; every piece but the last must fill whole
// words: 32 characters of text, 4 bytes of a block.
constexpr uint32_t kWordBytes = 4;
// One character of text is one bit, so this is the same word size as kWordBytes, counted for the
// text form.
constexpr uint32_t kWordBits = 32;
// The state in which the sequencer executes a step; in any other the step queries
// answer -1 or "".
constexpr int kExecuting = 3;
// The built-in event that SEQuencer:STRobe raises.
const char* const kManualEvent = "manual";

std::string GranularityMessage(uint32_t granularity, const char* unit)
{
    // The finished message, with a number of two digits and a short unit, is well below 96
    // characters; snprintf would cut a longer one rather than overrun the buffer.
    char text[96];
    std::snprintf(text, sizeof text, "Pattern data was not provided in required granularity of %d %s",
                  static_cast<int>(granularity), unit);
    return text;
}

// The four condition level flags in the order the sequencer takes them.
enum ConditionLevel
{
    Rising,
    Falling,
    High,
    Low
};
using ConditionLevels = std::array<bool, 4>;

// The sequencer hands out all four flags together, so a query for one reads them all and picks its
// own. Callers hold the hardware access while this runs.
ConditionLevels ReadConditionLevels(Sequencer& sequencer)
{
    ConditionLevels levels {};
    sequencer.GetConditionLevels(levels[Rising], levels[Falling], levels[High], levels[Low]);
    return levels;
}

} // namespace

Ksm7100FwHandlerGroup::Handler Ksm7100FwSequencerHandlers::LevelCommand(int level)
{
    return [level](Ksm7100FwHandlerGroup& group, Dispatcher& dispatcher) {
        const bool value = dispatcher.GetBoolArgument();
        dispatcher.FinishCommand();
        static_cast<Group&>(group).WithClockCheck([&](Ksm7100& instrument) {
            const std::shared_ptr<Sequencer> sequencer = instrument.Get<Sequencer>();
            // The sequencer takes the four flags only as a set, so the others are read first and
            // written back unchanged. Setting Low with only Rising on turns {1, 0, 0, 0} into {1,
            // 0, 0, 1}. Reading and writing stay in one WithClockCheck call.
            ConditionLevels levels = ReadConditionLevels(*sequencer);
            levels[level] = value;
            sequencer->SetConditionLevels(levels[Rising], levels[Falling], levels[High], levels[Low]);
        });
    };
}

Ksm7100FwHandlerGroup::Handler Ksm7100FwSequencerHandlers::LevelQuery(int level)
{
    // The index is captured by value, since the handler runs long after LevelQuery has returned.
    return [level](Ksm7100FwHandlerGroup& group, Dispatcher& dispatcher) {
        dispatcher.FinishCommand();
        const bool value = static_cast<Group&>(group).WithHardwareMutex(
            [&](Ksm7100& instrument) { return ReadConditionLevels(*instrument.Get<Sequencer>())[level]; });
        dispatcher.AddBoolResponse(value);
    };
}

// Builds a query about the step being executed. The fallback is answered when the sequencer is in
// another state, and also when the lookup, the status read or the read function throws a standard
// exception. FinishCommand is outside the try block, so errors in the command itself are still
// reported.
template <typename Value, typename Read, typename Answer>
Ksm7100FwHandlerGroup::Handler Ksm7100FwSequencerHandlers::StepQuery(Read read, Value otherwise,
                                                                     void (Dispatcher::*answer)(Answer))
{
    return [read, otherwise, answer](Ksm7100FwHandlerGroup& group, Dispatcher& dispatcher) {
        dispatcher.FinishCommand();
        const Value value = static_cast<Group&>(group).WithHardwareMutex([&](Ksm7100& instrument) -> Value {
            try
            {
                const std::shared_ptr<Sequencer> sequencer = instrument.Get<Sequencer>();
                const SequencerStatus status = sequencer->ReadStatus();
                // The status is passed on to read, so the step number comes from the same snapshot
                // as the state that was just tested.
                return status.state == kExecuting ? read(*sequencer, status) : otherwise;
            }
            catch (const std::exception&)
            {
                return otherwise;
            }
        });
        (dispatcher.*answer)(value);
    };
}

Ksm7100FwHandlerGroup::Handler Ksm7100FwSequencerHandlers::StepNumberQuery(int SequencerStatus::*step)
{
    // The pointer to member selects which step of the status is answered, so STEP? and
    // PATTern:STEP? share this code; -1 stands for no step.
    return StepQuery<int>([step](Sequencer&, const SequencerStatus& status) { return status.*step; }, -1,
                          &Dispatcher::AddIntResponse);
}

Ksm7100FwHandlerGroup::Handler Ksm7100FwSequencerHandlers::StepTextQuery(int SequencerStatus::*step,
                                                                         std::string (Sequencer::*text)(int) const)
{
    // The status field gives a step number, and the sequencer function turns it into a label or a
    // pattern name. Outside execution the answer is an empty string.
    return StepQuery<std::string>(
        [step, text](Sequencer& sequencer, const SequencerStatus& status) { return (sequencer.*text)(status.*step); },
        std::string(), &Dispatcher::AddStringResponse);
}

Ksm7100FwSequencerHandlers::Ksm7100FwSequencerHandlers(const Ksm7100FwHandlerContext& context)
    : Ksm7100FwHandlerGroup(context, MakeCommands())
{
}

Ksm7100FwHandlerGroup::Commands Ksm7100FwSequencerHandlers::MakeCommands()
{
    // For commands without arguments that act on the sequencer alone. They take the mutex but do
    // not go through WithClockCheck, unlike RUN, so CLEar and STOP are not tied to that check.
    const auto simple = [](auto act) -> Handler {
        return [act](Ksm7100FwHandlerGroup& group, Dispatcher& dispatcher) {
            dispatcher.FinishCommand();
            static_cast<Group&>(group).WithHardwareMutex(
                [&](Ksm7100& instrument) { act(*instrument.Get<Sequencer>()); });
        };
    };

    return {
        {"SEQuencer:PATTern:DOWNload", &Group::HandlePatternDownload},
        {"SEQuencer:SEQuence:DOWNload", &Group::HandleSequenceDownload},
        {"SEQuencer:SEQuence?", &Group::HandleSequenceQuery},
        {"SEQuencer:CLEar", simple([](Sequencer& sequencer) { sequencer.DeleteAllPatterns(); })},
        {"SEQuencer:RUN", &Group::HandleRun},
        {"SEQuencer:STOP", simple([](Sequencer& sequencer) { sequencer.Stop(); })},
        {"SEQuencer:CLOCkgenerator", &Group::HandleClockGenerator},
        {"SEQuencer:STRobe", &Group::HandleStrobe},
        {"SEQuencer:STRobe:Bit?", &Group::HandleStrobeBitQuery},
        {"SEQuencer:STRobe:MASK?", &Group::HandleStrobeMaskQuery},
        {"SEQuencer:CONDition", &Group::HandleCondition},
        {"SEQuencer:CONDition?", &Group::HandleConditionQuery},
        {"SEQuencer:CONDition:SOURce", &Group::HandleConditionSource},
        {"SEQuencer:CONDition:SOURce?", &Group::HandleConditionSourceQuery},
        {"SEQuencer:CONDition:LEVels:RISing", LevelCommand(Rising)},
        {"SEQuencer:CONDition:LEVels:FALLing", LevelCommand(Falling)},
        {"SEQuencer:CONDition:LEVels:HIGH", LevelCommand(High)},
        {"SEQuencer:CONDition:LEVels:LOW", LevelCommand(Low)},
        {"SEQuencer:CONDition:LEVels:RISing?", LevelQuery(Rising)},
        {"SEQuencer:CONDition:LEVels:FALLing?", LevelQuery(Falling)},
        {"SEQuencer:CONDition:LEVels:HIGH?", LevelQuery(High)},
        {"SEQuencer:CONDition:LEVels:LOW?", LevelQuery(Low)},
        {"SEQuencer:STATe?", &Group::HandleStateQuery},
        {"SEQuencer:STEP?", StepNumberQuery(&SequencerStatus::currentStep)},
        {"SEQuencer:STEP:LABel?", StepTextQuery(&SequencerStatus::currentStep, &Sequencer::GetStepLabel), kHidden},
        {"SEQuencer:PATTern:STEP?", StepNumberQuery(&SequencerStatus::patternStep), kHidden},
        {"SEQuencer:PATTern:NAME?", StepTextQuery(&SequencerStatus::patternStep, &Sequencer::GetStepPatternName),
         kHidden},
        {"SEQuencer:PATTern:LABel?", StepTextQuery(&SequencerStatus::patternStep, &Sequencer::GetStepLabel),
         kHidden},
    };
}

const Ksm7100FwKeywordTable<bool>& Ksm7100FwSequencerHandlers::ConditionModes()
{
    // Read in both directions: CONDition matches its argument here, and CONDition? looks up the
    // keyword for the mode in force.
    static const Ksm7100FwKeywordTable<bool> modes {{"IMMediate", false}, {"TRIGgered", true}};
    return modes;
}

// --- the event "manual" and the condition source ---

void Ksm7100FwSequencerHandlers::HandleStrobe(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    WithClockCheck([&](Ksm7100&) { m_Context.eventManager->StrobeEvent(kManualEvent); });
}

void Ksm7100FwSequencerHandlers::HandleStrobeBitQuery(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    // The event is looked up by its name each time, so no bit number is fixed in this code.
    const int bit = WithHardwareMutex([&](Ksm7100&) { return m_Context.eventManager->GetEventBits(kManualEvent); });
    dispatcher.AddIntResponse(bit);
}

void Ksm7100FwSequencerHandlers::HandleStrobeMaskQuery(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    const unsigned int mask =
        WithHardwareMutex([&](Ksm7100&) { return m_Context.eventManager->GetEventMask({kManualEvent}); });
    dispatcher.AddUintResponse(mask);
}

void Ksm7100FwSequencerHandlers::HandleConditionSource(Dispatcher& dispatcher)
{
    const std::string source = dispatcher.GetShortStringArgument();
    dispatcher.FinishCommand();
    // The name is passed on as given; this handler makes no test of its own.
    WithClockCheck([&](Ksm7100&) { m_Context.sourceManager->SetConditionSource(source); });
}

void Ksm7100FwSequencerHandlers::HandleConditionSourceQuery(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    const std::string source =
        WithHardwareMutex([&](Ksm7100&) { return m_Context.sourceManager->GetConditionSource(); });
    dispatcher.AddStringResponse(source);
}

// --- pattern download ---

void Ksm7100FwSequencerHandlers::HandlePatternDownload(Dispatcher& dispatcher)
{
    const std::string name = dispatcher.GetShortStringArgument();
    const uint32_t channel = dispatcher.GetUnsignedArgument();
    // The argument's type is asked without fetching it, because each download function reads it in
    // pieces. Anything but a string or a block is refused before the lock is taken.
    const bool text = dispatcher.HasStringArgument();
    if (!text && !dispatcher.HasBlockDataArgument())
        throw ScpiSyntaxErrorException(kInvalidArgumentType);

    // An explicit lock object is used instead of WithHardwareMutex, because the download functions
    // must be able to let others in between pieces.
    Ksm7100FwHardwareLock lock(m_Context.hardwareMutex);
    const std::shared_ptr<Sequencer> sequencer = m_Context.instrument->Get<Sequencer>();
    uint32_t offset = 0;
    const uint32_t bits = text ? DownloadPatternText(dispatcher, lock, *sequencer, name, channel, offset)
                               : DownloadPatternBlock(dispatcher, lock, *sequencer, name, channel, offset);
    // Allocated last, when both sizes are known: offset is the bytes written with their filling,
    // bits the length of the pattern. A text of 40 characters gives offset 8 and 40 bits. If a
    // piece throws, this is not reached.
    sequencer->AllocatePattern(name, offset, bits);
    // This comes at the end because the data argument is not used up until its last piece has been
    // fetched.
    dispatcher.FinishCommand();
}

uint32_t Ksm7100FwSequencerHandlers::DownloadPatternText(Dispatcher& dispatcher,
                                                         Ksm7100FwHardwareLock& lock,
                                                         Sequencer& sequencer, const std::string& name,
                                                         uint32_t channel, uint32_t& offset)
{
    uint32_t bits = 0;
    std::string piece;
    std::vector<uint8_t> bytes;
    // The first pass always runs, so an empty argument still yields one piece; GetStringArgument
    // clears more on the last.
    for (bool more = true; more;)
    {
        dispatcher.GetStringArgument(piece, more);
        // A gap inside the pattern would result if an earlier piece were padded. A piece of 48
        // characters is refused while more follow, but as the last one it is packed into 8 bytes.
        if (more && piece.size() % kWordBits != 0)
            throw InternalCodeException(GranularityMessage(kWordBits, "bits"));
        // Packing comes before the write, so an invalid character keeps this piece out of pattern
        // memory; earlier pieces have been written by then.
        PackPatternText(piece, bytes);
        const auto length = static_cast<uint32_t>(bytes.size());
        sequencer.DownloadPatternPart(name, channel, offset, length, bytes.data());
        offset += length;
        // The characters are counted, not the padded bytes: pieces of 64 and 40 characters give
        // 104 bits and an offset of 16.
        bits += static_cast<uint32_t>(piece.size());
        // The lock is released here between pieces so that a long download does not keep other
        // users of the hardware waiting to its end.
        lock.LetOthersIn();
    }
    return bits;
}

uint32_t Ksm7100FwSequencerHandlers::DownloadPatternBlock(Dispatcher& dispatcher,
                                                          Ksm7100FwHardwareLock& lock,
                                                          Sequencer& sequencer, const std::string& name,
                                                          uint32_t channel, uint32_t& offset)
{
    std::shared_ptr<std::vector<uint8_t>> piece;
    for (bool more = true; more;)
    {
        dispatcher.GetBlockDataArgument(piece, more);
        // The outer modulo turns a full word's 4 into 0: 6 bytes need 2 more, 8 bytes need none.
        const std::size_t filler = (kWordBytes - piece->size() % kWordBytes) % kWordBytes;
        if (more && filler != 0)
            throw InternalCodeException(GranularityMessage(kWordBytes, "bytes"));
        // Only the last piece can need filling up; the piece is the handler's own.
        piece->resize(piece->size() + filler, 0);
        const auto length = static_cast<uint32_t>(piece->size());
        sequencer.DownloadPatternPart(name, channel, offset, length, piece->data());
        offset += length;
        lock.LetOthersIn();
    }
    // Filler bytes count as pattern here, unlike in the text form: a block of 5 bytes is written
    // as 8 and gives 64 bits.
    return offset * 8;
}

void Ksm7100FwSequencerHandlers::PackPatternText(const std::string& text, std::vector<uint8_t>& bytes)
{
    const std::size_t used = (text.size() + 7) / 8;
    // Bits are rounded up to bytes, then bytes to words: 33 characters need 5 bytes and get 8.
    // Assigning also clears what the previous piece left, which matters because the loop only ever
    // sets bits. An empty text gives no bytes.
    bytes.assign((used + kWordBytes - 1) / kWordBytes * kWordBytes, 0);
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char bit = text[i];
        // The first character is the most significant bit of the first byte, so "101" becomes 0xA0
        // followed by three zero bytes.
        if (bit == '1')
            bytes[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
        else if (bit != '0')
            throw ArgumentOutOfRangeException("Invalid binary pattern data (must be '1' and '0' only)");
    }
}

// --- program and run control ---

void Ksm7100FwSequencerHandlers::HandleSequenceDownload(Dispatcher& dispatcher)
{
    const std::string text = dispatcher.GetShortStringArgumentMaxLength(kMaxSequenceLength);
    dispatcher.FinishCommand();
    WithHardwareMutex([&](Ksm7100& instrument) {
        // The sequence must be in place before the outputs are handled, since the trigger lines in
        // use are read from the sequencer afterwards. If it is refused with an exception, the
        // outputs are left alone.
        instrument.Get<Sequencer>()->SetSequence(text);
        ReapplyTriggerOutputs();
    });
}

void Ksm7100FwSequencerHandlers::HandleSequenceQuery(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    const std::string text =
        WithHardwareMutex([](Ksm7100& instrument) { return instrument.Get<Sequencer>()->GetSequence(); });
    dispatcher.AddStringResponse(text);
}

void Ksm7100FwSequencerHandlers::HandleRun(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    // Starting goes through WithClockCheck, whereas STOP takes only the mutex.
    WithClockCheck([](Ksm7100& instrument) { instrument.Get<Sequencer>()->Start(); });
}

void Ksm7100FwSequencerHandlers::HandleClockGenerator(Dispatcher& dispatcher)
{
    const unsigned int divider = dispatcher.GetUnsignedArgument();
    dispatcher.FinishCommand();
    // The divider belongs to a component of its own, not to the Sequencer that the other handlers
    // fetch.
    WithClockCheck([&](Ksm7100& instrument) { instrument.Get<DividedClockGenerator>()->SetDivider(divider); });
}

void Ksm7100FwSequencerHandlers::HandleCondition(Dispatcher& dispatcher)
{
    const VeltraneInstrument::ScpiRawKeyword keyword = dispatcher.GetKeywordArgument();
    dispatcher.FinishCommand();
    // An unknown keyword throws here, after a surplus argument would have been reported but before
    // the clock check.
    const bool triggered = ConditionModes().Match(keyword);
    WithClockCheck([&](Ksm7100& instrument) {
        const std::shared_ptr<Sequencer> sequencer = instrument.Get<Sequencer>();
        if (triggered)
            sequencer->SetTriggeredCondition();
        else
            sequencer->SetImmediateCondition();
    });
}

void Ksm7100FwSequencerHandlers::HandleConditionQuery(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    const bool triggered =
        WithHardwareMutex([](Ksm7100& instrument) { return instrument.Get<Sequencer>()->IsTriggeredCondition(); });
    dispatcher.AddKeywordResponse(ConditionModes().Name(triggered));
}

void Ksm7100FwSequencerHandlers::HandleStateQuery(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    // Unlike in StepQuery, an exception from the status read is not turned into a fallback answer.
    const int state =
        WithHardwareMutex([](Ksm7100& instrument) { return instrument.Get<Sequencer>()->ReadStatus().state; });
    // States 1 and 3 are both answered as "RUNNing", so a client cannot tell from this query
    // whether a step is being executed. A number outside 0 to 3 gives "ERRor".
    static const Ksm7100FwKeywordTable<int> states {{"STOPped", 0}, {"RUNNing", 1}, {"WAITing", 2}, {"RUNNing", 3}};
    dispatcher.AddKeywordResponse(states.Name(state, "ERRor"));
}

// --- trigger outputs ---

void Ksm7100FwSequencerHandlers::ReapplyTriggerOutputs()
{
    // HandleSequenceDownload calls this while it is already inside WithHardwareMutex, so that call
    // has to be able to nest on the same thread.
    WithHardwareMutex([](Ksm7100& instrument) {
        const uint32_t driven = instrument.Get<Sequencer>()->GetUsedTriggerMask();
        const unsigned int outputs = instrument.Count<TriggerOutput>();
        // Outputs are only ever switched on here; one whose line is not driven keeps its present
        // state.
        for (unsigned int index = 0; index < outputs; ++index)
            SwitchOnIfDriven(instrument, index, driven);
    });
}

// The output of the index is switched on (its off flag cleared, its source applied
// again) when bit t of driven is set, t being the sequencer trigger line it carries (a t
// of 32 or more counts as clear).
void Ksm7100FwSequencerHandlers::SwitchOnIfDriven(Ksm7100& instrument, unsigned int index, uint32_t driven)
{
    const auto output = instrument.Get<TriggerOutput>(index);
    const int line = output->GetChannel();
    if (line >= 0 && line < 32 && (driven & (1u << line)) != 0)
        output->SetOff(false);
}

} // namespace VeltraneKsm7100
