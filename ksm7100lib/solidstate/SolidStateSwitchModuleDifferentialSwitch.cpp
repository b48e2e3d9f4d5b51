/*
 * Checks and stores the settings of one module's switch and carries them to the module's CPLD and
 * the board's multiplexers. Setters for source, path, inversion and sensitivity change a member
 * and then call ApplyControl, which writes the whole stored state again. The queries for path and
 * overrides read live CPLD status instead, so they can differ from what was stored. Sequencer and
 * trigger routing goes straight to the output channel multiplexer, addressed by this switch's slot
 * and connector, and does not pass through ApplyControl.
 */
#include "solidstate/SolidStateSwitchModuleDifferentialSwitch.h"

#include "board/Backplane.h"
#include "board/GeneratorModeMux.h"
#include "board/OutputChannelMux.h"
#include "common/ArgumentOutOfRangeException.h"
#include "common/InvalidOperationException.h"
#include "hardware/FrontendOutputLocation.h"
#include "hardware/IClockSource.h"
#include "solidstate/SolidStateSwitchModuleHw.h"

namespace VeltraneKsm7100
{

using VeltraneInstrument::InvalidOperationException;

SolidStateSwitchModuleDifferentialSwitch::SolidStateSwitchModuleDifferentialSwitch(
    const FrontendConnectorLocation& location, std::shared_ptr<SolidStateSwitchModuleHw> hardware,
    std::shared_ptr<OutputChannelMux> outputChannelMux, std::shared_ptr<GeneratorModeMux> generatorModeMux,
    std::shared_ptr<IClockSource> clockHw, std::shared_ptr<Backplane> backplane, uint32_t /*outputNumber*/)
    : ModulePart(hardware), m_Location(location), m_Hw(std::move(hardware)),
      m_OutputChannelMux(std::move(outputChannelMux)), m_GeneratorModeMux(std::move(generatorModeMux)),
      m_ClockHw(std::move(clockHw)), m_Backplane(std::move(backplane))
{
}

FrontendOutputLocation SolidStateSwitchModuleDifferentialSwitch::OutputLocation() const
{
    return FrontendOutputLocation(m_Location.GetSlot(), m_Location.GetConnector());
}

void SolidStateSwitchModuleDifferentialSwitch::Reset()
{
    // The members are set directly because SetControlSource would throw while the user overrides
    // the source. Sequencer channel and trigger are cleared only as stored numbers; the
    // multiplexer is not told.
    m_SequencerChannel = 0;
    m_SequencerTrigger = 0;
    m_ControlSource = Manual;
    m_ControlInverted = false;
    m_ManualPath = 0;
    m_EdgeSensitive = false;
    ApplyControl();
}

void SolidStateSwitchModuleDifferentialSwitch::SetControlSource(int source)
{
    if (source < Sequencer || source > Manual)
        throw VeltraneInstrument::ArgumentOutOfRangeException("unsupported switch control mode");
    // The local trigger needs neither clock nor backplane, and it is what an active source
    // override already reports, so it is accepted without these checks.
    if (source != LocalTrigger)
    {
        if (m_Hw->IsControlSourceOverridden())
            throw InvalidOperationException("The solid-state switch control source is currently overridden by the user");
        if (source == Sequencer && !m_ClockHw)
            throw InvalidOperationException("Sequence trigger is not available (requires clock module)");
        if (source == GlobalTrigger)
        {
            if (!m_ClockHw)
                throw InvalidOperationException("Global trigger is not available (requires clock module)");
            if (!m_Backplane->HasTriggerCapabilities() || !m_ClockHw->HasTrigger())
                throw InvalidOperationException(
                    "Global trigger is not available (requires clock module and backplane with trigger capabilities)");
        }
    }
    m_ControlSource = source;
    ApplyControl();
}

int SolidStateSwitchModuleDifferentialSwitch::GetControlSource()
{
    // A source override wins over a path override, so with both status bits set the answer is 1,
    // not 3.
    if (m_Hw->IsControlSourceOverridden())
        return LocalTrigger;
    if (m_Hw->IsPathOverridden())
        return Manual;
    return m_ControlSource;
}

void SolidStateSwitchModuleDifferentialSwitch::SetPath(int path)
{
    // Under an override a request for the path already in place passes: with path 1 held,
    // SetPath(1) goes on to the next checks while SetPath(0) throws.
    if (m_Hw->IsPathOverridden() && path != GetPath())
        throw InvalidOperationException("The solid-state switch path is currently overridden by the user");
    // The stored source counts here, not GetControlSource, which would answer Manual during a path
    // override.
    if (m_ControlSource != Manual)
        throw InvalidOperationException(
            "The solid-state switch path can only be set when the control source is set to manual");
    if (path != 0 && path != 1)
        throw VeltraneInstrument::ArgumentOutOfRangeException("Manual switch path out of range");
    m_ManualPath = path;
    ApplyControl();
}

int SolidStateSwitchModuleDifferentialSwitch::GetPath()
{
    return m_Hw->GetSwitchPath() ? 1 : 0;
}

void SolidStateSwitchModuleDifferentialSwitch::SetInversion(bool on)
{
    m_ControlInverted = on;
    ApplyControl();
}

void SolidStateSwitchModuleDifferentialSwitch::SetSensitivity(bool edge)
{
    m_EdgeSensitive = edge;
    ApplyControl();
}

bool SolidStateSwitchModuleDifferentialSwitch::IsControlSourceOverridden()
{
    return m_Hw->IsControlSourceOverridden();
}

bool SolidStateSwitchModuleDifferentialSwitch::IsPathOverridden()
{
    return m_Hw->IsPathOverridden();
}

void SolidStateSwitchModuleDifferentialSwitch::ClearFrontPanelOverride()
{
    m_Hw->ClearFrontPanelOverride();
}

void SolidStateSwitchModuleDifferentialSwitch::ApplyControl()
{
    // One register bit serves two purposes: the inversion for sequencer and triggers, the path
    // itself for Manual. Inverted with manual path 0 therefore writes 0, and switching to the
    // global trigger then writes 1.
    bool pathBit = m_ControlInverted;
    if (m_ControlSource == Manual)
    {
        if (m_ManualPath != 0 && m_ManualPath != 1)
            throw VeltraneInstrument::ArgumentOutOfRangeException("Manual switch path out of range");
        pathBit = m_ManualPath == 1;
    }
    // Path bit and edge flag go out before the mode, so the new source starts with its own
    // settings.
    m_Hw->SetPathBit(pathBit);
    m_Hw->SetEdgeSensitive(m_EdgeSensitive);
    m_Hw->SetControlMode(m_ControlSource);
    // The location's generator mode is 1 for the sequencer and 0 for the other sources; without a
    // multiplexer those others still work.
    if (m_ControlSource == Sequencer)
    {
        if (!m_GeneratorModeMux)
            throw InvalidOperationException(
                "Cannot use solid-state switch with sequencer control (clock module required)");
        m_GeneratorModeMux->SetMode(OutputLocation(), 1);
    }
    else if (m_GeneratorModeMux)
    {
        m_GeneratorModeMux->SetMode(OutputLocation(), 0);
    }
}

void SolidStateSwitchModuleDifferentialSwitch::SetSequencerChannel(int channel)
{
    // Routed before it is stored, so a route that throws leaves the member as it was.
    m_OutputChannelMux->RouteSequencerChannel(static_cast<unsigned int>(channel), OutputLocation());
    m_SequencerChannel = channel;
}

int SolidStateSwitchModuleDifferentialSwitch::GetSequencerChannel()
{
    return m_OutputChannelMux->GetTargetIndex(OutputLocation());
}

void SolidStateSwitchModuleDifferentialSwitch::SetSequencerTrigger(int trigger)
{
    m_OutputChannelMux->RouteSequencerTrigger(static_cast<unsigned int>(trigger), OutputLocation());
    m_SequencerTrigger = trigger;
}

void SolidStateSwitchModuleDifferentialSwitch::RouteDividedClock()
{
    m_OutputChannelMux->RouteDividedClock(OutputLocation());
}

void SolidStateSwitchModuleDifferentialSwitch::RouteFixedSourceB()
{
    m_OutputChannelMux->RouteFixedSourceB(OutputLocation());
}

int SolidStateSwitchModuleDifferentialSwitch::GetRoutingKind()
{
    return m_OutputChannelMux->GetTargetKind(OutputLocation());
}

} // namespace VeltraneKsm7100
