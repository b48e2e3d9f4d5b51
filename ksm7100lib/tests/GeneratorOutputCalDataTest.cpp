// The generator output calibration record: its blob, and the conversions of offsets,
// amplitudes, trims and trip voltages into DAC percentages with and without calibration.
#include "calibration/GeneratorOutputCalData.h"
#include "common/Exceptions.h"
#include "testsupport/LogFileReader.h"

#include "CalBlob.h"
#include "ExpectException.h"
#include "GeneratorCalBlob.h"
#include "ThrownMessage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>

using namespace VeltraneKsm7100;
using namespace VeltraneInstrument;
using Ksm7100Test::Blob;
using Ksm7100Test::ExpectThrowWithMessage;
using Ksm7100Test::GeneratorCalBlob;
using Ksm7100Test::ThrownMessage;

namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::tuple<unsigned, unsigned, unsigned> DateOf(GeneratorOutputCalData& record)
{
    unsigned year, month, day;
    record.GetDate(year, month, day);
    return std::make_tuple(year, month, day);
}

// Checks a record that holds no calibration. The last line looks behind the getters: 1.0 V at the
// open output gives 50 + 8.5 x 1.0 = 58.5 % by the built-in formula, which a leftover offset table
// could change.
void ExpectDefaults(GeneratorOutputCalData& record)
{
    EXPECT_FALSE(record.IsValid());
    EXPECT_EQ(std::make_tuple(2000u, 1u, 1u), DateOf(record));
    EXPECT_EQ(25.0, record.GetTemperature());
    EXPECT_EQ(30.0, record.GetFixedLevel());
    EXPECT_DOUBLE_EQ(58.5, record.OffsetToPercent(0, 1.0, 0, 1e6));
}

// A Parse that throws leaves through this helper, so the tests of malformed blobs call Parse on a
// record of their own. The flag picks the output whose header is accepted: low byte 0x15 without
// it, 0x16 with it.
GeneratorOutputCalData Parsed(const GeneratorCalBlob& blob, bool output1 = false)
{
    GeneratorOutputCalData record;
    record.Parse(blob.Words(), output1);
    return record;
}

// Conversion cases: scheme, value, VTERM, R and the percent expected.
struct Case
{
    // 0 is the open output. 1 refers offset, amplitude and trim to the load. 2 does so for
    // amplitude and trim, while its offset converts as for the open output.
    int scheme;
    double value;
    double vterm;
    double ohms;
    double percent;
};

} // namespace

TEST(GeneratorOutputCalData, ParsesTheBlobOfItsOutput)
{
    const GeneratorCalBlob nominal;
    EXPECT_EQ(132u, nominal.Words()->size());
    GeneratorOutputCalData output0 = Parsed(nominal);
    EXPECT_TRUE(output0.IsValid());
    EXPECT_EQ(std::make_tuple(2026u, 1u, 15u), DateOf(output0));
    EXPECT_EQ(25.0, output0.GetTemperature());

    GeneratorCalBlob other;
    other.header = 0x8316;
    other.fixedLevel = 31.5f;
    other.temperature = 24.5f;
    GeneratorOutputCalData output1 = Parsed(other, true);
    EXPECT_TRUE(output1.IsValid());
    // 31.5 and 24.5 have exact float forms, so they come back from the blob without rounding and
    // can be compared for equality.
    EXPECT_EQ(31.5, output1.GetFixedLevel());
    EXPECT_EQ(24.5, output1.GetTemperature());

    // Only the low byte names the format.
    other.header = 0x2915;
    EXPECT_TRUE(Parsed(other).IsValid());

    // The record still holds 31.5 and 24.5 here, so the check shows that SetDefaults replaces
    // loaded values and not just the valid flag.
    output1.SetDefaults();
    ExpectDefaults(output1);
}

