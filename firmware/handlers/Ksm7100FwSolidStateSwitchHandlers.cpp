/*
 * Serves the remote commands that set and read the solid-state switch modules of the instrument.
 * MakeCommands builds a table from header text to handler, which the constructor hands to the base
 * class. Simple reads and two-way choices are table rows made from a look-up plus a getter or
 * setter pair, while commands with arguments of their own have a Handle method. Those methods
 * fetch their arguments, call FinishCommand, then look up the component by its number inside
 * WithHardwareMutex or WithClockCheck and act on it. Queries add their response after that call
 * has returned. No state is kept here: settings are written to and read from the module and switch
 * objects.
 */
#include "Ksm7100FwSolidStateSwitchHandlers.h"

#include "Ksm7100FwMinMaxArgument.h"
#include "ksm7100lib/ksm7100/Ksm7100.h"
#include "ksm7100lib/solidstate/SolidStateSwitchModule.h"
#include "ksm7100lib/solidstate/SolidStateSwitchModuleDifferentialSwitch.h"

#include <memory>
#include <string>

namespace VeltraneKsm7100
{

namespace
{

using Group = Ksm7100FwSolidStateSwitchHandlers;
using Dispatcher = Ksm7100FwHandlerGroup::Dispatcher;
using Switch = SolidStateSwitchModuleDifferentialSwitch;
using Module = SolidStateSwitchModule;

// The fixed limits that the MIN|MAX queries answer; the setters do not use them.
constexpr double kMinimumDelay = 0.0;
// In seconds, the unit HandleDelay reads, so this is 30.72 ns.
constexpr double kMaximumDelay = 3.072e-8;
// In volts, the unit HandleThreshold reads.
constexpr double kMinimumThreshold = -3.5;
constexpr double kMaximumThreshold = 3.5;

// A table of one word, so that HandlePathQuery can use the matched value directly as a condition.
const Ksm7100FwKeywordTable<bool>& MaxKeyword()
{
    static const Ksm7100FwKeywordTable<bool> keywords {{"MAX", true}};
    return keywords;
}

// The number from the header is passed on as typed, with no shift to a zero base. The shared_ptr
// keeps the switch alive while the caller uses it, even as a temporary in
// SwitchOf(...)->SetPath(path), which lasts to the end of that statement.
std::shared_ptr<Switch> SwitchOf(Ksm7100& instrument, int n)
{
    return instrument.Get<SolidStateSwitchModuleDifferentialSwitch>(static_cast<unsigned int>(n));
}

// Takes the same number as SwitchOf but yields the module, which holds the trigger input settings,
// the temperature, the identity and also the sequencer delay.
std::shared_ptr<Module> ModuleOf(Ksm7100& instrument, int n)
{
    return instrument.Get<SolidStateSwitchModule>(static_cast<unsigned int>(n));
}

} // namespace

// MakeCommands runs before the base class exists, so it has to stay static and must not touch any
// member of the object.
Ksm7100FwSolidStateSwitchHandlers::Ksm7100FwSolidStateSwitchHandlers(const Ksm7100FwHandlerContext& context)
    : Ksm7100FwHandlerGroup(context, MakeCommands())
{
}

// The table is used in both directions: HandleControl turns a keyword into the value for
// SetControlSource, and the CONTrol? row turns GetControlSource back into a keyword. A control
// source added to Switch therefore needs a row here as well. The capitals mark the SCPI short
// form, such as SEQ for SEQuencer.
const Ksm7100FwKeywordTable<int>& Ksm7100FwSolidStateSwitchHandlers::ControlSources()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and does not depend on the initialization order of other files.
    static const Ksm7100FwKeywordTable<int> sources {{"GLOBaltrigger", Switch::GlobalTrigger},
                                                     {"LOCaltrigger", Switch::LocalTrigger},
                                                     {"MANual", Switch::Manual},
                                                     {"SEQuencer", Switch::Sequencer}};
    return sources;
}

