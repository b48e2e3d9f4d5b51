#pragma once

#include "hardware/FrontendInputLocation.h"
#include "hardware/IResettable.h"
#include "hardware/Ksm7100SubInstrument.h"
#include "modules/ModulePart.h"

#include <memory>
#include <string>

namespace VeltraneKsm7100
{

class TransceiverController;
class TriggerModuleHw;

// One trigger input of a trigger module (its connector is the input index): threshold,
// termination and the connector LED. The LED is off (mode 0 written) while the input
// is disabled, which a reset makes it; setting the threshold or the termination over
// SCPI, an event watching the input and the service LED command enable it. A setter
// stores its value first and then needs the location to be assigned
// (InvalidOperationException "Connector is not assigned").
class TriggerInput : public Ksm7100SubInstrument, public ModulePart, public IResettable
{
public:
    TriggerInput(const FrontendInputLocation& location, std::shared_ptr<TriggerModuleHw> hardware,
                 std::shared_ptr<TransceiverController> transceiverController);
    ~TriggerInput() override = default;

    // LED mode 4 and disabled, terminated, 0.5 V; the threshold and the LED written.
    void Reset() override;
    FrontendInputLocation GetInputLocation() const { return m_Location; }
    FrontendInputLocation GetLocation() const { return m_Location; }

    // LED modes 0-5: off, on, level, inverted level, edge, inverted edge.
    void SetLedMode(int mode);
    void SetMode(int mode) { SetLedMode(mode); }
    int GetLedMode() const { return m_LedMode; }
    void SetLedDisabled(bool disabled);
    void SetDisabled(bool disabled) { SetLedDisabled(disabled); }
    bool IsLedDisabled() const { return m_LedDisabled; }
    void ApplyLedMode();

    // Switch the relay, then the stored threshold again for the new termination.
    void EnableTermination();
    void DisableTermination();
    bool IsTerminated() const { return m_Terminated; }
    void SetThreshold(double volts);
    double GetThreshold() const { return m_Threshold; }
    // A raw DAC level 0..1; the stored threshold becomes 0.
    void SetThresholdDacLevel(double level);
    void SetThresholdDacRaw(double level) { SetThresholdDacLevel(level); }

    bool IsCalibrationValid();
    double GetCalibrationTemperature();
    void GetCalibrationDate(unsigned& year, unsigned& month, unsigned& day);

    // Link 1 of the input's slot becomes the FPGA's asynchronous source.
    void SelectAsAsyncSource();
    void EnableClockRouting() { SelectAsAsyncSource(); }

private:
    unsigned Index() const;

    std::shared_ptr<TriggerModuleHw> m_Hardware;
    std::shared_ptr<TransceiverController> m_Links;
    FrontendInputLocation m_Location;
    bool m_Terminated = true;
    double m_Threshold = 0.5;
    int m_LedMode = 4;
    bool m_LedDisabled = true;
};

} // namespace VeltraneKsm7100
