// The dispatcher between the real parser, schedulers and formatter: what a client
// sends, what it reads back and what its error queue holds.
#include "ScpiDispatcher.h"

#include "common/InvalidOperationException.h"
#include "common/UniqueIdRegistry.h"
#include "ScpiHeaderTree.h"
#include "ScpiRawKeyword.h"
#include "ScpiRequestDataScheduler.h"
#include "ScpiRequestParser.h"
#include "ScpiResponseDataScheduler.h"
#include "ScpiResponseFormatter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace VeltraneInstrument;

namespace
{

using Strings = std::vector<std::string>;

// The expected errors have the form that Errors() returns: the code, a blank and the message
// without its quotes.
const std::string SyntaxError = "SCPI syntax error";
const std::string InvalidType = "1002 " + SyntaxError + ": invalid argument type";
const std::string Missing = "1003 " + SyntaxError + ": argument missing";
const std::string TooMany = "1004 " + SyntaxError + ": too many arguments";
const std::string Unknown = "1005 " + SyntaxError + ": unknown header";

// Short waits keep the test of the unfinished transaction quick, as it has to sit through them
// before Run() returns.
ScpiRequestSchedulerSettings ShortWaits()
{
    ScpiRequestSchedulerSettings settings;
    settings.transactionWaitMs = 100;
    settings.housekeepingPeriodMs = 50;
    settings.abandonedTransactionMs = 100;
    return settings;
}

// Wires one client to the dispatcher: parser, request scheduler, dispatcher, response scheduler,
// formatter. Everything runs on the test's thread, so a message is first queued whole, then
// dispatched, then read back. The handlers registered here are small probes, mostly one per
// argument or response type, whose answers show what the dispatcher handed them.
class ScpiDispatcherEngineTest : public ::testing::Test
{
protected:
    ScpiDispatcherEngineTest()
    {
        // Scheduler, parser and formatter must all be given the same source id, as it is what ties
        // a request to its answer and to its error queue.
        m_Requests->SetStreaming(m_Source, true);
        m_Parser.SetConnectionId(m_Source);
        m_Formatter->SetConnectionId(m_Source);
        m_Formatter->EnableTerminator('\n');
        // Makes Run() return once a transaction has ended; Transact() calls it on the test's own
        // thread and could not go on to read the answer otherwise.
        m_Dispatcher.m_StopAfterTransaction = true;
        m_Dispatcher.SetEndOfTransactionHandler([this] { ++m_TransactionEnds; });
        Register(":SYSTem:ERRor?", [](IScpiCommandDispatcher& d) { d.PopError(); });
        Register(":SYSTem:ERRor:COUNt?", [](IScpiCommandDispatcher& d) { d.GetErrorCount(); });
        Register(":SYSTem:HELP:HEADers?", [](IScpiCommandDispatcher& d) { d.ListHeaders(false); });
        // The hidden flag keeps this header out of ListHeaders(false), while ListHeaders(true)
        // shows it.
        m_Dispatcher.RegisterHandler(":DEBug:HEADers?", [](IScpiCommandDispatcher& d) { d.ListHeaders(true); },
                                     ScpiHeaderTree::HiddenFlag);
        Register(":INTeger?", [](IScpiCommandDispatcher& d) { d.AddIntResponse(d.GetIntArgument()); });
        Register(":UNSigned?", [](IScpiCommandDispatcher& d) { d.AddUintResponse(d.GetUnsignedArgument()); });
        Register(":FLOat?", [](IScpiCommandDispatcher& d) { d.AddFloatResponse(d.GetFloatArgument()); });
        Register(":VOLTage?", [](IScpiCommandDispatcher& d) { d.AddFloatResponse(d.GetFloatArgumentWithUnit("V")); });
        Register(":KEYWord?", [](IScpiCommandDispatcher& d) { d.AddKeywordResponse(d.GetKeywordArgument().GetText()); });
        Register(":OPTional?", [](IScpiCommandDispatcher& d) {
            // Starts as true, so a 0 in the answer proves that the call itself cleared it.
            bool found = true;
            const ScpiRawKeyword keyword = d.GetOptionalKeywordArgument(found);
            d.AddBoolResponse(found);
            d.AddStringResponse(keyword.GetText());
        });
        Register(":BOOL?", [](IScpiCommandDispatcher& d) { d.AddBoolResponse(d.GetBoolArgument()); });
        Register(":SHORt?", [](IScpiCommandDispatcher& d) { d.AddStringResponse(d.GetShortStringArgument()); });
        Register(":LIMited?", [](IScpiCommandDispatcher& d) { d.AddStringResponse(d.GetShortStringArgumentMaxLength(5)); });
        // Fetches until a piece comes that is not partial, and answers the number of pieces before
        // the joined text. A short string takes one fetch, the 20000 characters used below take
        // three.
        Register(":STRing?", [](IScpiCommandDispatcher& d) {
            unsigned int pieces = 0;
            std::string text;
            for (bool partial = true; partial; ++pieces)
            {
                std::string piece;
                d.GetStringArgument(piece, partial);
                text += piece;
            }
            d.AddUintResponse(pieces);
            d.AddStringResponse(text);
        });
        // All pieces are collected before anything is answered, because a block response opens
        // with its total size: 20000 bytes are announced as #520000, five digits and then the
        // length.
        Register(":BLOCk?", [](IScpiCommandDispatcher& d) {
            std::vector<std::shared_ptr<std::vector<uint8_t>>> pieces;
            unsigned int size = 0;
            for (bool partial = true; partial;)
            {
                pieces.emplace_back();
                d.GetBlockDataArgument(pieces.back(), partial);
                size += static_cast<unsigned int>(pieces.back()->size());
            }
            d.FinishCommand();
            d.AddBlockDataSizeResponse(size);
            for (const auto& piece : pieces)
                d.AddBlockDataResponse(piece);
        });
        // A braced list is evaluated from left to right, so the flags come out in the order
        // written. All eight tests look at the same argument, and none of them may use it up.
        Register(":PEEK?", [](IScpiCommandDispatcher& d) {
            for (bool present : {d.HasIntArgument(), d.HasFloatArgument(), d.HasFloatWithUnitArgument("V"),
                                 d.HasKeywordArgument(), d.HasBoolArgument(), d.HasShortStringArgument(),
                                 d.HasStringArgument(), d.HasBlockDataArgument()})
                d.AddBoolResponse(present);
        });
        // Uses each kind of response once. The two partial strings and the finishing call must
        // come out as one quoted value.
        Register(":ANSWers?", [](IScpiCommandDispatcher& d) {
            d.AddIntResponse(-7);
            d.AddSintResponse(5);
            d.AddUintResponse(4294967295u);
            d.AddFloatResponse(1500);
            d.AddBoolResponse(true);
            d.AddKeywordResponse("INTernal");
            d.AddStringResponse("a\"b");
            d.AddPartialStringResponse("ab");
            d.AddPartialStringResponse("cd");
            d.FinishStringResponse();
        });
        Register(":CHANnel#:VALue?", [](IScpiCommandDispatcher& d) { d.AddIntResponse(d.GetSuffix(0)); });
        // The query and the plain command are separate registrations of one header. This one
        // answers nothing and leaves its suffix in m_Pending, which shows afterwards whether it
        // ran.
        Register(":CHANnel#:VALue", [this](IScpiCommandDispatcher& d) { m_Pending = d.GetSuffix(0); });
        // Reads one argument only and then throws, so any others are still unread when the
        // dispatcher gets the exception.
        Register(":THRow", [](IScpiCommandDispatcher& d) {
            d.GetIntArgument();
            throw InvalidOperationException("Output is not enabled");
        });
        Register(":SETTing", [this](IScpiCommandDispatcher& d) { m_Pending = d.GetIntArgument(); });
    }

