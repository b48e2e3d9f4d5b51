// Calibration word streams: word readers, the calibration record base, and the one-
// and two-dimensional tables with their interpolations.
#include "calibration/CalData.h"
#include "calibration/CalTable1Dim.h"
#include "calibration/CalTable2Dim.h"
#include "common/Exceptions.h"

#include "CalBlob.h"
#include "ExpectException.h"
#include "ThrownMessage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace VeltraneKsm7100;
using namespace VeltraneInstrument;
using Ksm7100Test::Blob;
using Ksm7100Test::ExpectThrowWithMessage;
using Ksm7100Test::ThrownMessage;

namespace
{

// The points travel through the same word stream the module data uses: Blob::Table puts the count
// first, then x and y of each point as floats. An exception from Read passes through to the
// calling test, so this helper suits well-formed points only.
CalTable1Dim Table1(std::initializer_list<std::pair<float, float>> points)
{
    CalTable1Dim table;
    unsigned position = 0;
    table.Read(Blob().Table(points).Words(), position);
    return table;
}

// A record as the module classes derive it: format word 0x1234, then the header.
class TestCalData : public CalData
{
public:
    // The readers share one position and each moves it past what it took, so their order must
    // follow the stream: format word, header, table. The valid flag is set last; on a fresh
    // record, an exception from any of the readers therefore leaves it false.
    void Parse(const CalWords& words, bool) override
    {
        unsigned position = 0;
        if (ReadWord(words, position) != 0x1234)
            throw HardwareException("Invalid cal data");
        ReadHeader(words, position);
        m_Table.Read(words, position);
        m_Valid = true;
    }
    // Header, table and valid flag are three separate pieces of state and all have to be put back
    // here, or a record could report itself invalid while still showing an old date or old points.
    void SetDefaults() override
    {
        SetDefaultDateAndTemperature();
        m_Table.Clear();
        m_Valid = false;
    }
    bool IsValid() override { return m_Valid; }

    // Public so that a test can interpolate in the parsed table directly.
    CalTable1Dim m_Table;
    bool m_Valid = false;
};

} // namespace

TEST(CalData, WordFloatAndDateReaders)
{
    // 0x41C8 0x0000 is 25.0f with the high half first, which gives three words in all: one for
    // ReadWord and two for ReadFloat.
    const CalWords words = Blob().Word(7).Word(0x41C8).Word(0x0000).Words();
    unsigned position = 0;
    EXPECT_EQ(7u, CalData::ReadWord(words, position));
    EXPECT_EQ(25.0, CalData::ReadFloat(words, position));
    EXPECT_EQ(3u, position);
    // Position 3 equals the number of words, so there is nothing left to read; the failed read
    // must not move the position.
    ExpectThrowWithMessage<HardwareException>([&] { CalData::ReadWord(words, position); }, "Invalid cal data");
    EXPECT_EQ(3u, position);

    unsigned year, month, day;
    // The date word holds the day in bits 0-4, the month in bits 5-8 and the years since 2000 in
    // bits 9-15. Decoding does no range check: 0 gives month 0 and day 0, and 0xFFFF gives 2000 +
    // 127, month 15, day 31.
    CalData::DecodeDate(0, year, month, day);
    EXPECT_EQ(std::make_tuple(2000u, 0u, 0u), std::make_tuple(year, month, day));
    CalData::DecodeDate(0xFFFF, year, month, day);
    EXPECT_EQ(std::make_tuple(2127u, 15u, 31u), std::make_tuple(year, month, day));
    CalData::DecodeDate((24 << 9) | (6 << 5) | 17, year, month, day);
    EXPECT_EQ(std::make_tuple(2024u, 6u, 17u), std::make_tuple(year, month, day));
}

TEST(CalData, AFloatCutShortLeavesThePositionOnItsFirstWord)
{
    // Only the high half of the float is present. ReadFloat has to notice this before it consumes
    // that word, so the position stays at 1 and does not end up at 2.
    const CalWords words = Blob().Word(1).Word(0x41C8).Words();
    unsigned position = 1;
    ExpectThrowWithMessage<HardwareException>([&] { CalData::ReadFloat(words, position); }, "Invalid cal data");
    EXPECT_EQ(1u, position);
    // A null word list is reported with the same message as the end of the stream.
    ExpectThrowWithMessage<HardwareException>([&] { CalData::ReadWord(nullptr, position); }, "Invalid cal data");
}

