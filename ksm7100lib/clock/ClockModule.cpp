/*
 * Keeps the wanted clock settings, checks them and hands them to ClockModuleHw as one announced
 * change. A stored setter clears m_Applied, and Apply sets it again once the hardware layer has
 * taken the whole set, so IsLocked is false in between. Client requests collect in m_Request, pass
 * through ApplyRequest into the same stored settings and end in the same Apply; when that fails,
 * m_RequestFailed leaves the retry to EnsureRunning. Reset has to run before PostReset, which
 * programs the defaults that Reset stored.
 */
#include "clock/ClockModule.h"

#include "clock/ClockModuleHw.h"
#include "common/ArgumentOutOfRangeException.h"
#include "common/finally.h"
#include "common/Logger.h"

#include <exception>

namespace VeltraneKsm7100
{

using VeltraneInstrument::ArgumentOutOfRangeException;
namespace Logger = VeltraneInstrument::Logger;

namespace
{

constexpr double kMinimumDataRate = 990;
constexpr double kMaximumDataRate = 1.01e8;
constexpr double kMinimumExternalReference = 990e3;
constexpr double kMaximumExternalReference = 25.25e6;

// Written so that a value that is not a number lies outside as well.
bool IsWithin(double value, double low, double high)
{
    // A comparison with NaN is false, so this form refuses it, while "value < low || value > high"
    // would let it pass.
    return value >= low && value <= high;
}

struct SelfTestRate
{
    double hz;
    const char* message;
};

// The messages end in an open bracket; SelfTest appends the exception text and the closing
// bracket.
constexpr SelfTestRate kSelfTestRates[] = {
    {10e6, "failed to set clock to 10 MHz ("},
    {66.667e6, "failed to set clock to 66.667 MHz ("},
    {100e6, "failed to set clock to 100 MHz ("},
};

} // namespace

// The base is initialised before the member, so it copies the pointer before the move empties the
// parameter.
ClockModule::ClockModule(std::shared_ptr<ClockModuleHw> hardware)
    : ModuleIdentity(hardware), m_Hardware(std::move(hardware))
{
}

ClockModule::~ClockModule() = default;

const std::vector<ModuleProbingData>& ClockModule::GetProbingData()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<ModuleProbingData> list {
        {52110, 256, 1}, {52110, 256, 256}, {52111, 257, 1}, {52111, 257, 12}, {52111, 257, 256}};
    return list;
}

// --- identity and measurement ---

std::string ClockModule::GetProductNumber()
{
    // ClockModuleHw::ReadCalData uses the same version boundary to switch on the trigger, the LEDs
    // and the frequency meter.
    return m_Hardware->GetHardwareVersion() >= "1.1" ? "KSM-7110Q" : "KSM-7110P";
}

double ClockModule::GetClockFrequency() const
{
    // Comes from what the hardware layer last computed, not from m_DataRate: after
    // SetDataRate(30e6) without Apply it still returns the previous rate.
    return m_Hardware->GetDataRate();
}

double ClockModule::MeasureFrequency()
{
    return m_Hardware->MeasureFrequency();
}

bool ClockModule::IsLocked()
{
    // In bypass the lock bit is not read, because the PLL output is not in use and ClockModuleHw
    // does not wait for a lock there.
    return m_Applied && (m_Bypass || m_Hardware->IsPllLocked());
}

bool ClockModule::ReadLockStatus()
{
    return m_Hardware->IsPllLocked();
}

bool ClockModule::HasTrigger() const
{
    return m_Hardware->HasTrigger();
}

bool ClockModule::IsTriggerCalibrated()
{
    return m_Hardware->IsCalibrated();
}

double ClockModule::GetTriggerCalTemperature()
{
    return m_Hardware->GetCalTemperature();
}

void ClockModule::GetTriggerCalDate(uint32_t& year, uint32_t& month, uint32_t& day)
{
    m_Hardware->GetCalDate(year, month, day);
}

// --- stored settings ---

void ClockModule::SetDataRate(double hz)
{
    // The value is not checked here; one out of range shows up as an exception of the next Apply.
    m_DataRate = hz;
    m_Applied = false;
}

void ClockModule::UseInternalReference()
{
    m_InternalReference = true;
    m_Applied = false;
}

void ClockModule::UseExternalReference(double hz)
{
    m_ExternalReference = hz;
    m_InternalReference = false;
    m_Applied = false;
}

void ClockModule::SetBypass(bool bypass)
{
    m_Bypass = bypass;
    m_Applied = false;
}

void ClockModule::SetFractionalMode(bool fractional)
{
    m_FractionalMode = fractional;
    m_Applied = false;
}

