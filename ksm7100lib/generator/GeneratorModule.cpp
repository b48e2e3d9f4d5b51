/*
 * Coordinates the generator in one slot: it shifts the phase of the data coming over the
 * backplane, finds out which transmitter tap suits which delay, and checks the path for errors. A
 * delay request looks up a tap in the calibration; SetTransmitterDelay then writes tap and delay
 * line and records the value in m_CurrentDelay, which a clock change applies again after
 * recalibrating. Calibration and integrity check both need the outputs on the test pattern, so
 * each holds a guard that puts the earlier routing back when it leaves scope. PostReset must
 * follow the hardware reset, which determines whether an error counter exists.
 */
#include "generator/GeneratorModule.h"

#include "board/Backplane.h"
#include "board/GeneratorModeMux.h"
#include "board/OutputChannelMux.h"
#include "common/ArgumentOutOfRangeException.h"
#include "common/InvalidOperationException.h"
#include "common/Logger.h"
#include "generator/GeneratorModuleHw.h"
#include "generator/GeneratorOutput.h"
#include "generator/GeneratorOutputHw.h"
#include "hardware/IClockSource.h"
#include "platform/WaitClock.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <exception>

namespace VeltraneKsm7100
{

using VeltraneInstrument::ArgumentOutOfRangeException;
using VeltraneInstrument::InvalidOperationException;
namespace Logger = VeltraneInstrument::Logger;

// The routing of both outputs as it was before the test pattern, put back (target,
// mode, DAC clock of output 0 and output 1) when the guard ends; a failure while
// restoring is dropped.
class GeneratorModule::RoutingGuard
{
public:
    // The state of one output. The position in the array is the output number, which the DAC clock
    // restore relies on.
    struct Saved
    {
        FrontendOutputLocation location;
        int kind;
        int index;
        unsigned mode;
        bool dacClock;
    };

    RoutingGuard(GeneratorModule& module, std::array<Saved, 2> saved) : m_Module(module), m_Saved(saved) {}
    ~RoutingGuard()
    {
        // Each call is wrapped on its own, so a failure on output 0 does not keep output 1, the
        // modes or the DAC clocks from being restored.
        for (const Saved& saved : m_Saved)
            Quietly([&] { m_Module.m_OutputChannelMux->SetMuxTarget(saved.location, saved.kind, saved.index); });
        for (const Saved& saved : m_Saved)
            Quietly([&] { m_Module.m_ModeMux->SetMode(saved.location, saved.mode); });
        for (unsigned output : {0u, 1u})
            Quietly([&] { m_Module.m_ModuleHw->SetDacClock(output, m_Saved[output].dacClock); });
    }
    // A copy would write the saved routing a second time when it ends, possibly over settings made
    // since.
    RoutingGuard(const RoutingGuard&) = delete;
    RoutingGuard& operator=(const RoutingGuard&) = delete;

private:
    template <typename Action>
    static void Quietly(Action action)
    {
        try
        {
            action();
        }
        catch (const std::exception&)
        {
        }
    }

