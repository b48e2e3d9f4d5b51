/*
 * Feeds scripted lists of response items to a ScpiResponseFormatter and compares the text of the
 * chunks it returns. Format builds the source, reads until Read returns false and marks where
 * chunks and messages end, so one expected string covers values, separators and chunk borders.
 * Other tests call Read directly to check source ids, time-outs and a blocked read, which needs
 * the real scheduler and the id registry. A table of float texts goes straight to FormatFloat.
 */
#include "common/UniqueIdRegistry.h"
#include "IScpiResponseDataSource.h"
#include "ScpiBeginOfQueryResponse.h"
#include "ScpiBlockDataFillResponse.h"
#include "ScpiBlockDataResponse.h"
#include "ScpiBlockDataSizeResponse.h"
#include "ScpiBoolResponse.h"
#include "ScpiEndOfCommandResponse.h"
#include "ScpiEndOfTransactionResponse.h"
#include "ScpiFloatResponse.h"
#include "ScpiIntResponse.h"
#include "ScpiKeywordResponse.h"
#include "ScpiResponseDataScheduler.h"
#include "ScpiResponseFormatter.h"
#include "ScpiSintResponse.h"
#include "ScpiStringResponse.h"
#include "ScpiUintResponse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <future>
#include <limits>

using namespace VeltraneInstrument;

namespace
{

using Item = std::shared_ptr<ScpiResponseItem>;

// Hands out a fixed list of items, then reports that the source is gone.
class ScriptedSource : public IScpiResponseDataSource
{
public:
    explicit ScriptedSource(std::vector<Item> items) : m_Items(items.begin(), items.end()) {}

    // Records the source before looking for an item, so a call that finds the list empty is
    // counted too. In that case item keeps its value.
    bool Dequeue(int source, Item& item) override
    {
        m_Sources.push_back(source);
        if (m_Items.empty())
            return false;
        item = m_Items.front();
        m_Items.pop_front();
        return true;
    }

    // Does not wait: it notes the time-out and goes on to the other overload, so such a call
    // leaves an entry in both m_TimeoutsMs and m_Sources.
    bool Dequeue(int source, Item& item, int timeoutMs) override
    {
        m_TimeoutsMs.push_back(timeoutMs);
        return Dequeue(source, item);
    }

    std::deque<Item> m_Items;
    std::vector<int> m_Sources;
    std::vector<int> m_TimeoutsMs;
};

Item Boq() { return std::make_shared<ScpiBeginOfQueryResponse>(); }
Item Eoc() { return std::make_shared<ScpiEndOfCommandResponse>(); }
Item Eot() { return std::make_shared<ScpiEndOfTransactionResponse>(); }
Item Int(int value) { return std::make_shared<ScpiIntResponse>(value); }
Item Sint(int value) { return std::make_shared<ScpiSintResponse>(value); }
Item Uint(unsigned int value) { return std::make_shared<ScpiUintResponse>(value); }
Item Float(double value) { return std::make_shared<ScpiFloatResponse>(value); }
Item Bool(bool value) { return std::make_shared<ScpiBoolResponse>(value); }
Item Str(const std::string& text, bool partial = false) { return std::make_shared<ScpiStringResponse>(text, partial); }
Item Keyword(const std::string& text) { return std::make_shared<ScpiKeywordResponse>(text); }
Item BlockSize(unsigned int size) { return std::make_shared<ScpiBlockDataSizeResponse>(size); }
Item Fill(unsigned int count, char value)
{
    return std::make_shared<ScpiBlockDataFillResponse>(count, static_cast<uint8_t>(value));
}
Item Block(const std::string& bytes)
{
    return std::make_shared<ScpiBlockDataResponse>(std::make_shared<std::vector<uint8_t>>(bytes.begin(), bytes.end()));
}

// Every chunk the formatter hands out, as "chunk" with "|" after one that
// ends a message and "/" after any other; zero bytes read as '0' and runs of
// more than 8 of them as "<n zeros>".
std::string Format(std::vector<Item> items, bool terminator = true)
{
    auto source = std::make_shared<ScriptedSource>(std::move(items));
    ScpiResponseFormatter formatter(source);
    formatter.SetConnectionId(3);
    if (terminator)
        formatter.EnableTerminator('\n');
    std::string text;
    std::shared_ptr<std::vector<char>> chunk;
    // Starts as true so that the check after the loop proves that a failing Read clears it, even
    // when the very first Read fails.
    bool endOfMessage = true;
    while (formatter.Read(chunk, endOfMessage))
    {
        const std::string bytes(chunk->begin(), chunk->end());
        // Only a chunk of nothing but zeros is shortened: 488 zero bytes become "<488 zeros>",
        // while 3 stay "000".
        if (bytes.size() > 8 && bytes.find_first_not_of('\0') == std::string::npos)
            text += "<" + std::to_string(bytes.size()) + " zeros>";
        else
            for (char c : bytes)
                text += c == '\n' ? std::string("\\n") : c == '\0' ? std::string("0") : std::string(1, c);
        text += endOfMessage ? "|" : "/";
    }
    EXPECT_FALSE(endOfMessage);
    return text;
}

} // namespace

