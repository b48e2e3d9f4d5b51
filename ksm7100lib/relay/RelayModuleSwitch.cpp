/*
 * Operates one relay of a two-relay module through the RelayModuleHw that both switches share.
 * Setting a path commands the hardware, waits for the contacts if the feedback check is on, and
 * last records the path in the hardware object, from where GetPath takes it when the check is off.
 * Mapping to the sequencer routes the channel and sets the generator mode before the relay is
 * handed over.
 */
#include "relay/RelayModuleSwitch.h"

#include "board/GeneratorModeMux.h"
#include "board/OutputChannelMux.h"
#include "common/InvalidOperationException.h"
#include "hardware/FrontendOutputLocation.h"
#include "platform/WaitClock.h"
#include "relay/RelayModuleHw.h"

#include <chrono>
#include <exception>

namespace VeltraneKsm7100
{

namespace
{

constexpr auto kSelfTestSettling = std::chrono::milliseconds(100);
constexpr unsigned int kSequencerGeneratorMode = 1;

} // namespace

// ModulePart gets hardware before m_Hw moves from it, because the base is initialised first; from
// then on the parameter is empty and the body has to use m_Hw.
RelayModuleSwitch::RelayModuleSwitch(const FrontendConnectorLocation& location, std::shared_ptr<RelayModuleHw> hardware,
                                     std::shared_ptr<OutputChannelMux> outputChannelMux,
                                     std::shared_ptr<GeneratorModeMux> generatorModeMux)
    : ModulePart(hardware), m_Location(location), m_Hw(std::move(hardware)),
      m_OutputChannelMux(std::move(outputChannelMux)), m_GeneratorModeMux(std::move(generatorModeMux))
{
    m_Hw->SetRememberedPath(Relay(), 0);
}

int RelayModuleSwitch::Relay() const
{
    return static_cast<int>(m_Location.GetConnector());
}

// Counts from 1 for display: slot 0, connector 1 reads "slot 1, switch 2". The fields are read
// directly, so SelfTest's catch block can name the switch without going through Relay(), which
// throws for an unassigned location.
std::string RelayModuleSwitch::Name() const
{
    return "relay switch (slot " + std::to_string(m_Location.m_Slot + 1) + ", switch " +
           std::to_string(m_Location.m_Connector + 1) + ")";
}

void RelayModuleSwitch::Reset()
{
    // Bookkeeping only; this method commands no switching.
    m_Hw->SetRememberedPath(Relay(), 0);
    m_FeedbackCheck = true;
}

void RelayModuleSwitch::SetPath(int path)
{
    const int relay = Relay();
    m_Hw->SetPath(relay, path);
    if (m_FeedbackCheck)
        m_Hw->WaitSwitched(relay, path);
    // Recorded last, so a switching that throws leaves the former path remembered.
    m_Hw->SetRememberedPath(relay, path);
}

void RelayModuleSwitch::SetPathSynchronous(int path)
{
    if (!m_Hw->IsSynchronousSwitchingSupported())
        throw VeltraneInstrument::InvalidOperationException("Synchronous switching is not supported by this module");
    m_Hw->SetAllPaths(path);
    if (m_FeedbackCheck)
    {
        m_Hw->WaitSwitched(0, path);
        m_Hw->WaitSwitched(1, path);
    }
    // Both relays were commanded, so the path remembered for the other switch has to follow too.
    m_Hw->SetRememberedPath(0, path);
    m_Hw->SetRememberedPath(1, path);
}

int RelayModuleSwitch::GetPath()
{
    const int relay = Relay();
    return m_FeedbackCheck ? m_Hw->GetPosition(relay) : m_Hw->GetRememberedPath(relay);
}

uint64_t RelayModuleSwitch::GetBandwidth() const
{
    return m_Hw->GetBandwidth();
}

int RelayModuleSwitch::GetRelayType()
{
    return m_Hw->GetRelayType();
}

void RelayModuleSwitch::MapToSequencerChannel(int channel, bool toggle)
{
    // Asked first, so that an unassigned location throws before either mux is changed.
    const int relay = Relay();
    if (!m_OutputChannelMux || !m_GeneratorModeMux)
        throw VeltraneInstrument::InvalidOperationException(
            "Relay switch cannot be mapped to sequencer channel (requires clock module)");
    m_OutputChannelMux->RouteSequencerChannel(static_cast<unsigned int>(channel),
                                              FrontendOutputLocation(m_Location.m_Slot, m_Location.m_Connector));
    m_GeneratorModeMux->SetMode(FrontendOutputLocation(m_Location), kSequencerGeneratorMode);
    m_Hw->SetSequencerControl(relay, toggle);
}

void RelayModuleSwitch::SetPathLeds(bool first, bool second)
{
    m_Hw->SetPathLeds(Relay(), first, second);
}

bool RelayModuleSwitch::SelfTest(std::vector<std::string>& errors)
{
    try
    {
        const int relay = Relay();
        bool passed = true;
        for (int path = 0; path <= GetMaxPath(); ++path)
        {
            m_Hw->SetPath(relay, path);
            // A fixed wait instead of WaitSwitched, which throws on a time-out: this way a wrong
            // position becomes a message and the loop goes on to the next path.
            VeltraneInstrument::WaitClock::SleepFor(kSelfTestSettling);
            const int position = m_Hw->GetPosition(relay);
            if (position != path)
            {
                errors.push_back(Name() + " indicators report " + std::to_string(position) + " when it should be " +
                                 std::to_string(path));
                passed = false;
            }
        }
        m_Hw->SetPath(relay, 0);
        return passed;
    }
    catch (const std::exception& e)
    {
        errors.push_back(Name() + " exception: " + e.what());
        return false;
    }
}

} // namespace VeltraneKsm7100
