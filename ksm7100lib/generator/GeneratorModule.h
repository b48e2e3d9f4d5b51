#pragma once

#include "generator/GeneratorModuleDelayCal.h"
#include "hardware/IPostResettable.h"
#include "hardware/IProductNumber.h"
#include "hardware/IResettable.h"
#include "hardware/ISelftestable.h"
#include "hardware/Ksm7100SubInstrument.h"
#include "modules/ModuleIdentity.h"
#include "hardware/ModuleProbingData.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VeltraneKsm7100
{

class Backplane;
class IClockSource;
class GeneratorModeMux;
class GeneratorModuleHw;
class GeneratorOutput;
class GeneratorOutputHw;
class OutputChannelMux;

// A generator module in a slot, parent of its two GeneratorOutputs: the delay of the
// module's data (delay line plus transmitter tap, the tap taken from the delay
// calibration), the default delay that evens out the backplane trace of the slot, the
// delay calibration (redone after every clock change), the data-integrity check of the
// backplane path, its self-test and identity.
//
// Where the module sets a delay itself (the default delay after a reset, the current
// delay again after a clock change), a delay whose calibration point failed falls back
// to the nearest valid point with a WARNING, so that a partly failed calibration never
// stops a reset pass; a client's delay at a failed point is refused.
class GeneratorModule : public Ksm7100SubInstrument,
                        public ModuleIdentity,
                        public IProductNumber,
                        public IResettable,
                        public IPostResettable,
                        public ISelftestable
{
public:
    // Touches no hardware; connects the clock-changed handler (priority 1).
    GeneratorModule(std::shared_ptr<GeneratorModuleHw> moduleHw, std::shared_ptr<OutputChannelMux> outputChannelMux,
                    std::shared_ptr<GeneratorModeMux> modeMux, std::shared_ptr<GeneratorOutputHw> outputHw0,
                    std::shared_ptr<GeneratorOutputHw> outputHw1, std::shared_ptr<IClockSource> clockHw,
                    std::shared_ptr<Backplane> backplane);
    ~GeneratorModule() override;

    // Calibration invalidated, delay 0, LEDs static.
    void Reset() override;
    // The first time the error counter is found: calibrate; then the default delay.
    void PostReset() override;
    // "KSM-7120Q" from hardware 1.1 on, else "KSM-7120P".
    std::string GetProductNumber() override;
    // Fails with "generator module (slot N) delay range cannot be covered completely"
    // unless every calibration point is valid.
    bool SelfTest(std::vector<std::string>& errors) override;

    static const std::vector<ModuleProbingData>& GetSupportedHardware();
    int GetOutputCount();
    // The index-th output; none: ArgumentOutOfRangeException "The requested
    // sub-instrument was not found".
    std::shared_ptr<GeneratorOutput> GetOutput(int index);

    // Tap 0..7 on both links (a negative tap leaves them), then the delay line. The
    // delay's range is checked before the tap is touched.
    void SetTransmitterDelay(int tap, double seconds);
    // The tap from the calibration, then SetTransmitterDelay.
    void SetDelay(double seconds);
    double GetCurrentDelay() const { return m_CurrentDelay; }
    double GetMaxDelay() const;
    // The calibration's picture with the current delay marked ("Uncal" before one).
    std::string DumpDelayCalibration();
    std::string GetDelay() { return DumpDelayCalibration(); }
    // 48 points over 30.72 ns (extended delay) or 16 over 10.24 ns, with both outputs
    // routed to the test pattern in NRZ with their DAC clocks off; the routing is put
    // back on every exit.
    void CalibrateDelay();
    // One 1 ms error count on each output's data with the routing of CalibrateDelay;
    // true when both saw bits and no errors.
    bool CheckDataIntegrity();
    void SetLedMode(int mode);
    void HardwareDebugPowerUp(bool plus3V3, bool plus5V, bool minus5V, bool positiveLdo, bool negativeLdo,
                              bool transmitters, bool dacClock0, bool dacClock1);

    // The default delay of the slot: half the range plus half the longest slot delay,
    // less the slot's own, limited to the range.
    double ComputeDefaultDelay() const;
    void ApplyDefaultDelay();
    void OnClockChanged();

private:
    class RoutingGuard;

    // A delay the module chooses itself; see the class comment.
    void SetModuleDelay(double seconds);
    // The valid calibration point nearest to the seconds, with a WARNING; none: the
    // delay line stays as the calibration left it.
    void SetNearestValidDelay(double seconds);
    // Saves the routing, routes the test pattern; the guard restores it.
    std::unique_ptr<RoutingGuard> RouteTestPattern();
    unsigned CalibrationPoints() const;

    std::shared_ptr<GeneratorModuleHw> m_ModuleHw;
    std::shared_ptr<OutputChannelMux> m_OutputChannelMux;
    std::shared_ptr<GeneratorModeMux> m_ModeMux;
    std::shared_ptr<GeneratorOutputHw> m_OutputHw0;
    std::shared_ptr<GeneratorOutputHw> m_OutputHw1;
    std::shared_ptr<IClockSource> m_ClockHw;
    std::shared_ptr<Backplane> m_Backplane;
    GeneratorModuleDelayCal m_DelayCal;
    bool m_AutomaticTxPhaseShift = false;
    double m_CurrentDelay = 0;
    boost::signals2::connection m_ClockChangedConnection;
};

} // namespace VeltraneKsm7100
