/*
 * Models a clock module whose output is either the selected reference, passed straight through in
 * bypass, or the output of a PLL that has to acquire lock first. Register writes arrive in
 * HandleCommand, which stores them, drives the PLL and DAC models and restarts the lock period
 * where needed. Clock and lock state are not stored but worked out from registers, settings and
 * the running lock period whenever asked. AfterAnswer then compares the clock with the last one
 * seen and restarts the meter gate when it differs.
 */
#include "simulation/SimulatedClockModule.h"

#include "simulation/DescriptionReader.h"

#include <cmath>

namespace VeltraneSimulation
{

namespace
{

using nlohmann::json;

constexpr unsigned kPowerRegister = 2;
constexpr unsigned kControlRegister = 3;
constexpr unsigned kPllAddressRegister = 5;
constexpr unsigned kPllDataRegister = 6;
constexpr unsigned kMeterRegister = 7;
constexpr unsigned kDacRegister = 8;
constexpr uint32_t kPllSupply = 0x10;
constexpr uint32_t kExternalReference = 0x2;
constexpr uint32_t kBypass = 0x4;
constexpr uint32_t kPllRead = 0x1000000;
constexpr uint32_t kMeterReady = 0x200000;
constexpr uint32_t kPllLockedFlag = 1u << 27;

using DescriptionReader::Flag;
using DescriptionReader::Member;
using DescriptionReader::Number;

// A frequency that is not a positive finite number is no signal.
double Signal(double hz)
{
    return std::isfinite(hz) && hz > 0 ? hz : 0;
}

// Entries stay oldest first; at the limit of 4096 the oldest makes room for the new one.
void Keep(std::vector<SimulatedClockModule::PllAccess>& accesses, const SimulatedClockModule::PllAccess& access)
{
    if (accesses.size() == SimulatedClockModule::kKeptAccesses)
        accesses.erase(accesses.begin());
    accesses.push_back(access);
}

} // namespace

// The settings are read from Configuration(), not from the parameter, which has already been moved
// into the base class.
SimulatedClockModule::SimulatedClockModule(ModuleConfiguration configuration, const SimulatedBackplane& backplane,
                                           unsigned channel)
    : SimulatedModuleCpld(std::move(configuration), backplane, channel), m_Settings(ReadSettings(Configuration()))
{
    m_Pll.SetChipId(m_Settings.chipId);
    m_Pll.SetChipIdGlitches(m_Settings.chipIdGlitches);
}

SimulatedClockModule::Settings SimulatedClockModule::ReadSettings(const ModuleConfiguration& configuration)
{
    // The entry is merged over the clock kind's defaults, which name every key; a key
    // that is missing was set to null.
    const json& entry = configuration.source;
    const json& faults = Member(entry, "faults");
    Settings settings;
    settings.internalReference = Number(entry, "internalReference", settings.internalReference);
    const json& external = Member(entry, "externalReference");
    // Anything but a number clears the 10 MHz default, so null means no external reference.
    settings.externalReference = external.is_number() ? std::optional<double>(external.get<double>()) : std::nullopt;
    const json& chipId = Member(entry, "pllChipId");
    settings.chipId = chipId.is_number_integer() ? chipId.get<uint32_t>() : settings.chipId;
    settings.pllNeverLocks = Flag(faults, "pllNeverLocks");
    const json& glitches = Member(faults, "pllChipIdGlitches");
    settings.chipIdGlitches = glitches.is_number_integer() ? glitches.get<long>() : 0;
    settings.frequencyMeterNeverReady = Flag(faults, "frequencyMeterNeverReady");
    return settings;
}

void SimulatedClockModule::SetConfiguration(ModuleConfiguration configuration)
{
    // Both old values must be taken before the settings are replaced, as they decide below what
    // has to restart.
    const double reference = Reference();
    const long glitches = m_Settings.chipIdGlitches;
    SimulatedModuleCpld::SetConfiguration(std::move(configuration));
    m_Settings = ReadSettings(Configuration());
    m_Pll.SetChipId(m_Settings.chipId);
    // An unchanged glitch number is not handed over again, so editing another key leaves the PLL's
    // glitch state alone.
    if (m_Settings.chipIdGlitches != glitches)
        m_Pll.SetChipIdGlitches(m_Settings.chipIdGlitches);
    if (Reference() != reference)
        RestartLock(m_Timing);
}

void SimulatedClockModule::PowerDown()
{
    SimulatedModuleCpld::PowerDown();
    m_Pll.SetPowered(false);
    m_Dac.Reset();
    m_Locking.Clear();
    m_Gate.Clear();
}

double SimulatedClockModule::Reference() const
{
    if ((m_Registers[kControlRegister] & kExternalReference) == 0)
        return Signal(m_Settings.internalReference);
    return m_Settings.externalReference ? Signal(*m_Settings.externalReference) : 0;
}

bool SimulatedClockModule::IsPllLocked() const
{
    return !m_Settings.pllNeverLocks && !m_Locking.IsBusy() && m_Pll.CanLock(Reference());
}

double SimulatedClockModule::ClockFrequency() const
{
    // Bypass does not depend on the PLL, so the clock is present even without lock.
    if (m_Registers[kControlRegister] & kBypass)
        return Reference();
    return IsPllLocked() ? PllOutput() : 0;
}

void SimulatedClockModule::RestartLock(const TimingConfiguration& timing)
{
    m_Locking.Start(timing.pllLock, timing.timeBased);
}

void SimulatedClockModule::AfterAnswer(const TimingConfiguration& timing)
{
    m_Timing = timing;
    // The lock period is polled before the clock is computed, so that a lock completed here is
    // noticed in this same call.
    m_Locking.Poll();
    const double clock = ClockFrequency();
    if (clock != m_SeenClock)
    {
        m_SeenClock = clock;
        m_Gate.Start(timing.frequencyGate, timing.timeBased);
    }
}

void SimulatedClockModule::TransferToPll(uint32_t data)
{
    const unsigned address = m_Registers[kPllAddressRegister] & 0x3F;
    if (data & kPllRead)
    {
        const uint32_t value = m_Pll.Read(address);
        SetLatch(value);
        Keep(m_PllAccesses, {address, value, true});
        return;
    }
    // The log keeps the 24 data bits, while the PLL model gets the whole word.
    Keep(m_PllAccesses, {address, data & 0xFFFFFF, false});
    if (m_Pll.Write(address, data))
        RestartLock(m_Timing);
}

uint32_t SimulatedClockModule::MeterReading()
{
    // The gate is polled first so that the fault flag cannot short-circuit the poll.
    if (m_Gate.Poll() || m_Settings.frequencyMeterNeverReady)
        return 0;
    // The count wraps at 2^21 to stay below the ready bit: 250 MHz gives 2500000, which is latched
    // as 402848.
    const double count = std::fmod(std::floor(ClockFrequency() / 100), 2097152.0);
    return kMeterReady | static_cast<uint32_t>(count);
}

bool SimulatedClockModule::HandleCommand(unsigned reg, uint32_t data, const TimingConfiguration& timing)
{
    switch (reg)
    {
    case kPowerRegister:
    {
        const bool wasOn = (m_Registers[reg] & kPllSupply) != 0;
        const bool on = (data & kPllSupply) != 0;
        m_Registers[reg] = data;
        // Rewriting the same supply bit neither repowers the PLL nor disturbs its lock.
        if (on != wasOn)
        {
            m_Pll.SetPowered(on);
            if (on)
                RestartLock(timing);
        }
        return true;
    }
    case kControlRegister:
    {
        const uint32_t changed = m_Registers[reg] ^ data;
        m_Registers[reg] = data;
        // Going from 0x2 to 0x6 changes the bypass bit and restarts the lock; going from 0x2 to
        // 0x22 does not.
        if (changed & (kExternalReference | kBypass))
            RestartLock(timing);
        return true;
    }
    case kPllDataRegister:
        m_Registers[reg] = data;
        // The transfer uses the address held in register 5, so that has to be written first.
        TransferToPll(data);
        StartCommandBusy(timing);
        return true;
    case kMeterRegister:
        m_Registers[reg] = data;
        // A nonzero write is only stored and leaves the read latch as it was.
        if (data == 0)
            SetLatch(MeterReading());
        return true;
    case kDacRegister:
        m_Registers[reg] = data;
        // The low 8 bits are dropped: data 0x123400 becomes DAC word 0x12340.
        m_Dac.Write((data >> 8) << 4);
        StartCommandBusy(timing);
        return true;
    default: return SimulatedModuleCpld::HandleCommand(reg, data, timing);
    }
}

uint32_t SimulatedClockModule::StatusFlags() const
{
    return SimulatedModuleCpld::StatusFlags() | (IsPllLocked() ? kPllLockedFlag : 0);
}

} // namespace VeltraneSimulation
