// The trigger input calibration record: parsing its blob and turning threshold
// voltages into DAC percentages with and without calibration.
#include "calibration/TriggerInputCalData.h"
#include "common/Exceptions.h"

#include "CalBlob.h"
#include "ExpectException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>

using namespace VeltraneKsm7100;
using namespace VeltraneInstrument;
using Ksm7100Test::Blob;
using Ksm7100Test::ExpectThrowWithMessage;

namespace
{

// The day is in the low five bits, the month in the next four and the years since 2000 from bit 9
// up: 13312 + 32 + 15 = 0x342F.
constexpr uint16_t kDate = (26 << 9) | (1 << 5) | 15; // 2026-01-15

// The nominal lines, calibrated at 24.5 degrees.
CalWords NominalBlob(uint16_t header)
{
    return Ksm7100Test::NominalThresholdBlob(header, kDate, 24.5f);
}

std::tuple<unsigned, unsigned, unsigned> DateOf(TriggerInputCalData& record)
{
    unsigned year, month, day;
    record.GetDate(year, month, day);
    return std::make_tuple(year, month, day);
}

void ExpectDefaults(TriggerInputCalData& record)
{
    EXPECT_FALSE(record.IsValid());
    EXPECT_EQ(std::make_tuple(2000u, 1u, 1u), DateOf(record));
    EXPECT_EQ(25.0, record.GetTemperature());
    // 63.8 comes from the fixed slope; the nominal table would give about 63.74, so this value
    // also shows that no table from an earlier calibration is in use.
    EXPECT_DOUBLE_EQ(63.8, record.ThresholdToDacPercent(false, 1.0));
}

} // namespace

TEST(TriggerInputCalData, WithoutCalibrationUsesTheFixedSlopes)
{
    TriggerInputCalData record;
    ExpectDefaults(record);
    struct Case
    {
        bool terminated;
        double volts;
        double percent;
    };
    // Zero volts is mid scale, 50 %, and the fixed slopes are 13.8 % per volt unterminated and
    // half of that, 6.9 %, terminated: -1 V gives 50 - 13.8 = 36.2 and 50 - 6.9 = 43.1.
    for (const Case& c : {Case {false, 1.0, 63.8}, Case {true, 1.0, 56.9}, Case {false, -1.0, 36.2},
                          Case {true, -1.0, 43.1}, Case {true, 0.0, 50.0}})
        EXPECT_DOUBLE_EQ(c.percent, record.ThresholdToDacPercent(c.terminated, c.volts)) << c.terminated << c.volts;
    // The nominal curve is another one, and the same in every state.
    EXPECT_DOUBLE_EQ(50 + 100 / 7.28, TriggerInputCalData::NominalThresholdToDacPercent(false, 1.0));
    // This is about 43.13 %, near the 43.1 of the fixed slope but not equal to it.
    EXPECT_DOUBLE_EQ(50 - 100 / 14.56, TriggerInputCalData::NominalThresholdToDacPercent(true, -1.0));
}

TEST(TriggerInputCalData, ParsesTheBlobOfItsChannelAndInterpolatesTheTableOfTheTerminationState)
{
    TriggerInputCalData channel0;
    // The low byte of the header must fit the flag: 0x29 goes with false, 0x2A with true. The high
    // byte differs among the headers accepted in these tests.
    channel0.Parse(NominalBlob(0x2A29), false);
    EXPECT_TRUE(channel0.IsValid());
    EXPECT_EQ(std::make_tuple(2026u, 1u, 15u), DateOf(channel0));
    EXPECT_EQ(24.5, channel0.GetTemperature());
    // 0.5 V terminated is 53.43 %, DAC code 2188 of 4095.
    const double terminated = channel0.ThresholdToDacPercent(true, 0.5);
    EXPECT_NEAR(TriggerInputCalData::NominalThresholdToDacPercent(true, 0.5), terminated, 1e-5);
    EXPECT_EQ(2188, std::lround(terminated / 100 * 4095));
    EXPECT_NEAR(50 + 100 / 7.28, channel0.ThresholdToDacPercent(false, 1.0), 1e-5);
    // Beyond the last point the end segment goes on.
    EXPECT_NEAR(150.0, channel0.ThresholdToDacPercent(false, 3.64 * 2), 1e-4);

    TriggerInputCalData channel1;
    channel1.Parse(NominalBlob(0x122A), true);
    EXPECT_TRUE(channel1.IsValid());

    channel0.SetDefaults();
    ExpectDefaults(channel0);
}

TEST(TriggerInputCalData, MalformedBlobsFailAndLeaveTheDefaults)
{
    struct Case
    {
        CalWords words;
        bool variant;
        std::string message;
    };
    // The cases follow the blob from front to end: size, header, missing fields, missing second
    // table, second table with one point. A null blob counts as an empty one, and the message
    // shows the header with four upper-case digits, 0x0a2a as 0x0A2A.
    const std::vector<Case> cases = {
        {Blob().Words(), false, "Invalid trigger input cal data size"},
        {nullptr, false, "Invalid trigger input cal data size"},
        {NominalBlob(0x2A29), true, "Unrecognized trigger input cal data format (header word is 0x2A29)"},
        {NominalBlob(0x0a2a), false, "Unrecognized trigger input cal data format (header word is 0x0A2A)"},
        {Blob().Word(0x1029).Words(), false, "Invalid cal data"},
        {Blob().Word(0x1029).Word(kDate).Float(25).Table({{0, 0}, {1, 1}}).Words(), false, "Invalid cal data"},
        {Blob().Word(0x1029).Word(kDate).Float(25).Table({{0, 0}, {1, 1}}).Table({{0, 0}}).Words(), false,
         "Cal table corrupted (less than two x-values)"},
    };
    for (const Case& c : cases)
    {
        // A record that held a calibration before does not keep half of it.
        TriggerInputCalData record;
        record.Parse(NominalBlob(0x0029), false);
        try
        {
            record.Parse(c.words, c.variant);
            ADD_FAILURE() << "no exception, expected \"" << c.message << "\"";
        }
        catch (const InstrumentException& e)
        {
            EXPECT_EQ(c.message, e.GetMessage());
        }
        ExpectDefaults(record);
    }
    // The loop catches the common base InstrumentException; these calls pin the exact types:
    // OperationFailedException for the size, HardwareException for data that ends too early and
    // InternalCodeException for a table with too few points.
    TriggerInputCalData record;
    ExpectThrowWithMessage<OperationFailedException>([&] { record.Parse(Blob().Words(), false); },
                                                     "Invalid trigger input cal data size");
    ExpectThrowWithMessage<HardwareException>([&] { record.Parse(Blob().Word(0x29).Words(), false); },
                                              "Invalid cal data");
    ExpectThrowWithMessage<InternalCodeException>(
        [&] { record.Parse(Blob().Word(0x29).Word(kDate).Float(25).Table({{0, 0}}).Words(), false); },
        "Cal table corrupted (less than two x-values)");
}