TEST(ScpiResponseFormatterTest, SeparatorsOfWholeMessages)
{
    // A separator travels in front of the value that needs it: ";" before the first value of a
    // later command, "," before a further value of the same one. The terminator is a chunk of its
    // own and carries the end-of-message flag.
    EXPECT_EQ("5/;-3/,\"xy\"/;1/\\n|",
              Format({Boq(), Int(5), Eoc(), Boq(), Sint(-3), Str("xy"), Eoc(), Boq(), Bool(true), Eoc(), Eot()}));
    EXPECT_EQ("1.5e3/;7/\\n|", Format({Boq(), Float(1500), Eoc(), Eoc(), Boq(), Uint(7), Eoc(), Eot()}));
    // End markers without a query or value produce no message, so not even a terminator comes out.
    // A begin of query is enough for one, as the next case shows.
    EXPECT_EQ("", Format({Eoc(), Eoc(), Eot()}));
    EXPECT_EQ("\\n|", Format({Boq(), Eoc(), Eot()}));
    // Without a terminator the end of the message is still reported, by an empty chunk with the
    // flag set.
    EXPECT_EQ("|", Format({Boq(), Eoc(), Eot()}, false));
    // Only the first piece opens the quotes and only the last closes them; no comma comes between
    // the pieces.
    EXPECT_EQ("\"ab/cd/ef\"/\\n|", Format({Boq(), Str("ab", true), Str("cd", true), Str("ef"), Eoc(), Eot()}));
    // The comma belongs before the size header, not between header and data. In #15 the 1 is the
    // number of length digits and the 5 is the length.
    EXPECT_EQ("1/,#15/abcde/\\n|", Format({Boq(), Int(1), BlockSize(5), Block("abcde"), Eoc(), Eot()}));
    EXPECT_EQ("NRZ/,\"a\"/\\n|2/\\n|",
              Format({Boq(), Keyword("NRZ"), Str("a"), Eoc(), Eot(), Boq(), Int(2), Eoc(), Eot()}));
    EXPECT_EQ("7/|", Format({Boq(), Int(7), Eoc(), Eot()}, false));
}

TEST(ScpiResponseFormatterTest, ValuesOfEveryKind)
{
    EXPECT_EQ("+0/\\n|", Format({Sint(0), Eot()}));
    EXPECT_EQ("-7/\\n|", Format({Int(-7), Eot()}));
    EXPECT_EQ("4294967295/\\n|", Format({Uint(std::numeric_limits<unsigned int>::max()), Eot()}));
    EXPECT_EQ("1/,0/\\n|", Format({Bool(true), Bool(false), Eot()}));
    EXPECT_EQ("0/,-0/\\n|", Format({Float(0), Float(-1e-20), Eot()}));
    EXPECT_EQ("\"a\"\"b\"\"c\"/\\n|", Format({Str("a\"b\"c"), Eot()}));
    EXPECT_EQ("\"\"/\\n|", Format({Str(""), Eot()}));
    EXPECT_EQ("#10/\\n|", Format({BlockSize(0), Eot()}));
    // The source ends right after the header, so the 100 announced bytes are not filled up and no
    // chunk ends the message.
    EXPECT_EQ("#3100/", Format({BlockSize(100)}));
}

