/*
 * Serves the TRIGger commands from one table whose rows are either built from small shared query
 * pieces or point at a handler method. The handler methods take suffix and arguments from the
 * dispatcher and call FinishCommand before they touch the instrument. Settings then run inside
 * WithClockCheck, and queries inside WithHardwareMutex, with the response added once the locked
 * part has returned. Termination and threshold live in the trigger input and routing in the
 * trigger output, while polarity and pulse length belong to the sequencer and event assignments to
 * the source manager.
 */
#include "Ksm7100FwTriggerHandlers.h"

#include "common/InvalidOperationException.h"
#include "firmware/services/EventManager.h"
#include "firmware/services/SourceManager.h"
#include "Ksm7100FwMinMaxArgument.h"
#include "ksm7100lib/ksm7100/Ksm7100.h"
#include "ksm7100lib/sequencer/Sequencer.h"
#include "ksm7100lib/trigger/TriggerInput.h"
#include "ksm7100lib/trigger/TriggerModule.h"
#include "ksm7100lib/trigger/TriggerOutput.h"
#include "scpilib/ScpiSyntaxErrorException.h"
#include "TriggerInputThresholdCal.h"

#include <memory>
#include <string>
#include <vector>

namespace VeltraneKsm7100
{

namespace
{

using Group = Ksm7100FwTriggerHandlers;
using Dispatcher = Ksm7100FwHandlerGroup::Dispatcher;

// THReshold? MIN and MAX, whatever the termination.
constexpr double kMinimumThreshold = -3.5;
// These two limits only feed the answers of THReshold? MIN (-3.5) and MAX (3.5).
// HandleInputThreshold does not consult them, so changing them changes what is reported and not
// what is accepted.
constexpr double kMaximumThreshold = 3.5;
// INPut# and OUTPut# are the second mnemonic.
constexpr int kSuffix = 1;
// A required argument that is not there.
constexpr int kArgumentMissing = 1003;

// The obsolete LED headers fail before anything is read.
Ksm7100FwHandlerGroup::Handler Obsolete(const char* message)
{
    // The lambda keeps the pointer and not a copy of the text, so the message must outlive the
    // command table. String literals do.
    return [message](Ksm7100FwHandlerGroup&, Dispatcher&) {
        throw VeltraneInstrument::InvalidOperationException(message);
    };
}

} // namespace

// MakeCommands runs before the base class exists, which is why it is static and its rows receive
// the group as an argument instead of capturing this.
Ksm7100FwTriggerHandlers::Ksm7100FwTriggerHandlers(const Ksm7100FwHandlerContext& context)
    : Ksm7100FwHandlerGroup(context, MakeCommands())
{
}

// The table is built at the first call, which the language makes thread-safe, and lives until the
// program ends, so callers may keep the reference.
const Ksm7100FwKeywordTable<bool>& Ksm7100FwTriggerHandlers::Polarities()
{
    static const Ksm7100FwKeywordTable<bool> polarities {{"POSitive", true}, {"NEGative", false}};
    return polarities;
}

// Builds the table handed to the base class. The rows outlive this function, so a lambda stored in
// one must capture by value; capturing a local helper by reference would leave it dangling.
Ksm7100FwHandlerGroup::Commands Ksm7100FwTriggerHandlers::MakeCommands()
{
    // A component query is put together from three parts: look finds the component from the
    // instrument and the suffix, read takes one value from it, and answer is the dispatcher method
    // that sends that value. TRIGger:INPut2:SERial?, for example, combines the lookup of input 2,
    // GetSerialNumber and AddStringResponse.
    const auto query = [](auto look, auto read, auto answer) { return ComponentQuery(kSuffix, look, read, answer); };
    const auto input = [](Ksm7100& instrument, int n) { return instrument.Get<TriggerInput>(n); };
    const auto output = [](Ksm7100& instrument, int n) { return instrument.Get<TriggerOutput>(n); };
    // TYPE? addresses the module of the channel without looking the channel up.
    const auto moduleOf = [](Ksm7100& instrument, int n) {
        return instrument.Get<TriggerModule>(ModuleIndexOfChannel(n));
    };
    // Taking a pointer to member lets one helper serve both COUNt? rows. Their headers carry no
    // number, so no suffix is read. The downcast holds because these rows are only placed in this
    // class's own table.
    const auto count = [](unsigned int (Ksm7100::*counter)()) -> Handler {
        return [counter](Ksm7100FwHandlerGroup& group, Dispatcher& dispatcher) {
            dispatcher.FinishCommand();
            const unsigned int value = static_cast<Group&>(group).WithHardwareMutex(
                [&](Ksm7100& instrument) { return (instrument.*counter)(); });
            dispatcher.AddIntResponse(static_cast<int>(value));
        };
    };
    // The slot and connector rows need just the location, so these two return it directly instead
    // of the component.
    const auto inputLocation = [](Ksm7100& instrument, int n) { return instrument.Get<TriggerInput>(n)->GetLocation(); };
    const auto outputLocation = [](Ksm7100& instrument, int n) {
        return instrument.Get<TriggerOutput>(n)->GetLocation();
    };
    // The auto parameter lets the same reader work for inputs and outputs, which share no type
    // here beyond having these methods.
    const auto temperature = [](auto& channel) { return channel.GetTemperature(); };
    const auto serial = [](auto& channel) { return channel.GetSerialNumber(); };
    const auto product = [](TriggerModule& module) { return module.GetProductNumber(); };
    // The auto deduction works only while each of these dispatcher methods has a single overload;
    // a second one would make the name ambiguous and stop the build.
    const auto floatAnswer = &Dispatcher::AddFloatResponse;
    const auto boolAnswer = &Dispatcher::AddBoolResponse;
    const auto intAnswer = &Dispatcher::AddIntResponse;
    const auto stringAnswer = &Dispatcher::AddStringResponse;

    return {
        {"TRIGger:INPut:COUNt?", count(&Ksm7100::Count<TriggerInput>)},
        {"TRIGger:INPut#:IDENtifier?",
         [](Ksm7100FwHandlerGroup& group, Dispatcher& dispatcher) {
             const int n = dispatcher.GetSuffix(kSuffix);
             dispatcher.FinishCommand();
             // The fetched input is dropped. The identifier is formatted from the number alone, so
             // this lookup is the only step in the row that could refuse a number without an
             // input.
             static_cast<Group&>(group).WithHardwareMutex([&](Ksm7100& instrument) { instrument.Get<TriggerInput>(n); });
             dispatcher.AddStringResponse(SourceManager::FormatTriggerId(static_cast<unsigned>(n)));
         }},
        {"TRIGger:INPut#:TERMinated", &Group::HandleInputTerminated},
        {"TRIGger:INPut#:TERMinated?", query(input, [](TriggerInput& i) { return i.IsTerminated(); }, boolAnswer)},
        {"TRIGger:INPut#:THReshold", &Group::HandleInputThreshold},
        {"TRIGger:INPut#:THReshold?", &Group::HandleInputThresholdQuery},
        {"TRIGger:INPut#:THReshold:AUTO", ThresholdAutoRow<TriggerInputThresholdCal>(kSuffix, input, false)},
        {"TRIGger:INPut#:THReshold:AUTO?", ThresholdAutoRow<TriggerInputThresholdCal>(kSuffix, input, true)},
        {"TRIGger:INPut#:SLOT?", SlotQuery(kSuffix, inputLocation)},
        {"TRIGger:INPut#:CONNector?", ConnectorQuery(kSuffix, inputLocation)},
        {"TRIGger:INPut#:TEMPerature?", query(input, temperature, floatAnswer)},
        {"TRIGger:INPut#:TYPE?", query(moduleOf, product, stringAnswer)},
        {"TRIGger:INPut#:SERial?", query(input, serial, stringAnswer)},
        {"TRIGger:INPut#:LED", Obsolete("Obsolete command"), kHidden},
        {"TRIGger:INPut#:LED?", Obsolete("Obsolete query"), kHidden},
        {"TRIGger:INPut#:CALibration:VALid?",
         query(input, [](TriggerInput& i) { return i.IsCalibrationValid(); }, boolAnswer), kHidden},
        {"TRIGger:INPut#:CALibration:TEMPerature?",
         query(input, [](TriggerInput& i) { return i.GetCalibrationTemperature(); }, floatAnswer), kHidden},
        {"TRIGger:INPut#:CALibration:TEMPerature:DELTa?",
         query(input, [](TriggerInput& i) { return TemperatureDelta(i, &TriggerInput::GetCalibrationTemperature); },
               floatAnswer),
         kHidden},
        {"TRIGger:INPut#:CALibration:DATE?",
         query(input, [](TriggerInput& i) { return CalibrationDate(&TriggerInput::GetCalibrationDate, i); },
               stringAnswer),
         kHidden},
        {"TRIGger:OUTPut:COUNt?", count(&Ksm7100::Count<TriggerOutput>)},
        {"TRIGger:OUTPut#:SLOT?", SlotQuery(kSuffix, outputLocation)},
        {"TRIGger:OUTPut#:CONNector?", ConnectorQuery(kSuffix, outputLocation)},
        {"TRIGger:OUTPut#:TEMPerature?", query(output, temperature, floatAnswer)},
        {"TRIGger:OUTPut#:TYPE?", query(moduleOf, product, stringAnswer)},
        {"TRIGger:OUTPut#:SERial?", query(output, serial, stringAnswer)},
        {"TRIGger:OUTPut#:CHANnel", &Group::HandleChannel},
        {"TRIGger:OUTPut#:CHANnel?", query(output, [](TriggerOutput& o) { return o.GetChannel(); }, intAnswer)},
        {"TRIGger:OUTPut#:CHANnel:ASSIgned?",
         query(output, [](TriggerOutput& o) { return o.IsSequencerTriggerRouted(); }, boolAnswer)},
        {"TRIGger:OUTPut#:EVENt", &Group::HandleEvent},
        {"TRIGger:OUTPut#:EVENt?", &Group::HandleEventQuery},
        {"TRIGger:OUTPut#:EVENt:ASSIgned?", &Group::HandleEventAssignedQuery},
        {"TRIGger:OUTPut#:POLarity", &Group::HandlePolarity},
        {"TRIGger:OUTPut#:POLarity?", &Group::HandlePolarityQuery},
        {"TRIGger:OUTPut:PULSe:LENGth", &Group::HandlePulseLength},
        {"TRIGger:OUTPut:PULSe:LENGth?", &Group::HandlePulseLengthQuery},
        {"TRIGger:OUTPut#:LED", Obsolete("Obsolete command"), kHidden},
        {"TRIGger:OUTPut#:LED?", Obsolete("Obsolete query"), kHidden},
    };
}

// Suffix, switch value and the end of the command are dealt with before the lambda runs, so an
// exception from any of them leaves the input as it was.
void Ksm7100FwTriggerHandlers::HandleInputTerminated(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(kSuffix);
    const bool on = dispatcher.GetBoolArgument();
    dispatcher.FinishCommand();
    WithClockCheck([&](Ksm7100& instrument) {
        const std::shared_ptr<TriggerInput> input = instrument.Get<TriggerInput>(n);
        if (on)
            input->EnableTermination();
        else
            input->DisableTermination();
        // Reached for OFF as well as for ON: switching the termination off still enables the
        // input. If the termination call throws, the input keeps its earlier state.
        input->SetDisabled(false);
    });
}

// The value goes to SetThreshold as parsed; the words MIN and MAX are handled only by the query.
// The threshold is set before the input is enabled, so an input that was disabled comes up with
// the new level already in place.
void Ksm7100FwTriggerHandlers::HandleInputThreshold(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(kSuffix);
    const double volts = dispatcher.GetFloatArgument();
    dispatcher.FinishCommand();
    WithClockCheck([&](Ksm7100& instrument) {
        const std::shared_ptr<TriggerInput> input = instrument.Get<TriggerInput>(n);
        input->SetThreshold(volts);
        input->SetDisabled(false);
    });
}

void Ksm7100FwTriggerHandlers::HandleInputThresholdQuery(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(kSuffix);
    // The optional MIN or MAX has to be fetched before FinishCommand closes the command.
    const Ksm7100FwMinMaxArgument limit = Ksm7100FwMinMaxArgument::Fetch(dispatcher);
    dispatcher.FinishCommand();
    const double volts = WithHardwareMutex([&](Ksm7100& instrument) {
        const std::shared_ptr<TriggerInput> input = instrument.Get<TriggerInput>(n);
        // The current threshold is passed as a lambda, so Select can leave the hardware unread
        // when a limit was asked for. The input itself is looked up in either case.
        return limit.Select([&] { return input->GetThreshold(); }, kMinimumThreshold, kMaximumThreshold);
    });
    dispatcher.AddFloatResponse(volts);
}

// The line number is passed on as parsed, which leaves its range to SetChannel. Routing comes
// before switching on, so an output that was off does not come on with its old line.
void Ksm7100FwTriggerHandlers::HandleChannel(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(kSuffix);
    const int line = dispatcher.GetIntArgument();
    dispatcher.FinishCommand();
    WithClockCheck([&](Ksm7100& instrument) {
        const std::shared_ptr<TriggerOutput> output = instrument.Get<TriggerOutput>(n);
        output->SetChannel(line);
        output->SetOff(false);
    });
}

void Ksm7100FwTriggerHandlers::HandlePolarity(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(kSuffix);
    const VeltraneInstrument::ScpiRawKeyword keyword = dispatcher.GetKeywordArgument();
    dispatcher.FinishCommand();
    // Matching waits until the command is closed, and it happens outside the clock check, so a
    // word that fails to match ends the command before any hardware is touched.
    const bool positive = Polarities().Match(keyword);
    WithClockCheck([&](Ksm7100& instrument) {
        // The line's polarity first; an output numbered like it is then switched on.
        instrument.Get<Sequencer>()->SetTriggerOutputLevel(static_cast<uint32_t>(n), positive);
        instrument.Get<TriggerOutput>(n)->SetOff(false);
    });
}

void Ksm7100FwTriggerHandlers::HandlePolarityQuery(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(kSuffix);
    dispatcher.FinishCommand();
    const bool positive = WithHardwareMutex([&](Ksm7100& instrument) {
        return instrument.Get<Sequencer>()->GetTriggerOutputLevel(static_cast<uint32_t>(n));
    });
    dispatcher.AddKeywordResponse(Polarities().Name(positive));
}

// There is no suffix to read: the sequencer holds one pulse length for all outputs. No output is
// switched on here, unlike in HandleChannel and HandlePolarity.
void Ksm7100FwTriggerHandlers::HandlePulseLength(Dispatcher& dispatcher)
{
    const double seconds = dispatcher.GetFloatArgument();
    dispatcher.FinishCommand();
    WithClockCheck([&](Ksm7100& instrument) { instrument.Get<Sequencer>()->SetTriggerPulseLength(seconds); });
}

void Ksm7100FwTriggerHandlers::HandlePulseLengthQuery(Dispatcher& dispatcher)
{
    const Ksm7100FwMinMaxArgument limit = Ksm7100FwMinMaxArgument::Fetch(dispatcher);
    dispatcher.FinishCommand();
    // Unlike the threshold limits, these are not constants: MIN is the sequencer's cycle period
    // and MAX its own maximum, both as they stand at the moment of the query. They are read inside
    // the mutex for that reason.
    const double seconds = WithHardwareMutex([&](Ksm7100& instrument) {
        const std::shared_ptr<Sequencer> sequencer = instrument.Get<Sequencer>();
        return limit.Select([&] { return sequencer->GetTriggerPulseDuration(); },
                            [&] { return sequencer->GetCyclePeriod(); },
                            [&] { return sequencer->GetMaxTriggerPulseLength(); });
    });
    dispatcher.AddFloatResponse(seconds);
}

void Ksm7100FwTriggerHandlers::ResetTriggerOutputChannels()
{
    // No command is being dispatched here, so the lock is taken directly. It is held over the
    // whole loop, so other holders of the mutex do not see a half-restored routing.
    const Ksm7100FwHardwareLock lock(m_Context.hardwareMutex);
    for (unsigned int i = 0; i < m_Context.instrument->Count<TriggerOutput>(); ++i)
        m_Context.instrument->Get<TriggerOutput>(i)->SetChannel(static_cast<int>(i));
}

void Ksm7100FwTriggerHandlers::ReapplyAfterReset()
{
    ResetTriggerOutputChannels();
}

void Ksm7100FwTriggerHandlers::HandleEvent(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(kSuffix);
    // Testing first gives a missing name its own syntax error, code 1003, before the string is
    // fetched.
    if (!dispatcher.HasShortStringArgument())
        throw VeltraneInstrument::ScpiSyntaxErrorException(kArgumentMissing);
    const std::string name = dispatcher.GetShortStringArgument();
    dispatcher.FinishCommand();
    // The instrument parameter goes unused because the source manager does the work, but the call
    // still needs the clock check around it. The list passed has exactly one name.
    WithClockCheck([&](Ksm7100&) {
        m_Context.sourceManager->SetTriggerOutputEvents(static_cast<unsigned>(n), {name});
    });
}

// Shared by both event queries. It consumes the suffix and finishes the command, so a caller may
// use it once per command and must add its response afterwards.
std::vector<std::string> Ksm7100FwTriggerHandlers::OutputEvents(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(kSuffix);
    dispatcher.FinishCommand();
    std::vector<std::string> names;
    WithHardwareMutex(
        [&](Ksm7100&) { m_Context.sourceManager->GetTriggerOutputEvents(static_cast<unsigned>(n), names); });
    return names;
}

void Ksm7100FwTriggerHandlers::HandleEventQuery(Dispatcher& dispatcher)
{
    const std::vector<std::string> names = OutputEvents(dispatcher);
    // An output without events answers a boolean 0 and not an empty string. With several events in
    // the list, only the first is reported.
    if (names.empty())
        dispatcher.AddBoolResponse(false);
    else
        dispatcher.AddStringResponse(names.front());
}

void Ksm7100FwTriggerHandlers::HandleEventAssignedQuery(Dispatcher& dispatcher)
{
    // The argument is evaluated before the call, so the command is finished and the list read
    // before the response is added.
    dispatcher.AddBoolResponse(!OutputEvents(dispatcher).empty());
}

} // namespace VeltraneKsm7100
