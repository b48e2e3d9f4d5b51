/*
 * Turns writes to register 3 into relay movements, and builds the status bits and a state text
 * from the result. HandleCommand decodes one field per relay and passes paths 0 and 1 to Drive,
 * which updates the driven path, logs the switching and starts the contacts' travel. StatusFlags
 * and ContactPosition derive what is visible from that relay state and the travel; StatusFlags
 * also applies the faults that ReadSettings took from the configuration entry. Both are const, so
 * a flicker is used up and a poll counted in AfterAnswer.
 */
#include "simulation/SimulatedRelayModule.h"

#include "simulation/DescriptionReader.h"
#include "simulation/SimulatedRelaySwitchLog.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <sstream>

namespace VeltraneSimulation
{

using nlohmann::json;

namespace
{

constexpr unsigned kControlRegister = 3;
constexpr uint32_t kStrobe = 1u << 8;
constexpr uint32_t kSynchronous = 1u << 9;
constexpr unsigned kRelayTypeBit = 24;
// In poll counting the contacts also come to rest once this much time has passed on
// the WaitClock, so that a driver that pauses before it looks sees them settled.
constexpr auto kTravelTime = std::chrono::microseconds(2000);

using DescriptionReader::Member;

// Per relay, whether the list under the key holds true.
std::array<bool, 2> Flags(const json& faults, const char* key)
{
    std::array<bool, 2> flags {};
    for (std::size_t relay = 0; relay < flags.size(); ++relay)
        flags[relay] = DescriptionReader::IsTrue(DescriptionReader::Element(Member(faults, key), relay));
    return flags;
}

} // namespace

SimulatedRelayModule::SimulatedRelayModule(ModuleConfiguration configuration, const SimulatedBackplane& backplane,
                                           unsigned channel)
    : SimulatedModuleCpld(std::move(configuration), backplane, channel)
{
    ReadSettings();
}

std::string SimulatedRelayModule::StatePath(const std::string& root, unsigned channel)
{
    return root + "/state/slot" + std::to_string(channel) + "-relay.txt";
}

void SimulatedRelayModule::ReadSettings()
{
    const json& entry = Configuration().source;
    const json& faults = Member(entry, "faults");
    const json& type = Member(entry, "relayType");
    // Anything but the integer 1 counts as type 0, for instance 2 or 1.0.
    m_RelayType = type.is_number_integer() && type.get<int>() == 1 ? 1 : 0;
    // The previous faults are kept for comparison, because a flicker is armed by a flag that turns
    // from false to true, not by one that stays set. Loading [true, false] twice arms relay 0
    // once; a load with false in between is needed to arm it again.
    const Faults old = m_Faults;
    m_Faults.stuck = Flags(faults, "relayStuck");
    m_Faults.driverInvalid = Flags(faults, "relayDriverInvalid");
    m_Faults.driverWrongPath = Flags(faults, "relayDriverWrongPath");
    m_Faults.bothHigh = Flags(faults, "relayFeedbackBothHigh");
    m_Faults.bothLow = Flags(faults, "relayFeedbackBothLow");
    m_Faults.flickerOnce = Flags(faults, "relayFlickerOnce");
    for (std::size_t relay = 0; relay < m_Relays.size(); ++relay)
        if (m_Faults.flickerOnce[relay] && !old.flickerOnce[relay])
            m_Relays[relay].flicker = true;
}

void SimulatedRelayModule::SetConfiguration(ModuleConfiguration configuration)
{
    SimulatedModuleCpld::SetConfiguration(std::move(configuration));
    // ReadSettings works from Configuration(), so the base has to take the new configuration
    // first.
    ReadSettings();
    WriteState();
}

void SimulatedRelayModule::PowerDown()
{
    SimulatedModuleCpld::PowerDown();
    // The fall back to path 0 bypasses Drive and so leaves no entry in the switch log. Faults and
    // the strobe count survive, while a pending flicker is dropped.
    for (Relay& relay : m_Relays)
    {
        relay.target = 0;
        relay.position = 0;
        relay.moving.Clear();
        relay.flicker = false;
    }
    WriteState();
}

void SimulatedRelayModule::SetStateDirectory(const std::string& root)
{
    SetStateFilePath(root.empty() ? "" : StatePath(root, Channel()));
    WriteState();
}

// In poll counting the travel ends with whichever comes first, the busy period running out or the
// clock reaching restsAt. A time-based period decides alone, and restsAt is ignored.
bool SimulatedRelayModule::IsMoving(const Relay& relay)
{
    if (!relay.moving.IsBusy())
        return false;
    return relay.moving.IsTimeBased() || VeltraneInstrument::WaitClock::Now() < relay.restsAt;
}

int SimulatedRelayModule::ContactPosition(unsigned relay) const
{
    // at() throws std::out_of_range for a relay above 1.
    const Relay& state = m_Relays.at(relay);
    if (IsMoving(state))
        return -1;
    return static_cast<int>(state.position);
}

unsigned SimulatedRelayModule::SequencerMode(unsigned relay) const
{
    // With 0x8 in the register, relay 0 has field 0 and yields 0, while relay 1 has field 2 and
    // yields 2.
    const unsigned field = (m_Registers[kControlRegister] >> (2 * relay)) & 3;
    return field >= 2 ? field : 0;
}

void SimulatedRelayModule::Drive(unsigned relay, unsigned path, VeltraneInstrument::WaitClock::TimePoint now,
                                 const TimingConfiguration& timing)
{
    Relay& state = m_Relays.at(relay);
    // Repeating the driven path is no movement: nothing is logged and a travel under way is not
    // restarted.
    if (path == state.target)
        return;
    state.target = path;
    SimulatedRelaySwitchLog::Instrument().Record(now, Channel(), relay, path);
    // A stuck relay has already taken the new target and its log entry, so the driver bits follow
    // the command while the feedback stays at the old position.
    if (m_Faults.stuck[relay])
        return;
    // The position holds the destination from the start of the travel, so a reader must ask
    // IsMoving before it trusts the value.
    state.position = path;
    state.moving.Start(timing.relaySwitch, timing.timeBased);
    state.restsAt = now + kTravelTime;
}

void SimulatedRelayModule::AfterAnswer(const TimingConfiguration& /*timing*/)
{
    for (Relay& state : m_Relays)
    {
        state.flicker = false;
        state.moving.Poll();
    }
    // Contacts that came to rest (after polls or in time) show in the file.
    WriteState();
}

bool SimulatedRelayModule::HandleCommand(unsigned reg, uint32_t data, const TimingConfiguration& timing)
{
    // A write the base does not accept moves no relay and leaves the strobe count alone.
    if (!SimulatedModuleCpld::HandleCommand(reg, data, timing))
        return false;
    if (reg != kControlRegister)
    {
        // The LED register shows in the file at once, not only at the next exchange.
        WriteState();
        return true;
    }
    if (data & kStrobe)
        ++m_Strobes;
    // One instant for both relays: with bit 9 the hardware moves them together.
    const auto now = VeltraneInstrument::WaitClock::Now();
    for (unsigned relay = 0; relay < m_Relays.size(); ++relay)
    {
        // Data 0x9 gives relay 0 field 1, which drives it to path 1, and relay 1 field 2, which
        // leaves its contacts and driven path as they are.
        const unsigned field = (data >> (2 * relay)) & 3;
        if (field < 2)
            Drive(relay, field, now, timing);
    }
    WriteState();
    return true;
}

// Example without faults, type 0, relay 0 at rest on path 0 and relay 1 on path 1: bits 16 and 19
// for the contacts, 21 for the driven path, 22 and 23 for valid drivers and 24 for the type,
// together 0x1E90000 on top of the base's flags.
uint32_t SimulatedRelayModule::StatusFlags() const
{
    uint32_t flags = SimulatedModuleCpld::StatusFlags();
    for (unsigned relay = 0; relay < m_Relays.size(); ++relay)
    {
        const Relay& state = m_Relays[relay];
        // The subtraction swaps the paths; it relies on the target being 0 or 1, which holds
        // because HandleCommand drives fields below 2.
        const unsigned driven = m_Faults.driverWrongPath[relay] ? 1 - state.target : state.target;
        flags |= driven << (20 + relay);
        if (!m_Faults.driverInvalid[relay])
            flags |= 1u << (22 + relay);
        bool path0 = false;
        bool path1 = false;
        // The order ranks the faults: both-high wins over both-low, and either one hides a flicker
        // or a movement.
        if (m_Faults.bothHigh[relay])
            path0 = path1 = true;
        else if (!m_Faults.bothLow[relay] && !state.flicker && !IsMoving(state))
        {
            path1 = state.position == 1;
            path0 = !path1;
        }
        flags |= (path0 ? 1u : 0u) << (16 + 2 * relay);
        flags |= (path1 ? 1u : 0u) << (17 + 2 * relay);
    }
    if (m_RelayType == 0)
        flags |= 1u << kRelayTypeBit;
    return flags;
}

std::string SimulatedRelayModule::StateText() const
{
    static const char* const kControl[] = {"firmware", "firmware", "toggle", "direct"};
    std::ostringstream text;
    for (unsigned relay = 0; relay < m_Relays.size(); ++relay)
    {
        // The mask keeps the index within the four control names.
        const unsigned field = (m_Registers[kControlRegister] >> (2 * relay)) & 3;
        const int position = ContactPosition(relay);
        text << "relay" << relay << ".position " << (position < 0 ? std::string("none") : std::to_string(position))
             << "\n"
             << "relay" << relay << ".driverPath " << m_Relays[relay].target << "\n"
             << "relay" << relay << ".driverValid " << (m_Faults.driverInvalid[relay] ? 0 : 1) << "\n"
             << "relay" << relay << ".control " << kControl[field] << "\n";
    }
    text << "synchronous " << ((m_Registers[kControlRegister] & kSynchronous) ? 1 : 0) << "\n"
         << "leds " << m_Registers[5] << "\n";
    return text.str();
}

} // namespace VeltraneSimulation