    // The id was allocated by the member initializer and has to go back to the registry, which
    // outlives the fixture.
    ~ScpiDispatcherEngineTest() override { UniqueIdRegistry::GetInstance().Release(m_Source); }

    void Register(const std::string& header, const ScpiCommandHandler& handler)
    {
        m_Dispatcher.RegisterHandler(header, handler);
    }

    // Sends one message, runs the dispatcher until the transaction has ended and
    // returns what the client reads.
    std::string Transact(const std::string& message)
    {
        Send(message);
        // No other thread feeds the scheduler, so the message must have been sent completely
        // before this call.
        m_Dispatcher.Run(m_Requests, m_Responses);
        return Answer();
    }

    // Returns void because ASSERT_TRUE needs that; a failed assertion leaves only this function,
    // not the calling test.
    void Send(const std::string& message)
    {
        const std::vector<char> bytes(message.begin(), message.end());
        ASSERT_TRUE(m_Parser.Write(bytes, bytes.size()));
    }

    // Reads chunks until the message ends or nothing comes for 20 ms. The second case is how a
    // message without any answer yields an empty text.
    std::string Answer()
    {
        std::string text;
        std::shared_ptr<std::vector<char>> chunk;
        bool endOfMessage = false;
        while (!endOfMessage && m_Formatter->Read(chunk, 20, endOfMessage))
            text.append(chunk->begin(), chunk->end());
        return text;
    }

