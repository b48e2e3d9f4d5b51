/*
 * Serves the GENerator commands, whose level settings take effect in two steps. Offset, amplitude,
 * termination and termination voltage are first stored on the output through StorePending, then
 * put into effect by ApplyPendingSettings or ApplyGeneratorSettings, and ClearPending ends the
 * cycle. Mode, channel, encoding, enable and delay skip this and go straight to the output or its
 * module. m_Pending records that a store succeeded and an apply is due; m_LevelsStored records
 * that a store was tried and the outputs need clearing.
 */
#include "Ksm7100FwGeneratorHandlers.h"

#include "common/ArgumentOutOfRangeException.h"
#include "Ksm7100FwMinMaxArgument.h"
#include "ksm7100lib/generator/GeneratorModule.h"
#include "ksm7100lib/generator/GeneratorOutput.h"
#include "ksm7100lib/ksm7100/Ksm7100.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace VeltraneKsm7100
{

namespace
{

using Group = Ksm7100FwGeneratorHandlers;
using Dispatcher = Ksm7100FwHandlerGroup::Dispatcher;

// These two are the values that GetEncodingMode returns and SetGeneratorMode takes, so they must
// match the generator library.
constexpr int kPam4 = 3;
constexpr int kNrz = 1;
// HandleTermination sets this load resistance for SINGle and DIFFerential.
constexpr double kTerminatedLoad = 50.0;

// The number from the header is used as an output index across the whole instrument. Code that
// needs the module instead goes through ModuleIndexOfChannel with the same number.
std::shared_ptr<GeneratorOutput> Output(Ksm7100& instrument, int n)
{
    return instrument.Get<GeneratorOutput>(static_cast<unsigned int>(n));
}

// Every output of every module, modules in index order, outputs in module order.
template <typename Action>
void ForEachOutput(Ksm7100& instrument, Action action)
{
    // Takes no lock itself; ApplyGeneratorSettings and ClearPending call it from inside their
    // wrappers.
    for (unsigned int m = 0; m < instrument.Count<GeneratorModule>(); ++m)
    {
        // Holding the shared pointer keeps the module alive while its outputs are visited.
        const std::shared_ptr<GeneratorModule> module = instrument.Get<GeneratorModule>(m);
        for (int o = 0; o < module->GetOutputCount(); ++o)
            action(*module->GetOutput(o));
    }
}

} // namespace

Ksm7100FwGeneratorHandlers::Ksm7100FwGeneratorHandlers(const Ksm7100FwHandlerContext& context)
    : Ksm7100FwHandlerGroup(context, MakeCommands())
{
}

// Only the calibration and delay rows are hidden. The factories capture member pointers and
// callables by value, because the handlers run long after this function has returned.
Ksm7100FwHandlerGroup::Commands Ksm7100FwGeneratorHandlers::MakeCommands()
{
    // A query of output n.
    const auto query = [](auto read, auto answer) { return ComponentQuery(0, &Output, read, answer); };
    // A MIN|MAX query of output n.
    const auto limitQuery = [](auto current, auto lower, auto upper) -> Handler {
        return [current, lower, upper](Ksm7100FwHandlerGroup& group, Dispatcher& dispatcher) {
            const int n = dispatcher.GetSuffix(0);
            // The optional limit is an argument of the query, so it has to be fetched before
            // FinishCommand.
            const Ksm7100FwMinMaxArgument limit = Ksm7100FwMinMaxArgument::Fetch(dispatcher);
            dispatcher.FinishCommand();
            const double value = static_cast<Group&>(group).WithHardwareMutex([&](Ksm7100& instrument) {
                // The pointer is kept in a local so that the output stays alive while Select runs
                // one of the getters.
                const std::shared_ptr<GeneratorOutput> output = Output(instrument, n);
                // The getters are wrapped in lambdas, so nothing is read until Select calls one.
                // The raw pointer is needed because shared_ptr has no operator for member
                // pointers.
                return limit.Select([&] { return (output.get()->*current)(); },
                                    [&] { return (output.get()->*lower)(); },
                                    [&] { return (output.get()->*upper)(); });
            });
            dispatcher.AddFloatResponse(value);
        };
    };
    const auto floatAnswer = &Dispatcher::AddFloatResponse;
    const auto intAnswer = &Dispatcher::AddIntResponse;
    const auto boolAnswer = &Dispatcher::AddBoolResponse;
    const auto stringAnswer = &Dispatcher::AddStringResponse;
    const auto keywordAnswer = &Dispatcher::AddKeywordResponse;

    return {
        {"GENerator:COUNt?",
         [](Ksm7100FwHandlerGroup& group, Dispatcher& dispatcher) {
             // This counts outputs, not modules, so it bounds the number used in the GENerator#
             // headers.
             dispatcher.FinishCommand();
             const unsigned int count = static_cast<Group&>(group).WithHardwareMutex(
                 [](Ksm7100& instrument) { return instrument.Count<GeneratorOutput>(); });
             dispatcher.AddIntResponse(static_cast<int>(count));
         }},
        {"GENerator#:OFFSet", PendingLevel("", &GeneratorOutput::SetOffset)},
        {"GENerator#:OFFSet?",
         limitQuery(&GeneratorOutput::GetOffset, &GeneratorOutput::GetMinOffset, &GeneratorOutput::GetMaxOffset)},
        {"GENerator#:AMPLitude", PendingLevel("V", &GeneratorOutput::SetAmplitude)},
        {"GENerator#:AMPLitude?", limitQuery(&GeneratorOutput::GetAmplitude, &GeneratorOutput::GetMinAmplitude,
                                             &GeneratorOutput::GetMaxAmplitude)},
        {"GENerator#:AMPLitude:PAMfour", &Group::HandlePam4Amplitudes},
        {"GENerator#:AMPLitude:PAMfour?", &Group::HandlePam4AmplitudesQuery},
        {"GENerator#:ENABle", ChoiceRow(0, &Output, &GeneratorOutput::Enable, &GeneratorOutput::Disable, kChecksClock)},
        {"GENerator#:ENABle?", query([](GeneratorOutput& o) { return o.IsEnabled(); }, boolAnswer)},
        {"GENerator#:ERRor?", query([](GeneratorOutput& o) { return o.HasError(); }, boolAnswer)},
        {"GENerator#:TERMination", &Group::HandleTermination},
        {"GENerator#:TERMination?",
         query([](GeneratorOutput& o) { return TerminationSchemes().Name(o.GetTerminationScheme()); },
               keywordAnswer)},
        {"GENerator#:VTERm", PendingLevel("", &GeneratorOutput::SetTerminationVoltage)},
        {"GENerator#:VTERm?",
         limitQuery(&GeneratorOutput::GetTerminationVoltage, &GeneratorOutput::GetMinTerminationVoltage,
                    &GeneratorOutput::GetMaxTerminationVoltage)},
        {"GENerator#:MODE", &Group::HandleMode},
        {"GENerator#:MODE?", query([](GeneratorOutput& o) { return Modes().Name(o.GetMode()); }, keywordAnswer)},
        {"GENerator#:CHANnel", &Group::HandleChannel},
        {"GENerator#:CHANnel?", query([](GeneratorOutput& o) { return o.GetSequencerChannel(); }, intAnswer)},
        {"GENerator#:ENCoding", &Group::HandleEncoding},
        {"GENerator#:ENCoding?",
         query([](GeneratorOutput& o) { return std::string(o.GetEncodingMode() == kNrz ? "NRZ" : "PAM4"); },
               keywordAnswer)},
        {"GENerator#:SLOT?", SlotQuery(0, [](Ksm7100& instrument, int n) { return Output(instrument, n)->GetLocation(); })},
        {"GENerator#:CONNector?",
         ConnectorQuery(0, [](Ksm7100& instrument, int n) { return Output(instrument, n)->GetLocation(); })},
        {"GENerator#:TEMPerature?", query([](GeneratorOutput& o) { return o.GetTemperature(); }, floatAnswer)},
        {"GENerator#:TYPE?",
         [](Ksm7100FwHandlerGroup& group, Dispatcher& dispatcher) {
             // The product number belongs to the module, so outputs of the same module give the
             // same answer. SERial? below asks the output instead.
             const int n = dispatcher.GetSuffix(0);
             dispatcher.FinishCommand();
             const std::string type = static_cast<Group&>(group).WithHardwareMutex([&](Ksm7100& instrument) {
                 return instrument.Get<GeneratorModule>(ModuleIndexOfChannel(n))->GetProductNumber();
             });
             dispatcher.AddStringResponse(type);
         }},
        {"GENerator#:SERial?", query([](GeneratorOutput& o) { return o.GetSerialNumber(); }, stringAnswer)},
        {"GENerator#:CALibration:VALid?", query([](GeneratorOutput& o) { return o.IsCalibrationValid(); }, boolAnswer),
         kHidden},
        {"GENerator#:CALibration:TEMPerature?",
         query([](GeneratorOutput& o) { return o.GetCalibrationTemperature(); }, floatAnswer), kHidden},
        {"GENerator#:CALibration:TEMPerature:DELTa?",
         query([](GeneratorOutput& o) { return TemperatureDelta(o, &GeneratorOutput::GetCalibrationTemperature); },
               floatAnswer),
         kHidden},
        {"GENerator#:CALibration:DATE?",
         query([](GeneratorOutput& o) { return CalibrationDate(&GeneratorOutput::GetCalibrationDate, o); },
               stringAnswer),
         kHidden},
        {"GENerator#:DELay", &Group::HandleDelay, kHidden},
        {"GENerator#:DELay?", &Group::HandleDelayQuery, kHidden},
    };
}

// Used in both directions: Match when setting, Name when answering. HandleTermination relies on
// OPEN being 0.
const Ksm7100FwKeywordTable<int>& Ksm7100FwGeneratorHandlers::TerminationSchemes()
{
    static const Ksm7100FwKeywordTable<int> schemes {{"OPEN", 0}, {"SINGle", 1}, {"DIFFerential", 2}};
    return schemes;
}

// Only the query uses this table. HandleMode has a shorter one, since not every mode listed here
// can be set.
const Ksm7100FwKeywordTable<int>& Ksm7100FwGeneratorHandlers::Modes()
{
    static const Ksm7100FwKeywordTable<int> modes {{"DATapattern", 0}, {"TRIGgerout", 1}, {"DIVidedclock", 2}};
    return modes;
}

// Only the setter uses this table. The query compares with kNrz directly and answers PAM4 for
// every other value.
const Ksm7100FwKeywordTable<int>& Ksm7100FwGeneratorHandlers::Encodings()
{
    static const Ksm7100FwKeywordTable<int> encodings {{"NRZ", kNrz}, {"PAM4", kPam4}};
    return encodings;
}

template <typename Store>
void Ksm7100FwGeneratorHandlers::StorePending(int n, Store store)
{
    // The order of the two flags matters. This one is set before the store, so that a store which
    // throws, perhaps after changing part of the output, is still cleaned up by ClearPending.
    // m_Pending is set only after success, so a failed store does not by itself cause an apply.
    m_LevelsStored = true;
    // The temporary shared pointer lives until the end of the full expression, so the output stays
    // alive for the whole store call.
    WithClockCheck([&](Ksm7100& instrument) { store(*Output(instrument, n)); });
    m_Pending = true;
}

// Makes the handler for a setting with a single number. Only the pointer to the unit is captured,
// so the unit must outlive the command table, as a string literal does.
Ksm7100FwHandlerGroup::Handler Ksm7100FwGeneratorHandlers::PendingLevel(const char* unit,
                                                                         void (GeneratorOutput::*store)(double))
{
    return [unit, store](Ksm7100FwHandlerGroup& group, Dispatcher& dispatcher) {
        const int n = dispatcher.GetSuffix(0);
        // The first character decides how the number is read. With "V", as for AMPLitude, the unit
        // is passed to the parser; an empty unit means a plain number.
        const double value = *unit ? dispatcher.GetFloatArgumentWithUnit(unit) : dispatcher.GetFloatArgument();
        dispatcher.FinishCommand();
        static_cast<Group&>(group).StorePending(n, [&](GeneratorOutput& output) { (output.*store)(value); });
    };
}

// Takes both amplitudes in volts and stores them in one step, so they become pending together.
void Ksm7100FwGeneratorHandlers::HandlePam4Amplitudes(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    const double first = dispatcher.GetFloatArgumentWithUnit("V");
    const double second = dispatcher.GetFloatArgumentWithUnit("V");
    dispatcher.FinishCommand();
    StorePending(n, [&](GeneratorOutput& output) {
        // The encoding is checked when the values are stored, not when they are applied, so
        // GENerator#:ENCoding PAM4 has to come first. The throw leaves StorePending before
        // m_Pending is set, and neither amplitude is stored.
        if (output.GetEncodingMode() != kPam4)
            throw VeltraneInstrument::ArgumentOutOfRangeException(
                "Generator is in NRZ mode, cannot handle two amplitude values");
        output.SetPam4Amplitudes(first, second);
    });
}

void Ksm7100FwGeneratorHandlers::HandlePam4AmplitudesQuery(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    const Ksm7100FwMinMaxArgument limit = Ksm7100FwMinMaxArgument::Fetch(dispatcher);
    dispatcher.FinishCommand();
    // The answer has two values in every case, even in NRZ, since the encoding is not checked
    // here. Both levels share one range, so a limit query returns the same limit twice.
    const std::pair<double, double> amplitudes = WithHardwareMutex([&](Ksm7100& instrument) {
        const std::shared_ptr<GeneratorOutput> output = Output(instrument, n);
        return limit.Select([&] { return std::make_pair(output->GetAmplitude(), output->GetSecondAmplitude()); },
                            [&] { return std::make_pair(output->GetMinAmplitude(), output->GetMinAmplitude()); },
                            [&] { return std::make_pair(output->GetMaxAmplitude(), output->GetMaxAmplitude()); });
    });
    dispatcher.AddFloatResponse(amplitudes.first);
    dispatcher.AddFloatResponse(amplitudes.second);
}

void Ksm7100FwGeneratorHandlers::HandleTermination(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    const VeltraneInstrument::ScpiRawKeyword keyword = dispatcher.GetKeywordArgument();
    dispatcher.FinishCommand();
    // Matching comes before StorePending, so an unknown keyword touches neither the output nor the
    // pending flags.
    const int scheme = TerminationSchemes().Match(keyword);
    StorePending(n, [&](GeneratorOutput& output) {
        // DIFFerential, for example, stores scheme 2 and then a load of 50, while OPEN stores
        // scheme 0 alone.
        output.SetTerminationScheme(scheme);
        // OPEN keeps the load resistance as it is.
        if (scheme != 0)
            output.SetLoadResistance(kTerminatedLoad);
    });
}

// The mode changes at once, without the pending step. The keyword is matched inside the clock
// check and after the output lookup, so failures there are reported before a bad keyword.
void Ksm7100FwGeneratorHandlers::HandleMode(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    const VeltraneInstrument::ScpiRawKeyword keyword = dispatcher.GetKeywordArgument();
    dispatcher.FinishCommand();
    WithClockCheck([&](Ksm7100& instrument) {
        const std::shared_ptr<GeneratorOutput> output = Output(instrument, n);
        // TRIGgerout is only ever reported.
        static const Ksm7100FwKeywordTable<bool> accepted {{"DATapattern", false}, {"DIVidedclock", true}};
        // True stands for the divided clock. There is no call that selects the data pattern as
        // such: the output returns to it by being routed again to the sequencer channel it has
        // stored.
        if (accepted.Match(keyword))
        {
            // The divided clock is put out with NRZ encoding, so an output that was set to PAM4
            // does not keep that setting.
            output->SelectDividedClock();
            output->SetGeneratorMode(kNrz);
        }
        else
            output->SetSequencerChannel(output->GetStoredSequencerChannel());
    });
}

// The channel is routed at once and leaves the pending flags alone.
void Ksm7100FwGeneratorHandlers::HandleChannel(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    const unsigned int channel = dispatcher.GetUnsignedArgument();
    dispatcher.FinishCommand();
    WithClockCheck([&](Ksm7100& instrument) {
        // Above 11 the routing refuses the channel (a huge one stays huge as an int's
        // bit pattern).
        Output(instrument, n)->SetSequencerChannel(static_cast<int>(channel));
    });
}

// Unlike the other setters of this group, this one takes the hardware mutex without a clock check,
// so the encoding can be changed whatever the clock state. It takes effect at once, which lets a
// following PAMfour amplitude command pass its encoding check.
void Ksm7100FwGeneratorHandlers::HandleEncoding(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    const VeltraneInstrument::ScpiRawKeyword keyword = dispatcher.GetKeywordArgument();
    dispatcher.FinishCommand();
    WithHardwareMutex([&](Ksm7100& instrument) {
        const std::shared_ptr<GeneratorOutput> output = Output(instrument, n);
        output->SetGeneratorMode(Encodings().Match(keyword));
    });
}

// The delay is a property of the module, not of the single output, and is set directly in seconds
// without the pending step.
void Ksm7100FwGeneratorHandlers::HandleDelay(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    const double seconds = dispatcher.GetFloatArgumentWithUnit("s");
    dispatcher.FinishCommand();
    WithClockCheck(
        [&](Ksm7100& instrument) { instrument.Get<GeneratorModule>(ModuleIndexOfChannel(n))->SetDelay(seconds); });
}

void Ksm7100FwGeneratorHandlers::HandleDelayQuery(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    const Ksm7100FwMinMaxArgument limit = Ksm7100FwMinMaxArgument::Fetch(dispatcher);
    dispatcher.FinishCommand();
    // The read goes through the clock check, whereas the MIN and MAX queries built by limitQuery
    // use the mutex alone.
    const double seconds = WithClockCheck([&](Ksm7100& instrument) {
        const std::shared_ptr<GeneratorModule> module = instrument.Get<GeneratorModule>(ModuleIndexOfChannel(n));
        // The lower limit is a fixed zero, so only the current value and the maximum are read from
        // the module.
        return limit.Select([&] { return module->GetCurrentDelay(); }, 0.0, [&] { return module->GetMaxDelay(); });
    });
    dispatcher.AddFloatResponse(seconds);
}

// Does nothing unless a level was stored successfully. It leaves m_Pending set; ClearPending
// resets it.
void Ksm7100FwGeneratorHandlers::ApplyPendingSettings()
{
    if (m_Pending)
        ApplyGeneratorSettings();
}

// Applies without looking at m_Pending and visits every output, including those for which nothing
// was stored.
void Ksm7100FwGeneratorHandlers::ApplyGeneratorSettings()
{
    WithClockCheck([](Ksm7100& instrument) {
        ForEachOutput(instrument, [](GeneratorOutput& output) { output.ApplyPendingLevels(); });
    });
}

void Ksm7100FwGeneratorHandlers::ClearPending()
{
    // Reset ahead of the early return, so the flag is down after each call, whether or not there
    // are outputs to clear.
    m_Pending = false;
    // Every transaction ends here: most store no level, and the walk over the
    // outputs would cost each of them the hardware mutex and a search of the
    // instrument's tree.
    if (!m_LevelsStored)
        return;
    m_LevelsStored = false;
    // Uses the mutex without a clock check, so stored levels can be dropped even when the clock
    // check would refuse an apply.
    WithHardwareMutex([](Ksm7100& instrument) {
        ForEachOutput(instrument, [](GeneratorOutput& output) { output.ClearPendingLevels(); });
    });
}

void Ksm7100FwGeneratorHandlers::ResetSettings()
{
    WithHardwareMutex([this](Ksm7100& instrument) {
        // Levels stored before the reset must not be applied after it. m_LevelsStored is left as
        // it is, so the next ClearPending still removes them from the outputs.
        m_Pending = false;
        // Restores the one-to-one routing: output 0 gets sequencer channel 0, output 1 gets
        // channel 1, and so on.
        for (unsigned int i = 0; i < instrument.Count<GeneratorOutput>(); ++i)
            instrument.Get<GeneratorOutput>(i)->SetSequencerChannel(static_cast<int>(i));
    });
}

} // namespace VeltraneKsm7100
