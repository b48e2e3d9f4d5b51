// Calibration word streams: the word readers, a record's header, the one- and
// two-dimensional tables read from arbitrary words, and every interpolation and
// accessor queried with arbitrary values (not-a-number, infinities, the tables' own
// points and their neighbours).
//
// Input: byte 0 is the plan, byte 1 the number of queries (at most 32), then 9 bytes
// per query (a kind byte and 8 value bytes), then the blob's words, two bytes each, the
// high byte first. Plan bits 0-1: 0 a 1-D table, 1 a 2-D table, 2 a record (format
// word 0x1234, date, temperature, a 1-D and a 2-D table), 3 a 2-D then a 1-D table;
// bit 2: read the blob a second time into the same tables. Every input is also parsed
// as a trigger input and as an analyzer input calibration blob of either channel and
// queried, as a generator output calibration blob whose conversions and level sets
// are queried, and as a generator module blob. The threshold blobs of the clock and
// solid-state switch modules are trigger input blobs, read by the same parser.
#include "common/Exceptions.h"
#include "FuzzSandbox.h"
#include "ksm7100lib/calibration/AnalyzerInputCalData.h"
#include "ksm7100lib/calibration/CalData.h"
#include "ksm7100lib/calibration/CalTable1Dim.h"
#include "ksm7100lib/calibration/CalTable2Dim.h"
#include "ksm7100lib/calibration/GeneratorModuleCalData.h"
#include "ksm7100lib/calibration/TriggerInputCalData.h"
#include "ksm7100lib/generator/GeneratorOutputHw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

using namespace VeltraneKsm7100;
using namespace VeltraneInstrument;
using Ksm7100Fuzz::AllocationWatch;
using Ksm7100Fuzz::Check;
using Ksm7100Fuzz::Fail;

