#pragma once

#include "hardware/FrontendConnectorLocation.h"
#include "hardware/IResettable.h"
#include "hardware/ISelftestable.h"
#include "hardware/Ksm7100SubInstrument.h"
#include "modules/ModulePart.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VeltraneKsm7100
{

class GeneratorModeMux;
class OutputChannelMux;
class RelayModuleHw;

// One relay of a relay module (the connector index is the relay index): its path with
// the contacts' confirmation, the synchronous switching of both relays of the module,
// the mapping to a sequencer channel and the self-test. The muxes are empty on an
// instrument without a clock module; only the mapping needs them. Operations that
// address the relay need an assigned location.
class RelayModuleSwitch : public Ksm7100SubInstrument,
                          public ModulePart,
                          public IResettable,
                          public ISelftestable
{
public:
    RelayModuleSwitch(const FrontendConnectorLocation& location, std::shared_ptr<RelayModuleHw> hardware,
                      std::shared_ptr<OutputChannelMux> outputChannelMux,
                      std::shared_ptr<GeneratorModeMux> generatorModeMux);

    void Reset() override;
    FrontendConnectorLocation GetConnectorLocation() const { return m_Location; }
    // Both paths in turn, then path 0; a position that differs is one message.
    bool SelfTest(std::vector<std::string>& errors) override;

    // Switches and, with the feedback check on, waits for the contacts.
    void SetPath(int path);
    // Both relays of the module at once, whichever switch is asked.
    void SetPathSynchronous(int path);
    // The contacts' position, or the remembered path with the feedback check off.
    int GetPath();
    int GetMaxPath() const { return 1; }
    uint64_t GetBandwidth() const;
    int GetRelayType();
    void SetFeedbackCheck(bool on) { m_FeedbackCheck = on; }
    bool GetFeedbackCheck() const { return m_FeedbackCheck; }
    // The relay under sequencer control until its next SetPath.
    void MapToSequencerChannel(int channel, bool toggle);
    void SetPathLeds(bool first, bool second);

private:
    // The relay index; "Connector is not assigned" for an unassigned location.
    int Relay() const;
    std::string Name() const;

    FrontendConnectorLocation m_Location;
    std::shared_ptr<RelayModuleHw> m_Hw;
    std::shared_ptr<OutputChannelMux> m_OutputChannelMux;
    std::shared_ptr<GeneratorModeMux> m_GeneratorModeMux;
    bool m_FeedbackCheck = true;
};

} // namespace VeltraneKsm7100