double ClockModule::GetReferenceFrequency() const
{
    return m_InternalReference ? ClockModuleHw::kInternalReference : m_ExternalReference;
}

// --- immediate settings ---

void ClockModule::SetBandwidthPreset(int preset)
{
    // Hardware first, so that an exception from it leaves the stored preset unchanged.
    m_Hardware->SetBandwidthPreset(preset);
    m_BandwidthPreset = preset;
}

void ClockModule::SetLoopBandwidth(double hz)
{
    // Preset 2 stands for an explicitly given bandwidth, here and in ClockModuleHw.
    m_BandwidthPreset = 2;
    m_Hardware->SetLoopBandwidth(hz);
}

double ClockModule::GetLoopBandwidth() const
{
    return m_Hardware->GetLoopBandwidth();
}

void ClockModule::SetLockDetectSensitivity(int sensitivity)
{
    m_Hardware->SetLockDetectSensitivity(sensitivity);
    m_LockDetectSensitivity = sensitivity;
}

void ClockModule::SetChargePumpDirect(double current, double offset)
{
    m_Hardware->SetChargePumpDirect(current, offset);
}

void ClockModule::SetLockDetectDirect(int windowCount, int window, int timer)
{
    m_Hardware->SetLockDetectDirect(windowCount, window, timer);
}

void ClockModule::SetPllModulatorMode(int mode)
{
    m_Hardware->SetModulatorMode(mode);
}

void ClockModule::SetStrictFrequencyCheck(bool strict)
{
    m_Hardware->SetStrictFrequencyCheck(strict);
}

void ClockModule::SetOutputSourceInternal()
{
    m_OutputSourceInternal = true;
    m_Hardware->SetOutputSourceInternal();
}

void ClockModule::SetOutputSourceExternal()
{
    m_OutputSourceInternal = false;
    m_Hardware->SetOutputSourceExternal();
}

void ClockModule::SetTriggerThreshold(double volts)
{
    m_Hardware->SetTriggerThresholdVoltage(volts, m_TriggerTerminated);
    m_TriggerThreshold = volts;
}

void ClockModule::SetTriggerDacDirect(double level)
{
    m_Hardware->SetTriggerDacLevelDirect(level);
}

void ClockModule::SetTerminationOn()
{
    SetTermination(true);
}

void ClockModule::SetTerminationOff()
{
    SetTermination(false);
}

void ClockModule::SetTermination(bool on)
{
    m_Hardware->SetTriggerTerminationRelay(on);
    // Stored before the threshold is written again: SetTriggerThreshold reads this flag to choose
    // the conversion from volts to DAC level, and the old value would give the level for the other
    // termination.
    m_TriggerTerminated = on;
    SetTriggerThreshold(m_TriggerThreshold);
}

void ClockModule::SetLedMode(int mode)
{
    // Apply sets LED modes on modules without LEDs too, and SetLedConfig throws on those. On such
    // a module even an invalid mode is ignored.
    if (!m_Hardware->HasLed())
        return;
    switch (mode)
    {
    case 0:
        m_Hardware->SetLedConfig(false, false, false, false);
        break;
    case 1:
        m_Hardware->SetLedConfig(true, true, true, true);
        break;
    case 2:
        m_Hardware->SetLedConfig(false, true, false, false);
        break;
    default:
        throw ArgumentOutOfRangeException("Invalid LED mode");
    }
}

// --- clock transactions ---

void ClockModule::EmitClockChangedDroppingErrors()
{
    // Called by guards that may run while another exception is unwinding, when a second one
    // escaping would end the program.
    try
    {
        m_Hardware->EmitClockChanged();
    }
    catch (const std::exception& e)
    {
        Logger::Warning("A clock-changed handler failed: ", e.what());
    }
    catch (...)
    {
        Logger::Warning("A clock-changed handler failed");
    }
}

