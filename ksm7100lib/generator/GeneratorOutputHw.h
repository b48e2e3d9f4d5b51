#pragma once

#include "hardware/FrontendOutputLocation.h"
#include "hardware/IResettable.h"
#include "calibration/GeneratorOutputCalData.h"

#include <memory>

namespace VeltraneKsm7100
{

class GeneratorModuleHw;

// The level model of one generator output: turns a level set (termination scheme,
// offset, two amplitudes, VTERM, load resistance R) into the output's six DC-DAC
// channels (offset, fixed level, trims A and B, upper and lower trip) and its two RF-DAC
// swing pairs, and plans the order of their writes so that trip window and swing stay
// consistent while they change. The computations here touch no hardware: a level set is
// planned completely, and refused completely, before anything is written.
//
// Volts are the levels at the load unless called source levels; fractions are DAC
// percent / 100. Every write checks the location first: "Connector is not assigned".
class GeneratorOutputHw : public IResettable
{
public:
    // The source-side levels of a level set.
    struct SourceLevels
    {
        double offset;
        double amplitude1;
        double amplitude2;
    };
    // The DC-DAC fractions of the level channels and the swing fractions of the two
    // amplitudes, none of them limited.
    struct DacFractions
    {
        double offset;
        double fixed;
        double trimA;
        double trimB;
        double swing1;
        double swing2;
    };
    // The trip channels' fractions, limited to 0..1.
    struct TripFractions
    {
        double upper;
        double lower;
    };
    // The two RF-DAC levels of a swing pair: 0.5 - x / 2 and 0.5 + x / 2.
    struct SwingLevels
    {
        double low;
        double high;
    };
    // The level window of a set at the load: offset -+ half the larger amplitude.
    struct LevelWindow
    {
        double bottom;
        double top;
    };
    // Where a level set departs from the plain order (DC levels, swing, trips).
    struct WriteOrder
    {
        // The upper trip written before the DC levels: the new top lies above the old
        // bottom (compared with the bottom, not the top, so almost always).
        bool upperTripEarly;
        // The lower trip written before the DC levels: the new bottom lies below the old
        // one.
        bool lowerTripEarly;
        // The swing written before the DC levels: the new window is narrower.
        bool swingFirst;
    };
    // Everything a level set writes, and in which order.
    struct LevelPlan
    {
        DacFractions dac;
        TripFractions trip;
        LevelWindow window;
        WriteOrder order;
    };

    // The output at `location` of the module; a record of its own with the defaults
    // until the module's record of the connector takes its place.
    GeneratorOutputHw(const FrontendOutputLocation& location, std::shared_ptr<GeneratorModuleHw> moduleHw);
    ~GeneratorOutputHw() override = default;

    // Window marks 0 and the module hardware's record of the connector in use.
    void Reset() override;
    // Plans the level set and writes it in the planned order: the early trips and a
    // load strobe, the swing when the window narrows, the DC levels and a load strobe,
    // otherwise the swing now, then the final trips and a load strobe. A refused set
    // writes nothing; a write that fails leaves the window marks as they were.
    void ApplyLevels(int scheme, double offset, double amplitude1, double amplitude2, double vterm, double ohms);
    // The trip window in volts, not limited (a fraction outside 0..1 is refused).
    void SetTripVoltages(double lower, double upper);
    // Swing pair 0 (levels 0, 1) or 1 (levels 2, 3) at 0.5 -+ x / 2, each after the
    // level-update handshake.
    void SetSwingPair(int pair, double x);
    // The swing written since takes effect.
    void CommitSwing();
    void SetRawSwing(double x);

    const FrontendOutputLocation& GetLocation() const { return m_Location; }
    // The calibration record in use (shared, not a copy).
    const std::shared_ptr<GeneratorOutputCalData>& GetCalData() const { return m_CalData; }
    bool IsCalibrationValid() const;
    double GetCalibrationTemperature() const;
    void GetCalibrationDate(unsigned int& year, unsigned int& month, unsigned int& day) const;
    // The window of the last level set applied (0, 0 until one is).
    LevelWindow GetLevelWindow() const { return {m_BottomMark, m_TopMark}; }

    // Scheme 0 unchanged; schemes 1 and 2 divide the amplitudes by e = R / (R + 50), and
    // scheme 1 moves the offset so that R against VTERM gives it. Another scheme:
    // ArgumentOutOfRangeException "Unknown termination scheme"; for schemes 1 and 2 an R
    // that is not positive and finite: "Invalid load resistance".
    static SourceLevels ComputeSourceLevels(int scheme, double offset, double amplitude1, double amplitude2,
                                            double vterm, double ohms);
    // The level channels from the calibration record; the fixed level is the one the
    // record reports (30 % without a valid calibration).
    DacFractions ComputeDacFractions(int scheme, double offset, double amplitude1, double amplitude2, double vterm,
                                     double ohms) const;
    // The trip window centred on the source offset, 2 x 4.427188724235731 - s wide for
    // the larger source amplitude s.
    TripFractions ComputeTripFractions(int scheme, double offset, double amplitude1, double amplitude2,
                                       double vterm, double ohms) const;
    // x + s / 2 - 4.427188724235731 and its mirror x - s / 2 + 4.427188724235731.
    static double ComputeLowerTripLevel(double x, double s);
    static double ComputeUpperTripLevel(double x, double s);
    static SwingLevels ComputeSwingLevels(double x);
    static LevelWindow ComputeLevelWindow(double offset, double amplitude1, double amplitude2);
    static WriteOrder ComputeWriteOrder(const LevelWindow& previous, const LevelWindow& next);
    // The complete level set after the window `previous`: every conversion, then every
    // value a write would refuse, checked in write order against the DAC range
    // -1e-6..1.000001 (not-a-number included): ArgumentOutOfRangeException "Generator
    // levels are out of range" for a DC-DAC channel, "Generator swing levels out of
    // range" for a swing level. A refused set leaves nothing to write.
    LevelPlan PlanLevels(const LevelWindow& previous, int scheme, double offset, double amplitude1,
                         double amplitude2, double vterm, double ohms) const;

private:
    // The connector of an assigned location.
    unsigned Connector() const;

    std::shared_ptr<GeneratorModuleHw> m_ModuleHw;
    std::shared_ptr<GeneratorOutputCalData> m_CalData;
    FrontendOutputLocation m_Location;
    double m_BottomMark = 0;
    double m_TopMark = 0;
};

} // namespace VeltraneKsm7100