TEST(GeneratorOutputCalData, ReadsTheTablesInBlobOrder)
{
    GeneratorCalBlob blob;
    blob.trims[0] = 11; // A open
    blob.trims[1] = 12; // A terminated
    blob.trims[2] = 13; // B open
    blob.trims[3] = 14; // B terminated
    blob.lowerTrip = {10, 20};
    blob.upperTrip = {80, 90};
    const GeneratorOutputCalData record = Parsed(blob);
    // The second argument is 1 for A and 0 for B, although A comes first in the blob. Schemes 1
    // and 2 both read the terminated entry.
    EXPECT_NEAR(11, record.TrimToPercent(0, 1, 0.5, 1e6), 1e-4);
    EXPECT_NEAR(12, record.TrimToPercent(1, 1, 0.5, 50), 1e-4);
    EXPECT_NEAR(13, record.TrimToPercent(0, 0, 0.5, 1e6), 1e-4);
    EXPECT_NEAR(14, record.TrimToPercent(2, 0, 0.5, 50), 1e-4);
    EXPECT_NEAR(15, record.TripToPercent(0, 0), 1e-4);
    EXPECT_NEAR(85, record.TripToPercent(1, 0), 1e-4);
}

TEST(GeneratorOutputCalData, MalformedBlobsFailAndLeaveTheDefaults)
{
    GeneratorCalBlob foreign;
    foreign.header = 0x2916;
    const CalWords nominal = GeneratorCalBlob().Words();
    // Just the last word is missing, so the header passes and the shortage shows up later. The
    // defaults must still come back whole.
    CalWords cutShort = std::make_shared<std::vector<uint16_t>>(nominal->begin(), nominal->end() - 1);
    // A valid header for output 0, followed by a table with a single point; interpolation needs
    // two.
    const CalWords corrupt = Blob().Word(0x0015).Word(0).Floats({25, 30}).Word(1).Floats({0, 0}).Words();
    struct BadBlob
    {
        CalWords words;
        bool output1;
        std::string message;
    };
    const std::vector<BadBlob> cases = {
        {Blob().Words(), false, "Invalid generator input cal data size"},
        {nullptr, true, "Invalid generator input cal data size"},
        {foreign.Words(), false, "Unrecognized generator input cal data format (header word is 0x2916)"},
        {nominal, true, "Unrecognized generator input cal data format (header word is 0x8315)"},
        {Blob().Word(0xffff).Words(), true, "Unrecognized generator input cal data format (header word is 0xFFFF)"},
        {Blob().Word(0x0016).Words(), true, "Invalid cal data"},
        {cutShort, false, "Invalid cal data"},
        {corrupt, false, "Cal table corrupted (less than two x-values)"},
    };
    for (const BadBlob& c : cases)
    {
        // A record that held a calibration before does not keep half of it.
        GeneratorOutputCalData record = Parsed(GeneratorCalBlob());
        // Compares the text alone. The exception types are pinned after the loop, for a foreign
        // format, a premature end and an unusable table.
        EXPECT_EQ(c.message, ThrownMessage([&] { record.Parse(c.words, c.output1); }));
        ExpectDefaults(record);
    }
    GeneratorOutputCalData record;
    ExpectThrowWithMessage<OperationFailedException>([&] { record.Parse(foreign.Words(), false); },
                                                     "Unrecognized generator input cal data format (header word is 0x2916)");
    ExpectThrowWithMessage<HardwareException>([&] { record.Parse(cutShort, false); }, "Invalid cal data");
    ExpectThrowWithMessage<InternalCodeException>([&] { record.Parse(corrupt, false); },
                                                  "Cal table corrupted (less than two x-values)");
}