// True has to go on meaning edge, because the SENSitivity? row passes IsEdgeSensitive() straight
// to Name: true answers EDGE, false answers LEVel.
const Ksm7100FwKeywordTable<bool>& Ksm7100FwSolidStateSwitchHandlers::Sensitivities()
{
    static const Ksm7100FwKeywordTable<bool> sensitivities {{"EDGE", true}, {"LEVel", false}};
    return sensitivities;
}

// The rows take their component number from suffix 0, the # after SOLidstateswitch. SLOT? adds one
// to the slot index, so index 0 is answered as 1, and CONNector? answers the constant 1 whatever
// the module holds. Rows marked kHidden are the override clearing and the trigger calibration
// queries.
Ksm7100FwHandlerGroup::Commands Ksm7100FwSolidStateSwitchHandlers::MakeCommands()
{
    // A query of module # or switch #.
    const auto query = [](auto lookUp, auto read, auto answer) { return ComponentQuery(0, lookUp, read, answer); };
    // These are pointers to Dispatcher methods. Taking them with auto works only while each name
    // has a single overload; adding a second one would stop this from compiling.
    const auto floatAnswer = &Dispatcher::AddFloatResponse;
    const auto intAnswer = &Dispatcher::AddIntResponse;
    const auto boolAnswer = &Dispatcher::AddBoolResponse;
    const auto stringAnswer = &Dispatcher::AddStringResponse;
    const auto keywordAnswer = &Dispatcher::AddKeywordResponse;

    return {
        {"SOLidstateswitch:COUNt?",
         [](Ksm7100FwHandlerGroup& group, Dispatcher& dispatcher) {
             dispatcher.FinishCommand();
             // The cast to Group holds because this private table is passed on solely by this
             // class's own constructor. COUNt? has no component number, so it cannot use the query
             // helper and takes the mutex itself.
             const unsigned int count = static_cast<Group&>(group).WithHardwareMutex(
                 [](Ksm7100& instrument) { return instrument.Count<SolidStateSwitchModule>(); });
             dispatcher.AddIntResponse(static_cast<int>(count));
         }},
        {"SOLidstateswitch#:SLOT?", query(ModuleOf, [](Module& m) { return m.GetSlotIndex() + 1; }, intAnswer)},
        {"SOLidstateswitch#:CONNector?", query(ModuleOf, [](Module&) { return 1; }, intAnswer)},
        {"SOLidstateswitch#:TEMPerature?", query(ModuleOf, [](Module& m) { return m.GetTemperature(); }, floatAnswer)},
        {"SOLidstateswitch#:TYPE?", query(ModuleOf, [](Module& m) { return m.GetProductNumber(); }, stringAnswer)},
        {"SOLidstateswitch#:SERial?", query(ModuleOf, [](Module& m) { return m.GetSerialNumber(); }, stringAnswer)},
        {"SOLidstateswitch#:SWITch:FRONtpaneloverrive:PATH?",
         query(SwitchOf, [](Switch& s) { return s.IsPathOverridden(); }, boolAnswer)},
        {"SOLidstateswitch#:SWITch:FRONtpaneloverrive:TRIGger?",
         query(SwitchOf, [](Switch& s) { return s.IsControlSourceOverridden(); }, boolAnswer)},
        {"SOLidstateswitch#:SWITch:CONTrol", &Group::HandleControl},
        {"SOLidstateswitch#:SWITch:CONTrol?",
         query(SwitchOf, [](Switch& s) { return ControlSources().Name(s.GetControlSource()); }, keywordAnswer)},
        {"SOLidstateswitch#:SWITch:CONTrol:INVert",
         ChoiceRow(0, &SwitchOf, &Switch::EnableControlInversion, &Switch::DisableControlInversion)},
        {"SOLidstateswitch#:SWITch:CONTrol:INVert?",
         query(SwitchOf, [](Switch& s) { return s.IsControlInverted(); }, boolAnswer)},
        {"SOLidstateswitch#:SWITch:CONTrol:SENSitivity",
         KeywordChoiceRow(0, &Group::Sensitivities, &SwitchOf, &Switch::SetEdgeSensitive, &Switch::SetLevelSensitive)},
        {"SOLidstateswitch#:SWITch:CONTrol:SENSitivity?",
         query(SwitchOf, [](Switch& s) { return Sensitivities().Name(s.IsEdgeSensitive()); }, keywordAnswer)},
        {"SOLidstateswitch#:SWITch:SEQuencer:CHANnel", &Group::HandleSequencerChannel},
        {"SOLidstateswitch#:SWITch:SEQuencer:CHANnel?",
         query(SwitchOf, [](Switch& s) { return s.GetSequencerChannel(); }, intAnswer)},
        {"SOLidstateswitch#:SWITch:SEQuencer:DELay", &Group::HandleDelay},
        {"SOLidstateswitch#:SWITch:SEQuencer:DELay?", &Group::HandleDelayQuery},
        {"SOLidstateswitch#:SWITch:PATH", &Group::HandlePath},
        {"SOLidstateswitch#:SWITch:PATH?", &Group::HandlePathQuery},
        {"SOLidstateswitch#:TRIGger:THReshold", &Group::HandleThreshold},
        {"SOLidstateswitch#:TRIGger:THReshold?", &Group::HandleThresholdQuery},
        {"SOLidstateswitch#:TRIGger:TERMinated",
         ChoiceRow(0, &ModuleOf, &Module::EnableTriggerTermination, &Module::DisableTriggerTermination)},
        {"SOLidstateswitch#:TRIGger:TERMinated?",
         query(ModuleOf, [](Module& m) { return m.IsTriggerTerminated(); }, boolAnswer)},
        {"SOLidstateswitch#:SWITch:FRONtpaneloverrive:CLEar", &Group::HandleClearOverride, kHidden},
        {"SOLidstateswitch#:TRIGger:CALibration:VALid?",
         query(ModuleOf, [](Module& m) { return m.IsTriggerCalValid(); }, boolAnswer), kHidden},
        {"SOLidstateswitch#:TRIGger:CALibration:TEMPerature?",
         query(ModuleOf, [](Module& m) { return m.GetTriggerCalTemperature(); }, floatAnswer), kHidden},
        {"SOLidstateswitch#:TRIGger:CALibration:TEMPerature:DELTa?",
         query(ModuleOf, [](Module& m) { return TemperatureDelta(m, &Module::GetTriggerCalTemperature); },
               floatAnswer),
         kHidden},
        {"SOLidstateswitch#:TRIGger:CALibration:DATE?",
         query(ModuleOf, [](Module& m) { return CalibrationDate(&Module::GetTriggerCalDate, m); }, stringAnswer),
         kHidden},
    };
}