TEST(CalData, RecordParsesHeaderAndFallsBackToDefaults)
{
    TestCalData record;
    unsigned year, month, day;
    // A new record already carries the default date and temperature, without any call to
    // SetDefaults.
    record.GetDate(year, month, day);
    EXPECT_EQ(std::make_tuple(2000u, 1u, 1u), std::make_tuple(year, month, day));
    EXPECT_EQ(25.0, record.GetTemperature());

    // The values are chosen to survive the float format exactly (23.5 has a short binary
    // fraction), so that the checks below can compare for equality. The table rises from 0 to 2
    // over x = 0..1, hence 1.0 at x = 0.5.
    record.Parse(Blob().Word(0x1234).Word((23 << 9) | (3 << 5) | 9).Float(23.5f).Table({{0, 0}, {1, 2}}).Words(),
                 false);
    EXPECT_TRUE(record.IsValid());
    record.GetDate(year, month, day);
    EXPECT_EQ(std::make_tuple(2023u, 3u, 9u), std::make_tuple(year, month, day));
    EXPECT_EQ(23.5, record.GetTemperature());
    EXPECT_EQ(1.0, record.m_Table.Interpolate(0.5));

    record.SetDefaults();
    EXPECT_FALSE(record.IsValid());
    record.GetDate(year, month, day);
    EXPECT_EQ(std::make_tuple(2000u, 1u, 1u), std::make_tuple(year, month, day));
    EXPECT_EQ(25.0, record.GetTemperature());

    // The temperature is kept in single precision: 25.1 comes back as the nearest float widened to
    // double, not as the double 25.1.
    record.SetTemperature(25.1);
    EXPECT_EQ(25.100000381469727, record.GetTemperature());
    EXPECT_EQ(static_cast<double>(25.1f), record.GetTemperature());
}

TEST(CalTable1Dim, InterpolatesAndExtrapolatesWithTheEndSegments)
{
    // The slope is 10 everywhere. Beyond the ends the line simply continues: x = 2 gives 20, x =
    // -1 gives -10, and the inverse of y = 15 is x = 1.5.
    const CalTable1Dim table = Table1({{0, 0}, {1, 10}});
    EXPECT_EQ(2u, table.GetSize());
    EXPECT_EQ(5.0, table.Interpolate(0.5));
    EXPECT_EQ(20.0, table.Interpolate(2));
    EXPECT_EQ(-10.0, table.Interpolate(-1));
    EXPECT_EQ(1.5, table.InverseInterpolate(15));
    // The vector starts with a stale 99 to show that GetYValues replaces the contents and does not
    // append.
    std::vector<double> values {99};
    table.GetYValues(values);
    EXPECT_EQ((std::vector<double> {0, 10}), values);
}

TEST(CalTable1Dim, SegmentSearchTakesTheFirstMatchAndComparesWithTheSecondToLastPoint)
{
    // An inner point belongs to the segment below it.
    const CalTable1Dim ascending = Table1({{0, 0}, {1, 10}, {2, 100}});
    EXPECT_EQ(10.0, ascending.Interpolate(1));
    // Not ascending: 1.5 lies in 0..2; 3 uses the last segment (2 to 1) as 3 >= 2.
    const CalTable1Dim unordered = Table1({{0, 0}, {2, 20}, {1, 30}});
    // 1.5 also lies between the last two points, 2 and 1, where the line would give 25. Taking the
    // first matching segment gives 15. For x = 3 the last segment falls by 10 per unit from 20 at
    // x = 2, hence 10.
    EXPECT_EQ(15.0, unordered.Interpolate(1.5));
    EXPECT_EQ(10.0, unordered.Interpolate(3));
    // Comparisons with NaN are false, so no segment matches and the search has to end in an
    // exception instead of a made-up value.
    ExpectThrowWithMessage<InternalCodeException>(
        [&] { ascending.Interpolate(std::numeric_limits<double>::quiet_NaN()); }, "Unable to find a suitable range");
}