void ClockModule::Apply()
{
    // Reads m_Applied before the next line clears it: the LEDs go dark when the old settings were
    // applied, and all light up otherwise.
    SetLedMode(m_Applied ? 0 : 1);
    m_Applied = false;
    // Runs on every exit, also when a range check throws. Being declared before changedGuard it is
    // destroyed after it, so the LEDs show the result once the clock-changed handlers have run.
    const VeltraneInstrument::finally ledGuard([this] { SetLedMode(m_Applied ? 2 : 1); });

    // Checked before the first signal, so a refused value disturbs no handler and leaves the
    // running clock alone.
    if (!IsWithin(m_DataRate, kMinimumDataRate, kMaximumDataRate))
        throw ArgumentOutOfRangeException("Data rate out of range");
    if (!m_InternalReference && !IsWithin(m_ExternalReference, kMinimumExternalReference, kMaximumExternalReference))
        throw ArgumentOutOfRangeException("Reference clock frequency out of range");

    m_Hardware->EmitClockAboutToChange();
    // Created after about-to-change has returned: if a handler throws there, clock-changed is not
    // emitted.
    const VeltraneInstrument::finally changedGuard([this] { EmitClockChangedDroppingErrors(); });

    if (m_InternalReference)
        m_Hardware->UseInternalReference();
    else
        m_Hardware->UseExternalReference(m_ExternalReference);
    m_Hardware->SetBypass(m_Bypass);
    m_Hardware->SetFractionalMode(m_FractionalMode);
    m_Hardware->SetDataRate(m_DataRate);
    m_Hardware->Apply();
    m_Applied = true;
}

void ClockModule::ConfigurePllFactorsDirectly(double reference, bool fractional, int r, int n, int fraction,
                                              int modulus, int outputDivider)
{
    // Cleared first, so that a failure leaves the clock marked as not applied.
    m_Applied = false;
    m_Hardware->EmitClockAboutToChange();
    const VeltraneInstrument::finally changedGuard([this] { EmitClockChangedDroppingErrors(); });
    m_Hardware->ConfigurePllFactorsDirectly(reference, fractional, r, n, fraction, modulus, outputDivider);
    m_Applied = true;
}

void ClockModule::ResetRequest()
{
    m_Request = ClockRequest {};
    m_RequestFailed = false;
}

void ClockModule::ApplyRequest()
{
    SetDataRate(m_Request.dataRate);
    if (m_Request.externalReference)
    {
        // The quotient first: multiplier and divider shape the external reference.
        const double quotient = static_cast<double>(m_Request.multiplier) / static_cast<double>(m_Request.divider);
        // For 40 MHz with multiplier 4 and divider 1 the reference is 40e6 / 4 = 10 MHz. A zero
        // divider gives an infinite quotient and a reference of 0, a zero multiplier an infinite
        // reference; Apply refuses both. In bypass the rate itself must lie within the reference
        // limits.
        UseExternalReference(m_Request.bypass ? m_Request.dataRate : m_Request.dataRate / quotient);
        SetBypass(m_Request.bypass);
        SetIntegerMode(false);
    }
    else
    {
        UseInternalReference();
        SetBypass(false);
        SetIntegerMode(true);
    }

    if (m_RequestFailed)
        return;
    try
    {
        Apply();
        m_RequestFailed = false;
    }
    catch (...)
    {
        // The clock keeps the rate it had; the next EnsureRunning programs again.
        m_RequestFailed = true;
        throw;
    }
}

void ClockModule::EnsureRunning()
{
    // The mark is asked as well as the lock, because Reset sets m_Applied without clearing the
    // mark.
    if (m_RequestFailed || !IsLocked())
    {
        Apply();
        m_RequestFailed = false;
    }
}

void ClockModule::Reset()
{
    m_OutputSourceInternal = true;
    m_InternalReference = true;
    m_ExternalReference = 10e6;
    m_DataRate = 100e6;
    m_LockDetectSensitivity = 1;
    m_FractionalMode = true;
    m_Bypass = false;
    // Set although nothing is programmed yet; the Apply in PostReset therefore starts with the
    // LEDs dark.
    m_Applied = true;
    m_BandwidthPreset = 1;
    m_TriggerThreshold = 0.5;
    m_TriggerTerminated = true;
    SetLedMode(0);
    // Without a trigger the hardware call would throw.
    if (m_Hardware->HasTrigger())
        m_Hardware->SetTriggerThresholdVoltage(0.5, true);
}

void ClockModule::PostReset()
{
    m_Hardware->SetLockDetectSensitivity(m_LockDetectSensitivity);
    m_Hardware->SetBandwidthPreset(m_BandwidthPreset);
    Apply();
}

bool ClockModule::SelfTest(std::vector<std::string>& errors)
{
    bool passed = true;
    for (const SelfTestRate& rate : kSelfTestRates)
    {
        m_Applied = false;
        // Reference, bypass and PLL mode stay as stored during the test, and the last rate, 100
        // MHz, remains the stored one afterwards.
        m_DataRate = rate.hz;
        try
        {
            Apply();
        }
        catch (const std::exception& e)
        {
            errors.push_back(rate.message + std::string(e.what()) + ")");
            passed = false;
        }
    }
    return passed;
}

} // namespace VeltraneKsm7100
