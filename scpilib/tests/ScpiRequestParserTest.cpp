#include "RecordingRequestSink.h"

#include "common/UniqueIdRegistry.h"
#include "ScpiRequestParser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace VeltraneInstrument;
using ScpiEngineTest::RecordingRequestSink;

namespace
{

constexpr int SourceId = 7;

std::vector<char> Bytes(const std::string& text)
{
    return std::vector<char>(text.begin(), text.end());
}

// Feeds the text in pieces of the given sizes (the last piece takes the rest).
std::string Parse(const std::string& text, const std::vector<std::size_t>& pieces = {})
{
    RecordingRequestSink sink;
    ScpiRequestParser parser(sink);
    parser.SetConnectionId(SourceId);
    std::size_t position = 0;
    for (std::size_t piece : pieces)
    {
        parser.Write(Bytes(text.substr(position, piece)), std::min(piece, text.size() - position));
        position += std::min(piece, text.size() - position);
    }
    parser.Write(Bytes(text.substr(position)), text.size() - position);
    return sink.Text();
}

std::string Repeat(const std::string& text, int count)
{
    std::string result;
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}

std::string Headers(int count)
{
    std::string header;
    for (int i = 0; i < count; ++i)
        header += (i ? ":" : "") + std::string("A");
    return header;
}

struct ParserCase
{
    std::string input;
    std::string items;
};

const std::vector<ParserCase>& ParserCases()
{
    static const std::vector<ParserCase> cases = {
        // Headers
        {"*IDN?\n", "*IDN? ; END"},
        {":Foo:Bar;Baz;Bar:Qux\n", ":FOO:BAR ; BAZ ; BAR:QUX ; END"},
        {"*IDN?\r\n", "*IDN? ; END"},
        {"*IDN?\r", "*IDN? ; END"},
        {"\n", ""},
        {" \t \n\r\n", ""},
        {"sour2:volt3?\n", "SOUR#2:VOLT#3? ; END"},
        {"sour:volt\n", "SOUR:VOLT ; END"},
        {"ch1a\n", "ERR END"},
        {Headers(16) + "\n", Headers(16) + " ; END"},
        {Headers(17) + "\n", "ERR END"},
        {Headers(16) + "1\n", Headers(15) + ":A#1 ; END"},
        {Headers(16) + ":A1\n", "ERR END"},
        {"a99999999999\n", "ERR END"},
        // A query header that an error keeps back is marked on the error ("ERR?"), its
        // own error or one before it in the message.
        {"a99999999999:b?\n", "ERR? END"},
        {"a1b:c?\n", "ERR? END"},
        {"a1b:c 1\n", "ERR END"},
        {"X 1 2;*IDN?\n", "X T(1) ERR? END"},
        {"*IDN?;a1b\n", "*IDN? ; ERR END"},
        {"a2147483647\n", "A#2147483647 ; END"},
        {":\n", "ERR END"},
        {"a::b\n", "ERR END"},
        {"a:?\n", "ERR? END"},
        {":1\n", "ERR END"},
        {"a$b\n", "ERR END"},
        {"A? 1\n", "A? T(1) ; END"},
        {"*RST;:ab1c\n", "*RST ; ERR END"},
        {Repeat("A", 8192) + "\n", Repeat("A", 8192) + " ; END"},
        {Repeat("A", 8193) + "\n", "ERR END"},
        // Tokens and separators
        {"X 1.5, -3000mV ,ABC\n", "X T(1.5) T(-3000mV) T(ABC) ; END"},
        {"X\t1;Y 2\n", "X T(1) ; Y T(2) ; END"},
        {"X 1 2\n", "X T(1) ERR END"},
        {"X ,1\n", "X ERR END"},
        {"X 1,\n", "X T(1) ERR END"},
        {"X 1,;Y\n", "X T(1) ERR END"},
        {"X 1$\n", "X ERR END"},
        {"X 1 'a'\n", "X T(1) ERR END"},
        {"X 1 #10\n", "X T(1) ERR END"},
        {"X " + Repeat("1", 8192) + "\n", "X T[8192] ; END"},
        {"X " + Repeat("1", 8193) + "\n", "X ERR END"},
        // Strings
        {"X 'it''s'\n", "X S(it's) ; END"},
        {"X \"say \"\"hi\"\"\"\n", "X S(say \"hi\") ; END"},
        {"X 'a\"b'\n", "X S(a\"b) ; END"},
        {"X \"a\nb;c,d\r\"\n", "X S(a\\nb;c,d\\r) ; END"},
        {"X '',\"\"\n", "X S() S() ; END"},
        {"X 'a'1\n", "X S(a) ERR END"},
        {"X '" + Repeat("s", 20000) + "'\n", "X S+[8192] S+[8192] S[3616] ; END"},
        {"X '" + Repeat("s", 8192) + "'\n", "X S[8192] ; END"},
        {"X '" + Repeat("s", 8191) + "'''\n", "X S[8192] ; END"},
        {"X '" + Repeat("s", 8192) + "'''\n", "X S+[8192] S(') ; END"},
        // Blocks of every length-digit count
        {"X #15abcde\n", "X B(abcde) ; END"},
        {"X #205abcde\n", "X B(abcde) ; END"},
        {"X #3005abcde\n", "X B(abcde) ; END"},
        {"X #40005abcde\n", "X B(abcde) ; END"},
        {"X #500005abcde\n", "X B(abcde) ; END"},
        {"X #6000005abcde\n", "X B(abcde) ; END"},
        {"X #70000005abcde\n", "X B(abcde) ; END"},
        {"X #800000005abcde,1\n", "X B(abcde) T(1) ; END"},
        {"X #10;\n", "X B() ; END"},
        {"X #18a\n\r;'\"bc\n", "X B(a\\n\\r;'\"bc) ; END"},
        {"X #0\n", "X ERR END"},
        {"X #9\n", "X ERR END"},
        {"X #1x\n", "X ERR END"},
        {"X #15abcdef\n", "X B(abcde) ERR END"},
        {"X #516385" + Repeat("b", 16385) + "\n", "X B+[8192] B+[8192] B(b) ; END"},
        {"X #48192" + Repeat("b", 8192) + "\n", "X B[8192] ; END"},
        // A terminator always closes the message it ends: a message ending in
        // ';', or going wrong before its first header, is not carried on into
        // the next message.
        {"*OPC?;\n", "*OPC? ; END"},
        {"*OPC?; \r\n", "*OPC? ; END"},
        {"*RST;;\n", "*RST ; ERR END"},
        {"5\n", "ERR END"},
        {"?\n", "ERR END"},
        {"5\n*IDN?\n", "ERR END *IDN? ; END"},
        {"*RST;;\n*IDN?\n", "*RST ; ERR END *IDN? ; END"},
        {"5 *IDN?\n", "ERR? END"},
    };
    return cases;
}

} // namespace