void Ksm7100FwSolidStateSwitchHandlers::HandleControl(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    const VeltraneInstrument::ScpiRawKeyword keyword = dispatcher.GetKeywordArgument();
    dispatcher.FinishCommand();
    // Matching needs only the table, so it is done before the mutex is taken. The raw keyword must
    // therefore remain usable after FinishCommand.
    const int source = ControlSources().Match(keyword);
    WithHardwareMutex([&](Ksm7100& instrument) { SwitchOf(instrument, n)->SetControlSource(source); });
}

void Ksm7100FwSolidStateSwitchHandlers::HandleSequencerChannel(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    const unsigned int channel = dispatcher.GetUnsignedArgument();
    dispatcher.FinishCommand();
    // WithClockCheck stands here in place of WithHardwareMutex, as in the two delay handlers; the
    // remaining Handle methods do not check the clock.
    WithClockCheck(
        [&](Ksm7100& instrument) { SwitchOf(instrument, n)->SetSequencerChannel(static_cast<int>(channel)); });
}

void Ksm7100FwSolidStateSwitchHandlers::HandleDelay(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    const double seconds = dispatcher.GetFloatArgumentWithUnit("s");
    dispatcher.FinishCommand();
    // The delay is set on the module although the header says SWITch, unlike the sequencer
    // channel, which is set on the switch. HandleDelayQuery reads it from the module too, and the
    // two must stay in step.
    WithClockCheck([&](Ksm7100& instrument) { ModuleOf(instrument, n)->SetDelay(seconds); });
}

