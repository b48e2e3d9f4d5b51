/*
 * Turns a data rate and a reference into register values for the PLL and programs them through the
 * module's CPLD. Apply switches the reference path, computes the synthesizer factors, derives the
 * charge pump from them, writes the PLL, waits for its lock and measures the result; each step
 * uses what the one before it left in the members. The power and control registers are written
 * from shadow copies, so a change of one bit keeps the others. Reset has to run first, since it
 * powers the PLL and creates the configurations that the writing methods dereference.
 */
#include "clock/ClockModuleHw.h"

#include "common/ArgumentOutOfRangeException.h"
#include "common/HardwareException.h"
#include "common/InternalCodeException.h"
#include "common/InvalidOperationException.h"
#include "common/Logger.h"
#include "common/OperationFailedException.h"
#include "common/Timeout.h"
#include "platform/WaitClock.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace VeltraneKsm7100
{

using VeltraneInstrument::InternalCodeException;
using VeltraneInstrument::InvalidOperationException;
using VeltraneInstrument::Timeout;
using VeltraneInstrument::WaitClock;
namespace Logger = VeltraneInstrument::Logger;

namespace
{

// CPLD registers.
constexpr uint32_t kPowerRegister = 2;
constexpr uint32_t kControlRegister = 3;
constexpr uint32_t kPllAddressRegister = 5;
constexpr uint32_t kPllDataRegister = 6;
constexpr uint32_t kFrequencyMeterRegister = 7;
constexpr uint32_t kDacRegister = 8;

// Power register bits.
constexpr uint32_t kPlus5V = 0x2;
// The power shadow collects these bits: PowerUp takes it from 0 to 0x4, 0x6 and 0xE, and
// PowerCyclePll then adds 0x10.
constexpr uint32_t kPlus3V3 = 0x4;
constexpr uint32_t kMinus5V = 0x8;
constexpr uint32_t kPllSupply = 0x10;

// Control register bits.
constexpr uint32_t kOutputSourceExternal = 0x1;
constexpr uint32_t kExternalReference = 0x2;
constexpr uint32_t kBypass = 0x4;
// The four LED lines take 0x20, 0x40, 0x80 and 0x100, ending just below the termination bit.
constexpr uint32_t kFirstLed = 0x20;
// Inverted sense: a cleared shadow, as after Reset, means that the termination is on.
constexpr uint32_t kTerminationOff = 0x200;
constexpr uint32_t kStatusFlagPulse = 0x400;

// Status bits.
constexpr int kMainRailsGoodBit = 25;
constexpr int kNegativeRailGoodBit = 26;
constexpr int kPllLockedBit = 27;

// Bit 24, directly above the 24 data bits, which is why WritePllRegister refuses larger data.
constexpr uint32_t kPllReadBit = 0x1000000;
// Bit 21, directly above the 21-bit count.
constexpr uint32_t kCounterReady = 0x200000;
constexpr uint32_t kCounterMask = 0x1FFFFF;
constexpr uint32_t kDacReset = 0x770000;
constexpr uint32_t kDacUpdate = 0x300000;

constexpr uint32_t kLockTimeoutMs = 2500;
constexpr uint32_t kCounterTimeoutMs = 100;
constexpr double kPllOutputForBypass = 100e6;

// Sleeps on the clock of the hardware deadlines.
void Pause(uint32_t milliseconds)
{
    WaitClock::SleepFor(std::chrono::milliseconds(milliseconds));
}

bool InRange(long long value, long long low, long long high)
{
    return value >= low && value <= high;
}

} // namespace

ClockModuleHw::ClockModuleHw(std::shared_ptr<CentralFpga> fpga) : ModuleCpld(0, -1, std::move(fpga))
{
}

// --- power, calibration data and reset ---

void ClockModuleHw::WritePowerBit(uint32_t bit)
{
    m_PowerShadow |= bit;
    WritePowerRegister();
}

bool ClockModuleHw::StatusBit(int bit)
{
    return (ReadStatus() >> bit) & 1;
}

// Each rail is given as a switching action and a check. The two positive rails share one status
// bit, the negative one has its own.
void ClockModuleHw::PowerUp()
{
    PowerOnRail("+3.3V buck converter", [this] { WritePowerBit(kPlus3V3); },
                [this] { return StatusBit(kMainRailsGoodBit); });
    PowerOnRail("+5V buck converter", [this] { WritePowerBit(kPlus5V); },
                [this] { return StatusBit(kMainRailsGoodBit); });
    PowerOnRail("-5V LDO", [this] { WritePowerBit(kMinus5V); }, [this] { return StatusBit(kNegativeRailGoodBit); });
}

// Switches only the PLL supply and leaves the other rails on. The off time is 1.5 s for a retry
// and 0.1 s otherwise, followed by 10 ms before the PLL may be accessed. The PLL loses its
// registers, so the caller has to write them again.
void ClockModuleHw::PowerCyclePll(bool retry)
{
    m_PowerShadow &= ~kPllSupply;
    WritePowerRegister();
    Pause(retry ? 1500 : 100);
    m_PowerShadow |= kPllSupply;
    WritePowerRegister();
    Pause(10);
}

void ClockModuleHw::WritePowerRegister()
{
    WriteRegister(kPowerRegister, m_PowerShadow);
}

void ClockModuleHw::WriteControlRegister()
{
    WriteRegister(kControlRegister, m_ControlShadow);
}

void ClockModuleHw::ReadCalData(uint32_t& address)
{
    // Older modules return with the address unmoved and without the three features; the trigger
    // methods then throw, and the frequency check gives no warnings.
    if (GetHardwareVersion() < VeltraneInstrument::HardwareVersionType(1, 1))
        return;
    m_HasTrigger = true;
    m_HasLed = true;
    m_HasFrequencyMeter = true;
    ReadCalTableFromFlash(address);
}

void ClockModuleHw::ReadCalTableFromFlash(uint32_t& address)
{
    ReadCalBlob(address, m_TriggerCalData, "clock module trigger input");
}

void ClockModuleHw::Reset()
{
    m_PowerShadow = 0;
    m_ControlShadow = 0;
    m_Bypass = false;
    m_StrictFrequencyCheck = false;
    m_DataRate = 100e6;
    m_PllOutput = 100e6;
    m_InternalReference = true;
    m_ExternalReference = 10e6;
    m_FractionalMode = true;
    m_Divider = 1;
    m_LoopBandwidth = 0;
    m_BandwidthPreset = 1;
    m_LockDetectSensitivity = 1;

    // Placeholders until the real values are computed below. The configurations are constant
    // objects that are replaced as a whole, never altered in place.
    m_Synthesizer = std::make_shared<const Hmc1033SynthesizerConfig>();
    m_ChargePump = std::make_shared<const Hmc1033ChargePumpConfig>();
    m_LockDetect = std::make_shared<const Hmc1033LockDetectConfig>();
    m_ModulatorMode = 2;

    // The shadows are clear, so the rails come up with the PLL supply still off.
    Initialize();
    PowerCyclePll(false);
    if (m_HasTrigger)
        InitAndResetDac();
    // The flag goes into the charge pump calculation, so it has to be known before
    // ComputeChargePump below.
    if (GetSerialNumber() == "DE000001" || GetSerialNumber() == "DE000003")
    {
        m_ReducedBandwidthFilter = true;
        Logger::Info("Clock module has reduced bandwidth loop filter");
    }
    // The same order as in Apply, but without the frequency check.
    ApplyReferenceSelection();
    ComputeSynthesizer();
    ComputeChargePump();
    ProgramPll();
}

// --- queries ---

double ClockModuleHw::GetReferenceFrequency() const
{
    return m_InternalReference ? kInternalReference : m_ExternalReference;
}

// The frequency before the data rate divider: at a data rate of 30 MHz this is 90 MHz, GetDivider
// gives 3 and GetDataRate 30 MHz.
double ClockModuleHw::GetClockFrequency() const
{
    return m_Bypass ? GetReferenceFrequency() : m_PllOutput;
}

uint32_t ClockModuleHw::GetDivider() const
{
    return m_Bypass ? 1 : m_Divider;
}

double ClockModuleHw::GetDataRate() const
{
    return m_Bypass ? GetReferenceFrequency() : m_PllOutput / m_Divider;
}

// The value of the charge pump configuration in force; m_LoopBandwidth holds only an explicitly
// requested one and is 0 for a preset.
double ClockModuleHw::GetLoopBandwidth() const
{
    return m_ChargePump ? m_ChargePump->GetLoopBandwidth() : 0;
}

bool ClockModuleHw::IsPllLocked()
{
    return StatusBit(kPllLockedBit);
}

// Only stored; the input is switched by ApplyReferenceSelection.
void ClockModuleHw::UseExternalReference(double hz)
{
    m_ExternalReference = hz;
    m_InternalReference = false;
}

// --- the clock transaction ---

void ClockModuleHw::ApplyReferenceSelection()
{
    // Both bits are cleared and set anew in one write, while the LED, termination and output
    // source bits keep their state.
    m_ControlShadow = (m_ControlShadow & ~(kBypass | kExternalReference)) | (m_Bypass ? kBypass : 0) |
                      (m_InternalReference ? 0 : kExternalReference);
    WriteControlRegister();
}

void ClockModuleHw::ComputeSynthesizer()
{
    const double reference = GetReferenceFrequency();
    // The PLL is programmed even when bypassed, so it gets a valid 100 MHz configuration here, and
    // the divider is 1 because the reference itself is the data rate.
    if (m_Bypass)
    {
        m_Divider = 1;
        m_PllOutput = kPllOutputForBypass;
        m_Synthesizer = std::make_shared<const Hmc1033SynthesizerConfig>(true, reference, kPllOutputForBypass);
        return;
    }
    // Within what the divider holds, so that no rate makes the conversion undefined;
    // a rate that needs more cannot be solved anyway.
    double divider = std::floor(100e6 / m_DataRate);
    // A rate above 100 MHz gives 0, for example floor(100 / 101), and is raised to 1. The negated
    // comparison also catches NaN.
    if (!(divider >= 1))
        divider = 1;
    if (divider > 4294967295.0)
        divider = 4294967295.0;
    m_Divider = static_cast<uint32_t>(divider);
    m_PllOutput = m_DataRate * m_Divider;
    if (m_FractionalMode)
        m_Synthesizer = std::make_shared<const Hmc1033SynthesizerConfig>(true, reference, m_PllOutput);
    else
        m_Synthesizer = std::make_shared<const Hmc1033SynthesizerConfig>(reference, m_PllOutput);
}

// Takes the current m_Synthesizer, so the factors must be computed first. Bypass overrides the
// request with preset 0; the stored preset stays and counts again at the next Apply without
// bypass.
ClockModuleHw::ChargePumpConfig ClockModuleHw::MakeChargePump(int preset, double loopBandwidth) const
{
    if (m_Bypass)
        return std::make_shared<const Hmc1033ChargePumpConfig>(m_ReducedBandwidthFilter, m_Synthesizer, 0);
    if (preset == 2)
        return std::make_shared<const Hmc1033ChargePumpConfig>(m_ReducedBandwidthFilter, m_Synthesizer,
                                                               loopBandwidth);
    return std::make_shared<const Hmc1033ChargePumpConfig>(m_ReducedBandwidthFilter, m_Synthesizer, preset);
}

void ClockModuleHw::ComputeChargePump()
{
    m_ChargePump = MakeChargePump(m_BandwidthPreset, m_LoopBandwidth);
}

void ClockModuleHw::Apply()
{
    ApplyReferenceSelection();
    // Time for the switched reference before the PLL is programmed from it.
    Pause(5);
    ComputeSynthesizer();
    ComputeChargePump();
    ProgramPll();
    CheckFrequency();
}

// Replaces only the synthesizer factors: reference path, charge pump and m_PllOutput stay, and no
// frequency check follows. The ranges are checked in ProgramSynthesizer, after charge pump, VCO
// and lock detect have been written.
void ClockModuleHw::ConfigurePllFactorsDirectly(double reference, bool fractional, int r, int n, int fraction,
                                                int modulus, int outputDivider)
{
    m_Synthesizer =
        std::make_shared<const Hmc1033SynthesizerConfig>(reference, fractional, r, n, fraction, modulus, outputDivider);
    Logger::Info("Configuring PLL directly");
    ProgramPll();
}

// --- PLL programming ---

uint32_t ClockModuleHw::WritePllRegister(uint32_t address, uint32_t data, bool read)
{
    if (address > 63 || data > 0xFFFFFF)
        throw InternalCodeException("PLL register address/data out of range");
    WriteRegister(kPllAddressRegister, address);
    WriteRegister(kPllDataRegister, read ? data | kPllReadBit : data);
    CheckReady();
    return read ? ReadData() : 0;
}

// VCO registers are reached through PLL register 5, with the number from bit 3 and the data from
// bit 7. Register 1 with 0x1BF becomes 0x8 | 0xDF80 = 0xDF88.
void ClockModuleHw::WriteVcoRegister(uint32_t reg, uint32_t data)
{
    if (reg > 15 || data >= 512)
        throw InternalCodeException("PLL VCO register address/data invalid");
    WritePllRegister(5, (reg << 3) | (data << 7));
}

// A step added before ProgramSynthesizer also has to be repeated in CheckChipId, whose power cycle
// wipes what was written so far. In bypass the lock is not waited for, as the PLL output is not
// used.
void ClockModuleHw::ProgramPll()
{
    if (!m_Synthesizer || !m_ChargePump || !m_LockDetect)
        throw InternalCodeException("PLL configuration missing");
    WriteChargePump();
    ConfigureVco(!m_Bypass);
    WriteLockDetect();
    ProgramSynthesizer();
    if (!m_Bypass)
        WaitPllLock();
}

void ClockModuleHw::WriteChargePump()
{
    WritePllRegister(9, m_ChargePump->GetRegisterValue());
}

void ClockModuleHw::ConfigureVco(bool pllInUse)
{
    WriteVcoRegister(3, pllInUse ? 0x9F : 0x83);
    WriteVcoRegister(7, pllInUse ? 0xF9 : 0xF3);
    // VCO writes leave their last word in register 5; it is put back to 0 here and after the
    // output divider in ProgramSynthesizer.
    WritePllRegister(5, 0);
}

void ClockModuleHw::WriteLockDetect()
{
    WritePllRegister(7, m_LockDetect->GetRegisterValue());
}

void ClockModuleHw::CheckChipId()
{
    if (ReadPllRegister(0) == kPllChipId)
        return;
    Logger::Debug("PLL reported wrong chip ID, power-cycling and retrying");
    // One retry only, with the long off time; a second wrong ID is an error.
    PowerCyclePll(true);
    const uint32_t id = ReadPllRegister(0);
    if (id != kPllChipId)
        throw VeltraneInstrument::HardwareException("PLL reported wrong Chip ID (got " + std::to_string(id) +
                                                    ", expected 0xA7975)");
    // The power cycle cleared the PLL's registers: what was written before goes again.
    WriteChargePump();
    ConfigureVco(!m_Bypass);
    WriteLockDetect();
}

void ClockModuleHw::ProgramSynthesizer()
{
    const Hmc1033SynthesizerConfig& config = *m_Synthesizer;
    const bool fractional = config.IsFractional();
    const int r = config.GetReferenceDivider();
    const int n = config.GetFeedbackDivider();
    const int fraction = config.GetFraction();
    const int modulus = config.GetModulus();
    const int k = config.GetOutputDivider();
    // Checked before the chip ID and any synthesizer register, so invalid factors leave those
    // registers untouched. Fractional mode needs a feedback divider of at least 20, integer mode
    // 16.
    const bool valid = InRange(r, 1, 16383) && InRange(k, 1, 62) &&
                       (fractional ? InRange(n, 20, 0x7FFFC) && InRange(fraction, 0, 0xFFFFFF) &&
                                         InRange(modulus, 0, 0x3FFF)
                                   : InRange(n, 16, 0x7FFFF));
    if (!valid)
        throw InternalCodeException("Calculated PLL synthesizer parameters are invalid");

    CheckChipId();
    // The mode fills bits 2 and 3 of register 6, which both base values leave clear. Mode 2 gives
    // 8, so the register becomes 0x200B4A in fractional and 0x2003CA in integer mode.
    const uint32_t modulator = (static_cast<uint32_t>(m_ModulatorMode) & 3) << 2;
    WritePllRegister(10, 0x6005);
    WriteVcoRegister(1, 0x1BF);
    WritePllRegister(2, static_cast<uint32_t>(r));
    WritePllRegister(6, (fractional ? 0x200000 | 0x800 | 0x342 : 0x200000 | 0x3C2) | modulator);
    WriteVcoRegister(2, static_cast<uint32_t>(k));
    WritePllRegister(5, 0);
    // Integer mode writes 0 to the modulus and fraction registers, so that no value of an earlier
    // fractional setting remains.
    WritePllRegister(12, fractional ? static_cast<uint32_t>(modulus) & 0x3FFF : 0);
    WritePllRegister(15, 0x81);
    // The feedback divider and the fraction go last, when reference divider, mode and output
    // divider are already in place.
    WritePllRegister(3, static_cast<uint32_t>(n) & 0x7FFFF);
    WritePllRegister(4, fractional ? static_cast<uint32_t>(fraction) & 0xFFFFFF : 0);
}

// Polls the status bit without a pause and throws after 2.5 s. The exception leaves Apply before
// the frequency check.
void ClockModuleHw::WaitPllLock()
{
    Timeout timeout(kLockTimeoutMs);
    while (!IsPllLocked())
        timeout.ThrowIfExpired("PLL does not lock");
}

// --- frequency check ---

uint32_t ClockModuleHw::ReadFrequencyCounter()
{
    Timeout timeout(kCounterTimeoutMs);
    while (true)
    {
        // Each pass asks for a new reading, since the ready bit comes in the same word as the
        // count.
        WriteRegister(kFrequencyMeterRegister, 0);
        CheckReady();
        const uint32_t value = ReadData();
        if (value & kCounterReady)
            return value & kCounterMask;
        timeout.ThrowIfExpired("Frequency meter does not get ready");
    }
}

double ClockModuleHw::MeasureFrequency()
{
    // Two readings are thrown away and the third counts. One step is 100 Hz: 1,000,000 counts are
    // 100 MHz, and the 21 bits end at about 209.7 MHz. Each reading has its own 100 ms deadline.
    ReadFrequencyCounter();
    ReadFrequencyCounter();
    return ReadFrequencyCounter() * 100.0;
}

void ClockModuleHw::WarnFrequency(double expected, double measured) const
{
    Logger::Warning("Expected a clock frequency of ", expected, ", but measured ", measured);
}

void ClockModuleHw::CheckFrequency()
{
    Pause(30);
    const double measured = MeasureFrequency();
    // The meter is compared with the frequency before the data rate divider: a data rate of 30 MHz
    // expects 90 MHz.
    const double expected = m_Bypass ? GetReferenceFrequency() : m_PllOutput;
    // The deviation against 5 % of the expected value, so that exactly 5 % off is not
    // "more than" by a rounding of the quotient.
    if (expected > 0 && std::fabs(measured - expected) > 0.05 * expected)
    {
        // In strict mode the exception leaves Apply, so ClockModule does not mark its settings as
        // applied.
        if (m_StrictFrequencyCheck)
            throw VeltraneInstrument::OperationFailedException(
                "Measured clock frequency deviates by more than 5% from the expected value");
        if (!m_HasFrequencyMeter)
            return;
        WarnFrequency(expected, measured);
    }
    // Up to 200 MHz this limit is wider than 5 %. With 100 MHz expected and no strict check, 93
    // MHz measured gives one warning and 85 MHz gives two.
    if (std::fabs(expected - measured) > 10e6)
    {
        if (m_StrictFrequencyCheck)
            throw VeltraneInstrument::OperationFailedException(
                "Measured clock frequency deviates by more than 10 MHz from the expected value");
        if (m_HasFrequencyMeter)
            WarnFrequency(expected, measured);
    }
}

void ClockModuleHw::ReadStatusFlags(bool& flagA, bool& flagB)
{
    // The flags share the word of the frequency counter, in the two bits above its ready bit.
    WriteRegister(kFrequencyMeterRegister, 0);
    CheckReady();
    const uint32_t value = ReadData();
    flagA = (value >> 22) & 1;
    flagB = (value >> 23) & 1;
    // The pulse bit is not kept in the shadow, so the next write of the control register clears
    // it.
    WriteRegister(kControlRegister, m_ControlShadow | kStatusFlagPulse);
}

// --- settings that act at once ---

void ClockModuleHw::SetBandwidthPreset(int preset)
{
    // Built before the members change, so that an exception here leaves the previous setting in
    // force.
    m_ChargePump = MakeChargePump(preset, 0);
    m_BandwidthPreset = preset;
    m_LoopBandwidth = 0;
    WriteChargePump();
}

void ClockModuleHw::SetLoopBandwidth(double hz)
{
    m_ChargePump = MakeChargePump(2, hz);
    // Kept so that the next Apply can compute the charge pump for the same bandwidth from new
    // synthesizer factors.
    m_LoopBandwidth = hz;
    m_BandwidthPreset = 2;
    WriteChargePump();
}

// The preset and the requested bandwidth stay stored, so the direct values last only until the
// next Apply or bandwidth setting computes the charge pump again.
void ClockModuleHw::SetChargePumpDirect(double current, double offset)
{
    auto pump = std::make_shared<const Hmc1033ChargePumpConfig>(m_Synthesizer, m_ReducedBandwidthFilter, current,
                                                                offset);
    pump->GetRegisterValue(); // refuses codes the register cannot hold before anything changes
    m_ChargePump = std::move(pump);
    WriteChargePump();
}

void ClockModuleHw::SetLockDetectSensitivity(int sensitivity)
{
    m_LockDetect = std::make_shared<const Hmc1033LockDetectConfig>(sensitivity);
    m_LockDetectSensitivity = sensitivity;
    WriteLockDetect();
}

// Apply writes this configuration again without recomputing it, so it holds until the sensitivity
// is set or the module is reset. The stored sensitivity is unchanged.
void ClockModuleHw::SetLockDetectDirect(int windowCount, int window, int timer)
{
    m_LockDetect = std::make_shared<const Hmc1033LockDetectConfig>(windowCount, window, timer);
    WriteLockDetect();
}

void ClockModuleHw::SetControlBit(uint32_t bit, bool set)
{
    m_ControlShadow = set ? m_ControlShadow | bit : m_ControlShadow & ~bit;
    WriteControlRegister();
}

void ClockModuleHw::SetOutputSourceInternal()
{
    SetControlBit(kOutputSourceExternal, false);
}

void ClockModuleHw::SetOutputSourceExternal()
{
    SetControlBit(kOutputSourceExternal, true);
}

void ClockModuleHw::SetLedConfig(bool first, bool second, bool third, bool fourth)
{
    if (!m_HasLed)
        throw InvalidOperationException("Clock module has no LED");
    const bool lines[] = {first, second, third, fourth};
    // All four bits change in the shadow first, so the LEDs switch together in one write. Only the
    // second lit sets 0x40 and clears 0x20, 0x80 and 0x100.
    for (int i = 0; i < 4; ++i)
        m_ControlShadow = lines[i] ? m_ControlShadow | (kFirstLed << i) : m_ControlShadow & ~(kFirstLed << i);
    WriteControlRegister();
}

// --- trigger input ---

void ClockModuleHw::RequireTrigger() const
{
    if (!m_HasTrigger)
        throw InvalidOperationException("Clock module has no trigger");
}

// Tests the same flag as RequireTrigger, because the trigger input is the part with calibration
// data; only the message differs.
void ClockModuleHw::RequireCalibratable() const
{
    if (!m_HasTrigger)
        throw InvalidOperationException("Clock module does not contain components that can be calibrated");
}

void ClockModuleHw::SetTriggerTerminationRelay(bool on)
{
    RequireTrigger();
    // The bit switches the termination off, hence the negation.
    SetControlBit(kTerminationOff, !on);
}

void ClockModuleHw::WriteToDac(uint32_t word)
{
    RequireTrigger();
    // The lowest four bits are dropped and the rest moves up to bit 8: the reset word 0x770000 is
    // written as 0x7700000.
    WriteRegister(kDacRegister, (word >> 4) << 8);
    CheckReady();
}

void ClockModuleHw::SetDacLevel(unsigned channel, double level, bool update)
{
    RequireTrigger();
    WriteToDac(ThresholdDacWord(channel, level, update ? kDacUpdate : 0));
}

void ClockModuleHw::SetTriggerDacLevelDirect(double level)
{
    SetDacLevel(0, level, true);
}

void ClockModuleHw::SetTriggerThresholdVoltage(double volts, bool terminated)
{
    RequireTrigger();
    // The calibration yields percent while the DAC takes a fraction, so 50 % becomes 0.5. The
    // termination is passed along because the same voltage may need another level.
    SetTriggerDacLevelDirect(m_TriggerCalData.ThresholdToDacPercent(terminated, volts) / 100);
}

// After the reset and 1 ms of waiting, channels 0 and 2 go to half scale. Channel 0 is the one
// that carries the trigger threshold.
void ClockModuleHw::InitAndResetDac()
{
    WriteToDac(kDacReset);
    Pause(1);
    SetDacLevel(0, 0.5, true);
    SetDacLevel(2, 0.5, true);
}

bool ClockModuleHw::IsCalibrated()
{
    RequireCalibratable();
    return m_TriggerCalData.IsValid();
}

double ClockModuleHw::GetCalTemperature()
{
    RequireCalibratable();
    return m_TriggerCalData.GetTemperature();
}

void ClockModuleHw::GetCalDate(uint32_t& year, uint32_t& month, uint32_t& day)
{
    RequireCalibratable();
    m_TriggerCalData.GetDate(year, month, day);
}

// --- clock-change signals ---

namespace
{

// The priority is the signal's group: group 0 runs before group 1, and within a group handlers run
// in the order in which they were registered. Other values are refused before anything is
// connected.
template <typename SignalType>
boost::signals2::connection Connect(SignalType& signal, int priority, std::function<void()> handler)
{
    if (priority != 0 && priority != 1)
        throw InternalCodeException("Invalid handler priority");
    return signal.connect(priority, std::move(handler), boost::signals2::at_back);
}

} // namespace

boost::signals2::connection ClockModuleHw::RegisterClockAboutToChangeHandler(int priority,
                                                                             std::function<void()> handler)
{
    return Connect(m_ClockAboutToChangeSignal, priority, std::move(handler));
}

boost::signals2::connection ClockModuleHw::RegisterClockChangedHandler(int priority, std::function<void()> handler)
{
    return Connect(m_ClockChangedSignal, priority, std::move(handler));
}

// The connection is a handle to the slot, so disconnecting this copy removes the handler itself;
// doing it twice has no further effect.
void ClockModuleHw::UnregisterClockAboutToChangeHandler(boost::signals2::connection connection)
{
    connection.disconnect();
}

void ClockModuleHw::UnregisterClockChangedHandler(boost::signals2::connection connection)
{
    connection.disconnect();
}

// Handlers run on the calling thread before this returns. An exception from one leaves here and
// stops the clock change before any of its settings are handed over.
void ClockModuleHw::EmitClockAboutToChange()
{
    m_ClockAboutToChangeSignal();
}

// A handler's exception leaves here as well; ClockModule catches and logs it.
void ClockModuleHw::EmitClockChanged()
{
    m_ClockChangedSignal();
}

} // namespace VeltraneKsm7100