// The nominal blob gives the uncalibrated formulas, so both records answer alike.
TEST(GeneratorOutputCalData, ConvertsLevelsWithAndWithoutCalibration)
{
    const GeneratorOutputCalData uncalibrated;
    const GeneratorOutputCalData calibrated = Parsed(GeneratorCalBlob());
    EXPECT_EQ(30.0, calibrated.GetFixedLevel());
    for (const GeneratorOutputCalData* record : {&uncalibrated, &calibrated})
    {
        // The blob carries floats, which limits the calibrated results; the built-in formulas work
        // in double and are held to 1e-9.
        const double tolerance = record == &calibrated ? 1e-4 : 1e-9;
        // With VTERM 0 and 50 ohm, half the source voltage reaches the load: 1.2 V needs 2.4 V,
        // and 50 + 8.5 x 2.4 = 70.4 %. At 1 Mohm and 2 Mohm the load counts as open, so both give
        // 50 + 8.5 x 1.2 = 60.2 %.
        const Case offsets[] = {
            {0, 0, 0, 1e6, 50},      {0, 1.0, 2.0, 50, 58.5},   {2, -1.0, 1.0, 50, 41.5},
            {1, 1.2, 0, 50, 70.4},   {1, 1.2, 0, 1e6, 60.2},    {1, 1.2, 0, 2e6, 60.2},
            // Terminated to VTERM: the source at 1.4 V puts 1.2 V on 50 ohm to 1.0 V.
            {1, 1.2, 1.0, 50, 61.9},
            // Off 50 ohm the load still gets the offset asked for: 0 V is 50 %.
            {1, 0, 0, 25, 50},       {1, 0, 0, 100, 50},
            // 25 ohm to 1 V: the source at -2 V.
            {1, 0, 1.0, 25, 33},
        };
        for (const Case& c : offsets)
            EXPECT_NEAR(c.percent, record->OffsetToPercent(c.scheme, c.value, c.vterm, c.ohms), tolerance)
                << c.scheme << " " << c.value << " " << c.vterm << " " << c.ohms;
        // The open output takes 25 % per volt and 50 ohm takes 50 %, so 0.8 V gives 40 %. At 25
        // ohm a third of the source arrives: 25 x 3 = 75 %. Above 50 ohm the result is not the
        // plain divider, which would give 25 x 550 / 500 = 27.5 % at 500 ohm instead of 27.49875
        // %.
        const Case amplitudes[] = {
            {0, 1.0, 0, 1e6, 25}, {0, 1.0, 0, 50, 25},   {1, 0.8, 0, 50, 40},       {2, 0.8, 0, 50, 40},
            {1, 1.0, 0, 25, 75},  {1, 1.0, 0, 500, 27.49875}, {2, 1.0, 0, 1e6, 25}, {1, 0, 0, 50, 0},
        };
        for (const Case& c : amplitudes)
            EXPECT_NEAR(c.percent, record->AmplitudeToPercent(c.scheme, c.value, c.ohms), tolerance)
                << c.scheme << " " << c.value << " " << c.ohms;
        // The nominal trim is 10 % for the open output and at 50 ohm, whatever the value. At 25
        // ohm it grows by the same factor as the amplitude, 75 / 50 = 1.5, to 15 %.
        for (int which : {0, 1})
            for (const Case& c : {Case {0, 0.5, 0, 1e6, 10}, Case {1, -2.0, 0, 50, 10}, Case {2, 1.0, 0, 25, 15}})
                EXPECT_NEAR(c.percent, record->TrimToPercent(c.scheme, which, c.value, c.ohms), tolerance)
                    << which << " " << c.scheme << " " << c.ohms;
        // The lower (0) and the upper (1) trip both follow 50 + 6.4 x V. Trims are clipped to 0 to
        // 100 %, trips are not: 10 V gives 50 + 64 = 114 %.
        EXPECT_NEAR(50 - 6.4 * 3.927188724235731, record->TripToPercent(0, -3.927188724235731), tolerance);
        EXPECT_NEAR(50 + 6.4 * 7.0, record->TripToPercent(1, 7.0), tolerance);
        // Not limited.
        EXPECT_NEAR(114.0, record->TripToPercent(1, 10.0), tolerance);
    }
}

// For R up to 50 ohm the percent drives the source (open: 50 + 8.5 x V) to the voltage
// that gives the offset at the load R against VTERM.
TEST(GeneratorOutputCalData, TerminatedOffsetPutsTheOffsetOnTheLoad)
{
    GeneratorOutputCalData record;
    for (double ohms : {50.0, 25.0, 10.0})
        for (double vterm : {-1.0, 0.0, 1.0, 2.5})
            for (double offset : {-1.5, 0.0, 0.7})
            {
                const double source = (record.OffsetToPercent(1, offset, vterm, ohms) - 50) / 8.5;
                // Share of the source that a load behind 50 ohm receives, 1/3 at 25 ohm. For
                // offset 0 and VTERM 1 the source is at -2 V, and 1 + (-2 - 1) / 3 = 0 V returns
                // the offset.
                const double e = ohms / (ohms + 50);
                EXPECT_NEAR(offset, vterm + (source - vterm) * e, 1e-12) << ohms << " " << vterm << " " << offset;
                EXPECT_NEAR(source, GeneratorOutputCalData::SourceOffset(offset, vterm, ohms), 1e-12);
            }
}

