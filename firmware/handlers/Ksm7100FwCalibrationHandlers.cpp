/*
 * Carries out the hidden CALibration commands, which pass raw levels and delays to generator,
 * trigger, analyzer, solid-state switch and clock hardware. Each handler reads its suffix and
 * arguments, finishes the command, and then looks up its component inside WithClockCheck, so a
 * malformed command ends before the clock is checked. The two delay commands share DelayArguments
 * for reading and SetModuleDelay for applying, because both kinds of module offer the same pair of
 * delay calls. The numbers are handed on as they were given; no conversion or range check is made
 * here.
 */
#include "Ksm7100FwCalibrationHandlers.h"

#include "common/InvalidOperationException.h"
#include "Ksm7100FwKeywordTable.h"
#include "ksm7100lib/analyzer/AnalyzerInput.h"
#include "ksm7100lib/clock/ClockModule.h"
#include "ksm7100lib/generator/GeneratorModule.h"
#include "ksm7100lib/generator/GeneratorOutput.h"
#include "ksm7100lib/ksm7100/Ksm7100.h"
#include "ksm7100lib/solidstate/SolidStateSwitchModule.h"
#include "ksm7100lib/trigger/TriggerInput.h"

#include <memory>
#include <utility>

namespace VeltraneKsm7100
{

namespace
{

using Group = Ksm7100FwCalibrationHandlers;
using Dispatcher = Ksm7100FwHandlerGroup::Dispatcher;

// The position of "GENerator#" in "CALibration:GENerator#:...", of "ANAlyzer#" and
// "SOLidstateswitch#" in theirs and of "INPut#" in "CALibration:TRIGger:INPut#:THReshold".
constexpr int kGeneratorSuffix = 1;
// Positions count every keyword of the header from 0, numbered or not: CALibration is 0, ANAlyzer#
// is 1. TRIGger stands between CALibration and INPut#, which moves that suffix to 2.
constexpr int kAnalyzerSuffix = 1;
constexpr int kSolidStateSwitchSuffix = 1;
constexpr int kTriggerInputSuffix = 2;

// A delay and, when an integer follows, the tap; FinishCommand.
struct DelayArguments
{
    double seconds = 0;
    bool hasTap = false;
    int tap = 0;

