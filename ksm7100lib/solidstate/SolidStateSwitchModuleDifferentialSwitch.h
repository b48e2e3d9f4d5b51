#pragma once

#include "hardware/FrontendConnectorLocation.h"
#include "hardware/IResettable.h"
#include "hardware/Ksm7100SubInstrument.h"
#include "modules/ModulePart.h"

#include <cstdint>
#include <memory>
#include <string>

namespace VeltraneKsm7100
{

class Backplane;
class IClockSource;
class GeneratorModeMux;
class OutputChannelMux;
class SolidStateSwitchModuleHw;

// The switch of a solid-state switch module: what controls its path (0 a sequencer
// channel, 1 the module's local trigger, 2 the global trigger, 3 the manual path), read
// inverted or not, by level or by edge; and the front-panel overrides a user makes on
// the module, which win until cleared. A path or source that cannot be is refused
// before it is stored; the other settings are stored, then applied.
class SolidStateSwitchModuleDifferentialSwitch : public Ksm7100SubInstrument,
                                                 public ModulePart,
                                                 public IResettable
{
public:
    enum ControlSource
    {
        Sequencer = 0,
        LocalTrigger = 1,
        GlobalTrigger = 2,
        Manual = 3
    };

    SolidStateSwitchModuleDifferentialSwitch(const FrontendConnectorLocation& location,
                                             std::shared_ptr<SolidStateSwitchModuleHw> hardware,
                                             std::shared_ptr<OutputChannelMux> outputChannelMux,
                                             std::shared_ptr<GeneratorModeMux> generatorModeMux,
                                             std::shared_ptr<IClockSource> clockHw,
                                             std::shared_ptr<Backplane> backplane, uint32_t outputNumber);

    // Manual control at path 0, not inverted, level sensitive; the routing stays.
    void Reset() override;

    void SetControlSource(int source);
    // 1 under a control-source override, 3 under a path override, else the stored one.
    int GetControlSource();
    void SetPath(int path);
    int GetPath();
    void EnableControlInversion() { SetInversion(true); }
    void DisableControlInversion() { SetInversion(false); }
    bool IsControlInverted() const { return m_ControlInverted; }
    void SetEdgeSensitive() { SetSensitivity(true); }
    void SetLevelSensitive() { SetSensitivity(false); }
    bool IsEdgeSensitive() const { return m_EdgeSensitive; }
    bool IsControlSourceOverridden();
    bool IsPathOverridden();
    void ClearFrontPanelOverride();

    void SetSequencerChannel(int channel);
    int GetSequencerChannel();
    void SetSequencerTrigger(int trigger);
    void RouteDividedClock();
    void RouteFixedSourceB();
    int GetRoutingKind();

    FrontendConnectorLocation GetLocation() const { return m_Location; }

private:
    void SetInversion(bool on);
    void SetSensitivity(bool edge);
    // The stored settings to the hardware, then the location's mode.
    void ApplyControl();
    class FrontendOutputLocation OutputLocation() const;

    FrontendConnectorLocation m_Location;
    std::shared_ptr<SolidStateSwitchModuleHw> m_Hw;
    std::shared_ptr<OutputChannelMux> m_OutputChannelMux;
    std::shared_ptr<GeneratorModeMux> m_GeneratorModeMux;
    std::shared_ptr<IClockSource> m_ClockHw;
    std::shared_ptr<Backplane> m_Backplane;
    int m_SequencerChannel = 0;
    int m_SequencerTrigger = 0;
    int m_ControlSource = Manual;
    bool m_ControlInverted = false;
    int m_ManualPath = 0;
    bool m_EdgeSensitive = false;
};

} // namespace VeltraneKsm7100