TEST(GeneratorOutputCalData, RefusesSchemesAndLoadsItCannotConvert)
{
    const GeneratorOutputCalData uncalibrated;
    const GeneratorOutputCalData calibrated = Parsed(GeneratorCalBlob());
    for (const GeneratorOutputCalData* record : {&uncalibrated, &calibrated})
    {
        // The neighbours of the valid range 0 to 2. The 50 ohm load is valid, so nothing but the
        // scheme can be refused.
        for (int scheme : {3, -1})
        {
            EXPECT_EQ("Invalid termination scheme", ThrownMessage([&] { record->OffsetToPercent(scheme, 0, 0, 50); }));
            EXPECT_EQ("Invalid termination scheme", ThrownMessage([&] { record->AmplitudeToPercent(scheme, 1, 50); }));
            EXPECT_EQ("Invalid termination scheme", ThrownMessage([&] { record->TrimToPercent(scheme, 1, 0, 50); }));
        }
        // Infinity is refused as well, although the finite 1 Mohm and 2 Mohm count as open: an
        // open output is asked for through scheme 0.
        for (double ohms : {0.0, -50.0, kNaN, kInf})
        {
            for (int scheme : {1, 2})
            {
                EXPECT_EQ("Invalid load resistance", ThrownMessage([&] { record->AmplitudeToPercent(scheme, 1, ohms); }));
                EXPECT_EQ("Invalid load resistance", ThrownMessage([&] { record->TrimToPercent(scheme, 0, 0, ohms); }));
            }
            EXPECT_EQ("Invalid load resistance", ThrownMessage([&] { record->OffsetToPercent(1, 0, 0, ohms); }));
            // The open output does not look at the load.
            EXPECT_EQ("", ThrownMessage([&] { record->AmplitudeToPercent(0, 1, ohms); }));
            EXPECT_EQ("", ThrownMessage([&] { record->OffsetToPercent(2, 0, 0, ohms); }));
        }
    }
    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { uncalibrated.OffsetToPercent(3, 0, 0, 50); },
                                                        "Invalid termination scheme");
    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { GeneratorOutputCalData::LoadFraction(0); },
                                                        "Invalid load resistance");
    // A calibrated table that cannot serve the value fails before the scheme is looked at.
    EXPECT_EQ("Unable to find a suitable range", ThrownMessage([&] { calibrated.OffsetToPercent(3, kNaN, 0, 50); }));
    EXPECT_EQ("Unable to find a suitable range", ThrownMessage([&] { calibrated.AmplitudeToPercent(7, kNaN, 50); }));
}

using GeneratorOutputCalDataLog = Ksm7100Test::LoggedTest;

TEST_F(GeneratorOutputCalDataLog, ClipsTrimsToTheDacRangeWithAWarning)
{
    GeneratorCalBlob blob;
    blob.trims[0] = -3;
    blob.trims[2] = 130;
    const GeneratorOutputCalData record = Parsed(blob);
    EXPECT_EQ(0, record.TrimToPercent(0, 1, 0.25, 1e6));
    EXPECT_EQ(100, record.TrimToPercent(0, 0, 0.25, 1e6));
    EXPECT_NEAR(10, record.TrimToPercent(1, 1, 0.25, 50), 1e-4);
    const std::vector<std::string> messages = m_Log.Messages();
    ASSERT_EQ(2u, messages.size());
    // Searching backwards from position 0 tests the beginning of the text. What stands between
    // this prefix and the ending checked next, such as further digits of the value, is left open.
    EXPECT_EQ(0u, messages[0].rfind("WARNING: Clipping amplifier trim levels from -3", 0)) << messages[0];
    EXPECT_EQ("% to 0%", messages[0].substr(messages[0].size() - 7));
    EXPECT_EQ(0u, messages[1].rfind("WARNING: Clipping amplifier trim levels from 130", 0)) << messages[1];
    EXPECT_EQ("% to 100%", messages[1].substr(messages[1].size() - 9));
}
