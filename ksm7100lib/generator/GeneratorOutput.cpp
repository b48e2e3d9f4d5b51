/*
 * Keeps the level model of one generator output and turns requests into calls on the module
 * hardware, the output hardware and the two routing muxes. Levels reach the hardware through
 * SetLevels, either directly or from the pending values that ApplyPendingLevels merges over the
 * applied ones. The applied model also serves the clock handlers, which write it again after a
 * clock change, so it has to match what was last programmed. Raw settings go past SetLevels and
 * put the model back to a small fixed level.
 */
#include "generator/GeneratorOutput.h"

#include "board/GeneratorModeMux.h"
#include "board/OutputChannelMux.h"
#include "common/InvalidOperationException.h"
#include "generator/GeneratorModuleHw.h"
#include "generator/GeneratorOutputHw.h"
#include "hardware/IClockSource.h"

#include <exception>

namespace VeltraneKsm7100
{

namespace
{

// Outputs whose numbers differ by 12 share a default sequencer channel: output 13 starts on
// channel 1, like output 1.
constexpr int kSequencerChannels = 12;
// Each raw setting puts the stored model back to these (amplitudes of 10 mV).
constexpr double kRawAmplitude = 0.01;
// Load in ohms that goes with scheme 0. The member initialisers in the header repeat the value, so
// change both together.
constexpr double kOpenLoad = 1e6;

} // namespace

// The base class receives the module pointer before the member initialiser moves it away. The body
// must use m_ClockHw, because the clockHw parameter is empty by then.
GeneratorOutput::GeneratorOutput(std::shared_ptr<GeneratorModuleHw> moduleHw,
                                 std::shared_ptr<GeneratorOutputHw> outputHw,
                                 std::shared_ptr<OutputChannelMux> outputChannelMux,
                                 std::shared_ptr<GeneratorModeMux> modeMux, std::shared_ptr<IClockSource> clockHw,
                                 uint32_t outputNumber)
    : ModulePart(moduleHw), m_ModuleHw(std::move(moduleHw)), m_OutputHw(std::move(outputHw)),
      m_OutputChannelMux(std::move(outputChannelMux)), m_ModeMux(std::move(modeMux)), m_ClockHw(std::move(clockHw)),
      m_OutputNumber(outputNumber), m_DefaultSequencerChannel(outputNumber % kSequencerChannels)
{
    m_AboutToChangeConnection = m_ClockHw->RegisterClockAboutToChangeHandler(1, [this] { OnClockAboutToChange(); });
    m_ChangedConnection = m_ClockHw->RegisterClockChangedHandler(1, [this] { OnClockChanged(); });
}

GeneratorOutput::~GeneratorOutput()
{
    // Both handlers capture this as a raw pointer, so they have to be disconnected before the
    // object goes away.
    m_ClockHw->UnregisterClockAboutToChangeHandler(m_AboutToChangeConnection);
    m_ClockHw->UnregisterClockChangedHandler(m_ChangedConnection);
}

const FrontendOutputLocation& GeneratorOutput::GetLocation() const
{
    return m_OutputHw->GetLocation();
}

unsigned GeneratorOutput::Connector() const
{
    if (!GetLocation().IsAssigned())
        throw VeltraneInstrument::InvalidOperationException("Connector is not assigned");
    return GetLocation().GetConnector();
}

void GeneratorOutput::Reset()
{
    // Fetched first, so an unassigned output throws before any state or hardware changes.
    const unsigned connector = Connector();
    m_EncodingMode = 1;
    m_ModeMux->SetMode(GetLocation(), 1);
    m_Enabled = false;
    // The relay opens before the levels change, which keeps the step to zero off the connector.
    m_ModuleHw->DisableOutput(connector);
    m_ModuleHw->SetOutputAuxBits(connector, false, false);
    m_TerminationScheme = 0;
    m_Offset = m_Amplitude1 = m_Amplitude2 = m_TerminationVoltage = 0;
    m_LoadResistance = kOpenLoad;
    m_OutputHw->ApplyLevels(0, 0, 0, 0, 0, kOpenLoad);
    m_PendingOffset = m_PendingAmplitude1 = m_PendingAmplitude2 = m_PendingTerminationVoltage = 0;
    m_PendingLoadResistance = kOpenLoad;
    m_PendingTerminationScheme = 0;
    ClearPendingLevels();
    m_SequencerChannel = 0;
    m_SequencerTrigger = 0;
    m_ModuleHw->SetDacClock(connector, true);
    // Replaces the 0 stored above with the default channel once the mux has accepted the route.
    SetSequencerChannel(static_cast<int>(m_DefaultSequencerChannel));
}

// An uncalibrated output fails at once, without touching the hardware. Otherwise both level checks
// run even if the first one fails, and an exception becomes an error entry instead of leaving the
// method. The test levels go straight to the output hardware, so the stored level model keeps its
// values from before the test, while the output ends up disabled.
bool GeneratorOutput::SelfTest(std::vector<std::string>& errors)
{
    Connector();
    const FrontendOutputLocation& location = GetLocation();
    const std::string name = "generator output (slot " + std::to_string(location.GetSlot() + 1) + ", output " +
                             std::to_string(location.GetConnector() + 1) + ")";
    if (!m_ModuleHw->GetOutputCalData(location.GetConnector())->IsValid())
    {
        errors.push_back(name + " is not calibrated");
        return false;
    }
    bool passed = true;
    try
    {
        Disable();
        m_OutputHw->ApplyLevels(0, 0, 0, 0, 0, kOpenLoad);
        m_OutputHw->SetTripVoltages(-1.0, 1.0);
        if (ReadTripStatus())
        {
            errors.push_back(name + " failed with levels I");
            passed = false;
        }
        m_OutputHw->ApplyLevels(0, 1.0, 0, 0, 0, kOpenLoad);
        m_OutputHw->SetTripVoltages(-2.0, -1.0);
        if (!ReadTripStatus())
        {
            errors.push_back(name + " failed with levels II");
            passed = false;
        }
    }
    catch (const std::exception& failure)
    {
        errors.push_back(name + " exception: " + failure.what());
        passed = false;
    }
    return passed;
}

void GeneratorOutput::SetLevels(int scheme, double offset, double amplitude1, double amplitude2, double vterm,
                                double ohms)
{
    // Must come before the assignments: if it throws, the model still holds the previous set,
    // which OnClockChanged would write again.
    m_OutputHw->ApplyLevels(scheme, offset, amplitude1, amplitude2, vterm, ohms);
    m_TerminationScheme = scheme;
    m_Offset = offset;
    m_Amplitude1 = amplitude1;
    m_Amplitude2 = amplitude2;
    m_TerminationVoltage = vterm;
    m_LoadResistance = ohms;
}

void GeneratorOutput::SetNrzLevels(int scheme, double offset, double amplitude, double vterm, double ohms)
{
    SetLevels(scheme, offset, amplitude, amplitude, vterm, ohms);
}

void GeneratorOutput::SetTerminatedLevels(double offset, double amplitude, double vterm, double ohms)
{
    SetLevels(1, offset, amplitude, amplitude, vterm, ohms);
}

void GeneratorOutput::SetTerminatedPam4Levels(double offset, double amplitude1, double amplitude2, double vterm,
                                              double ohms)
{
    SetLevels(1, offset, amplitude1, amplitude2, vterm, ohms);
}

void GeneratorOutput::SetOpenLevels(double offset, double amplitude)
{
    SetLevels(0, offset, amplitude, amplitude, 0, kOpenLoad);
}

void GeneratorOutput::SetOpenPam4Levels(double offset, double amplitude1, double amplitude2)
{
    SetLevels(0, offset, amplitude1, amplitude2, 0, kOpenLoad);
}

void GeneratorOutput::SetOffset(double volts)
{
    m_PendingOffset = volts;
    m_OffsetPending = true;
}

void GeneratorOutput::SetAmplitude(double volts)
{
    SetPam4Amplitudes(volts, volts);
}

void GeneratorOutput::SetPam4Amplitudes(double amplitude1, double amplitude2)
{
    m_PendingAmplitude1 = amplitude1;
    m_PendingAmplitude2 = amplitude2;
    // One mark covers both amplitudes, so they are always replaced as a pair.
    m_AmplitudesPending = true;
}

void GeneratorOutput::SetTerminationVoltage(double volts)
{
    m_PendingTerminationVoltage = volts;
    m_TerminationVoltagePending = true;
}

void GeneratorOutput::SetLoadResistance(double ohms)
{
    m_PendingLoadResistance = ohms;
    m_LoadResistancePending = true;
}

void GeneratorOutput::SetTerminationScheme(int scheme)
{
    m_PendingTerminationScheme = scheme;
    m_SchemePending = true;
}

bool GeneratorOutput::HasPendingLevels() const
{
    return m_OffsetPending || m_AmplitudesPending || m_TerminationVoltagePending || m_LoadResistancePending ||
           m_SchemePending;
}

void GeneratorOutput::ApplyPendingLevels()
{
    if (!HasPendingLevels())
        return;
    // Each value is chosen on its own. With 0.5 V offset and 0.8 V amplitudes applied and only
    // SetOffset(1.0) pending, the set becomes 1.0 V offset with 0.8 V amplitudes, and scheme,
    // termination voltage and load stay as applied.
    const int scheme = m_SchemePending ? m_PendingTerminationScheme : m_TerminationScheme;
    const double offset = m_OffsetPending ? m_PendingOffset : m_Offset;
    const double amplitude1 = m_AmplitudesPending ? m_PendingAmplitude1 : m_Amplitude1;
    const double amplitude2 = m_AmplitudesPending ? m_PendingAmplitude2 : m_Amplitude2;
    const double vterm = m_TerminationVoltagePending ? m_PendingTerminationVoltage : m_TerminationVoltage;
    const double ohms = m_LoadResistancePending ? m_PendingLoadResistance : m_LoadResistance;
    ClearPendingLevels();
    SetLevels(scheme, offset, amplitude1, amplitude2, vterm, ohms);
}

void GeneratorOutput::ClearPendingLevels()
{
    // Only the marks are dropped; the pending values stay behind but are ignored until their
    // setter marks them again.
    m_OffsetPending = m_AmplitudesPending = m_TerminationVoltagePending = m_LoadResistancePending = m_SchemePending =
        false;
}

double GeneratorOutput::GetMinOffset() const
{
    // Under scheme 1 the offset must stay within 1 V of the termination voltage: 1.2 V applied
    // gives 0.2 to 2.2 V. The termination voltage limits mirror this around the offset. These
    // getters only report; SetLevels does not check against them.
    return m_TerminationScheme == 1 ? m_TerminationVoltage - 1.0 : -3.5;
}

double GeneratorOutput::GetMaxOffset() const
{
    return m_TerminationScheme == 1 ? m_TerminationVoltage + 1.0 : 3.5;
}

double GeneratorOutput::GetMaxAmplitude() const
{
    // Scheme 0 allows twice the amplitude of the other schemes.
    return m_TerminationScheme == 0 ? 3.4 : 1.7;
}

double GeneratorOutput::GetMinTerminationVoltage() const
{
    return m_TerminationScheme == 1 ? m_Offset - 1.0 : -3.5;
}

double GeneratorOutput::GetMaxTerminationVoltage() const
{
    return m_TerminationScheme == 1 ? m_Offset + 1.0 : 3.5;
}

void GeneratorOutput::Enable()
{
    const unsigned connector = Connector();
    m_ModuleHw->EnableOutput(connector);
    // A clock change while the output is disabled leaves the DAC clock off, so enabling has to
    // switch it on again.
    m_ModuleHw->SetDacClock(connector, true);
    m_Enabled = true;
}

void GeneratorOutput::Disable()
{
    m_ModuleHw->DisableOutput(Connector());
    m_Enabled = false;
}

bool GeneratorOutput::HasError()
{
    bool good = false;
    bool trip = false;
    m_ModuleHw->ReadOutputStatus(Connector(), good, trip);
    // A disabled output reports no error, whatever the good bit says.
    return m_Enabled && !good;
}

bool GeneratorOutput::ReadTripStatus()
{
    bool good = false;
    bool trip = false;
    m_ModuleHw->ReadOutputStatus(Connector(), good, trip);
    return trip;
}

void GeneratorOutput::SetEncodingMode(int mode)
{
    // Called only for its exception, so an unassigned output keeps its encoding mode.
    Connector();
    m_EncodingMode = mode;
    m_ModeMux->SetMode(GetLocation(), static_cast<unsigned>(mode));
}

void GeneratorOutput::SetSequencerChannel(int channel)
{
    m_OutputChannelMux->RouteSequencerChannel(static_cast<unsigned>(channel), GetLocation());
    m_SequencerChannel = channel;
}

int GeneratorOutput::GetSequencerChannel()
{
    // Asks the mux instead of returning m_SequencerChannel, which keeps its old value when a
    // divided clock, trigger or test pattern is routed.
    return m_OutputChannelMux->GetTargetIndex(GetLocation());
}

int GeneratorOutput::GetMode()
{
    return m_OutputChannelMux->GetTargetKind(GetLocation());
}

void GeneratorOutput::SelectDividedClock()
{
    m_OutputChannelMux->RouteDividedClock(GetLocation());
}

void GeneratorOutput::SelectSequencerTrigger(int trigger)
{
    m_OutputChannelMux->RouteSequencerTrigger(static_cast<unsigned>(trigger), GetLocation());
    m_SequencerTrigger = trigger;
}

void GeneratorOutput::SelectTestPattern()
{
    m_OutputChannelMux->RouteFixedSourceB(GetLocation());
}

bool GeneratorOutput::IsCalibrationValid() const
{
    return m_OutputHw->IsCalibrationValid();
}

double GeneratorOutput::GetCalibrationTemperature() const
{
    return m_OutputHw->GetCalibrationTemperature();
}

void GeneratorOutput::GetCalibrationDate(unsigned int& year, unsigned int& month, unsigned int& day) const
{
    m_OutputHw->GetCalibrationDate(year, month, day);
}

void GeneratorOutput::ResetLevelModelForRawSettings()
{
    m_TerminationScheme = 0;
    m_Offset = 0;
    m_Amplitude1 = m_Amplitude2 = kRawAmplitude;
    m_TerminationVoltage = 0;
    m_LoadResistance = kOpenLoad;
}

void GeneratorOutput::SetRawOutputLevels(double offset, double fixed, double trimA, double trimB)
{
    // The model is reset before the raw write, so it changes even if the write throws. The next
    // clock change programs this model over the raw levels. Pending values are not touched.
    ResetLevelModelForRawSettings();
    m_ModuleHw->SetOutputLevels(Connector(), offset, fixed, trimA, trimB);
}

void GeneratorOutput::SetRawTripLevels(double lower, double upper)
{
    ResetLevelModelForRawSettings();
    m_ModuleHw->SetTripLevels(Connector(), lower, upper);
}

void GeneratorOutput::SetRawSwingLevel(double x)
{
    Connector();
    // The level model stays as it is here, unlike with the other two raw setters.
    m_OutputHw->SetRawSwing(x);
}

void GeneratorOutput::OnClockAboutToChange()
{
    m_ModuleHw->SetDacClock(Connector(), false);
}

void GeneratorOutput::OnClockChanged()
{
    const unsigned connector = Connector();
    // Levels are written while the DAC clock is still stopped. If this throws, the clock stays
    // off.
    m_OutputHw->ApplyLevels(m_TerminationScheme, m_Offset, m_Amplitude1, m_Amplitude2, m_TerminationVoltage,
                            m_LoadResistance);
    m_ModuleHw->SetDacClock(connector, m_Enabled);
}

} // namespace VeltraneKsm7100