TEST(ScpiRequestParserTest, ItemsOfEachInputWholeSplitAtEveryByteAndByteByByte)
{
    for (const ParserCase& c : ParserCases())
    {
        ASSERT_EQ(c.items, Parse(c.input)) << c.input;
        const bool longInput = c.input.size() > 200;
        for (std::size_t split = 1; split < c.input.size(); split += longInput ? 997 : 1)
            ASSERT_EQ(c.items, Parse(c.input, {split})) << c.input << " split at " << split;
        ASSERT_EQ(c.items, Parse(c.input, std::vector<std::size_t>(c.input.size(), 1))) << c.input;
    }
}

TEST(ScpiRequestParserTest, ItemsCarryTheConnectionIdAndTheTimedWritesTimeOut)
{
    RecordingRequestSink sink;
    ScpiRequestParser parser(&sink);
    EXPECT_FALSE(parser.Write(Bytes("*IDN?\n"), 6));
    EXPECT_EQ(0u, sink.m_Offered);

    parser.SetConnectionId(SourceId);
    EXPECT_TRUE(parser.Write(Bytes("*IDN?\nXYZ"), 6)); // only the counted bytes
    EXPECT_TRUE(parser.Write(Bytes("A\n"), 1000, 250)); // a length past the data is cut to it
    EXPECT_EQ("*IDN? ; END A ; END", sink.Text());
    EXPECT_EQ(std::vector<int>(6, SourceId), sink.m_Sources);
    EXPECT_EQ(std::vector<int>(3, 250), sink.m_TimeoutsMs);
}

