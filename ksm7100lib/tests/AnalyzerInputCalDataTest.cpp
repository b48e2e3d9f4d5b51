// The analyzer input calibration record: its blobs for input 0 and 1, and threshold
// voltages turned into DAC percentages (and the DAC codes they give) with and without
// calibration.
#include "calibration/AnalyzerInputCalData.h"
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

constexpr uint16_t kDate = (26 << 9) | (3 << 5) | 9; // 2026-03-09

// Table 1 (unterminated) the nominal line +-3.64 V onto 0..100 %, table 2
// (terminated) +-7.28 V, calibrated at 23.5 degrees.
CalWords NominalBlob(uint16_t header)
{
    return Ksm7100Test::NominalThresholdBlob(header, kDate, 23.5f);
}

// The 12-bit code the threshold DAC is given for a percentage.
long DacCode(double percent)
{
    return std::lround(percent / 100 * 4095);
}

void ExpectDefaults(AnalyzerInputCalData& record)
{
    unsigned year, month, day;
    record.GetDate(year, month, day);
    EXPECT_EQ(std::make_tuple(2000u, 1u, 1u), std::make_tuple(year, month, day));
    EXPECT_EQ(25.0, record.GetTemperature());
    EXPECT_FALSE(record.IsValid());
    EXPECT_DOUBLE_EQ(56.9, record.ThresholdToDacPercent(false, 0.5));
}

struct Conversion
{
    bool terminated;
    double volts;
    double percent;
    long code;
};

} // namespace

TEST(AnalyzerInputCalData, ConvertsThresholdsWithoutCalibrationAndOnTheNominalCurve)
{
    AnalyzerInputCalData record;
    ExpectDefaults(record);
    // Without calibration: 50 + volts x 6.9 terminated, x 13.8 unterminated.
    for (const Conversion& c : {Conversion {true, 0.5, 53.45, 2189}, Conversion {false, 0.5, 56.9, 2330},
                                Conversion {false, -3.5, 1.7, 70}, Conversion {false, 3.5, 98.3, 4025},
                                Conversion {false, 4.0, 105.2, 4308}, Conversion {true, -1.0, 43.1, 1765}})
    {
        const double percent = record.ThresholdToDacPercent(c.terminated, c.volts);
        EXPECT_NEAR(c.percent, percent, 1e-9) << c.terminated << " " << c.volts;
        EXPECT_EQ(c.code, DacCode(percent)) << c.terminated << " " << c.volts;
    }
    // The nominal curve, which a valid record without a table for the state uses.
    for (const Conversion& c : {Conversion {true, 0.5, 53.434066, 2188}, Conversion {false, 0.5, 56.868132, 2329},
                                Conversion {false, -3.64, 0, 0}, Conversion {true, 7.28, 100, 4095}})
    {
        const double percent = AnalyzerInputCalData::NominalThresholdToDacPercent(c.terminated, c.volts);
        EXPECT_NEAR(c.percent, percent, 1e-6) << c.terminated << " " << c.volts;
        EXPECT_EQ(c.code, DacCode(percent)) << c.terminated << " " << c.volts;
    }
}

TEST(AnalyzerInputCalData, ParsesTheBlobOfItsInputAndConvertsThroughTheTableOfTheTerminationState)
{
    AnalyzerInputCalData input0;
    input0.Parse(NominalBlob(0x0A1F), false);
    EXPECT_TRUE(input0.IsValid());
    unsigned year, month, day;
    input0.GetDate(year, month, day);
    EXPECT_EQ(std::make_tuple(2026u, 3u, 9u), std::make_tuple(year, month, day));
    EXPECT_EQ(23.5, input0.GetTemperature());
    // Table 2 when terminated, table 1 when not; beyond the end points the end
    // segments go on.
    for (const Conversion& c : {Conversion {true, 0.5, 53.434066, 2188}, Conversion {false, 0.5, 56.868132, 2329},
                                Conversion {true, 1.0, 56.868132, 2329}, Conversion {false, 1.0, 63.736264, 2610},
                                Conversion {false, 5.46, 125, 5119}, Conversion {true, -10.92, -25, -1024}})
    {
        const double percent = input0.ThresholdToDacPercent(c.terminated, c.volts);
        EXPECT_NEAR(c.percent, percent, 1e-4) << c.terminated << " " << c.volts;
        EXPECT_EQ(c.code, DacCode(percent)) << c.terminated << " " << c.volts;
    }

    AnalyzerInputCalData input1;
    input1.Parse(NominalBlob(0x1520), true);
    EXPECT_TRUE(input1.IsValid());

    // A query that is not a number finds no segment of a table; without one it stays
    // not a number, for the DAC range test to refuse.
    ExpectThrowWithMessage<InternalCodeException>([&] { input0.ThresholdToDacPercent(true, std::nan("")); },
                                                  "Unable to find a suitable range");
    input1.SetDefaults();
    ExpectDefaults(input1);
    EXPECT_TRUE(std::isnan(input1.ThresholdToDacPercent(false, std::nan(""))));
}

TEST(AnalyzerInputCalData, MalformedBlobsFailAndLeaveTheDefaults)
{
    const CalWords oneTable = Blob().Word(0x101F).Word(kDate).Float(25).Table({{0, 0}, {1, 1}}).Words();
    struct Case
    {
        CalWords words;
        bool variant;
        std::string message;
    };
    const std::vector<Case> cases = {
        {Blob().Words(), false, "Invalid analyzer input cal data size"},
        {nullptr, true, "Invalid analyzer input cal data size"},
        {NominalBlob(0x0A1F), true, "Unrecognized analyzer input cal data format (header word is 0x0A1F)"},
        {NominalBlob(0x0A20), false, "Unrecognized analyzer input cal data format (header word is 0x0A20)"},
        {NominalBlob(0x2A29), false, "Unrecognized analyzer input cal data format (header word is 0x2A29)"},
        {Blob().Word(0x001F).Words(), false, "Invalid cal data"},
        {oneTable, false, "Invalid cal data"},
        {Blob().Word(0x1020).Word(kDate).Float(25).Table({{0, 0}}).Words(), true,
         "Cal table corrupted (less than two x-values)"},
        {Blob().Word(0x101F).Word(kDate).Float(25).Table({{0, 0}, {1, 1}}).Table({{2, 0}, {2, 1}}).Words(), false,
         "Cal table corrupted (equal neighbouring x-values)"},
    };
    for (const Case& c : cases)
    {
        // A record that held a calibration before keeps none of it.
        AnalyzerInputCalData record;
        record.Parse(NominalBlob(0x001F), false);
        ExpectThrowWithMessage<InstrumentException>([&] { record.Parse(c.words, c.variant); }, c.message);
        ExpectDefaults(record);
    }
    AnalyzerInputCalData record;
    ExpectThrowWithMessage<OperationFailedException>(
        [&] { record.Parse(NominalBlob(0x0020), false); },
        "Unrecognized analyzer input cal data format (header word is 0x0020)");
    ExpectThrowWithMessage<HardwareException>([&] { record.Parse(oneTable, false); }, "Invalid cal data");
}