namespace
{

// A table read may hold, at its largest, vectors of about as many elements as there
// are words left (a row pointer costs no words when NY is 0, an axis value two):
// anything larger was reserved from an announced count the words cannot back.
void CheckAllocationsBacked(std::size_t largest, std::size_t wordsLeft)
{
    const std::size_t limit = 16 * wordsLeft + 16384;
    if (largest > limit)
        Fail("a table read allocated " + std::to_string(largest) + " bytes with only " +
             std::to_string(wordsLeft) + " words left");
}

struct Input
{
    unsigned plan = 0;
    std::vector<double> queries;
    CalWords words = std::make_shared<std::vector<uint16_t>>();
};

class Cursor
{
public:
    Cursor(const uint8_t* data, std::size_t size) : m_Data(data), m_Size(size) {}
    bool Has(std::size_t count) const { return m_Size - m_Offset >= count; }
    uint8_t Byte() { return Has(1) ? m_Data[m_Offset++] : 0; }
    const uint8_t* Take(std::size_t count)
    {
        const uint8_t* at = m_Data + m_Offset;
        m_Offset += count;
        return at;
    }
    std::size_t Left() const { return m_Size - m_Offset; }

private:
    const uint8_t* m_Data;
    std::size_t m_Size;
    std::size_t m_Offset = 0;
};

double FloatFromWords(uint16_t high, uint16_t low)
{
    const uint32_t bits = (static_cast<uint32_t>(high) << 16) | low;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool SameValue(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

std::string Message(const InstrumentException& exception)
{
    return exception.GetMessage();
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The values the queries pick points of: the blob read as floats.
std::vector<double> FloatsOf(const CalWords& words)
{
    std::vector<double> floats;
    for (std::size_t i = 0; i + 1 < words->size(); i += 2)
        floats.push_back(FloatFromWords((*words)[i], (*words)[i + 1]));
    return floats;
}

double Query(uint8_t kind, const uint8_t* bytes, const std::vector<double>& points)
{
    double raw;
    std::memcpy(&raw, bytes, sizeof raw);
    const std::size_t index = points.empty() ? 0 : bytes[0] % points.size();
    const double point = points.empty() ? 0.0 : points[index];
    const double next = points.empty() ? 1.0 : points[(index + 1) % points.size()];
    switch (kind % 10)
    {
    case 1:
        return std::numeric_limits<double>::quiet_NaN();
    case 2:
        return std::numeric_limits<double>::infinity();
    case 3:
        return -std::numeric_limits<double>::infinity();
    case 4:
        return point;
    case 5:
        return (point + next) / 2;
    case 6:
        return std::nextafter(point, bytes[1] & 1 ? std::numeric_limits<double>::infinity()
                                                  : -std::numeric_limits<double>::infinity());
    case 7:
        return bytes[1] & 1 ? std::numeric_limits<double>::max() : std::numeric_limits<double>::denorm_min();
    case 8:
        return point + (bytes[1] - 128);
    default:
        return raw;
    }
}

Input Decode(const uint8_t* data, std::size_t size)
{
    Cursor cursor(data, size);
    Input input;
    input.plan = cursor.Byte();
    const unsigned queryCount = std::min<unsigned>(cursor.Byte(), 32);
    std::vector<std::pair<uint8_t, const uint8_t*>> kinds;
    for (unsigned i = 0; i < queryCount && cursor.Has(9); ++i)
    {
        const uint8_t kind = cursor.Byte();
        kinds.emplace_back(kind, cursor.Take(8));
    }
    while (cursor.Has(2))
    {
        const uint8_t* pair = cursor.Take(2);
        input.words->push_back(static_cast<uint16_t>((pair[0] << 8) | pair[1]));
    }
    const std::vector<double> points = FloatsOf(input.words);
    for (const auto& kind : kinds)
        input.queries.push_back(Query(kind.first, kind.second, points));
    return input;
}

// A query on a table that is not valid fails with "Cannot use cal table (no data)".
template <typename Action>
void ExpectNoData(Action action)
{
    try
    {
        action();
    }
    catch (const InvalidOperationException& exception)
    {
        Check(Message(exception) == "Cannot use cal table (no data)", "unexpected message of an unusable table");
        return;
    }
    Fail("a table that is not valid answered a query");
}

// A query on a valid table either answers or finds no segment.
template <typename Action>
bool AnswersOrFindsNoRange(Action action)
{
    try
    {
        action();
        return true;
    }
    catch (const InternalCodeException& exception)
    {
        Check(Message(exception) == "Unable to find a suitable range", "unexpected message of a query");
        return false;
    }
}

// A failed read throws one of the reader's or the validation's own failures.
void CheckReadFailure(const InstrumentException& exception)
{
    const std::string message = Message(exception);
    if (dynamic_cast<const HardwareException*>(&exception) != nullptr)
        Check(message == "Invalid cal data", "unexpected message of a short stream");
    else if (dynamic_cast<const InternalCodeException*>(&exception) != nullptr)
        Check(StartsWith(message, "Cal table corrupted ("), "unexpected message of a corrupt table");
    else
        Fail("a table read failed with an unexpected exception: " + message);
}

// Reads a table, watching its allocations; a failure must be one of the read's own.
template <typename Table>
bool WatchedRead(Table& table, const CalWords& words, unsigned& position)
{
    const std::size_t wordsLeft = words->size() - std::min<std::size_t>(position, words->size());
    std::size_t largest = 0;
    AllocationWatch::Start();
    bool read = true;
    try
    {
        table.Read(words, position);
    }
    catch (const InstrumentException& exception)
    {
        largest = AllocationWatch::Stop();
        CheckReadFailure(exception);
        read = false;
    }
    if (read)
        largest = AllocationWatch::Stop();
    CheckAllocationsBacked(largest, wordsLeft);
    return read;
}

// Reads a table at the position; a failed read leaves it unusable, a successful one
// holds exactly what its words say and ends where they end. Returns whether it is valid.
bool Read1D(CalTable1Dim& table, const CalWords& words, unsigned& position)
{
    const unsigned start = position;
    if (!WatchedRead(table, words, position))
    {
        Check(!table.IsValid() && table.GetSize() == 0, "a failed read left the table valid");
        std::vector<double> values {1};
        table.GetXValues(values);
        Check(values.empty(), "a failed read left x values visible");
        table.GetYValues(values);
        Check(values.empty(), "a failed read left y values visible");
        return false;
    }
    const unsigned count = (*words)[start];
    Check(table.IsValid() && table.GetSize() == count && count >= 2, "a read table has the wrong size");
    Check(position == start + 1 + 4 * count, "a table read moved the position by the wrong amount");
    std::vector<double> x, y;
    table.GetXValues(x);
    table.GetYValues(y);
    for (unsigned i = 0; i < count; ++i)
    {
        const unsigned at = start + 1 + 4 * i;
        Check(SameValue(x[i], FloatFromWords((*words)[at], (*words)[at + 1])), "an x value differs from its words");
        Check(SameValue(y[i], FloatFromWords((*words)[at + 2], (*words)[at + 3])), "a y value differs from its words");
    }
    return true;
}

bool Read2D(CalTable2Dim& table, const CalWords& words, unsigned& position)
{
    const unsigned start = position;
    if (!WatchedRead(table, words, position))
    {
        Check(!table.IsValid() && table.GetXSize() == 0 && table.GetYSize() == 0, "a failed read left the table valid");
        std::vector<double> values {1};
        table.GetXAxis(values);
        Check(values.empty(), "a failed read left the x axis visible");
        table.GetYAxis(values);
        Check(values.empty(), "a failed read left the y axis visible");
        return false;
    }
    const unsigned nx = (*words)[start];
    const unsigned ny = (*words)[start + 1];
    Check(table.IsValid() && table.GetXSize() == nx && table.GetYSize() == ny && nx >= 2 && ny >= 2,
          "a read table has the wrong size");
    Check(position == start + 2 + 2 * nx + 2 * ny + 2 * nx * ny, "a table read moved the position by the wrong amount");
    const unsigned zStart = start + 2 + 2 * nx + 2 * ny;
    for (unsigned i = 0; i < nx; ++i)
        for (unsigned j = 0; j < ny; ++j)
        {
            const unsigned at = zStart + 2 * (i * ny + j);
            Check(SameValue(table.GetZ(i, j), FloatFromWords((*words)[at], (*words)[at + 1])),
                  "a z value differs from its words");
        }
    return true;
}

void Query1D(const CalTable1Dim& table, bool valid, double value)
{
    if (!valid)
    {
        ExpectNoData([&] { table.Interpolate(value); });
        ExpectNoData([&] { table.InverseInterpolate(value); });
        return;
    }
    const bool answered = AnswersOrFindsNoRange([&] { table.Interpolate(value); });
    if (std::isnan(value))
        Check(!answered, "a query that is not a number was answered");
    const bool inverted = AnswersOrFindsNoRange([&] { table.InverseInterpolate(value); });
    if (std::isnan(value))
        Check(!inverted, "an inverse query that is not a number was answered");
}

void Query2D(const CalTable2Dim& table, bool valid, double a, double b, unsigned i, unsigned j)
{
    std::vector<double> out;
    if (!valid)
    {
        ExpectNoData([&] { table.Interpolate(a, b); });
        ExpectNoData([&] { table.InverseInterpolateY(a, b); });
        ExpectNoData([&] { table.InverseInterpolateX(a, b); });
        ExpectNoData([&] { table.GetZ(i, j); });
        ExpectNoData([&] { table.GetZAlongY(i, out); });
        ExpectNoData([&] { table.GetZAlongX(j, out); });
        // These two search the axes before they fetch: either failure is theirs.
        for (auto action : {&CalTable2Dim::InterpolateZAlongY, &CalTable2Dim::InterpolateZAlongX})
        {
            try
            {
                (table.*action)(out, a);
                Fail("an interpolation along an axis of a table that is not valid answered");
            }
            catch (const InvalidOperationException&)
            {
            }
            catch (const InternalCodeException& exception)
            {
                Check(Message(exception) == "Unable to find a suitable range", "unexpected message of a query");
            }
        }
        return;
    }
    const unsigned nx = table.GetXSize();
    const unsigned ny = table.GetYSize();
    const bool answered = AnswersOrFindsNoRange([&] { table.Interpolate(a, b); });
    if (std::isnan(a) || std::isnan(b))
        Check(!answered, "a query that is not a number was answered");
    if (AnswersOrFindsNoRange([&] { table.InterpolateZAlongY(out, a); }))
        Check(out.size() == ny, "z along the y axis has the wrong length");
    if (AnswersOrFindsNoRange([&] { table.InterpolateZAlongX(out, b); }))
        Check(out.size() == nx, "z along the x axis has the wrong length");
    AnswersOrFindsNoRange([&] { table.InverseInterpolateY(a, b); });
    AnswersOrFindsNoRange([&] { table.InverseInterpolateX(b, a); });

    // Indexes just inside and at the end of each axis.
    for (unsigned x : {i % nx, nx})
        for (unsigned y : {j % ny, ny})
        {
            try
            {
                const double z = table.GetZ(x, y);
                Check(x < nx && y < ny, "GetZ answered an index out of range");
                table.GetZAlongY(x, out);
                Check(out.size() == ny && SameValue(out[y], z), "a row disagrees with GetZ");
                table.GetZAlongX(y, out);
                Check(out.size() == nx && SameValue(out[x], z), "a column disagrees with GetZ");
            }
            catch (const ArgumentOutOfRangeException& exception)
            {
                Check(x >= nx || y >= ny, "GetZ refused an index in range");
                Check(Message(exception) == "Invalid cal table data index", "unexpected message of a bad index");
            }
        }
}

// A record as the module records are made: format word, date and temperature, tables.
class FuzzCalData : public CalData
{
public:
    void Parse(const CalWords& words, bool) override
    {
        unsigned position = 0;
        if (ReadWord(words, position) != 0x1234)
            throw HardwareException("Invalid cal data");
        ReadHeader(words, position);
        Check(position == 4, "the header ends elsewhere than at word 4");
        unsigned year, month, day, decodedYear, decodedMonth, decodedDay;
        GetDate(year, month, day);
        DecodeDate((*words)[1], decodedYear, decodedMonth, decodedDay);
        Check(year == decodedYear && month == decodedMonth && day == decodedDay, "the date differs from its word");
        Check(SameValue(GetTemperature(), FloatFromWords((*words)[2], (*words)[3])),
              "the temperature differs from its words");
        m_TableValid = Read1D(m_Table, words, position);
        m_SurfaceValid = Read2D(m_Surface, words, position);
    }
    void SetDefaults() override
    {
        SetDefaultDateAndTemperature();
        m_Table.Clear();
        m_Surface.Clear();
    }
    bool IsValid() override { return m_TableValid && m_SurfaceValid; }

    CalTable1Dim m_Table;
    CalTable2Dim m_Surface;
    bool m_TableValid = false;
    bool m_SurfaceValid = false;
};

// A valid channel-0 threshold blob with the format code: the record starts out calibrated.
CalWords FuzzThresholdBlob(uint16_t formatCode)
{
    return std::make_shared<std::vector<uint16_t>>(std::vector<uint16_t> {
        static_cast<uint16_t>(0x1200 | formatCode), 0, 0x41C8, 0, 2, 0, 0, 0, 0, 0x3F80, 0, 0x42C8, 0, 2, 0, 0, 0, 0,
        0x3F80, 0, 0x42C8, 0});
}

// The word readers at one position: a failure leaves the position alone.
void CheckReaders(const CalWords& words, unsigned start)
{
    unsigned position = start;
    try
    {
        const uint16_t word = CalData::ReadWord(words, position);
        Check(start < words->size() && word == (*words)[start] && position == start + 1, "ReadWord misread");
    }
    catch (const HardwareException&)
    {
        Check(start >= words->size() && position == start, "ReadWord failed in range or moved the position");
    }
    position = start;
    try
    {
        const double value = CalData::ReadFloat(words, position);
        Check(start + 1 < words->size() && position == start + 2, "ReadFloat misread");
        Check(SameValue(value, FloatFromWords((*words)[start], (*words)[start + 1])), "ReadFloat misdecoded");
    }
    catch (const HardwareException&)
    {
        Check(start + 1 >= words->size() && position == start, "ReadFloat failed in range or moved the position");
    }
}

// A threshold blob (trigger or analyzer input, `kind` as its messages name it) parses
// whole or leaves the record at its defaults with one of the parser's own failures;
// either way every threshold converts or finds no range.
template <typename Record>
void CheckThresholdRecord(const Input& input, bool channel1, uint16_t channel0Format, const std::string& kind)
{
    Record record;
    record.Parse(FuzzThresholdBlob(channel0Format), false);
    try
    {
        record.Parse(input.words, channel1);
        Check(record.IsValid(), "a parsed trigger input record is not valid");
        unsigned year, month, day, decodedYear, decodedMonth, decodedDay;
        record.GetDate(year, month, day);
        CalData::DecodeDate((*input.words)[1], decodedYear, decodedMonth, decodedDay);
        Check(year == decodedYear && month == decodedMonth && day == decodedDay, "the record's date differs");
    }
    catch (const InstrumentException& exception)
    {
        const std::string message = Message(exception);
        if (!(message == "Invalid " + kind + " cal data size" ||
              StartsWith(message, "Unrecognized " + kind + " cal data format (header word is 0x") ||
              message == "Invalid cal data" || StartsWith(message, "Cal table corrupted (")))
            Fail("unexpected message of a " + kind + " blob: " + message);
        if (record.IsValid())
            Fail("a failed parse left the " + kind + " record valid");
        Check(record.ThresholdToDacPercent(true, 1.0) == 50 + 6.9, "a failed parse left a table in use");
    }
    for (double volts : input.queries)
        for (bool terminated : {false, true})
            AnswersOrFindsNoRange([&] { record.ThresholdToDacPercent(terminated, volts); });
}

// A generator module blob (date and temperature) parses whole, with the date its
// second word says, or is refused with one of its own messages, the record left as
// it was.
void CheckGeneratorModuleRecord(const Input& input, bool index1)
{
    GeneratorModuleCalData record;
    unsigned year, month, day;
    try
    {
        record.Parse(input.words, index1);
        Check(record.IsValid(), "a parsed generator module record is not valid");
        Check((*input.words)[0] == (index1 ? 0x0302 : 0x0301) && input.words->size() >= 4,
              "a generator module blob of another header or size was taken");
        unsigned decodedYear, decodedMonth, decodedDay;
        record.GetDate(year, month, day);
        CalData::DecodeDate((*input.words)[1], decodedYear, decodedMonth, decodedDay);
        Check(year == decodedYear && month == decodedMonth && day == decodedDay,
              "the generator module record's date differs");
    }
    catch (const InstrumentException& exception)
    {
        const std::string message = Message(exception);
        if (!(message == "Invalid generator module cal data size" ||
              StartsWith(message, "Unrecognized generator module cal data format (header word is 0x") ||
              StartsWith(message, "Invalid generator module cal data size (header word is 0x")))
            Fail("unexpected message of a generator module blob: " + message);
        Check(!record.IsValid(), "a refused blob left the generator module record valid");
        record.GetDate(year, month, day);
        Check(year == 2000 && month == 1 && day == 1, "a refused blob changed the generator module record");
    }
}

bool IsOneOf(const std::string& message, std::initializer_list<const char*> messages)
{
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

bool InDacRange(double fraction)
{
    return fraction >= -1e-6 && fraction <= 1.000001;
}

// A generator output blob parses whole or leaves the record at its defaults; every
// conversion answers or fails with one of its own messages, and a level set that is
// planned holds only values its DAC writes accept (not-a-number never).
void CheckGeneratorOutputRecord(const Input& input, bool output1)
{
    GeneratorOutputHw hw(FrontendOutputLocation(0, output1 ? 1 : 0), nullptr);
    GeneratorOutputCalData& record = *hw.GetCalData();
    try
    {
        record.Parse(input.words, output1);
        Check(record.IsValid(), "a parsed generator output record is not valid");
    }
    catch (const InstrumentException& exception)
    {
        const std::string message = Message(exception);
        if (!(message == "Invalid generator input cal data size" ||
              StartsWith(message, "Unrecognized generator input cal data format (header word is 0x") ||
              message == "Invalid cal data" || StartsWith(message, "Cal table corrupted (")))
            Fail("unexpected message of a generator output blob: " + message);
        Check(!record.IsValid() && record.GetFixedLevel() == 30, "a failed parse left the generator record valid");
    }
    const std::size_t n = input.queries.size();
    for (std::size_t k = 0; k < n; ++k)
    {
        const double value = input.queries[k];
        const double other = input.queries[(k + 1) % n];
        for (int scheme = 0; scheme <= 3; ++scheme)
            for (double ohms : {50.0, 500.0, 1e6, other})
            {
                try
                {
                    record.OffsetToPercent(scheme, value, other, ohms);
                    record.AmplitudeToPercent(scheme, value, ohms);
                    const double trim = record.TrimToPercent(scheme, scheme & 1, value, ohms);
                    Check(std::isnan(trim) || (trim >= 0 && trim <= 100), "a trim outside 0..100 %");
                    record.TripToPercent(scheme & 1, value);
                    const GeneratorOutputHw::LevelPlan plan =
                        hw.PlanLevels({other, value}, scheme, value, other, value, other, ohms);
                    for (double fraction : {plan.dac.offset, plan.dac.fixed, plan.dac.trimA, plan.dac.trimB,
                                            plan.trip.upper, plan.trip.lower, 0.5 - plan.dac.swing1 / 2,
                                            0.5 + plan.dac.swing1 / 2, 0.5 - plan.dac.swing2 / 2,
                                            0.5 + plan.dac.swing2 / 2})
                        Check(InDacRange(fraction), "a planned level set holds a value outside the DAC range");
                }
                catch (const InstrumentException& exception)
                {
                    if (!IsOneOf(Message(exception),
                                 {"Unable to find a suitable range", "Invalid termination scheme",
                                  "Invalid load resistance", "Generator levels are out of range",
                                  "Generator swing levels out of range"}))
                        Fail("unexpected message of a generator level conversion: " + Message(exception));
                }
            }
    }
}

void Run(const Input& input)
{
    const CalWords& words = input.words;
    const unsigned shape = input.plan & 3;
    const bool twice = (input.plan & 4) != 0;
    CheckReaders(words, input.plan >> 3);

    CheckThresholdRecord<TriggerInputCalData>(input, (input.plan & 8) != 0, 0x29, "trigger input");
    CheckThresholdRecord<AnalyzerInputCalData>(input, (input.plan & 8) != 0, 0x1F, "analyzer input");
    CheckGeneratorOutputRecord(input, (input.plan & 8) != 0);
    CheckGeneratorModuleRecord(input, (input.plan & 8) != 0);

    CalTable1Dim table;
    CalTable2Dim surface;
    bool tableValid = false;
    bool surfaceValid = false;
    for (int pass = 0; pass < (twice ? 2 : 1); ++pass)
    {
        unsigned position = 0;
        switch (shape)
        {
        case 0:
            tableValid = Read1D(table, words, position);
            break;
        case 1:
            surfaceValid = Read2D(surface, words, position);
            break;
        case 2:
        {
            FuzzCalData record;
            try
            {
                record.Parse(words, false);
            }
            catch (const InstrumentException& exception)
            {
                Check(Message(exception) == "Invalid cal data", "a record failed other than in its header");
                record.SetDefaults();
            }
            table = record.m_Table;
            surface = record.m_Surface;
            tableValid = record.m_TableValid;
            surfaceValid = record.m_SurfaceValid;
            break;
        }
        default:
            surfaceValid = Read2D(surface, words, position);
            if (surfaceValid)
                tableValid = Read1D(table, words, position);
            break;
        }
    }

    const std::size_t n = input.queries.size();
    for (std::size_t k = 0; k < n; ++k)
    {
        const double a = input.queries[k];
        const double b = input.queries[(k + 1) % n];
        Query1D(table, tableValid, a);
        Query2D(surface, surfaceValid, a, b, static_cast<unsigned>(k), static_cast<unsigned>(k + 1));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Ksm7100Fuzz::FuzzSandbox::Install();
    Ksm7100Fuzz::AllocationWatch::Install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    Run(Decode(data, size));
    Ksm7100Fuzz::FuzzSandbox::BoundLog();
    return 0;
}