TEST(ScpiResponseFormatterTest, UnfinishedStringsAreClosed)
{
    // The closing quote goes out with whatever comes next: here with the comma and the 5, at an
    // end of command as its own chunk, at an end of transaction together with the terminator.
    EXPECT_EQ("\"ab/\",5/\\n|", Format({Str("ab", true), Int(5), Eoc(), Eot()}));
    EXPECT_EQ("\"ab/\"/\\n|", Format({Boq(), Str("ab", true), Eoc(), Eot()}));
    EXPECT_EQ("\"ab/\"\\n|", Format({Str("ab", true), Eot()}));
    EXPECT_EQ("\"a\"/,\"b\"/\\n|", Format({Str("a"), Str("b"), Eoc(), Eot()}));
}

TEST(ScpiResponseFormatterTest, BlocksKeepTheirAnnouncedLength)
{
    // Too few bytes: completed with zeros, at most 512 a chunk.
    EXPECT_EQ("#41000/<512 zeros>/<488 zeros>/\\n|", Format({Boq(), BlockSize(1000), Eoc(), Eot()}));
    EXPECT_EQ("#15/ab/000/\\n|", Format({BlockSize(5), Block("ab"), Eot()}));
    // Too many bytes: the surplus is cut instead of raising an exception out of
    // Read, which would end the connection's write thread.
    EXPECT_EQ("#15/abcde/\\n|1/\\n|", Format({BlockSize(5), Block("abcdefghij"), Eot(), Int(1), Eot()}));
    // After "ab" one of the three bytes is left, so the second block gives "c" and loses "d". The
    // next value then gets its comma as usual.
    EXPECT_EQ("#13/ab/c/,1/\\n|", Format({BlockSize(3), Block("ab"), Block("cd"), Int(1), Eot()}));
    // Block data that no size announced is skipped, also without an exception.
    EXPECT_EQ("1/\\n|", Format({Block("xyz"), Int(1), Eoc(), Eot()}));
    // A message whose values were dropped still ends at its end of transaction.
    EXPECT_EQ("1/\\n|2/\\n|", Format({Boq(), Int(1), Eot(), Boq(), Int(2), Eoc(), Eot()}));
}

TEST(ScpiResponseFormatterTest, ReadsItsOwnSourceAndPassesTheTimeOut)
{
    auto source = std::make_shared<ScriptedSource>(std::vector<Item>{Int(1), Eot()});
    ScpiResponseFormatter formatter(source);
    formatter.SetConnectionId(12);
    std::shared_ptr<std::vector<char>> chunk;
    bool endOfMessage = false;
    EXPECT_TRUE(formatter.Read(chunk, 250, endOfMessage));
    EXPECT_TRUE(formatter.Read(chunk, 250, endOfMessage));
    EXPECT_TRUE(endOfMessage);
    EXPECT_TRUE(chunk->empty()); // no terminator: a new formatter has none
    const auto last = chunk;
    EXPECT_FALSE(formatter.Read(chunk, 250, endOfMessage));
    // A Read that fails leaves the caller's chunk pointer as it was.
    EXPECT_EQ(last, chunk);
    EXPECT_EQ((std::vector<int>{12, 12, 12}), source->m_Sources);
    EXPECT_EQ((std::vector<int>{250, 250, 250}), source->m_TimeoutsMs);
}