    // The client's error entries as "code message", oldest first.
    Strings Errors()
    {
        Strings errors;
        for (;;)
        {
            // Each pass is a transaction of its own that removes the oldest entry. Calling
            // Errors() therefore empties the queue and also raises m_TransactionEnds.
            const std::string answer = Transact(":SYST:ERR?\n");
            if (answer == "0,\"No Error\"\n")
                return errors;
            const std::size_t comma = answer.find(',');
            // The length check keeps the unsigned subtraction below from wrapping around.
            // Returning here also ends the loop, which an answer of another form, such as an empty
            // one, might otherwise keep going for ever.
            if (comma == std::string::npos || answer.size() < comma + 4)
            {
                ADD_FAILURE() << "unexpected error answer " << answer;
                return errors;
            }
            // The answer is code, comma, quoted text and newline. The 4 stands for the comma, both
            // quotes and the newline: for 1003,"X" the size is 9 and the comma at 4, which leaves
            // 9 - 4 - 4 = 1 character.
            errors.push_back(answer.substr(0, comma) + " " + answer.substr(comma + 2, answer.size() - comma - 4));
        }
    }

    // Both schedulers are declared before the parser and the formatter, whose initializers use
    // them; members are initialized in the order of declaration.
    std::shared_ptr<ScpiRequestDataScheduler> m_Requests = std::make_shared<ScpiRequestDataScheduler>(ShortWaits());
    std::shared_ptr<ScpiResponseDataScheduler> m_Responses = std::make_shared<ScpiResponseDataScheduler>();
    ScpiDispatcher m_Dispatcher;
    int m_Source = UniqueIdRegistry::GetInstance().Allocate();
    ScpiRequestParser m_Parser{*m_Requests};
    std::shared_ptr<ScpiResponseFormatter> m_Formatter = std::make_shared<ScpiResponseFormatter>(m_Responses);
    int m_TransactionEnds = 0;
    // What the last setting command stored; it stays 0 as long as none has run.
    int m_Pending = 0;
};

TEST_F(ScpiDispatcherEngineTest, TypedArgumentFetchesAndTheirErrors)
{
    // Long enough that the string arrives in several pieces and is refused as a short string.
    const std::string longText(20000, 'x');
    const std::string block(20000, '\x01');
    // A query that fails still answers with the bare terminator, so its client is not left
    // waiting. 2147483648 is one more than an int holds. Without a unit, M means milli, so 1M
    // gives 1e-3, and with volts -3000mV gives -3. An optional keyword that finds a 5 reports
    // false and leaves the number in place, which the dispatcher then counts as one argument too
    // many. In the row with a surplus 1 after the long string, the answer is already given when
    // the error is noted.
    const struct
    {
        std::string request;
        std::string answer;
        Strings errors;
    } cases[] = {
        {":int? 42", "42\n", {}},
        {":INTEGER? -2147483648", "-2147483648\n", {}},
        {":int?", "\n", {Missing}},
        {":int? 'hello'", "\n", {InvalidType}},
        {":int? 2147483648", "\n", {InvalidType}},
        {":int? 4.0", "\n", {InvalidType}},
        {":uns? 0", "0\n", {}},
        {":uns? -1", "\n", {InvalidType}},
        {":flo? 5k", "5e3\n", {}},
        {":flo? 1M", "1e-3\n", {}},
        {":flo? 2V", "\n", {InvalidType}},
        {":volt? 2.0V", "2\n", {}},
        {":volt? 123k", "123e3\n", {}},
        {":volt? -3000mV", "-3\n", {}},
        {":volt? 13.6faz", "\n", {InvalidType}},
        {":keyw? whatever", "whatever\n", {}},
        {":keyw? 'whatever'", "\n", {InvalidType}},
        {":keyw? 5V", "\n", {InvalidType}},
        {":opt?", "0,\"\"\n", {}},
        {":opt? Nrz", "1,\"Nrz\"\n", {}},
        {":opt? 5", "0,\"\"\n", {TooMany}},
        {":bool? ON", "1\n", {}},
        {":bool? off", "0\n", {}},
        {":bool? \"ON\"", "\n", {InvalidType}},
        {":bool? 2", "\n", {InvalidType}},
        {":bool?", "\n", {Missing}},
        {":shor? 'Hello World'", "\"Hello World\"\n", {}},
        {":shor? '" + longText + "'", "\n", {InvalidType}},
        {":lim? 'abcde'", "\"abcde\"\n", {}},
        {":lim? 'abcdef'", "\n", {"4000 String argument is too long"}},
        {":str? 'It''s'", "1,\"It's\"\n", {}},
        {":str? '" + longText + "'", "3,\"" + longText + "\"\n", {}},
        {":str? '" + longText + "',1", "3,\"" + longText + "\"\n", {TooMany}},
        {":str? 3.141", "\n", {InvalidType}},
        {":bloc? #15abcde", "#15abcde\n", {}},
        {":bloc? #520000" + block, "#520000" + block + "\n", {}},
        {":bloc? 42", "\n", {InvalidType}},
        {":bloc?", "\n", {Missing}},
    };
    for (const auto& c : cases)
    {
        // Some requests are over 20000 characters long; the label keeps a failure readable.
        const std::string label = c.request.substr(0, 40);
        EXPECT_EQ(c.answer, Transact(c.request + "\n")) << label;
        // Reading the errors after every case also clears them, so that no case sees those of the
        // one before.
        EXPECT_EQ(c.errors, Errors()) << label;
    }
}

TEST_F(ScpiDispatcherEngineTest, ArgumentTestsLookWithoutConsuming)
{
    // Several types can fit one argument: a plain 1 passes as int, as float, as a float whose unit
    // is left out, and as bool. With its unit, 2.5V passes only where a unit is allowed. 9000
    // characters are too many for a short string but still a string.
    const struct
    {
        std::string argument;
        std::string flags; // int, float, float with V, keyword, bool, short string, string, block
    } cases[] = {
        {"1", "1,1,1,0,1,0,0,0"},
        {"2.5V", "0,0,1,0,0,0,0,0"},
        {"ON", "0,0,0,1,1,0,0,0"},
        {"'text'", "0,0,0,0,0,1,1,0"},
        {"'" + std::string(9000, 's') + "'", "0,0,0,0,0,0,1,0"},
        {"#13abc", "0,0,0,0,0,0,0,1"},
        {"", "0,0,0,0,0,0,0,0"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.flags + "\n", Transact(":PEEK? " + c.argument + "\n")) << c.argument;
        // The argument is still there after the tests: the dispatcher finds it surplus.
        EXPECT_EQ(c.argument.empty() ? Strings{} : Strings{TooMany}, Errors()) << c.argument;
    }
}

TEST_F(ScpiDispatcherEngineTest, TypedResponsesAndSeparators)
{
    // The signed response writes its plus sign, 1500 is written as 1.5e3, and a quote inside a
    // string is doubled.
    EXPECT_EQ("-7,+5,4294967295,1.5e3,1,INTernal,\"a\"\"b\",\"abcd\"\n", Transact(":ANSW?\n"));
    // Values of one command are separated by commas, the answers of different commands by a
    // semicolon.
    EXPECT_EQ("5;1\n", Transact(":int? 5;:bool? 1\n"));
    // A command that answers nothing adds no separator either.
    EXPECT_EQ("1,\"X\"\n", Transact(":opt? X;:setting 4\n"));
    // Three messages were sent, holding five commands: the handler is called per transaction, not
    // per command.
    EXPECT_EQ(3, m_TransactionEnds);
}

TEST_F(ScpiDispatcherEngineTest, UnknownHeaderAnswersNothingAndIsQueuedForTheSource)
{
    // Without a question mark no answer is expected, so not even a terminator is sent.
    EXPECT_EQ("", Transact("InVaLiD\n"));
    EXPECT_EQ(1, m_TransactionEnds);
    // Counting leaves the entry in the queue. Only Errors() below removes it, after which the
    // count is back to 0.
    EXPECT_EQ("1\n", Transact(":SYST:ERR:COUN?\n"));
    EXPECT_EQ((Strings{Unknown}), Errors());
    EXPECT_EQ("0\n", Transact(":SYST:ERR:COUN?\n"));
}

TEST_F(ScpiDispatcherEngineTest, ThrowingHandlerDoesNotStopTheNextCommand)
{
    // The handler throws after taking the 1. The unread 2 and 3 must be dropped without reaching
    // the next command and without a second error, so the queue holds the handler's message alone.
    EXPECT_EQ("9\n", Transact(":THRow 1,2,3;:int? 9\n"));
    EXPECT_EQ((Strings{"3000 Output is not enabled"}), Errors());
}

TEST_F(ScpiDispatcherEngineTest, MalformedMessageRunsWhatCameBeforeTheError)
{
    // A letter after the digit makes the second header malformed. The first query was complete by
    // then and keeps its answer.
    EXPECT_EQ("8\n", Transact(":int? 8;:ab1c\n"));
    EXPECT_EQ((Strings{"1001 SCPI syntax error"}), Errors());
}

// A client waits for the answer of every query it sent: a query whose header does not
// parse ends its message with the terminator, as an unknown header does.
TEST_F(ScpiDispatcherEngineTest, QueryThatDoesNotParseStillEndsItsMessage)
{
    const std::string syntaxError = "1001 " + SyntaxError;
    // In the row with "1 2" the first query still gets its value, and the one after the error
    // never runs. The last row is well formed: its second VAL? continues the path of the first and
    // takes over suffix 1, which gives 1;1.
    const struct
    {
        const char* message;
        const char* answer;
        Strings errors;
    } cases[] = {
        {":CHAN99999999999:VAL?\n", "\n", {syntaxError}}, // a suffix beyond int
        {":CHAN1X:VAL?\n", "\n", {syntaxError}},          // a letter after the suffix
        {":CHAN1:VAL2?\n", "\n", {Unknown}},              // a suffix where none is taken
        {":int? 8;:CHAN99999999999:VAL?\n", "8\n", {syntaxError}},
        {":int? 1 2;:int? 3\n", "1\n", {syntaxError}},   // the error comes before the second query
        {":CHAN99999999999:VAL\n", "", {syntaxError}},     // no query, no answer
        {":CHAN1X:VAL?;:int? 4\n", "\n", {syntaxError}},
        {":CHAN1:VAL?;VAL?\n", "1;1\n", {}},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.answer, Transact(c.message)) << c.message;
        EXPECT_EQ(c.errors, Errors()) << c.message;
    }
    // The settings of a command that does not parse are not made.
    EXPECT_EQ(0, m_Pending);
}

