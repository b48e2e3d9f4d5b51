/*
 * Carries out the CLOCk commands in two ways. Frequency, multiplier, divider, reference source and
 * bypass are only requested from the clock module, and ApplyPendingSettings later programs them
 * together; the other setting commands act on the module at once under the hardware mutex. The
 * pending flag links the two halves: it decides whether the end of a transaction applies anything,
 * and ClearPending or ResetSettings takes it down. Queries look the clock module up afresh, while
 * m_Clock keeps the module found at construction for resetting the request.
 */
#include "Ksm7100FwClockHandlers.h"

#include "common/InvalidOperationException.h"
#include "common/Logger.h"
#include "common/OperationFailedException.h"
#include "Ksm7100FwMinMaxArgument.h"
#include "ksm7100lib/clock/ClockModule.h"
#include "ksm7100lib/ksm7100/Ksm7100.h"
#include "ksm7100lib/sequencer/Sequencer.h"

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace VeltraneKsm7100
{

namespace
{

using Group = Ksm7100FwClockHandlers;
using Dispatcher = Ksm7100FwHandlerGroup::Dispatcher;

// The trigger input's threshold limits, as THReshold? MIN and MAX answer them.
constexpr double kMinimumThreshold = -3.5;
constexpr double kMaximumThreshold = 3.5;
// The preset a loop bandwidth set in hertz leaves.
constexpr int kCustomPreset = 2;

// What CLOCk:STARt and the end of a transaction report when the clock module cannot
// be programmed.
VeltraneInstrument::OperationFailedException FailedToStart(const std::exception& reason)
{
    // A reason of "no lock" gives "Clock failed to start (no lock)". Both users share this
    // function so that an explicit start and a failed transaction read alike to the client.
    return VeltraneInstrument::OperationFailedException(std::string("Clock failed to start (") + reason.what() + ")");
}

} // namespace

// Keeps the clock module, if there is one, and starts with no request pending.
Ksm7100FwClockHandlers::Ksm7100FwClockHandlers(const Ksm7100FwHandlerContext& context)
    : Ksm7100FwHandlerGroup(context, MakeCommands())
{
    WithHardwareMutex([this](Ksm7100& instrument) {
        // Asked first so that the group can also be made on an instrument without a clock module;
        // m_Clock then stays null, which ResetSettings allows for.
        if (instrument.Has<ClockModule>())
            m_Clock = instrument.Get<ClockModule>();
    });
    // Has to follow the look-up, because it resets the request through m_Clock.
    ResetSettings();
}

// CLOCk headers carry no number, hence kNoSuffix and a look-up that ignores its int parameter. A
// query row names what to read from the module and which Dispatcher member answers it.
Ksm7100FwHandlerGroup::Commands Ksm7100FwClockHandlers::MakeCommands()
{
    // A query of the clock module.
    const auto clockModule = [](Ksm7100& instrument, int) { return instrument.Get<ClockModule>(); };
    const auto query = [=](auto read, auto answer) { return ComponentQuery(kNoSuffix, clockModule, read, answer); };
    const auto floatAnswer = &Dispatcher::AddFloatResponse;
    const auto boolAnswer = &Dispatcher::AddBoolResponse;
    const auto stringAnswer = &Dispatcher::AddStringResponse;
    const auto keywordAnswer = &Dispatcher::AddKeywordResponse;

    return {
        {"CLOCk:FREQuency", &Group::HandleFrequency},
        {"CLOCk:FREQuency?", query([](ClockModule& c) { return c.GetClockFrequency(); }, floatAnswer)},
        {"CLOCk:SOURce", &Group::HandleSource},
        {"CLOCk:SOURce?", query([](ClockModule& c) {
                                    return ReferenceSources().Name(c.IsInternalReference());
                                },
                                keywordAnswer)},
        {"CLOCk:STARt", &Group::HandleStart},
        {"CLOCk:PLL:BYPass", &Group::HandleBypass},
        {"CLOCk:PLL:BYPass?", query([](ClockModule& c) { return c.GetBypass(); }, boolAnswer)},
        {"CLOCk:PLL:BANDwidth", &Group::HandleBandwidth},
        {"CLOCk:PLL:BANDwidth?", query([](ClockModule& c) {
                                           // A custom bandwidth has no entry in BandwidthPresets,
                                           // so its word is supplied here before the table is
                                           // asked: preset 2 answers CUSTom, while 0 and 1 go
                                           // through Name. As the table lacks the word, CUSTom is
                                           // an answer and not a setting.
                                           const int preset = c.GetBandwidthPreset();
                                           return preset == kCustomPreset ? std::string("CUSTom")
                                                                          : BandwidthPresets().Name(preset);
                                       },
                                       keywordAnswer)},
        {"CLOCk:PLL:LOCKed?", query([](ClockModule& c) { return c.ReadLockStatus(); }, boolAnswer)},
        {"CLOCk:OUTPut:SOURce", KeywordChoiceRow(kNoSuffix, &Group::OutputSources, clockModule,
                                                 &ClockModule::SetOutputSourceExternal,
                                                 &ClockModule::SetOutputSourceInternal)},
        {"CLOCk:OUTPut:SOURce?", query([](ClockModule& c) {
                                           return OutputSources().Name(c.IsOutputSourceExternal());
                                       },
                                       keywordAnswer)},
        {"CLOCk:MULTiplier", &Group::HandleMultiplier},
        {"CLOCk:DIVider", &Group::HandleDivider},
        {"CLOCk:PLL:LDETect:SENSitivity", &Group::HandleSensitivity, kHidden},
        {"CLOCk:PLL:LDETect:SENSitivity?", query([](ClockModule& c) {
                                                     return Sensitivities().Name(c.GetLockDetectSensitivity());
                                                 },
                                                 keywordAnswer),
         kHidden},
        {"CLOCk:PLL:BANDwidth:HZ", &Group::HandleLoopBandwidth, kHidden},
        {"CLOCk:PLL:BANDwidth:HZ?", query([](ClockModule& c) { return c.GetLoopBandwidth(); }, floatAnswer),
         kHidden},
        {"CLOCk:TEMPerature?", query([](ClockModule& c) { return c.GetTemperature(); }, floatAnswer), kHidden},
        {"CLOCk:TYPE?", query([](ClockModule& c) { return c.GetProductNumber(); }, stringAnswer), kHidden},
        {"CLOCk:SERial?", query([](ClockModule& c) { return c.GetSerialNumber(); }, stringAnswer), kHidden},
        {"CLOCk:TRIGger:AVAilable?", query([](ClockModule& c) { return c.HasTriggerInput(); }, boolAnswer),
         kHidden},
        {"CLOCk:TRIGger:THReshold", &Group::HandleTriggerThreshold, kHidden},
        {"CLOCk:TRIGger:THReshold?", &Group::HandleTriggerThresholdQuery, kHidden},
        {"CLOCk:TRIGger:TERMinated",
         ChoiceRow(kNoSuffix, clockModule, &ClockModule::SetTerminationOn, &ClockModule::SetTerminationOff), kHidden},
        {"CLOCk:TRIGger:TERMinated?", query([](ClockModule& c) { return c.IsTerminated(); }, boolAnswer), kHidden},
        {"CLOCk:TRIGger:CALibration:VALid?", query([](ClockModule& c) { return c.IsTriggerCalibrated(); }, boolAnswer),
         kHidden},
        {"CLOCk:TRIGger:CALibration:TEMPerature?",
         query([](ClockModule& c) { return c.GetTriggerCalTemperature(); }, floatAnswer), kHidden},
        {"CLOCk:TRIGger:CALibration:TEMPerature:DELTa?",
         query([](ClockModule& c) { return TemperatureDelta(c, &ClockModule::GetTriggerCalTemperature); },
               floatAnswer),
         kHidden},
        {"CLOCk:TRIGger:CALibration:DATE?",
         query([](ClockModule& c) { return CalibrationDate(&ClockModule::GetTriggerCalDate, c); }, stringAnswer),
         kHidden},
    };
}

// True means internal here, to agree with IsInternalReference, which the query passes to Name.
// OutputSources uses the same two words with the opposite values, so the tables cannot replace
// each other.
const Ksm7100FwKeywordTable<bool>& Ksm7100FwClockHandlers::ReferenceSources()
{
    static const Ksm7100FwKeywordTable<bool> sources {{"INTernal", true}, {"EXTernal", false}};
    return sources;
}

// True means external, to agree with IsOutputSourceExternal. The setting row lists
// SetOutputSourceExternal before SetOutputSourceInternal for the same reason.
const Ksm7100FwKeywordTable<bool>& Ksm7100FwClockHandlers::OutputSources()
{
    static const Ksm7100FwKeywordTable<bool> sources {{"INTernal", false}, {"EXTernal", true}};
    return sources;
}

// Two words lead to each preset: LOW and LOWNoise to 1, HIGH and WIDEtracking to 0. Number 2 is
// left out because it marks a bandwidth set in hertz.
const Ksm7100FwKeywordTable<int>& Ksm7100FwClockHandlers::BandwidthPresets()
{
    static const Ksm7100FwKeywordTable<int> presets {
        {"LOW", 1}, {"LOWNoise", 1}, {"HIGH", 0}, {"WIDEtracking", 0}};
    return presets;
}

// The numbers are those the clock module takes and returns as its sensitivity, and they do not
// follow the order of the entries: RELaxed is 0, MEDium 1 and STRict 2.
const Ksm7100FwKeywordTable<int>& Ksm7100FwClockHandlers::Sensitivities()
{
    static const Ksm7100FwKeywordTable<int> sensitivities {{"MEDium", 1}, {"RELaxed", 0}, {"STRict", 2}};
    return sensitivities;
}

// --- the clock-defining commands: stored, applied at the end of the transaction ---

void Ksm7100FwClockHandlers::HandleFrequency(Dispatcher& dispatcher)
{
    // The clock module takes the number as a data rate in hertz; no scaling happens on the way.
    const double hz = dispatcher.GetFloatArgument();
    Request([hz](ClockModule& clock) { clock.RequestDataRate(hz); });
    dispatcher.FinishCommand();
}

void Ksm7100FwClockHandlers::HandleMultiplier(Dispatcher& dispatcher)
{
    // Multiplier and divider are requested separately, so a transaction may change one and leave
    // the other as it was requested before.
    const uint32_t multiplier = dispatcher.GetUnsignedArgument();
    Request([multiplier](ClockModule& clock) { clock.RequestMultiplier(multiplier); });
    dispatcher.FinishCommand();
}

void Ksm7100FwClockHandlers::HandleDivider(Dispatcher& dispatcher)
{
    const uint32_t divider = dispatcher.GetUnsignedArgument();
    Request([divider](ClockModule& clock) { clock.RequestDivider(divider); });
    dispatcher.FinishCommand();
}

void Ksm7100FwClockHandlers::HandleSource(Dispatcher& dispatcher)
{
    const VeltraneInstrument::ScpiRawKeyword source = dispatcher.GetKeywordArgument();
    dispatcher.FinishCommand();
    // The table answers whether the source is internal, while the request wants to know whether it
    // is external: EXTernal matches as false and so requests true. Matching comes before Request,
    // so a wrong keyword leaves the requested settings alone.
    const bool external = !ReferenceSources().Match(source);
    Request([external](ClockModule& clock) { clock.RequestExternalReference(external); });
}

void Ksm7100FwClockHandlers::HandleBypass(Dispatcher& dispatcher)
{
    // The command is finished before the request is made, so a surplus argument leaves the
    // requested bypass unchanged.
    const bool bypass = dispatcher.GetBoolArgument();
    dispatcher.FinishCommand();
    Request([bypass](ClockModule& clock) { clock.RequestBypass(bypass); });
}

// --- the commands that act at once ---

void Ksm7100FwClockHandlers::HandleStart(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    try
    {
        // Calls EnsureClockRunning, not CheckClockRunning, so the bare reason arrives in the catch
        // below and is wrapped once. The clock check locks the same mutex again, which works
        // because it is recursive.
        WithHardwareMutex([this](Ksm7100&) { EnsureClockRunning(); });
    }
    catch (const std::exception& e)
    {
        throw FailedToStart(e);
    }
}

// Sets a named preset directly on the module, without a clock check and without waiting for the
// end of the transaction. The keyword is matched before the mutex is taken.
void Ksm7100FwClockHandlers::HandleBandwidth(Dispatcher& dispatcher)
{
    const VeltraneInstrument::ScpiRawKeyword name = dispatcher.GetKeywordArgument();
    dispatcher.FinishCommand();
    const int preset = BandwidthPresets().Match(name);
    WithHardwareMutex([&](Ksm7100& instrument) { instrument.Get<ClockModule>()->SetBandwidthPreset(preset); });
}

void Ksm7100FwClockHandlers::HandleSensitivity(Dispatcher& dispatcher)
{
    const VeltraneInstrument::ScpiRawKeyword name = dispatcher.GetKeywordArgument();
    dispatcher.FinishCommand();
    // Yields 0, 1 or 2, the module's own scale; a keyword outside the table throws here, before
    // the module is looked up.
    const int sensitivity = Sensitivities().Match(name);
    WithHardwareMutex(
        [&](Ksm7100& instrument) { instrument.Get<ClockModule>()->SetLockDetectSensitivity(sensitivity); });
}

// Gives the loop bandwidth as a number in hertz in place of a preset word. Afterwards the module's
// preset is the custom one, so CLOCk:PLL:BANDwidth? answers CUSTom.
void Ksm7100FwClockHandlers::HandleLoopBandwidth(Dispatcher& dispatcher)
{
    const double hz = dispatcher.GetFloatArgumentWithUnit("Hz");
    dispatcher.FinishCommand();
    WithHardwareMutex([&](Ksm7100& instrument) { instrument.Get<ClockModule>()->SetLoopBandwidth(hz); });
}

// The volts are passed on as given; the limits above are used by the query alone.
void Ksm7100FwClockHandlers::HandleTriggerThreshold(Dispatcher& dispatcher)
{
    const double volts = dispatcher.GetFloatArgumentWithUnit("V");
    dispatcher.FinishCommand();
    WithHardwareMutex([&](Ksm7100& instrument) { instrument.Get<ClockModule>()->SetTriggerThreshold(volts); });
}

// Answers the present threshold, or -3.5 for MIN and 3.5 for MAX. The module is looked up in each
// case, so the limits too are answered only when there is a clock module.
void Ksm7100FwClockHandlers::HandleTriggerThresholdQuery(Dispatcher& dispatcher)
{
    const Ksm7100FwMinMaxArgument limit = Ksm7100FwMinMaxArgument::Fetch(dispatcher);
    dispatcher.FinishCommand();
    const double volts = WithHardwareMutex([&](Ksm7100& instrument) {
        const std::shared_ptr<ClockModule> clock = instrument.Get<ClockModule>();
        return limit.Select([&] { return clock->GetTriggerThreshold(); }, kMinimumThreshold, kMaximumThreshold);
    });
    dispatcher.AddFloatResponse(volts);
}

// --- the clock check and the end of the transaction ---

void Ksm7100FwClockHandlers::EnsureClockRunning()
{
    // Leaves the failure unwrapped, as HandleStart adds its own text.
    m_Context.clockCheck->EnsureClockRunning();
}

// The form for callers that want the failure reported as the clock not running properly.
void Ksm7100FwClockHandlers::CheckClockRunning()
{
    m_Context.clockCheck->CheckClockRunning();
}

// Programs the requested settings into the clock module, provided the sequencer is idle. The mutex
// is held from the sequencer check to the end of the programming, so another thread that takes it
// cannot start the sequencer in between.
void Ksm7100FwClockHandlers::ApplyClockSettings()
{
    WithHardwareMutex([](Ksm7100& instrument) {
        // Both look-ups before anything changes; without a clock module there is no
        // sequencer either, so the clock module's absence is what is reported.
        const std::shared_ptr<ClockModule> clock = instrument.Get<ClockModule>();
        // State 0 is the only one that lets the clock be changed. The refusal comes before
        // ApplyRequest, so the clock keeps running as it was.
        if (instrument.Get<Sequencer>()->GetState() != 0)
            throw VeltraneInstrument::InvalidOperationException("Clock cannot be stopped while sequencer is running");
        try
        {
            // Only this call is inside the try: failed look-ups and the refusal above keep their
            // own type and text, and are not logged here.
            clock->ApplyRequest();
        }
        catch (const std::exception& e)
        {
            // The client whose transaction asked for the settings learns of the failure
            // at once; the clock module's mark makes the next clock check program them
            // again.
            const VeltraneInstrument::OperationFailedException failure = FailedToStart(e);
            // Logged with the same text the client receives, so the two can be matched up.
            VeltraneInstrument::Logger::Warning("The clock settings of a transaction could not be applied: ",
                                                failure.GetMessage());
            throw failure;
        }
    });
}

// Does nothing when no clock setting was requested, so other transactions neither reprogram the
// clock nor fail because the sequencer runs. The flag is left as it is, after success as well as
// after an exception; taking it down is up to ClearPending.
void Ksm7100FwClockHandlers::ApplyPendingSettings()
{
    if (m_SettingsPending)
        ApplyClockSettings();
}

// Takes down only the flag. What was requested stays in the clock module, unlike with
// ResetSettings.
void Ksm7100FwClockHandlers::ClearPending()
{
    m_SettingsPending = false;
}

// Drops the request itself along with the flag. Without a clock module there is no request to
// reset, and clearing the flag is all that is done.
void Ksm7100FwClockHandlers::ResetSettings()
{
    if (m_Clock)
        m_Clock->ResetRequest();
    m_SettingsPending = false;
}

} // namespace VeltraneKsm7100
