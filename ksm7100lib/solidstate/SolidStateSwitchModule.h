#pragma once

#include "hardware/IPostResettable.h"
#include "hardware/IProductNumber.h"
#include "hardware/IResettable.h"
#include "hardware/ISelftestable.h"
#include "hardware/Ksm7100SubInstrument.h"
#include "modules/ModuleIdentity.h"
#include "hardware/ModuleProbingData.h"
#include "solidstate/SolidStateSwitchModuleDelayCal.h"

#include <boost/signals2/connection.hpp>

#include <memory>
#include <string>
#include <vector>

namespace VeltraneKsm7100
{

class Backplane;
class IClockSource;
class GeneratorModeMux;
class OutputChannelMux;
class SolidStateSwitchModuleHw;

// A solid-state switch module as the user sees it: identity, temperature, the local
// trigger input's threshold and termination, the switch delay on the calibrated delay
// line, the integrity check of the control path and the self-test. Its one child is
// the SolidStateSwitchModuleDifferentialSwitch.
//
// The delay line is calibrated against the data clock at every clock change (a
// clock-changed handler of priority 1) and the remembered delay set again. Where the
// module sets a delay itself (the default delay after a reset, the remembered one
// after a clock change), a delay whose calibration point failed is replaced by the
// nearest working one with a WARNING, so that a poor point never stops the instrument;
// the self-test reports the incomplete range.
class SolidStateSwitchModule : public Ksm7100SubInstrument,
                               public ModuleIdentity,
                               public IProductNumber,
                               public IResettable,
                               public IPostResettable,
                               public ISelftestable
{
public:
    static constexpr unsigned int kCalibrationPoints = 48;
    static constexpr double kDelayRange = 3.072e-8;

    SolidStateSwitchModule(std::shared_ptr<SolidStateSwitchModuleHw> hardware,
                           std::shared_ptr<OutputChannelMux> outputChannelMux,
                           std::shared_ptr<GeneratorModeMux> generatorModeMux, std::shared_ptr<IClockSource> clockHw,
                           std::shared_ptr<Backplane> backplane);
    ~SolidStateSwitchModule() override;

    static const std::vector<ModuleProbingData>& GetSupportedHardware();

    void Reset() override;
    void PostReset() override;
    std::string GetProductNumber() override { return "KSM-71T64Q"; }
    bool SelfTest(std::vector<std::string>& errors) override;


    bool IsTriggerCalValid();
    double GetTriggerCalTemperature();
    void GetTriggerCalDate(unsigned int& year, unsigned int& month, unsigned int& day);
    // Remembered only when the DAC took it.
    void SetTriggerThreshold(double volts);
    double GetTriggerThreshold() const { return m_TriggerThreshold; }
    // The DAC level itself (0..1); the remembered threshold stays.
    void SetTriggerDacRaw(double level);
    // The termination, then the remembered threshold again for it.
    void EnableTriggerTermination() { SetTermination(true); }
    void DisableTriggerTermination() { SetTermination(false); }
    bool IsTriggerTerminated() const { return m_TriggerTerminated; }

    // The calibrated tap for the delay, then SetTransmitterDelay.
    void SetDelay(double seconds);
    double GetDelay() const { return m_Delay; }
    // The delay line and, unless the tap is negative, the transmitter taps. A tap above
    // 7 is refused before anything is loaded.
    void SetTransmitterDelay(int tap, double seconds);
    std::string GetDelayText();

    void ApplyDefaultDelay();
    void CalibrateDelay();
    // The PRBS pattern through the control path: bits received and no error.
    bool CheckDataIntegrity();
    void HandleClockChanged();

    std::shared_ptr<SolidStateSwitchModuleHw> GetHardware() const { return m_Hw; }

private:
    void SetTermination(bool terminated);
    // SetDelay for a delay the module chose; a failed point gives the nearest working
    // one, with a WARNING.
    void SetOwnDelay(double seconds);
    // Routes the PRBS test pattern to the switch for the action and puts the routing
    // back afterwards, also when the action throws.
    template <typename Action>
    void WithTestRouting(Action action);

    std::shared_ptr<SolidStateSwitchModuleHw> m_Hw;
    std::shared_ptr<OutputChannelMux> m_OutputChannelMux;
    std::shared_ptr<GeneratorModeMux> m_GeneratorModeMux;
    std::shared_ptr<IClockSource> m_ClockHw;
    std::shared_ptr<Backplane> m_Backplane;
    SolidStateSwitchModuleDelayCal m_DelayCal;
    double m_Delay = 0.0;
    double m_TriggerThreshold = 0.5;
    bool m_TriggerTerminated = true;
    boost::signals2::scoped_connection m_ClockConnection;
};

} // namespace VeltraneKsm7100
