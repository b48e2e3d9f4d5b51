/*
 * Turns the level set of one generator output into DAC fractions and writes them in an order that
 * depends on the window applied before. ApplyLevels has PlanLevels convert and check everything
 * first, working only on plain values and the calibration record, and then sends trips, DC levels
 * and swing to the shared module hardware. The window marks link one call to the next: they are
 * the previous window of the next plan and move only after the last write. Until Reset has run,
 * conversions use a default record instead of the module's own.
 */
#include "generator/GeneratorOutputHw.h"

#include "common/ArgumentOutOfRangeException.h"
#include "common/InvalidOperationException.h"
#include "generator/GeneratorModuleHw.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace VeltraneKsm7100
{

using VeltraneInstrument::ArgumentOutOfRangeException;

namespace
{

// Half the trip window of a level set without swing: the square root of 19.6.
constexpr double kTripWindowHalfWidth = 4.427188724235731;

// A trip fraction limited to the DAC range; not-a-number stays, for the range check.
double LimitTripFraction(double fraction)
{
    // Not-a-number fails both comparisons and reaches the last return unchanged, so PlanLevels can
    // still refuse it.
    if (fraction < 0)
        return 0;
    if (fraction > 1)
        return 1;
    return fraction;
}

// What the module's DAC writes accept; not-a-number is refused.
bool IsInDacRange(double fraction)
{
    // The margin of 1e-6 on either side lets a value pass that rounding has pushed just over an
    // end, such as 1.0000000001. Not-a-number makes both comparisons false and so needs no test of
    // its own.
    return fraction >= -1e-6 && fraction <= 1.000001;
}

} // namespace

// The record made here keeps m_CalData from being null, so the calibration getters and the
// conversions can be called before the first Reset.
GeneratorOutputHw::GeneratorOutputHw(const FrontendOutputLocation& location, std::shared_ptr<GeneratorModuleHw> moduleHw)
    : m_ModuleHw(std::move(moduleHw)), m_CalData(std::make_shared<GeneratorOutputCalData>()), m_Location(location)
{
}

bool GeneratorOutputHw::IsCalibrationValid() const
{
    return m_CalData->IsValid();
}

double GeneratorOutputHw::GetCalibrationTemperature() const
{
    return m_CalData->GetTemperature();
}

void GeneratorOutputHw::GetCalibrationDate(unsigned int& year, unsigned int& month, unsigned int& day) const
{
    m_CalData->GetDate(year, month, day);
}

GeneratorOutputHw::SourceLevels GeneratorOutputHw::ComputeSourceLevels(int scheme, double offset, double amplitude1,
                                                                       double amplitude2, double vterm, double ohms)
{
    switch (scheme)
    {
    case 0:
        return {offset, amplitude1, amplitude2};
    case 1:
    case 2:
    {
        // The load and the source resistance form a divider, so the source has to swing wider than
        // the load does. With 50 ohms e is 0.5, and 1 V at the load takes an amplitude of 2 V at
        // the source.
        const double e = GeneratorOutputCalData::LoadFraction(ohms);
        // VTERM enters in scheme 1 only; scheme 2 scales the amplitudes but passes the offset
        // through.
        const double sourceOffset = scheme == 1 ? GeneratorOutputCalData::SourceOffset(offset, vterm, ohms) : offset;
        return {sourceOffset, amplitude1 / e, amplitude2 / e};
    }
    default:
        throw ArgumentOutOfRangeException("Unknown termination scheme");
    }
}

// The record answers in percent, hence each division by 100. Nothing is limited here, unlike the
// trips: a level outside the range must reach PlanLevels as it is, to be refused rather than
// silently changed.
GeneratorOutputHw::DacFractions GeneratorOutputHw::ComputeDacFractions(int scheme, double offset, double amplitude1,
                                                                       double amplitude2, double vterm,
                                                                       double ohms) const
{
    const GeneratorOutputCalData& cal = *m_CalData;
    DacFractions fractions {};
    fractions.offset = cal.OffsetToPercent(scheme, offset, vterm, ohms) / 100;
    fractions.fixed = cal.GetFixedLevel() / 100;
    fractions.trimA = cal.TrimToPercent(scheme, 1, offset, ohms) / 100;
    fractions.trimB = cal.TrimToPercent(scheme, 0, offset, ohms) / 100;
    fractions.swing1 = cal.AmplitudeToPercent(scheme, amplitude1, ohms) / 100;
    fractions.swing2 = cal.AmplitudeToPercent(scheme, amplitude2, ohms) / 100;
    return fractions;
}

GeneratorOutputHw::TripFractions GeneratorOutputHw::ComputeTripFractions(int scheme, double offset,
                                                                         double amplitude1, double amplitude2,
                                                                         double vterm, double ohms) const
{
    const SourceLevels source = ComputeSourceLevels(scheme, offset, amplitude1, amplitude2, vterm, ohms);
    // One trip window serves both amplitudes, so the larger one decides how far it has to close.
    const double s = std::max(source.amplitude1, source.amplitude2);
    const double lower = ComputeLowerTripLevel(source.offset, s);
    const double upper = ComputeUpperTripLevel(source.offset, s);
    TripFractions fractions {};
    // Clipping is acceptable for a trip, since a threshold beyond the DAC range can only be set to
    // the end of that range; the limit also means that not-a-number is the one trip value
    // PlanLevels can refuse.
    fractions.upper = LimitTripFraction(m_CalData->TripToPercent(1, upper) / 100);
    fractions.lower = LimitTripFraction(m_CalData->TripToPercent(0, lower) / 100);
    return fractions;
}

// For x = 1 and s = 2 the lower level is 1 + 1 - 4.427 = -2.427 and the upper one 1 - 1 + 4.427 =
// 4.427, which is centred on 1. A larger swing moves both levels towards the centre.
double GeneratorOutputHw::ComputeLowerTripLevel(double x, double s)
{
    return x + s / 2 - kTripWindowHalfWidth;
}

double GeneratorOutputHw::ComputeUpperTripLevel(double x, double s)
{
    // Negating x and then the result mirrors the lower level about zero, so the two formulas
    // cannot drift apart when one is edited.
    return -ComputeLowerTripLevel(-x, s);
}

GeneratorOutputHw::SwingLevels GeneratorOutputHw::ComputeSwingLevels(double x)
{
    return {0.5 - x / 2, 0.5 + x / 2};
}

GeneratorOutputHw::LevelWindow GeneratorOutputHw::ComputeLevelWindow(double offset, double amplitude1,
                                                                     double amplitude2)
{
    // With offset 1 and amplitudes 1 and 2, half is 1 and the window runs from 0 to 2.
    const double half = std::max(amplitude1, amplitude2) / 2;
    return {offset - half, offset + half};
}

GeneratorOutputHw::WriteOrder GeneratorOutputHw::ComputeWriteOrder(const LevelWindow& previous,
                                                                   const LevelWindow& next)
{
    // From the marks 0, 0 to a window of -1 to 1, both trips go early and the swing follows the DC
    // levels. From -1 to 1 down to -0.5 to 0.5, the upper trip still goes early (-1 < 0.5), the
    // lower one does not, and the swing goes first because 1 < 2. Equal widths leave the swing
    // after the DC levels.
    WriteOrder order {};
    order.upperTripEarly = previous.bottom < next.top;
    order.lowerTripEarly = next.bottom < previous.bottom;
    order.swingFirst = next.top - next.bottom < previous.top - previous.bottom;
    return order;
}

GeneratorOutputHw::LevelPlan GeneratorOutputHw::PlanLevels(const LevelWindow& previous, int scheme, double offset,
                                                           double amplitude1, double amplitude2, double vterm,
                                                           double ohms) const
{
    LevelPlan plan {};
    // All conversions finish before the first check, so an exception from the calibration record
    // comes ahead of any range refusal.
    plan.dac = ComputeDacFractions(scheme, offset, amplitude1, amplitude2, vterm, ohms);
    plan.trip = ComputeTripFractions(scheme, offset, amplitude1, amplitude2, vterm, ohms);
    plan.window = ComputeLevelWindow(offset, amplitude1, amplitude2);
    plan.order = ComputeWriteOrder(previous, plan.window);

    // Every value in the order of its write, marked true for a swing level, so that a
    // refusal names what the first refused write would have named.
    std::vector<std::pair<double, bool>> writes;
    const auto addSwing = [&] {
        // Amplitude 2 comes first because ApplyLevels writes swing pair 1 before pair 0. This list
        // and the write sequence there have to be changed together.
        for (double x : {plan.dac.swing2, plan.dac.swing1})
        {
            const SwingLevels levels = ComputeSwingLevels(x);
            writes.insert(writes.end(), {{levels.low, true}, {levels.high, true}});
        }
    };
    if (plan.order.upperTripEarly)
        writes.push_back({plan.trip.upper, false});
    if (plan.order.lowerTripEarly)
        writes.push_back({plan.trip.lower, false});
    if (plan.order.swingFirst)
        addSwing();
    for (double fraction : {plan.dac.offset, plan.dac.fixed, plan.dac.trimA, plan.dac.trimB})
        writes.push_back({fraction, false});
    if (!plan.order.swingFirst)
        addSwing();
    // The final trips are listed even if they were already added as early ones, just as
    // ApplyLevels writes them twice.
    writes.insert(writes.end(), {{plan.trip.upper, false}, {plan.trip.lower, false}});
    for (const auto& write : writes)
        if (!IsInDacRange(write.first))
            throw ArgumentOutOfRangeException(write.second ? "Generator swing levels out of range"
                                                           : "Generator levels are out of range");
    return plan;
}

unsigned GeneratorOutputHw::Connector() const
{
    if (!m_Location.IsAssigned())
        throw VeltraneInstrument::InvalidOperationException("Connector is not assigned");
    return m_Location.GetConnector();
}

void GeneratorOutputHw::Reset()
{
    // Taken first, so that an unassigned location throws before the marks or the record change.
    const unsigned connector = Connector();
    m_BottomMark = 0;
    m_TopMark = 0;
    m_CalData = m_ModuleHw->GetOutputCalData(connector);
}

void GeneratorOutputHw::ApplyLevels(int scheme, double offset, double amplitude1, double amplitude2, double vterm,
                                    double ohms)
{
    const unsigned connector = Connector();
    // The last point at which a level set can be refused without a trace: PlanLevels throws before
    // any hardware call is made.
    const LevelPlan plan = PlanLevels(GetLevelWindow(), scheme, offset, amplitude1, amplitude2, vterm, ohms);
    GeneratorModuleHw& hw = *m_ModuleHw;
    // Each connector owns a block of eight DC-DAC channels, with the upper trip at offset 4 and
    // the lower at 5. For connector 2 these are channels 20 and 21.
    const unsigned base = 8 * connector;
    // Both pairs are written before the one commit, so the two amplitudes change together.
    const auto writeSwing = [&] {
        SetSwingPair(1, plan.dac.swing2);
        SetSwingPair(0, plan.dac.swing1);
        CommitSwing();
    };
    if (plan.order.upperTripEarly)
        hw.SetDcDacLevel(base + 4, false, plan.trip.upper);
    if (plan.order.lowerTripEarly)
        hw.SetDcDacLevel(base + 5, false, plan.trip.lower);
    // Strobed whether or not an early trip was written; it has to come before the swing and the DC
    // levels, which rely on the early trips being loaded.
    hw.StrobeDcDacLoad();
    if (plan.order.swingFirst)
        writeSwing();
    hw.SetOutputLevels(connector, plan.dac.offset, plan.dac.fixed, plan.dac.trimA, plan.dac.trimB);
    if (!plan.order.swingFirst)
        writeSwing();
    // Both trips are written here in every case, which covers a trip that was not moved early.
    hw.SetDcDacLevel(base + 4, false, plan.trip.upper);
    hw.SetDcDacLevel(base + 5, false, plan.trip.lower);
    hw.StrobeDcDacLoad();
    // Stored last: if a write above throws, the next plan still starts from the last window that
    // was applied in full.
    m_BottomMark = plan.window.bottom;
    m_TopMark = plan.window.top;
}

// Bypasses the plan and leaves the window marks alone, so the next ApplyLevels replaces these
// trips with its own. Both conversions are done before the first write.
void GeneratorOutputHw::SetTripVoltages(double lower, double upper)
{
    const unsigned connector = Connector();
    const double lowerFraction = m_CalData->TripToPercent(0, lower) / 100;
    const double upperFraction = m_CalData->TripToPercent(1, upper) / 100;
    m_ModuleHw->SetDcDacLevel(8 * connector + 4, false, upperFraction);
    m_ModuleHw->SetDcDacLevel(8 * connector + 5, false, lowerFraction);
    m_ModuleHw->StrobeDcDacLoad();
}

// Writes the two levels without committing them; CommitSwing has to follow. With x = 0.4 the pair
// gets 0.3 and 0.7.
void GeneratorOutputHw::SetSwingPair(int pair, double x)
{
    const unsigned connector = Connector();
    const SwingLevels levels = ComputeSwingLevels(x);
    const unsigned first = pair == 0 ? 0 : 2;
    m_ModuleHw->WaitReadyForLevelUpdate(connector);
    m_ModuleHw->SetSwingLevel(connector, first, levels.low);
    // Waited for again, because the write of the low level may leave the module not ready for the
    // next one.
    m_ModuleHw->WaitReadyForLevelUpdate(connector);
    m_ModuleHw->SetSwingLevel(connector, first + 1, levels.high);
}

void GeneratorOutputHw::CommitSwing()
{
    const unsigned connector = Connector();
    m_ModuleHw->WaitReadyForLevelUpdate(connector);
    m_ModuleHw->StrobeLevelUpdate(connector);
}

// Gives both pairs the same raw fraction under a single commit, with no calibration and no change
// to the window marks.
void GeneratorOutputHw::SetRawSwing(double x)
{
    SetSwingPair(0, x);
    SetSwingPair(1, x);
    CommitSwing();
}

} // namespace VeltraneKsm7100
