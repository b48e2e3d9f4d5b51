/*
 * Drives one trigger output through the module hardware, the FPGA multiplexers and the slot's data
 * link. Reset sets the defaults and routes the default trigger; PostReset and the clock-changed
 * handler both enter CalibrateDelay. That borrows the output for a test pattern and afterwards
 * rebuilds its state from the fields, so whoever changes routing, data mode or LED must keep those
 * fields up to date. Every LED write goes through the same fields, except the direct one when a
 * calibration is prepared.
 */
#include "trigger/TriggerOutput.h"

#include "board/GeneratorModeMux.h"
#include "board/OutputChannelMux.h"
#include "board/TransceiverController.h"
#include "common/ArgumentOutOfRangeException.h"
#include "common/finally.h"
#include "common/Logger.h"
#include "hardware/IClockSource.h"
#include "platform/WaitClock.h"
#include "trigger/TriggerModuleHw.h"

#include <chrono>

namespace VeltraneKsm7100
{

namespace Logger = VeltraneInstrument::Logger;

namespace
{

constexpr unsigned kTriggerLineMode = 1;
constexpr int kSequencerTriggers = 4;

void Settle()
{
    VeltraneInstrument::WaitClock::SleepFor(std::chrono::milliseconds(1));
}

} // namespace

// The base class gets a copy of the hardware pointer before it is moved into the member, and the
// later initializers use m_Hardware, since the parameter is empty by then. The default trigger
// wraps at four: output number 5 gets trigger 1.
TriggerOutput::TriggerOutput(const FrontendOutputLocation& location, std::shared_ptr<TriggerModuleHw> hardware,
                             std::shared_ptr<OutputChannelMux> mux, std::shared_ptr<GeneratorModeMux> modeMux,
                             std::shared_ptr<IClockSource> clockHardware,
                             std::shared_ptr<TransceiverController> transceiverController, unsigned outputNumber)
    : ModulePart(hardware), m_Hardware(std::move(hardware)),
      m_Mux(std::move(mux)),
      m_ModeMux(std::move(modeMux)),
      m_ClockHardware(std::move(clockHardware)),
      m_Links(std::move(transceiverController)),
      m_Location(location),
      m_SynchronousData(m_Hardware->SupportsSyncOutputData()),
      m_DefaultTrigger(outputNumber % kSequencerTriggers)
{
    m_ClockConnection = m_ClockHardware->RegisterClockChangedHandler(1, [this] { CalibrateDelay(); });
}

TriggerOutput::~TriggerOutput()
{
    // The handler captures this, so it must be gone before the object is.
    m_ClockHardware->UnregisterClockChangedHandler(m_ClockConnection);
}

unsigned TriggerOutput::Connector() const
{
    return m_Location.GetConnector();
}

void TriggerOutput::Reset()
{
    m_Calibrating = false;
    m_LedDisabled = true;
    m_LedMode = 4;
    m_SynchronousData = m_Hardware->SupportsSyncOutputData();
    // Without a location only the fields above are reset; the calls below need a slot and a
    // connector.
    if (!m_Location.IsAssigned())
        return;
    m_Links->SetLinkSynchronous(m_Location.GetSlot(), 0);
    ApplyLedMode();
    SelectSequencerTrigger(static_cast<int>(m_DefaultTrigger));
}

void TriggerOutput::PostReset()
{
    CalibrateDelay();
}

void TriggerOutput::SetLedMode(int mode)
{
    m_LedMode = mode;
    ApplyLedMode();
}

void TriggerOutput::SetLedDisabled(bool disabled)
{
    m_LedDisabled = disabled;
    ApplyLedMode();
}

void TriggerOutput::ApplyLedMode()
{
    // Calibration and the disabled state both force mode 0 but leave m_LedMode alone, so the
    // chosen mode returns once both have ended.
    m_Hardware->SetOutputLedMode(Connector(), m_Calibrating || m_LedDisabled ? 0 : m_LedMode);
}

void TriggerOutput::SelectSequencerTrigger(int trigger)
{
    // Checked before anything is stored: a refused line leaves the routing, and what a
    // later restore routes again, as they were.
    if (trigger < 0 || trigger >= kSequencerTriggers)
        throw VeltraneInstrument::ArgumentOutOfRangeException("Invalid sequencer trigger index");
    // The result is dropped: the call is here for its exception on an unassigned location, which
    // has to come before the fields change.
    Connector();
    m_Trigger = trigger;
    m_TriggerRouted = true;
    m_DividedClockRouted = false;
    m_Mux->RouteSequencerTrigger(static_cast<unsigned>(trigger), m_Location);
    m_ModeMux->SetMode(m_Location, kTriggerLineMode);
}

void TriggerOutput::SelectDividedClock()
{
    Connector();
    m_TriggerRouted = false;
    m_Trigger = 0;
    m_DividedClockRouted = true;
    m_Mux->RouteDividedClock(m_Location);
    m_ModeMux->SetMode(m_Location, kTriggerLineMode);
}

void TriggerOutput::SetSyncData(bool synchronous)
{
    // The hardware goes first, so that a refused write leaves the remembered mode as it was.
    m_Hardware->SetSyncOutputData(Connector(), synchronous);
    m_SynchronousData = synchronous;
}

void TriggerOutput::SetAsynchronous(bool asynchronous)
{
    // Link 0 is used whichever connector this is, so both outputs of a module switch the same
    // link.
    const uint32_t slot = m_Location.GetSlot();
    if (asynchronous)
        m_Links->SetLinkAsynchronous(slot, 0);
    else
        m_Links->SetLinkSynchronous(slot, 0);
}

// --- delay calibration ---

void TriggerOutput::CalibrateDelay()
{
    if (!m_Hardware->SupportsSyncOutputData() || !m_Hardware->SupportsPrbsCounter())
        return;
    PrepareDelayCalibration();
    // The guard puts the output back on each way out of the measurement, an exception included.
    const VeltraneInstrument::finally restore([this] { RestoreAfterDelayCalibration(); });
    RunDelayCalibration();
}

void TriggerOutput::PrepareDelayCalibration()
{
    const unsigned connector = Connector();
    m_Hardware->SetOutputActive(connector, false);
    m_Hardware->SetOutputLedMode(connector, 0);
    // Written straight to the hardware, not through SetSyncData, so that m_SynchronousData keeps
    // the mode to restore.
    m_Hardware->SetSyncOutputData(connector, true);
    m_Mux->RouteFixedSourceB(m_Location);
    m_ModeMux->SetMode(m_Location, kTriggerLineMode);
    m_Calibrating = true;
    ApplyLedMode();
}

// Measures link mode 0, then mode 1, waiting 1 ms after each switch and 1 ms for each count, so a
// calibration holds its caller for at least 4 ms. Mode 1 wins if both pass.
void TriggerOutput::RunDelayCalibration()
{
    const unsigned connector = Connector();
    m_Hardware->SetOutputLinkMode(connector, 0);
    Settle();
    const bool firstGood = MeasurePrbs();
    m_Hardware->SetOutputLinkMode(connector, 1);
    Settle();
    const bool secondGood = MeasurePrbs();
    if (secondGood)
    {
        m_Hardware->SetOutputLinkMode(connector, 1);
        return;
    }
    if (firstGood)
    {
        m_Hardware->SetOutputLinkMode(connector, 0);
        return;
    }
    Logger::Warning("Trigger output ", connector + 1, " on module ", m_Hardware->GetSlotIndex() + 1,
                    " delay cal failed, using async mode");
    // This also stores false, so the restore that follows writes asynchronous data and does not
    // bring the synchronous mode back.
    SetSyncData(false);
}

bool TriggerOutput::MeasurePrbs()
{
    m_Hardware->SelectPrbsChannel(Connector());
    // The counter is left running after a measurement, so it is switched off first to give each
    // one a new start.
    m_Hardware->RunPrbsCounter(false);
    m_Hardware->RunPrbsCounter(true);
    Settle();
    bool bitsReceived = false;
    bool errorsSeen = false;
    m_Hardware->ReadPrbsStatus(bitsReceived, errorsSeen);
    // Errors alone are not enough: a link that delivers nothing shows none, and must still fail.
    return bitsReceived && !errorsSeen;
}

void TriggerOutput::RestoreAfterDelayCalibration()
{
    // The two flags exclude each other, as each select method clears the other's.
    if (m_DividedClockRouted)
        m_Mux->RouteDividedClock(m_Location);
    else if (m_TriggerRouted)
        m_Mux->RouteSequencerTrigger(static_cast<unsigned>(m_Trigger), m_Location);
    m_ModeMux->SetMode(m_Location, kTriggerLineMode);
    SetSyncData(m_SynchronousData);
    m_Hardware->SetOutputActive(Connector(), true);
    ApplyLedMode();
    // Until this flag falls, ApplyLedMode writes mode 0; the call after it brings the remembered
    // mode back.
    m_Calibrating = false;
    ApplyLedMode();
}

} // namespace VeltraneKsm7100
