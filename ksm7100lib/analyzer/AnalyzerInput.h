#pragma once

#include "hardware/FrontendInputLocation.h"
#include "hardware/IResettable.h"
#include "hardware/Ksm7100SubInstrument.h"
#include "modules/ModulePart.h"

#include <memory>
#include <string>

namespace VeltraneKsm7100
{

class AnalyzerModuleHw;

// One input of an analyzer module (its connector is the input index): termination,
// single-ended or differential mode and the threshold in volts. A setter stores its
// value first and then needs the location to be assigned (InvalidOperationException
// "Connector is not assigned"), so a refused call still leaves the value reported;
// the same holds for a threshold the DAC cannot reach. After a reset: terminated,
// single-ended, 0.5 V.
class AnalyzerInput : public Ksm7100SubInstrument, public ModulePart, public IResettable
{
public:
    AnalyzerInput(const FrontendInputLocation& location, std::shared_ptr<AnalyzerModuleHw> hardware);
    ~AnalyzerInput() override = default;

    // The stored values back to the defaults and the 0.5 V threshold written (the
    // relays are put back by the hardware's pre-reset).
    void Reset() override;
    FrontendInputLocation GetLocation() const { return m_Location; }

    bool IsCalibrationValid();
    double GetCalibrationTemperature();
    void GetCalibrationDate(unsigned& year, unsigned& month, unsigned& day);

    // Switch the relay, then the stored threshold again for the new termination.
    void EnableTermination();
    void DisableTermination();
    bool IsTerminated() const { return m_Terminated; }
    void SetSingleEnded();
    void SetDifferential();
    bool IsDifferential() const { return m_Differential; }
    void SetThreshold(double volts);
    double GetThreshold() const { return m_Threshold; }
    // A raw DAC level 0..1; the stored threshold becomes 0.
    void SetThresholdDacRaw(double level);

private:
    unsigned Index() const;

    std::shared_ptr<AnalyzerModuleHw> m_Hardware;
    FrontendInputLocation m_Location;
    bool m_Terminated = true;
    bool m_Differential = false;
    double m_Threshold = 0.5;
};

} // namespace VeltraneKsm7100