TEST(ScpiResponseFormatterTest, ABlockedReadReturnsFalseWhenItsSourceIsReleased)
{
    auto scheduler = std::make_shared<ScpiResponseDataScheduler>();
    UniqueIdRegistry& registry = UniqueIdRegistry::GetInstance();
    const int source = registry.Allocate();
    ScpiResponseFormatter unset(scheduler);
    std::shared_ptr<std::vector<char>> chunk;
    bool endOfMessage = false;
    EXPECT_FALSE(unset.Read(chunk, endOfMessage)); // source 0 is never registered

    ScpiResponseFormatter formatter(scheduler);
    formatter.SetConnectionId(source);
    // launch::async forces a thread of its own; a deferred task would not start before get. The
    // future is declared after the objects its lambda refers to, so it is destroyed first and
    // waits for the task while they still exist.
    auto blocked = std::async(std::launch::async, [&] { return formatter.Read(chunk, endOfMessage); });
    // Still running after 20 ms: the read waits for an item instead of returning false as it did
    // for the unregistered source.
    EXPECT_EQ(std::future_status::timeout, blocked.wait_for(std::chrono::milliseconds(20)));
    registry.Release(source);
    ASSERT_EQ(std::future_status::ready, blocked.wait_for(std::chrono::seconds(60)));
    EXPECT_FALSE(blocked.get());
    EXPECT_EQ(nullptr, chunk);
}

TEST(ScpiResponseFormatterTest, FloatTexts)
{
    // Exponents are multiples of three and the digits are rounded to twelve: 123456789012345 gives
    // 123.456789012e12. From 1e15 to just below 1e24 the exponent stays at 12, so 1e23 gets a long
    // mantissa. The smallest exponent is -15, and 5e-16 below it gives 0. A tiny negative value
    // keeps its sign as "-0", but negative zero itself does not.
    const std::pair<double, const char*> cases[] = {
        {1500, "1.5e3"},
        {2.5, "2.5"},
        {0.5, "500e-3"},
        {0.001, "1e-3"},
        {-0.00025, "-250e-6"},
        {0.0375, "37.5e-3"},
        {1e-15, "1e-15"},
        {3.3e-13, "330e-15"},
        {5e-16, "0"},
        {1e15, "1000e12"},
        {999.9999999999999, "1000"},
        {0.0, "0"},
        {-0.0, "0"},
        {-1e-20, "-0"},
        {1e23, "100000000000e12"},
        {123456789012345.0, "123.456789012e12"},
        // SCPI's values for what is not finite.
        {std::numeric_limits<double>::quiet_NaN(), "9.91e37"},
        {std::numeric_limits<double>::infinity(), "9.9e37"},
        {-std::numeric_limits<double>::infinity(), "-9.9e37"},
        // From 1e24 on the exponents go on in steps of three.
        {1e24, "1e24"},
        {9.99999999999999e23, "1e24"},
        {-1.5e25, "-15e24"},
        {2.5e100, "25e99"},
        {std::numeric_limits<double>::max(), "179.769313486e306"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(text, ScpiResponseFormatter::FormatFloat(value)) << value;
}

// Filled block data is made a chunk at a time as it is read, and keeps to the
// announced length like any other block data.
TEST(ScpiResponseFormatterTest, FilledBlockDataIsMadeAChunkAtATime)
{
    constexpr unsigned int chunk = ScpiBlockDataFillResponse::ChunkBytes;
    const std::string full(chunk, 'a');
    // The literal "#6" holds only while 2 * ChunkBytes + 3 has six digits, that is for a
    // ChunkBytes from 49999 to 499998.
    EXPECT_EQ("#6" + std::to_string(2 * chunk + 3) + "/" + full + "/" + full + "/aaa/\\n|",
              Format({BlockSize(2 * chunk + 3), Fill(2 * chunk + 3, 'a'), Eot()}));
    EXPECT_EQ("#15/ab/bbb/\\n|", Format({BlockSize(5), Block("ab"), Fill(10, 'b'), Eot()}));
    EXPECT_EQ("#15/cc/000/,1/\\n|", Format({BlockSize(5), Fill(2, 'c'), Int(1), Eot()}));
    EXPECT_EQ("1/\\n|", Format({Fill(3, 'd'), Int(1), Eot()}));
    // The item reports the size of one chunk, not of the 50000000 bytes it stands for.
    EXPECT_EQ(chunk, ScpiBlockDataFillResponse(50000000, 'a').GetSize());
}