TEST(ScpiRequestParserTest, ARefusedItemDropsTheRestOfItsMessage)
{
    // The second item (the argument) is refused: nothing more of that message
    // goes out, its terminator offers nothing, and the next message is whole.
    RecordingRequestSink sink;
    sink.m_Accept = [](std::size_t index, const RecordingRequestSink::Item&) { return index != 1; };
    ScpiRequestParser parser(std::shared_ptr<IScpiRequestDataSink>(&sink, [](IScpiRequestDataSink*) {}));
    parser.SetConnectionId(SourceId);
    EXPECT_FALSE(parser.Write(Bytes("A 1,2;B\n*IDN?\n"), 14));
    EXPECT_EQ("A *IDN? ; END", sink.Text());
    EXPECT_EQ(5u, sink.m_Offered);
    EXPECT_TRUE(parser.Write(Bytes("C\n"), 2));
}

TEST(ScpiRequestParserTest, ARefusedTransactionEndLeavesTheNextMessageClean)
{
    RecordingRequestSink sink;
    sink.m_Accept = [](std::size_t, const RecordingRequestSink::Item& item) { return !IsScpiTransactionEnd(item.get()); };
    ScpiRequestParser parser(sink);
    parser.SetConnectionId(SourceId);
    EXPECT_FALSE(parser.Write(Bytes("A;B\nC 1\n"), 8));
    EXPECT_EQ("A ; B ; C T(1) ;", sink.Text());
}

TEST(ScpiRequestParserTest, ATouchOfItsOwnSourceDropsThePartialMessage)
{
    UniqueIdRegistry& registry = UniqueIdRegistry::GetInstance();
    const int own = registry.Allocate();
    const int other = registry.Allocate();
    RecordingRequestSink sink;
    ScpiRequestParser parser(sink);
    parser.SetConnectionId(own);

    parser.Write(Bytes("A 1,'ab"), 7);
    registry.Touch(other); // another source's time-out changes nothing
    parser.Write(Bytes("c'\n"), 3);
    EXPECT_EQ("A T(1) S(abc) ; END", sink.Text());

    parser.Write(Bytes("B 1,'ab"), 7);
    registry.Touch(own);
    parser.Write(Bytes("C 2\n"), 4); // starts from scratch
    EXPECT_EQ("A T(1) S(abc) ; END B T(1) C T(2) ; END", sink.Text());

    registry.Release(own);
    registry.Release(other);
}

TEST(ScpiRequestParserTest, AResetNeverWaitsForAWriteThatWaitsForRoom)
{
    // The sink holds the parser's second item until it is let go, as a full
    // scheduler does; the touch comes meanwhile from another thread.
    UniqueIdRegistry& registry = UniqueIdRegistry::GetInstance();
    const int source = registry.Allocate();
    std::promise<void> entered;
    std::promise<void> letGo;
    std::shared_future<void> letGoFuture = letGo.get_future().share();
    RecordingRequestSink sink;
    sink.m_Accept = [&](std::size_t index, const RecordingRequestSink::Item&) {
        if (index == 1)
        {
            entered.set_value();
            letGoFuture.wait();
        }
        return true;
    };
    ScpiRequestParser parser(sink);
    parser.SetConnectionId(source);

    std::thread writer([&] { parser.Write(Bytes("A 1,2,3;B\nC\n"), 12); });
    entered.get_future().wait();
    auto touch = std::async(std::launch::async, [&] { registry.Touch(source); });
    const bool touchReturned = touch.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    letGo.set_value();
    writer.join();
    EXPECT_TRUE(touchReturned);

    // The item the Write waited on was already given to the sink (the request
    // scheduler drops such an item); nothing after it of that message follows,
    // and the next message comes whole.
    EXPECT_EQ("A T(1) C ; END", sink.Text());
    registry.Release(source);
}
