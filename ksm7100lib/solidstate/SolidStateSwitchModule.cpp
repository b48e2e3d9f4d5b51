/*
 * Controls one switch module's trigger input and delay line, and tests its control path. A
 * requested delay is turned into a transmitter tap by the calibration, then both are loaded and
 * the delay is remembered. A clock change recalibrates and applies the remembered delay again, so
 * calibration has to precede any delay that needs a tap. Calibration and the integrity check both
 * borrow the output routing and restore it afterwards.
 */
#include "solidstate/SolidStateSwitchModule.h"

#include "board/Backplane.h"
#include "board/GeneratorModeMux.h"
#include "board/OutputChannelMux.h"
#include "common/ArgumentOutOfRangeException.h"
#include "common/finally.h"
#include "common/Logger.h"
#include "hardware/FrontendOutputLocation.h"
#include "hardware/IClockSource.h"
#include "platform/WaitClock.h"
#include "solidstate/SolidStateSwitchModuleHw.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

namespace VeltraneKsm7100
{

namespace Logger = VeltraneInstrument::Logger;

namespace
{

// Half of kDelayRange, which leaves equal room to correct for slot delays in either direction.
constexpr double kDefaultDelay = 15.36e-9;
constexpr int kLedModeOff = 3;
constexpr unsigned int kTestMode = 1;

} // namespace

// The base takes a copy of the hardware pointer before it is moved into m_Hw. m_DelayCal is built
// from m_Hw, not from the emptied parameter, and so has to stay declared after it.
SolidStateSwitchModule::SolidStateSwitchModule(std::shared_ptr<SolidStateSwitchModuleHw> hardware,
                                               std::shared_ptr<OutputChannelMux> outputChannelMux,
                                               std::shared_ptr<GeneratorModeMux> generatorModeMux,
                                               std::shared_ptr<IClockSource> clockHw,
                                               std::shared_ptr<Backplane> backplane)
    : ModuleIdentity(hardware), m_Hw(std::move(hardware)), m_OutputChannelMux(std::move(outputChannelMux)),
      m_GeneratorModeMux(std::move(generatorModeMux)), m_ClockHw(std::move(clockHw)),
      m_Backplane(std::move(backplane)), m_DelayCal(m_Hw)
{
    // The handler captures this. m_ClockConnection is the last member declared, so it is destroyed
    // first and disconnects while the members the handler uses still exist.
    if (m_ClockHw)
        m_ClockConnection = m_ClockHw->RegisterClockChangedHandler(1, [this] { HandleClockChanged(); });
}

SolidStateSwitchModule::~SolidStateSwitchModule() = default;

const std::vector<ModuleProbingData>& SolidStateSwitchModule::GetSupportedHardware()
{
    return SolidStateSwitchModuleHw::GetSupportedHardware();
}

bool SolidStateSwitchModule::IsTriggerCalValid()
{
    return m_Hw->IsTriggerCalValid();
}

double SolidStateSwitchModule::GetTriggerCalTemperature()
{
    return m_Hw->GetTriggerCalTemperature();
}

void SolidStateSwitchModule::GetTriggerCalDate(unsigned int& year, unsigned int& month, unsigned int& day)
{
    m_Hw->GetTriggerCalDate(year, month, day);
}

void SolidStateSwitchModule::Reset()
{
    m_DelayCal.Invalidate();
    // Only the remembered value is cleared here; PostReset loads the delay line when there is a
    // clock source.
    m_Delay = 0.0;
    m_TriggerTerminated = true;
    m_TriggerThreshold = 0.5;
    m_Hw->SetTriggerThreshold(m_TriggerTerminated, m_TriggerThreshold);
    m_Hw->SetModuleLed(kLedModeOff);
    for (int switchIndex = 0; switchIndex < 2; ++switchIndex)
        for (int led = 0; led < 2; ++led)
            m_Hw->SetSwitchLed(switchIndex, led, kLedModeOff);
}

void SolidStateSwitchModule::PostReset()
{
    if (m_ClockHw)
        ApplyDefaultDelay();
}

bool SolidStateSwitchModule::SelfTest(std::vector<std::string>& errors)
{
    // Judges the calibration already taken and measures nothing itself. On failure it appends to
    // errors and keeps what is there; the slot is shown counting from 1.
    if (m_DelayCal.IsCalibrated())
        return true;
    errors.push_back("solid-state switch module (slot " + std::to_string(GetSlotIndex() + 1) +
                     ") delay range cannot be covered completely");
    return false;
}

void SolidStateSwitchModule::SetTriggerThreshold(double volts)
{
    m_Hw->SetTriggerThreshold(m_TriggerTerminated, volts);
    m_TriggerThreshold = volts;
}

void SolidStateSwitchModule::SetTriggerDacRaw(double level)
{
    m_Hw->SetTriggerDacLevel(level);
}

void SolidStateSwitchModule::SetTermination(bool terminated)
{
    // The flag changes only after the hardware call returns, so an exception keeps the old one.
    // The threshold is then written again because its setting depends on the termination, which
    // also replaces a raw DAC level.
    m_Hw->SetTriggerTerminated(terminated);
    m_TriggerTerminated = terminated;
    m_Hw->SetTriggerThreshold(m_TriggerTerminated, m_TriggerThreshold);
}

void SolidStateSwitchModule::SetDelay(double seconds)
{
    // The tap lookup runs first, so when it throws, neither the delay line nor the remembered
    // delay changes.
    SetTransmitterDelay(m_DelayCal.GetTapForDelay(seconds), seconds);
}

void SolidStateSwitchModule::SetTransmitterDelay(int tap, double seconds)
{
    // The tap is checked first, so that a refused one leaves the delay line alone.
    if (tap > 7)
        throw VeltraneInstrument::ArgumentOutOfRangeException("The requested transmitter delay is too high");
    m_Hw->LoadDelay(seconds);
    if (tap >= 0)
    {
        try
        {
            m_Hw->SetTransmitterTap(tap);
        }
        catch (const VeltraneInstrument::ArgumentOutOfRangeException&)
        {
            // Rethrown with the same text as the limit above, so the caller sees one message
            // whichever check refuses the tap.
            throw VeltraneInstrument::ArgumentOutOfRangeException("The requested transmitter delay is too high");
        }
    }
    m_Delay = seconds;
}

std::string SolidStateSwitchModule::GetDelayText()
{
    return m_DelayCal.GetStatusText(m_Delay);
}

void SolidStateSwitchModule::ApplyDefaultDelay()
{
    // Slots with less backplane delay get more delay here, so that the sum is equal across slots.
    // With a maximum of 4 ns and an own slot delay of 1 ns this gives 15.36 + 2 - 1 = 16.36 ns.
    const double delay = kDefaultDelay + m_Backplane->GetMaxSlotDelay() / 2 -
                         m_Backplane->GetSlotDelay(static_cast<unsigned int>(GetSlotIndex()));
    // Remembered before it is set, so that if no delay works now, the next clock change tries this
    // one again.
    m_Delay = std::clamp(delay, 0.0, kDelayRange);
    SetOwnDelay(m_Delay);
}

void SolidStateSwitchModule::SetOwnDelay(double seconds)
{
    try
    {
        SetDelay(seconds);
        return;
    }
    catch (const VeltraneInstrument::ArgumentOutOfRangeException&)
    {
        // A failed calibration point: the nearest one that works below.
    }
    // The 48 points include both ends of the range, hence 47 steps of about 0.654 ns. They match
    // the grid CalibrateDelay uses, and changing one without the other would break the search.
    const double step = kDelayRange / (kCalibrationPoints - 1);
    std::vector<double> points;
    for (unsigned int i = 0; i < kCalibrationPoints; ++i)
        points.push_back(i * step);
    // Nearest point first; the stable sort keeps the shorter delay ahead when two are equally far
    // away.
    std::stable_sort(points.begin(), points.end(),
                     [seconds](double a, double b) { return std::fabs(a - seconds) < std::fabs(b - seconds); });
    for (double point : points)
    {
        int tap = 0;
        try
        {
            tap = m_DelayCal.GetTapForDelay(point);
        }
        catch (const VeltraneInstrument::ArgumentOutOfRangeException&)
        {
            continue;
        }
        Logger::Warning(m_DelayCal.GetName(), ": the delay of ", seconds, " s cannot be set, using ", point,
                        " s instead");
        // This also makes the substitute the remembered delay, so the next clock change starts
        // from it.
        SetTransmitterDelay(tap, point);
        return;
    }
    Logger::Warning(m_DelayCal.GetName(), ": the delay of ", seconds,
                    " s cannot be set, no delay works; the delay line is left as it is");
}

template <typename Action>
void SolidStateSwitchModule::WithTestRouting(Action action)
{
    const FrontendOutputLocation location(static_cast<uint32_t>(GetSlotIndex()), 0);
    const int kind = m_OutputChannelMux->GetTargetKind(location);
    const int index = m_OutputChannelMux->GetTargetIndex(location);
    const unsigned int mode = m_GeneratorModeMux->GetMode(location);
    // Created after the old routing is read but before anything is changed, so a failure halfway
    // through the setup is undone too. Exceptions are swallowed inside because one leaving during
    // unwinding would end the program.
    const VeltraneInstrument::finally restore([&] {
        try
        {
            m_OutputChannelMux->SetMuxTarget(location, kind, index);
            m_GeneratorModeMux->SetMode(location, mode);
            m_Hw->SetTestRouting(false);
        }
        catch (...)
        {
            // The action's own exception, if any, is the one to report.
        }
    });
    m_OutputChannelMux->RouteFixedSourceB(location);
    m_GeneratorModeMux->SetMode(location, kTestMode);
    m_Hw->SetTestRouting(true);
    action();
}

void SolidStateSwitchModule::CalibrateDelay()
{
    WithTestRouting([this] { m_DelayCal.Calibrate(kCalibrationPoints, kDelayRange); });
}

bool SolidStateSwitchModule::CheckDataIntegrity()
{
    bool anyBits = false;
    bool anyErrors = false;
    WithTestRouting([&] {
        // Stopped before it is started, so the run begins from a stopped counter whatever its
        // earlier state.
        m_Hw->RunPrbsCounter(false);
        m_Hw->RunPrbsCounter(true);
        VeltraneInstrument::WaitClock::SleepFor(std::chrono::milliseconds(1));
        m_Hw->ReadPrbsStatus(anyBits, anyErrors);
        Logger::Debug("Solid-state switch slot ", GetSlotIndex() + 1, " integrity check: anyBits=",
                      anyBits ? 1 : 0, ", anyErrors=", anyErrors ? 1 : 0);
        m_Hw->RunPrbsCounter(false);
    });
    // Both flags are needed: a dead path delivers no bits and therefore no errors, and has to
    // fail.
    return anyBits && !anyErrors;
}

void SolidStateSwitchModule::HandleClockChanged()
{
    // Calibration comes first because SetOwnDelay looks its tap up in the new result.
    CalibrateDelay();
    SetOwnDelay(m_Delay);
}

} // namespace VeltraneKsm7100