void Ksm7100FwSolidStateSwitchHandlers::HandleDelayQuery(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    // The optional limit word has to be fetched before FinishCommand ends the reading of
    // arguments; it is applied later, inside the clock check.
    const Ksm7100FwMinMaxArgument limit = Ksm7100FwMinMaxArgument::Fetch(dispatcher);
    dispatcher.FinishCommand();
    const double seconds = WithClockCheck([&](Ksm7100& instrument) {
        const std::shared_ptr<Module> module = ModuleOf(instrument, n);
        // The reading is passed as a callable, not as a value, which leaves it to Select whether
        // GetDelay is called. A MAX query answers 3.072e-8.
        return limit.Select([&] { return module->GetDelay(); }, kMinimumDelay, kMaximumDelay);
    });
    dispatcher.AddFloatResponse(seconds);
}

void Ksm7100FwSolidStateSwitchHandlers::HandlePath(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    const int path = PathArgument(dispatcher);
    dispatcher.FinishCommand();
    WithHardwareMutex([&](Ksm7100& instrument) { SwitchOf(instrument, n)->SetPath(path); });
}

void Ksm7100FwSolidStateSwitchHandlers::HandlePathQuery(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    bool found = false;
    const VeltraneInstrument::ScpiRawKeyword keyword = dispatcher.GetOptionalKeywordArgument(found);
    // Without an argument found is false and the match is skipped, so the keyword is never looked
    // at when none was sent.
    const bool maximum = found && MaxKeyword().Match(keyword);
    dispatcher.FinishCommand();
    const int path = WithHardwareMutex([&](Ksm7100& instrument) {
        // The look-up comes before the choice, so a MAX query also goes through it for the given
        // number, though its answer does not depend on the switch.
        const std::shared_ptr<Switch> differentialSwitch = SwitchOf(instrument, n);
        // PATH? MAX answers 1, the highest path; plain PATH? answers the path now set.
        return maximum ? 1 : differentialSwitch->GetPath();
    });
    dispatcher.AddUintResponse(static_cast<unsigned int>(path));
}

void Ksm7100FwSolidStateSwitchHandlers::HandleThreshold(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    const double volts = dispatcher.GetFloatArgumentWithUnit("V");
    dispatcher.FinishCommand();
    WithHardwareMutex([&](Ksm7100& instrument) { ModuleOf(instrument, n)->SetTriggerThreshold(volts); });
}

void Ksm7100FwSolidStateSwitchHandlers::HandleThresholdQuery(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    const Ksm7100FwMinMaxArgument limit = Ksm7100FwMinMaxArgument::Fetch(dispatcher);
    dispatcher.FinishCommand();
    const double volts = WithHardwareMutex([&](Ksm7100& instrument) {
        const std::shared_ptr<Module> module = ModuleOf(instrument, n);
        // Works like the delay query, but without the clock check: MIN answers -3.5, MAX answers
        // 3.5, and with no limit word the threshold is read from the module.
        return limit.Select([&] { return module->GetTriggerThreshold(); }, kMinimumThreshold, kMaximumThreshold);
    });
    dispatcher.AddFloatResponse(volts);
}

// One call with no argument beyond the number; path and control source overrides have separate
// queries but no separate clear command.
void Ksm7100FwSolidStateSwitchHandlers::HandleClearOverride(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    dispatcher.FinishCommand();
    WithHardwareMutex([&](Ksm7100& instrument) { SwitchOf(instrument, n)->ClearFrontPanelOverride(); });
}

} // namespace VeltraneKsm7100