TEST(CalTable1Dim, CorruptStreamsLeaveTheTableUnusable)
{
    struct Case
    {
        CalWords words;
        std::string message;
    };
    // The second stream announces two points but ends in the middle of the last y value, after its
    // high half.
    const std::vector<Case> cases = {
        {Blob().Table({{0, 0}}).Words(), "Cal table corrupted (less than two x-values)"},
        {Blob().Word(2).Floats({0, 0, 1}).Word(0x41C8).Words(), "Invalid cal data"},
        // Equal neighbouring x values would make the slope infinite or not a number.
        {Blob().Table({{0, 0}, {1, 5}, {1, 7}}).Words(), "Cal table corrupted (equal neighbouring x-values)"},
    };
    for (const Case& c : cases)
    {
        CalTable1Dim table;
        unsigned position = 0;
        EXPECT_EQ(c.message, ThrownMessage([&] { table.Read(c.words, position); }));
        EXPECT_FALSE(table.IsValid());
        EXPECT_EQ(0u, table.GetSize());
        // Starts non-empty, so the check proves that GetXValues clears the vector even when the
        // table has no data.
        std::vector<double> values {1};
        table.GetXValues(values);
        EXPECT_TRUE(values.empty());
        ExpectThrowWithMessage<InvalidOperationException>([&] { table.Interpolate(0); },
                                                          "Cannot use cal table (no data)");
        ExpectThrowWithMessage<InvalidOperationException>([&] { table.InverseInterpolate(0); },
                                                          "Cannot use cal table (no data)");
    }
}

TEST(CalTable1Dim, InverseOfAFlatSegmentFindsNoRange)
{
    // The first segment is flat at y = 3, the second rises from 3 to 5. Forward interpolation
    // works on both. The inverse of 3 has no single x and is refused, while 4 lies halfway up the
    // second segment and gives 1.5.
    const CalTable1Dim table = Table1({{0, 3}, {1, 3}, {2, 5}});
    EXPECT_EQ(3.0, table.Interpolate(0.5));
    ExpectThrowWithMessage<InternalCodeException>([&] { table.InverseInterpolate(3); },
                                                  "Unable to find a suitable range");
    EXPECT_EQ(1.5, table.InverseInterpolate(4));
}

namespace
{

// x axis 0, 10; y axis 0, 1, 2; z = x + 100 y.
CalWords Surface()
{
    // The stream holds the x count, the y count, the x axis, the y axis, then the z values with y
    // running fastest: one row of three for x = 0, then one for x = 10.
    return Blob().Word(2).Word(3).Floats({0, 10}).Floats({0, 1, 2}).Floats({0, 100, 200}).Floats({10, 110, 210}).Words();
}

CalTable2Dim Table2(const CalWords& words)
{
    CalTable2Dim table;
    unsigned position = 0;
    table.Read(words, position);
    return table;
}

} // namespace

TEST(CalTable2Dim, BilinearInterpolationAndItsInverses)
{
    const CalTable2Dim table = Table2(Surface());
    EXPECT_EQ(2u, table.GetXSize());
    EXPECT_EQ(3u, table.GetYSize());
    // 5 + 100 * 1.5 = 155. GetZ takes indices, not coordinates: (1, 2) means x = 10, y = 2.
    EXPECT_EQ(155.0, table.Interpolate(5, 1.5));
    EXPECT_EQ(210.0, table.GetZ(1, 2));

    std::vector<double> out;
    // "Along Y" fixes x and returns one z for each y point; "along X" fixes y and returns one z
    // for each x point. The fixed value is a coordinate for the interpolating calls but an index
    // for GetZAlongX. The same vector is reused, so each call must replace its contents.
    table.InterpolateZAlongY(out, 5);
    EXPECT_EQ((std::vector<double> {5, 105, 205}), out);
    table.InterpolateZAlongX(out, 0.5);
    EXPECT_EQ((std::vector<double> {50, 60}), out);
    table.GetZAlongX(2, out);
    EXPECT_EQ((std::vector<double> {200, 210}), out);

    // At x = 5 the z values are 5, 105, 205, and 155 is halfway between the last two: y = 1.5. At
    // y = 1.5 they are 150 and 160, which puts 155 at x = 5.
    EXPECT_DOUBLE_EQ(1.5, table.InverseInterpolateY(5, 155));
    EXPECT_DOUBLE_EQ(5.0, table.InverseInterpolateX(1.5, 155));
}

