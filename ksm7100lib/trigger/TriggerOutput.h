#pragma once

#include "hardware/FrontendOutputLocation.h"
#include "hardware/IPostResettable.h"
#include "hardware/IResettable.h"
#include "hardware/Ksm7100SubInstrument.h"
#include "modules/ModulePart.h"

#include <boost/signals2/connection.hpp>

#include <memory>
#include <string>

namespace VeltraneKsm7100
{

class IClockSource;
class GeneratorModeMux;
class OutputChannelMux;
class TransceiverController;
class TriggerModuleHw;

// One trigger output of a trigger module: the FPGA source routed to it (one of the four
// sequencer triggers, normally the output's own number mod 4), its LED, and the timing
// of its data link. A module with synchronous output data has the link calibrated
// after every reset and every clock change (a priority-1 clock-changed handler): the
// fixed test source is sent, the module's PRBS counter tells which of link modes 0 and
// 1 passes (1 preferred), and when neither does the output falls back to asynchronous
// data with a WARNING. While that runs the output is inactive and its LED off;
// afterwards the routing, data mode, activity and LED are put back.
//
// The LED is off while the output is off (LED disabled), which a reset makes it;
// routing a trigger or setting the polarity over SCPI, the service LED command and a
// sequence download that uses the trigger switch it on. Operations on the connector
// need an assigned location (InvalidOperationException "Connector is not assigned").
class TriggerOutput : public Ksm7100SubInstrument,
                      public ModulePart,
                      public IResettable,
                      public IPostResettable
{
public:
    // Registers the clock-changed handler; touches no hardware.
    TriggerOutput(const FrontendOutputLocation& location, std::shared_ptr<TriggerModuleHw> hardware,
                  std::shared_ptr<OutputChannelMux> mux, std::shared_ptr<GeneratorModeMux> modeMux,
                  std::shared_ptr<IClockSource> clockHardware,
                  std::shared_ptr<TransceiverController> transceiverController, unsigned outputNumber);
    ~TriggerOutput() override;

    // LED mode 4 and off, the module's data mode remembered; link 0 synchronous, the
    // LED written and the default trigger routed.
    void Reset() override;
    // The delay calibration.
    void PostReset() override;
    FrontendOutputLocation GetOutputLocation() const { return m_Location; }
    FrontendOutputLocation GetLocation() const { return m_Location; }

    void SetLedMode(int mode);
    void SetSource(int mode) { SetLedMode(mode); }
    int GetLedMode() const { return m_LedMode; }
    void SetLedDisabled(bool disabled);
    void SetOff(bool off) { SetLedDisabled(off); }
    bool IsLedDisabled() const { return m_LedDisabled; }
    void ApplyLedMode();

    // Sequencer trigger 0 to 3, else ArgumentOutOfRangeException "Invalid sequencer
    // trigger index" with nothing changed; routed with line mode 1.
    void SelectSequencerTrigger(int trigger);
    void SetChannel(int trigger) { SelectSequencerTrigger(trigger); }
    int GetSequencerTrigger() const { return m_Trigger; }
    int GetChannel() const { return m_Trigger; }
    bool IsSequencerTriggerRouted() const { return m_TriggerRouted; }
    void SelectDividedClock();
    bool IsDividedClockRouted() const { return m_DividedClockRouted; }

    // The module's synchronous-data bit; remembered only when written.
    void SetSyncData(bool synchronous);
    bool IsSyncData() const { return m_SynchronousData; }
    // Link 0 of the slot asynchronous (true) or synchronous in the FPGA.
    void SetAsynchronous(bool asynchronous);
    void SetClockRouting(bool asynchronous) { SetAsynchronous(asynchronous); }

    void CalibrateDelay();
    unsigned GetDefaultTrigger() const { return m_DefaultTrigger; }

private:
    unsigned Connector() const;
    void PrepareDelayCalibration();
    void RunDelayCalibration();
    bool MeasurePrbs();
    void RestoreAfterDelayCalibration();

    std::shared_ptr<TriggerModuleHw> m_Hardware;
    std::shared_ptr<OutputChannelMux> m_Mux;
    std::shared_ptr<GeneratorModeMux> m_ModeMux;
    std::shared_ptr<IClockSource> m_ClockHardware;
    std::shared_ptr<TransceiverController> m_Links;
    boost::signals2::connection m_ClockConnection;
    FrontendOutputLocation m_Location;
    int m_LedMode = 4;
    bool m_LedDisabled = true;
    bool m_Calibrating = false;
    bool m_SynchronousData = false;
    bool m_TriggerRouted = false;
    bool m_DividedClockRouted = false;
    unsigned m_DefaultTrigger;
    int m_Trigger = 0;
};

} // namespace VeltraneKsm7100