    GeneratorModule& m_Module;
    std::array<Saved, 2> m_Saved;
};

// The base class takes its copy of moduleHw before the member initializer moves from it.
// m_DelayCal is built from the member m_ModuleHw, not from the emptied parameter, and therefore
// has to stay declared after it.
GeneratorModule::GeneratorModule(std::shared_ptr<GeneratorModuleHw> moduleHw,
                                 std::shared_ptr<OutputChannelMux> outputChannelMux,
                                 std::shared_ptr<GeneratorModeMux> modeMux,
                                 std::shared_ptr<GeneratorOutputHw> outputHw0,
                                 std::shared_ptr<GeneratorOutputHw> outputHw1, std::shared_ptr<IClockSource> clockHw,
                                 std::shared_ptr<Backplane> backplane)
    : ModuleIdentity(moduleHw), m_ModuleHw(std::move(moduleHw)), m_OutputChannelMux(std::move(outputChannelMux)),
      m_ModeMux(std::move(modeMux)), m_OutputHw0(std::move(outputHw0)), m_OutputHw1(std::move(outputHw1)),
      m_ClockHw(std::move(clockHw)), m_Backplane(std::move(backplane)), m_DelayCal(m_ModuleHw)
{
    m_ClockChangedConnection = m_ClockHw->RegisterClockChangedHandler(1, [this] { OnClockChanged(); });
}

GeneratorModule::~GeneratorModule()
{
    // The handler captures this, so it must be gone before the members it uses are destroyed.
    m_ClockHw->UnregisterClockChangedHandler(m_ClockChangedConnection);
}

void GeneratorModule::Reset()
{
    m_DelayCal.Invalidate();
    m_CurrentDelay = 0;
    m_ModuleHw->SetLedMode(0);
}

void GeneratorModule::PostReset()
{
    // The old value is kept before the flag is refreshed, because only the change from unavailable
    // to available triggers a calibration here; later ones come from OnClockChanged.
    const bool hadAutomaticTxPhaseShift = m_AutomaticTxPhaseShift;
    m_AutomaticTxPhaseShift = m_ModuleHw->HasErrorCounter();
    if (!m_AutomaticTxPhaseShift)
        return;
    if (!hadAutomaticTxPhaseShift)
        CalibrateDelay();
    ApplyDefaultDelay();
}

std::string GeneratorModule::GetProductNumber()
{
    return GetHardwareVersion() >= VeltraneInstrument::HardwareVersionType(1, 1) ? "KSM-7120Q" : "KSM-7120P";
}

bool GeneratorModule::SelfTest(std::vector<std::string>& errors)
{
    if (m_DelayCal.IsCalibrated())
        return true;
    errors.push_back("generator module (slot " + std::to_string(GetSlotIndex() + 1) +
                     ") delay range cannot be covered completely");
    return false;
}

const std::vector<ModuleProbingData>& GeneratorModule::GetSupportedHardware()
{
    return GeneratorModuleHw::GetSupportedHardware();
}

int GeneratorModule::GetOutputCount()
{
    return static_cast<int>(GetSubInstrumentCount<GeneratorOutput>());
}

std::shared_ptr<GeneratorOutput> GeneratorModule::GetOutput(int index)
{
    // Without this check the cast would turn -1 into a huge unsigned index.
    if (index < 0)
        throw ArgumentOutOfRangeException("The requested sub-instrument was not found");
    return GetSubInstrument<GeneratorOutput>(static_cast<unsigned>(index));
}

double GeneratorModule::GetMaxDelay() const
{
    return m_ModuleHw->GetMaxDelay();
}

void GeneratorModule::SetTransmitterDelay(int tap, double seconds)
{
    // The range is checked before any write, so a refused delay changes neither the tap nor the
    // delay line nor m_CurrentDelay.
    m_ModuleHw->CheckDelayLine(seconds);
    if (tap >= 0)
    {
        try
        {
            m_ModuleHw->SetTransmitterTap(tap);
        }
        catch (const ArgumentOutOfRangeException&)
        {
            // The caller asked for a delay and knows nothing of taps, so the transceiver's refusal
            // is reworded in terms of the delay.
            throw ArgumentOutOfRangeException("The requested transmitter delay is too high");
        }
    }
    m_ModuleHw->ApplyDelayLine(seconds);
    // Recorded last: an exception from the writes above leaves the previous value in place for the
    // next clock change.
    m_CurrentDelay = seconds;
}

void GeneratorModule::SetDelay(double seconds)
{
    if (!m_AutomaticTxPhaseShift)
        throw InvalidOperationException(
            "Setting the delay with automatic Tx phase shift setting is not supported by this module");
    // The lookup comes before any write, so its exception reaches the client with the hardware
    // untouched. SetModuleDelay catches the same exception and falls back instead.
    const int tap = m_DelayCal.GetTapForDelay(seconds);
    SetTransmitterDelay(tap, seconds);
}

unsigned GeneratorModule::CalibrationPoints() const
{
    return m_ModuleHw->HasExtendedDelay() ? 48 : 16;
}

void GeneratorModule::SetModuleDelay(double seconds)
{
    int tap = 0;
    // Only the lookup is inside the try block. A range error thrown by SetTransmitterDelay itself
    // is passed on and does not start the fallback.
    try
    {
        tap = m_DelayCal.GetTapForDelay(seconds);
    }
    catch (const ArgumentOutOfRangeException&)
    {
        SetNearestValidDelay(seconds);
        return;
    }
    SetTransmitterDelay(tap, seconds);
}

void GeneratorModule::SetNearestValidDelay(double seconds)
{
    const std::string name = m_DelayCal.GetName();
    const unsigned points = CalibrationPoints();
    // Dividing by points - 1 puts candidates on both ends of the range: 16 points over 10.24 ns
    // are about 0.683 ns apart, 48 points over 30.72 ns about 0.654 ns. This uses the same point
    // count and range as CalibrateDelay and must stay in step with it.
    const double step = GetMaxDelay() / (points - 1);
    std::vector<double> candidates;
    for (unsigned i = 0; i < points; ++i)
        candidates.push_back(i * step);
    // Sorted by distance from the wanted delay. The sort is stable, so of two equally distant
    // points the smaller delay is tried first.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [seconds](double a, double b) { return std::fabs(a - seconds) < std::fabs(b - seconds); });
    for (double candidate : candidates)
    {
        int tap = 0;
        try
        {
            tap = m_DelayCal.GetTapForDelay(candidate);
        }
        catch (const ArgumentOutOfRangeException&)
        {
            continue;
        }
        Logger::Warning(name, ": delay of ", seconds, " s cannot be set, using ", candidate, " s");
        // This also makes the candidate the current delay, so a later clock change starts from the
        // substitute and not from the delay first asked for.
        SetTransmitterDelay(tap, candidate);
        return;
    }
    Logger::Warning(name, ": delay of ", seconds,
                    " s cannot be set, no delay is usable; the delay line stays as the calibration left it");
}

void GeneratorModule::ApplyDefaultDelay()
{
    const double delay = ComputeDefaultDelay();
    // Recorded before the attempt, so that if no point is usable the wanted delay is still known
    // and the next clock change tries it again. A successful fallback overwrites it with the
    // candidate.
    m_CurrentDelay = delay;
    SetModuleDelay(delay);
}

double GeneratorModule::ComputeDefaultDelay() const
{
    const double max = GetMaxDelay();
    // A slot with a longer trace gets less added delay, so that trace plus delay comes out equal
    // across slots unless the limits cut in. With a 10.24 ns range, a longest slot delay of 2 ns
    // and an own delay of 0.5 ns the result is 5.12 + 1 - 0.5 = 5.62 ns.
    const double d =
        max * 0.5 + m_Backplane->GetMaxSlotDelay() * 0.5 - m_Backplane->GetSlotDelay(GetSlotIndex());
    return d < 0 ? 0 : d > max ? max : d;
}

std::string GeneratorModule::DumpDelayCalibration()
{
    return m_DelayCal.GetStatusText(m_CurrentDelay);
}

std::unique_ptr<GeneratorModule::RoutingGuard> GeneratorModule::RouteTestPattern()
{
    std::array<RoutingGuard::Saved, 2> saved {};
    const GeneratorOutputHw* outputs[] = {m_OutputHw0.get(), m_OutputHw1.get()};
    for (unsigned output : {0u, 1u})
    {
        const FrontendOutputLocation& location = outputs[output]->GetLocation();
        saved[output] = {location, m_OutputChannelMux->GetTargetKind(location),
                         m_OutputChannelMux->GetTargetIndex(location), m_ModeMux->GetMode(location),
                         m_ModuleHw->IsDacClockEnabled(output)};
    }
    // The guard exists before the first change, so an exception halfway through the routing below
    // still restores both outputs.
    auto guard = std::make_unique<RoutingGuard>(*this, saved);
    for (const RoutingGuard::Saved& entry : saved)
        m_OutputChannelMux->RouteFixedSourceB(entry.location);
    for (const RoutingGuard::Saved& entry : saved)
        m_ModeMux->SetMode(entry.location, 1);
    for (unsigned output : {0u, 1u})
        m_ModuleHw->SetDacClock(output, false);
    return guard;
}

void GeneratorModule::CalibrateDelay()
{
    // Without automatic phase shift this returns before any routing is touched, so callers need
    // not test the flag.
    if (!m_AutomaticTxPhaseShift)
        return;
    const std::unique_ptr<RoutingGuard> guard = RouteTestPattern();
    m_DelayCal.Calibrate(CalibrationPoints(), GetMaxDelay());
}

bool GeneratorModule::CheckDataIntegrity()
{
    if (!m_ModuleHw->HasErrorCounter())
        throw InvalidOperationException("Data integrity check not supported");
    const std::unique_ptr<RoutingGuard> guard = RouteTestPattern();
    bool ok = true;
    for (unsigned channel : {0u, 1u})
    {
        // Channel 0 uses counter mode 0 and channel 1 mode 2, the modes carrying the data of
        // output 0 and output 1.
        m_ModuleHw->SelectErrorCounterMode(channel * 2);
        // Taking the run bit low and then high starts a new run for the channel just selected.
        m_ModuleHw->SetErrorCounterRun(false);
        m_ModuleHw->SetErrorCounterRun(true);
        VeltraneInstrument::WaitClock::SleepFor(std::chrono::milliseconds(1));
        bool anyBits = false;
        bool anyErrors = false;
        m_ModuleHw->ReadErrorCounter(anyBits, anyErrors);
        Logger::Debug("Generator slot ", GetSlotIndex() + 1, ", channel ", channel,
                      " integrity check: anyBits=", anyBits ? 1 : 0, ", anyErrors=", anyErrors ? 1 : 0);
        // Received bits are required as well, since a dead link would show no errors either. The
        // second channel is still measured and logged when the first one failed.
        ok = ok && anyBits && !anyErrors;
    }
    m_ModuleHw->SetErrorCounterRun(false);
    return ok;
}

void GeneratorModule::SetLedMode(int mode)
{
    m_ModuleHw->SetLedMode(mode);
}

void GeneratorModule::HardwareDebugPowerUp(bool plus3V3, bool plus5V, bool minus5V, bool positiveLdo,
                                           bool negativeLdo, bool transmitters, bool dacClock0, bool dacClock1)
{
    m_ModuleHw->DebugPowerUp(plus3V3, plus5V, minus5V, positiveLdo, negativeLdo, transmitters, dacClock0, dacClock1);
}

void GeneratorModule::OnClockChanged()
{
    if (!m_AutomaticTxPhaseShift)
        return;
    // The calibration sweeps the delay line and tap and leaves them off the wanted setting, so the
    // delay has to be applied again afterwards. The calibration's guard has already restored the
    // routing by then.
    CalibrateDelay();
    SetModuleDelay(m_CurrentDelay);
}

} // namespace VeltraneKsm7100