TEST_F(ScpiDispatcherEngineTest, HeaderListingsAndCompoundHeaders)
{
    const std::string answer = Transact(":SYST:HELP:HEAD?\n");
    // The listing is one quoted string with a carriage return between headers, in the order of
    // registration; position 0 means that it starts with the opening quote.
    EXPECT_EQ(0u, answer.find("\":SYSTem:ERRor?\r:SYSTem:ERRor:COUNt?\r:SYSTem:HELP:HEADers?\r:INTeger?\r")) << answer;
    EXPECT_EQ(std::string::npos, answer.find("DEBug"));
    // DEBug was registered before INTeger but is listed after SETTing, the last plain header:
    // hidden headers follow the others.
    EXPECT_NE(std::string::npos, Transact(":DEB:HEAD?\n").find(":SETTing\r:DEBug:HEADers?\"\n"));
    // After :SYSTem:ERRor:COUNt? the path is :SYSTem:ERRor, so "ERR?" is not found
    // there, while "COUN?" is.
    EXPECT_EQ("0;0\n", Transact(":syst:err:coun?;coun?\n"));
    // The unknown second query adds neither a value nor a separator to the answer, only an error
    // entry.
    EXPECT_EQ("0\n", Transact(":syst:err:coun?;err?\n"));
    EXPECT_EQ((Strings{Unknown}), Errors());
}

// A client whose message ends with ';' leaves its transaction unfinished until the
// scheduler gives up on it (what came then runs and times out); the answers given
// so far must still end as a message, and what the commands stored must be settled
// before the client's next message.
TEST_F(ScpiDispatcherEngineTest, TimedOutTransactionEndsItsAnswerAndIsSettled)
{
    // Without a newline the parser reports no end of the transaction, so Run() returns only after
    // the scheduler has given up on the client.
    EXPECT_EQ("5\n", Transact(":int? 5;:setting 3;"));
    // The end handler must also run for a transaction that timed out, as this is where stored
    // settings get settled.
    EXPECT_EQ(1, m_TransactionEnds);
    // The next answer starts afresh, with nothing left over from the abandoned message.
    EXPECT_EQ("6\n", Transact(":int? 6\n"));
    EXPECT_EQ((Strings{"2002 Connection timed out"}), Errors());
}

} // namespace