    // Reads the seconds first, then looks whether an integer follows. "1e-9, 3" gives seconds
    // 1e-9, hasTap true and tap 3; "1e-9" alone leaves hasTap false and tap at 0. The call to
    // FinishCommand is included, so the delay handlers do not make it themselves.
    static DelayArguments Fetch(Dispatcher& dispatcher)
    {
        DelayArguments arguments;
        arguments.seconds = dispatcher.GetFloatArgument();
        // Kept as a flag of its own, because tap 0 and negative taps are values a client can give
        // and so cannot stand for an absent tap.
        arguments.hasTap = dispatcher.HasIntArgument();
        if (arguments.hasTap)
            arguments.tap = dispatcher.GetIntArgument();
        dispatcher.FinishCommand();
        return arguments;
    }
};

// The delay on a generator or solid-state switch module: with a tap (even a negative
// one, which keeps the tap) the transmitter delay, without one the module's own tap.
template <typename Module>
void SetModuleDelay(Module& module, const DelayArguments& arguments)
{
    // SetTransmitterDelay takes the tap before the seconds, the reverse of the command's order.
    // Since int and double convert into each other, swapped arguments would still compile.
    if (arguments.hasTap)
        module.SetTransmitterDelay(arguments.tap, arguments.seconds);
    else
        module.SetDelay(arguments.seconds);
}

} // namespace

Ksm7100FwCalibrationHandlers::Ksm7100FwCalibrationHandlers(const Ksm7100FwHandlerContext& context)
    : Ksm7100FwHandlerGroup(context, MakeCommands())
{
}

Ksm7100FwHandlerGroup::Commands Ksm7100FwCalibrationHandlers::MakeCommands()
{
    // The handlers are member functions of this group. A row's header and the suffix constant its
    // handler uses belong together: adding or removing a keyword in front of the numbered one
    // shifts the position.
    return {
        {"CALibration:GENerator#:OFFSet", &Group::HandleOffset, kHidden},
        {"CALibration:GENerator#:SWINg", &Group::HandleSwing, kHidden},
        {"CALibration:GENerator#:TRIP", &Group::HandleTrip, kHidden},
        {"CALibration:GENerator#:DELay", &Group::HandleDelay, kHidden},
        {"CALibration:GENerator#:DELay:CALibrate", &Group::HandleDelayCalibration, kHidden},
        {"CALibration:TRIGger:INPut#:THReshold", &Group::HandleTriggerInputThreshold, kHidden},
        {"CALibration:ANAlyzer#:THReshold", &Group::HandleAnalyzerThreshold, kHidden},
        {"CALibration:SOLidstateswitch#:DELay", &Group::HandleSolidStateSwitchDelay, kHidden},
        {"CALibration:SOLidstateswitch#:TRIGger:THReshold", &Group::HandleSolidStateSwitchTriggerThreshold, kHidden},
        {"CALibration:CLOCk:TRIGger:THReshold", &Group::HandleClockTriggerThreshold, kHidden},
    };
}

// Takes exactly four levels in the order given and passes them on in one call, so the output is
// not touched until the last of them has been read.
void Ksm7100FwCalibrationHandlers::HandleOffset(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(kGeneratorSuffix);
    double levels[4] = {};
    for (double& level : levels)
        level = dispatcher.GetFloatArgument();
    dispatcher.FinishCommand();
    WithClockCheck([&](Ksm7100& instrument) {
        instrument.Get<GeneratorOutput>(static_cast<unsigned int>(n))
            ->SetRawOutputLevels(levels[0], levels[1], levels[2], levels[3]);
    });
}

void Ksm7100FwCalibrationHandlers::HandleSwing(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(kGeneratorSuffix);
    const double swing = dispatcher.GetFloatArgument();
    dispatcher.FinishCommand();
    WithClockCheck([&](Ksm7100& instrument) {
        instrument.Get<GeneratorOutput>(static_cast<unsigned int>(n))->SetRawSwingLevel(swing);
    });
}

// Accepts either the word DISable or two numbers. DISable keeps the initial pair, so
// SetRawTripLevels gets 0 and 1, the two ends of the raw fraction range; "0.2, 0.7" passes 0.2 and
// 0.7.
void Ksm7100FwCalibrationHandlers::HandleTrip(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(kGeneratorSuffix);
    double first = 0;
    double second = 1;
    if (dispatcher.HasKeywordArgument())
    {
        // Matched before FinishCommand: a wrong keyword is 1006 whatever follows it.
        static const Ksm7100FwKeywordTable<bool> disable {{"DISable", true}};
        // The matched value is not needed, as the table holds a single word; the call is made for
        // the exception it throws on any other keyword.
        disable.Match(dispatcher.GetKeywordArgument());
    }
    else
    {
        first = dispatcher.GetFloatArgument();
        second = dispatcher.GetFloatArgument();
    }
    dispatcher.FinishCommand();
    WithClockCheck([&](Ksm7100& instrument) {
        instrument.Get<GeneratorOutput>(static_cast<unsigned int>(n))->SetRawTripLevels(first, second);
    });
}

// Here the suffix picks a generator module, not an output as in the level commands. Fetch has
// already finished the command when the clock check starts.
void Ksm7100FwCalibrationHandlers::HandleDelay(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(kGeneratorSuffix);
    const DelayArguments arguments = DelayArguments::Fetch(dispatcher);
    WithClockCheck([&](Ksm7100& instrument) {
        SetModuleDelay(*instrument.Get<GeneratorModule>(static_cast<unsigned int>(n)), arguments);
    });
}

// Takes no argument besides the suffix; the module works out the delay calibration itself while
// the handler waits for it.
void Ksm7100FwCalibrationHandlers::HandleDelayCalibration(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(kGeneratorSuffix);
    dispatcher.FinishCommand();
    WithClockCheck(
        [&](Ksm7100& instrument) { instrument.Get<GeneratorModule>(static_cast<unsigned int>(n))->CalibrateDelay(); });
}

void Ksm7100FwCalibrationHandlers::HandleTriggerInputThreshold(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(kTriggerInputSuffix);
    const double level = dispatcher.GetFloatArgument();
    dispatcher.FinishCommand();
    WithClockCheck([&](Ksm7100& instrument) {
        instrument.Get<TriggerInput>(static_cast<unsigned int>(n))->SetThresholdDacRaw(level);
    });
}

void Ksm7100FwCalibrationHandlers::HandleAnalyzerThreshold(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(kAnalyzerSuffix);
    const double level = dispatcher.GetFloatArgument();
    dispatcher.FinishCommand();
    WithClockCheck([&](Ksm7100& instrument) {
        instrument.Get<AnalyzerInput>(static_cast<unsigned int>(n))->SetThresholdDacRaw(level);
    });
}

// Same argument forms as the generator delay: the module type passed to SetModuleDelay is the only
// difference in how the value is applied.
void Ksm7100FwCalibrationHandlers::HandleSolidStateSwitchDelay(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(kSolidStateSwitchSuffix);
    const DelayArguments arguments = DelayArguments::Fetch(dispatcher);
    WithClockCheck([&](Ksm7100& instrument) {
        SetModuleDelay(*instrument.Get<SolidStateSwitchModule>(static_cast<unsigned int>(n)), arguments);
    });
}

void Ksm7100FwCalibrationHandlers::HandleSolidStateSwitchTriggerThreshold(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(kSolidStateSwitchSuffix);
    const double level = dispatcher.GetFloatArgument();
    dispatcher.FinishCommand();
    WithClockCheck([&](Ksm7100& instrument) {
        instrument.Get<SolidStateSwitchModule>(static_cast<unsigned int>(n))->SetTriggerDacRaw(level);
    });
}

// There is no suffix to read, as the clock module is looked up without a number. Whether it has a
// trigger input is asked after the clock check, so a clock failure is reported ahead of a missing
// trigger.
void Ksm7100FwCalibrationHandlers::HandleClockTriggerThreshold(Dispatcher& dispatcher)
{
    const double level = dispatcher.GetFloatArgument();
    dispatcher.FinishCommand();
    WithClockCheck([&](Ksm7100& instrument) {
        const std::shared_ptr<ClockModule> clock = instrument.Get<ClockModule>();
        // A clock module before hardware 1.1 has no trigger input and no DAC for it.
        if (!clock->HasTriggerInput())
            throw VeltraneInstrument::InvalidOperationException("Clock module has no trigger");
        clock->SetTriggerDacDirect(level);
    });
}

} // namespace VeltraneKsm7100
