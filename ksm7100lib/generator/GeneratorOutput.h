#pragma once

#include "hardware/FrontendOutputLocation.h"
#include "hardware/IResettable.h"
#include "hardware/ISelftestable.h"
#include "hardware/Ksm7100SubInstrument.h"
#include "modules/ModulePart.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VeltraneKsm7100
{

class IClockSource;
class GeneratorModeMux;
class GeneratorModuleHw;
class GeneratorOutputHw;
class OutputChannelMux;

// One data output of a generator module: its level settings as applied values and as
// pending values that a transaction collects and ApplyPendingLevels programs in one
// level set, its relay and DAC clock, its encoding (1 NRZ, 3 PAM4), the routing of its
// data (sequencer channel or trigger, divided clock, test pattern), raw settings for
// calibration and its self-test. Around every clock change its DAC clock stops, and
// afterwards its levels are written again and the DAC clock follows the enable.
// Every operation that reaches the module needs an assigned location: "Connector is
// not assigned".
class GeneratorOutput : public Ksm7100SubInstrument,
                        public ModulePart,
                        public IResettable,
                        public ISelftestable
{
public:
    // Touches no hardware; connects the two clock-change handlers (priority 1).
    GeneratorOutput(std::shared_ptr<GeneratorModuleHw> moduleHw, std::shared_ptr<GeneratorOutputHw> outputHw,
                    std::shared_ptr<OutputChannelMux> outputChannelMux, std::shared_ptr<GeneratorModeMux> modeMux,
                    std::shared_ptr<IClockSource> clockHw, uint32_t outputNumber);
    ~GeneratorOutput() override;

    // Off, NRZ, 0 V without swing, nothing pending, the DAC clocked, the default
    // sequencer channel routed.
    void Reset() override;
    // Calibrated: with the relay open, 0 V in a -1..+1 V window must not trip and 1 V
    // in -2..-1 V must.
    bool SelfTest(std::vector<std::string>& errors) override;

    // Applied at once; the values are kept only when the set was written.
    void SetLevels(int scheme, double offset, double amplitude1, double amplitude2, double vterm, double ohms);
    void SetNrzLevels(int scheme, double offset, double amplitude, double vterm, double ohms);
    void SetTerminatedLevels(double offset, double amplitude, double vterm, double ohms);
    void SetTerminatedPam4Levels(double offset, double amplitude1, double amplitude2, double vterm, double ohms);
    void SetOpenLevels(double offset, double amplitude);
    void SetOpenPam4Levels(double offset, double amplitude1, double amplitude2);

    // Pending: stored only.
    void SetOffset(double volts);
    void SetAmplitude(double volts);
    void SetPam4Amplitudes(double amplitude1, double amplitude2);
    void SetTerminationVoltage(double volts);
    void SetLoadResistance(double ohms);
    void SetTerminationScheme(int scheme);
    // The pending values over the applied ones, as one level set; the marks are
    // cleared first, so a failed set is forgotten. Nothing pending: nothing happens.
    void ApplyPendingLevels();
    void ClearPendingLevels();
    bool HasPendingLevels() const;

    // Limits from the applied values.
    double GetMinOffset() const;
    double GetMaxOffset() const;
    double GetMinAmplitude() const { return 0.0; }
    double GetMaxAmplitude() const;
    double GetMinTerminationVoltage() const;
    double GetMaxTerminationVoltage() const;

    double GetOffset() const { return m_Offset; }
    double GetAmplitude() const { return m_Amplitude1; }
    double GetSecondAmplitude() const { return m_Amplitude2; }
    double GetTerminationVoltage() const { return m_TerminationVoltage; }
    double GetLoadResistance() const { return m_LoadResistance; }
    int GetTerminationScheme() const { return m_TerminationScheme; }

    void Enable();
    void Disable();
    bool IsEnabled() const { return m_Enabled; }
    bool HasError();
    bool ReadTripStatus();

    void SetEncodingMode(int mode);
    void SetGeneratorMode(int mode) { SetEncodingMode(mode); }
    int GetEncodingMode() const { return m_EncodingMode; }
    void SetSequencerChannel(int channel);
    int GetSequencerChannel();
    // The channel SetSequencerChannel last routed.
    int GetStoredSequencerChannel() const { return m_SequencerChannel; }
    uint32_t GetDefaultSequencerChannel() const { return m_DefaultSequencerChannel; }
    int GetMode();
    void SelectDividedClock();
    void SelectSequencerTrigger(int trigger);
    void SelectTestPattern();

    bool IsCalibrationValid() const;
    double GetCalibrationTemperature() const;
    void GetCalibrationDate(unsigned int& year, unsigned int& month, unsigned int& day) const;
    const FrontendOutputLocation& GetLocation() const;
    uint32_t GetOutputNumber() const { return m_OutputNumber; }

    // Raw DAC fractions for calibration; the stored level model goes back to scheme 0,
    // offset 0, amplitudes 0.01, VTERM 0, R 1e6 (not applied), except for the swing.
    void SetRawOutputLevels(double offset, double fixed, double trimA, double trimB);
    void SetRawTripLevels(double lower, double upper);
    void SetRawSwingLevel(double x);

    void OnClockAboutToChange();
    void OnClockChanged();

private:
    unsigned Connector() const;
    void ResetLevelModelForRawSettings();

    std::shared_ptr<GeneratorModuleHw> m_ModuleHw;
    std::shared_ptr<GeneratorOutputHw> m_OutputHw;
    std::shared_ptr<OutputChannelMux> m_OutputChannelMux;
    std::shared_ptr<GeneratorModeMux> m_ModeMux;
    std::shared_ptr<IClockSource> m_ClockHw;
    int m_EncodingMode = 1;
    bool m_Enabled = false;
    double m_Offset = 0;
    double m_Amplitude1 = 0;
    double m_Amplitude2 = 0;
    double m_LoadResistance = 1e6;
    double m_TerminationVoltage = 0;
    int m_TerminationScheme = 0;
    double m_PendingOffset = 0;
    double m_PendingAmplitude1 = 0;
    double m_PendingAmplitude2 = 0;
    double m_PendingTerminationVoltage = 0;
    double m_PendingLoadResistance = 1e6;
    int m_PendingTerminationScheme = 0;
    bool m_OffsetPending = false;
    bool m_AmplitudesPending = false;
    bool m_TerminationVoltagePending = false;
    bool m_LoadResistancePending = false;
    bool m_SchemePending = false;
    uint32_t m_OutputNumber;
    uint32_t m_DefaultSequencerChannel;
    int m_SequencerChannel = 0;
    int m_SequencerTrigger = 0;
    boost::signals2::connection m_AboutToChangeConnection;
    boost::signals2::connection m_ChangedConnection;
};

} // namespace VeltraneKsm7100