TEST(CalTable2Dim, IndexAndValidityErrors)
{
    const CalTable2Dim table = Table2(Surface());
    // The table has 2 x points and 3 y points, so x index 2 and y index 3 are the first ones out
    // of range.
    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { table.GetZ(2, 0); }, "Invalid cal table data index");
    std::vector<double> out;
    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { table.GetZAlongY(2, out); },
                                                        "Invalid cal table data index");
    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { table.GetZAlongX(3, out); },
                                                        "Invalid cal table data index");
    const CalTable2Dim empty;
    // The indices would be out of range too, but the check for data comes first and decides the
    // exception type.
    ExpectThrowWithMessage<InvalidOperationException>([&] { empty.GetZ(5, 5); }, "Cannot use cal table (no data)");
    ExpectThrowWithMessage<InvalidOperationException>([&] { empty.InverseInterpolateY(0, 0); },
                                                      "Cannot use cal table (no data)");
}

TEST(CalTable2Dim, CorruptStreams)
{
    struct Case
    {
        CalWords words;
        std::string message;
    };
    // Each stream breaks one rule: one x point, one y point, equal x neighbours, equal y
    // neighbours, and a z block with three of its four values.
    const std::vector<Case> cases = {
        {Blob().Word(1).Word(2).Floats({0}).Floats({0, 1}).Floats({0, 1}).Words(),
         "Cal table corrupted (less than two x-values)"},
        {Blob().Word(2).Word(1).Floats({0, 1}).Floats({0}).Floats({0}).Floats({1}).Words(),
         "Cal table corrupted (less than two y-values)"},
        {Blob().Word(2).Word(2).Floats({0, 0}).Floats({0, 1}).Floats({0, 1, 2, 3}).Words(),
         "Cal table corrupted (equal neighbouring x-values)"},
        {Blob().Word(2).Word(2).Floats({0, 1}).Floats({4, 4}).Floats({0, 1, 2, 3}).Words(),
         "Cal table corrupted (equal neighbouring y-values)"},
        {Blob().Word(2).Word(2).Floats({0, 1}).Floats({0, 1}).Floats({0, 1, 2}).Words(), "Invalid cal data"},
    };
    for (const Case& c : cases)
    {
        CalTable2Dim table;
        unsigned position = 0;
        EXPECT_EQ(c.message, ThrownMessage([&] { table.Read(c.words, position); }));
        EXPECT_FALSE(table.IsValid());
        // A failed read must not leave a partly filled table behind, even when the sizes and axes
        // had been read before the error.
        EXPECT_EQ(0u, table.GetXSize());
    }
}

TEST(CalTable2Dim, InverseOnAFlatRowFindsNoRange)
{
    // Along y at x = 0 the z values are 7, 7: no y reaches z = 7 uniquely.
    const CalTable2Dim table =
        Table2(Blob().Word(2).Word(2).Floats({0, 1}).Floats({0, 1}).Floats({7, 7}).Floats({0, 10}).Words());
    ExpectThrowWithMessage<InternalCodeException>([&] { table.InverseInterpolateY(0, 7); },
                                                  "Unable to find a suitable range");
    // The row at x = 1 runs from 0 to 10, so 5 is reached at y = 0.5: a flat row blocks the
    // inverse only where it is used.
    EXPECT_DOUBLE_EQ(0.5, table.InverseInterpolateY(1, 5));
    EXPECT_TRUE(std::isfinite(table.Interpolate(0.5, 0.5)));
}
