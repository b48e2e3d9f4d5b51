// The dispatcher's request loop against a scripted request source: the order of
// the response markers, the error entries, the end-of-transaction handler and the
// header path when transactions end, fail or lose items.
#include "ScpiDispatcher.h"
#include "ScpiTestItems.h"

#include "common/ArgumentOutOfRangeException.h"
#include "common/InternalCodeException.h"
#include "common/InvalidOperationException.h"
#include "common/UniqueIdRegistry.h"
#include "ConnectionDroppedException.h"
#include "ConnectionTimeoutException.h"
#include "IScpiRequestDataSource.h"
#include "IScpiResponseDataSink.h"
#include "ScpiSyntaxError.h"
#include "testsupport/LogFileReader.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <utility>

using namespace VeltraneInstrument;
using namespace ScpiTest;

namespace
{

using Strings = std::vector<std::string>;

// What the script throws once it has nothing more to hand out.
struct ScriptExhausted
{
};

// Plays back a fixed list of steps, one per Dequeue. A step is either an item with its source or
// an exception to throw, so a test decides exactly at which point of a transaction the source
// fails.
class ScriptedRequestSource : public IScpiRequestDataSource
{
public:
    // New steps go behind those not yet read, so a test can queue two transactions at once and
    // take them with two calls of Run.
    void Add(int source, const std::vector<std::shared_ptr<ScpiRequestItem>>& items)
    {
        for (const auto& item : items)
            m_Steps.push_back({source, item, nullptr});
    }

    // The source 0 is never handed out: Dequeue throws before it writes its outputs. The id that
    // matters is the one inside the exception.
    void AddFailure(std::exception_ptr failure) { m_Steps.push_back({0, nullptr, std::move(failure)}); }

    bool Dequeue(int& source, std::shared_ptr<ScpiRequestItem>& item) override
    {
        // Throws instead of waiting, since the test runs in one thread and nobody could add an
        // item during a wait.
        if (m_Steps.empty())
            throw ScriptExhausted();
        Step step = m_Steps.front();
        // The step is removed before its failure is thrown, so each failure strikes once and the
        // next Dequeue goes on with the step behind it.
        m_Steps.pop_front();
        if (step.m_Failure)
            std::rethrow_exception(step.m_Failure);
        source = step.m_Source;
        item = step.m_Item;
        return true;
    }

    // The time limit is ignored. A scripted time-out is an exception added by AddFailure, not a
    // false result.
    bool Dequeue(int& source, std::shared_ptr<ScpiRequestItem>& item, int) override { return Dequeue(source, item); }

    bool Empty() const { return m_Steps.empty(); }

private:
    struct Step
    {
        int m_Source;
        std::shared_ptr<ScpiRequestItem> m_Item;
        std::exception_ptr m_Failure;
    };
    std::deque<Step> m_Steps;
};

// Keeps each response item as text behind its source id, for source 12 for example "12 EOC", so a
// test can compare order, kind and receiver in one list.
class RecordingResponseSink : public IScpiResponseDataSink
{
public:
    bool Enqueue(int source, std::shared_ptr<ScpiResponseItem> item) override
    {
        const std::string description = Describe(item.get());
        // Throws before the item is recorded, so a refused end of command is missing from the list
        // while the other markers still arrive.
        if (m_RefuseEndsOfCommands && description == "EOC")
            throw std::runtime_error("Response queue full");
        m_Items.push_back(std::to_string(source) + " " + description);
        return true;
    }

    // Empties the record as it returns it, so a second call shows only what came after the first.
    Strings Take() { return std::exchange(m_Items, {}); }

    bool m_RefuseEndsOfCommands = false;

private:
    Strings m_Items;
};

// Wires a dispatcher to the scripted source and the recording sink. The handlers and the
// end-of-transaction handler write to the same m_Events, which shows their order relative to each
// other.
class ScpiDispatcherLoopTest : public ::testing::Test
{
protected:
    ScpiDispatcherLoopTest()
    {
        // Lets Run return after a transaction end. Without it the loop would ask for another item
        // and meet the end of the script.
        m_Dispatcher.m_StopAfterTransaction = true;
        m_Dispatcher.SetEndOfTransactionHandler([this] { m_Events.push_back("end"); });
        m_Dispatcher.RegisterHandler(":SYSTem:ERRor?", [](IScpiCommandDispatcher& d) { d.PopError(); });
        // The lambda copies only the pointer, which stays valid after the loop because it points
        // to a string literal.
        for (const char* header : {":FOO:BAR", ":FOO:BAZ", "*IDN?"})
            m_Dispatcher.RegisterHandler(header, [this, header](IScpiCommandDispatcher& d) {
                m_Events.push_back(header);
                // Adds an event only on a mismatch, so a wrong source id breaks the event list a
                // test expects without any check of its own.
                if (d.GetSourceId() != m_Source)
                    m_Events.push_back("other source");
            });
        m_Dispatcher.RegisterHandler(":ARG:INT", [this](IScpiCommandDispatcher& d) {
            const int value = d.GetIntArgument();
            // Throws if arguments are left over, so the value is recorded only for a command with
            // exactly one argument. With "1" and "2" there is no "int 1" event.
            d.FinishCommand();
            m_Events.push_back("int " + std::to_string(value));
        });
    }

    // The registry is shared by the whole process, so ids not released here would outlive the
    // test.
    ~ScpiDispatcherLoopTest() override
    {
        UniqueIdRegistry::GetInstance().Release(m_Source);
        UniqueIdRegistry::GetInstance().Release(m_OtherSource);
    }

    void Run() { m_Dispatcher.Run(m_Requests, m_Responses); }

    // The source's error entries, read through SYSTem:ERRor? until "No Error".
    Strings Errors(int source)
    {
        Strings errors;
        // Drops the answers of earlier runs, as the size check below counts on the items of one
        // error query alone.
        m_Responses->Take();
        for (;;)
        {
            // Each query is a whole transaction and so adds another "end" to m_Events. Compare
            // m_Events before calling this, or clear it afterwards. Steps still left in the script
            // would be run first.
            m_Requests->Add(source, {Command(":SYST:ERR?"), CommandEnd(), TransactionEnd()});
            Run();
            const Strings answer = m_Responses->Take();
            const std::string prefix = std::to_string(source) + " ";
            // One answer is BOQ, the code, the message, EOC and EOT.
            EXPECT_EQ(5u, answer.size());
            // An answer of another size also ends the loop, which keeps the indexes below in range
            // and a faulty dispatcher from looping here for ever.
            if (answer.size() != 5 || answer[1] == prefix + "int 0")
                return errors;
            // Cuts off the source and the kind of item: "int " has 4 characters, "string " has 7.
            // For source 12, "12 int 3000" and "12 string Not now" become "3000 Not now".
            errors.push_back(answer[1].substr(prefix.size() + 4) + " " + answer[2].substr(prefix.size() + 7));
        }
    }

    std::shared_ptr<ScriptedRequestSource> m_Requests = std::make_shared<ScriptedRequestSource>();
    std::shared_ptr<RecordingResponseSink> m_Responses = std::make_shared<RecordingResponseSink>();
    ScpiDispatcher m_Dispatcher;
    // Must stay below m_Dispatcher: members are built in the order of declaration, and an error
    // queue keeps entries only for ids allocated after it was built.
    int m_Source = UniqueIdRegistry::GetInstance().Allocate();
    int m_OtherSource = UniqueIdRegistry::GetInstance().Allocate();
    Strings m_Events;
};

TEST_F(ScpiDispatcherLoopTest, QueryAndCommandAreClosedInTheResponseStream)
{
    m_Requests->Add(m_Source, {Command("*IDN?"), CommandEnd(), Command(":FOO:BAR"), CommandEnd(), TransactionEnd()});
    Run();
    const std::string s = std::to_string(m_Source) + " ";
    // Only the query opens with BOQ, but both commands are closed by an EOC, and the single EOT
    // follows the last of them.
    EXPECT_EQ((Strings{s + "BOQ", s + "EOC", s + "EOC", s + "EOT"}), m_Responses->Take());
    EXPECT_EQ((Strings{"*IDN?", ":FOO:BAR", "end"}), m_Events);
    EXPECT_TRUE(m_Requests->Empty());
}

TEST_F(ScpiDispatcherLoopTest, UnknownHeaderAndSyntaxErrorAreFiledAndTheTransactionGoesOn)
{
    m_Requests->Add(m_Source, {Command(":NOPE?"), CommandEnd(), Command(":FOO:BAR"), CommandEnd(),
                               std::make_shared<ScpiSyntaxError>(), TransactionEnd()});
    Run();
    EXPECT_EQ((Strings{":FOO:BAR", "end"}), m_Events);
    // The entries come oldest first, so the header error precedes the syntax error that was
    // dequeued later.
    EXPECT_EQ((Strings{"1005 SCPI syntax error: unknown header", "1001 SCPI syntax error"}), Errors(m_Source));
}

TEST_F(ScpiDispatcherLoopTest, ThrowingHandlerFilesItsErrorAndTheNextCommandRuns)
{
    // Takes one of three arguments and then throws. The dispatcher has to skip "2" and "3" up to
    // the command end, or the next command would not be found.
    m_Dispatcher.RegisterHandler(":BAD", [](IScpiCommandDispatcher& d) {
        d.GetIntArgument();
        throw InvalidOperationException("Not now");
    });
    m_Requests->Add(m_Source, {Command(":BAD"), Token("1"), Token("2"), Token("3"), CommandEnd(), Command(":FOO:BAZ"),
                               CommandEnd(), TransactionEnd()});
    Run();
    EXPECT_EQ((Strings{":FOO:BAZ", "end"}), m_Events);
    // Only the handler's own error is filed. The two arguments it left do not add a "too many
    // arguments" entry.
    EXPECT_EQ((Strings{"3000 Not now"}), Errors(m_Source));
    EXPECT_TRUE(m_Requests->Empty());
}

TEST_F(ScpiDispatcherLoopTest, OtherExceptionsGetCodeOneAndEndTheRun)
{
    // A standard exception gives its text to the entry, while a thrown int has none and gets the
    // fixed one.
    const std::pair<ScpiCommandHandler, std::string> cases[] = {
        {[](IScpiCommandDispatcher&) { throw std::runtime_error("Disk full"); }, "1 Disk full"},
        {[](IScpiCommandDispatcher&) { throw 42; }, "1 Unknown SCPI dispatcher error"},
    };
    int index = 0;
    for (const auto& [handler, entry] : cases)
    {
        // Gives ":FAILA" and ":FAILB", since a second handler for the same header would be
        // refused.
        const std::string header = ":FAIL" + std::string(1, static_cast<char>('A' + index++));
        m_Dispatcher.RegisterHandler(header, handler);
        m_Requests->Add(m_Source, {Command(header), CommandEnd(), TransactionEnd()});
        Run(); // returns after the exception, before the transaction end
        EXPECT_FALSE(m_Requests->Empty());
        // Reads what the first run left, up to the transaction end, so that the error queries
        // start on an empty script.
        Run();
        EXPECT_EQ((Strings{entry}), Errors(m_Source));
    }
}

TEST_F(ScpiDispatcherLoopTest, SurplusArgumentsAreReportedAfterTheHandlerAnswered)
{
    // This handler never calls FinishCommand, so the surplus is found only after it has returned
    // and its 7 is already in the response stream.
    m_Dispatcher.RegisterHandler(":ANSWer?", [](IScpiCommandDispatcher& d) { d.AddIntResponse(7); });
    m_Dispatcher.RegisterHandler(":STRict?", [](IScpiCommandDispatcher& d) {
        // Here the surplus "3" makes FinishCommand throw, so the 8 is never added and the answer
        // is just BOQ and EOC.
        d.FinishCommand();
        d.AddIntResponse(8);
    });
    m_Requests->Add(m_Source, {Command(":ANSW?"), Token("1"), Token("2"), CommandEnd(), Command(":STR?"), Token("3"),
                               CommandEnd(), TransactionEnd()});
    Run();
    const std::string s = std::to_string(m_Source) + " ";
    EXPECT_EQ((Strings{s + "BOQ", s + "int 7", s + "EOC", s + "BOQ", s + "EOC", s + "EOT"}), m_Responses->Take());
    EXPECT_EQ((Strings{"1004 SCPI syntax error: too many arguments", "1004 SCPI syntax error: too many arguments"}),
              Errors(m_Source));
}

TEST_F(ScpiDispatcherLoopTest, SuffixesByPosition)
{
    std::vector<std::string> seen;
    m_Dispatcher.RegisterHandler(":SUBlevel:ITEm#:ITEm#", [&seen](IScpiCommandDispatcher& d) {
        // Positions count the mnemonics from 0. For ":sub:ite5:ite", position 0 was registered
        // without '#', which is an internal error, position 1 has the suffix 5, and position 2 may
        // have one but the client left it out.
        for (int position : {0, 1, 2})
        {
            try
            {
                seen.push_back(std::to_string(d.GetSuffix(position)));
            }
            catch (const InstrumentException& error)
            {
                seen.push_back(std::to_string(error.GetErrorCode()) + " " + error.GetMessage());
            }
        }
        seen.push_back(std::to_string(d.GetSuffix(1u)));
    });
    m_Requests->Add(m_Source, {Command(":sub:ite5:ite"), CommandEnd(), TransactionEnd()});
    Run();
    EXPECT_EQ((Strings{"7000 Internal error: non-existent mnemonic suffix requested", "5",
                       "4000 Index (indicated by \"#\") in SCPI command missing", "5"}),
              seen);
}

TEST_F(ScpiDispatcherLoopTest, EndOfTransactionHandlerIsSetOnceAndItsErrorsAreFiled)
{
    EXPECT_THROW(m_Dispatcher.SetEndOfTransactionHandler([] {}), InternalCodeException);

    // The fixture's dispatcher already has its end-of-transaction handler, so the failing one
    // needs a dispatcher of its own.
    ScpiDispatcher dispatcher;
    dispatcher.m_StopAfterTransaction = true;
    dispatcher.RegisterHandler(":SYSTem:ERRor?", [](IScpiCommandDispatcher& d) { d.PopError(); });
    bool fail = true;
    dispatcher.SetEndOfTransactionHandler([&fail] {
        // Throws on the first call only, as exchange returns the old value and leaves false
        // behind.
        if (std::exchange(fail, false))
            throw InvalidOperationException("Settings rejected");
    });
    const int source = UniqueIdRegistry::GetInstance().Allocate(); // known to this dispatcher's error queue
    m_Requests->Add(source, {TransactionEnd(), TransactionEnd()});
    dispatcher.Run(m_Requests, m_Responses); // the failed end does not end the run
    EXPECT_TRUE(m_Requests->Empty());
    m_Requests->Add(source, {Command(":SYST:ERR?"), CommandEnd(), TransactionEnd()});
    dispatcher.Run(m_Requests, m_Responses);
    UniqueIdRegistry::GetInstance().Release(source);
    const std::string s = std::to_string(source) + " ";
    // Both transaction ends are answered with EOT, also the one whose handler threw. Its error is
    // then read like that of a command.
    EXPECT_EQ((Strings{s + "EOT", s + "EOT", s + "BOQ", s + "int 3000", s + "string Settings rejected", s + "EOC",
                       s + "EOT"}),
              m_Responses->Take());
}

TEST_F(ScpiDispatcherLoopTest, PathNeverCarriesOverToAnotherSource)
{
    // The first source's message ends with ';' and so leaves its transaction open.
    m_Requests->Add(m_Source, {Command(":FOO:BAR"), CommandEnd()});
    // With the path of the first source still set, "BAZ" would resolve to :FOO:BAZ and show up in
    // the events.
    m_Requests->Add(m_OtherSource, {Command("BAZ"), CommandEnd(), TransactionEnd()});
    Run();
    EXPECT_EQ((Strings{":FOO:BAR", "end"}), m_Events);
    EXPECT_EQ((Strings{"1005 SCPI syntax error: unknown header"}), Errors(m_OtherSource));
}

// A transaction that the request source gives up on must still be closed: its
// answers end with the end-of-transaction marker (no stray ';' before the next
// answer), its path is gone, and the end-of-transaction handler settles what its
// commands stored before the next transaction of any client begins.
TEST_F(ScpiDispatcherLoopTest, TimedOutTransactionIsClosedLikeAnyOther)
{
    m_Requests->Add(m_Source, {Command(":FOO:BAR"), CommandEnd()});
    m_Requests->AddFailure(std::make_exception_ptr(ConnectionTimeoutException(m_Source)));
    Run();
    const std::string s = std::to_string(m_Source) + " ";
    // No transaction end was scripted, so this EOT comes from the dispatcher's handling of the
    // time-out.
    EXPECT_EQ((Strings{s + "EOC", s + "EOT"}), m_Responses->Take());
    EXPECT_EQ((Strings{":FOO:BAR", "end"}), m_Events);

    // The same source's next message starts at the root.
    m_Requests->Add(m_Source, {Command("BAZ"), CommandEnd(), TransactionEnd()});
    Run();
    EXPECT_EQ((Strings{":FOO:BAR", "end", "end"}), m_Events);
    // The second entry proves that the path was cleared: below :FOO, "BAZ" would have been found.
    EXPECT_EQ((Strings{"2002 Connection timed out", "1005 SCPI syntax error: unknown header"}), Errors(m_Source));
}

TEST_F(ScpiDispatcherLoopTest, TimeOutWhileAHandlerFetchesClosesItsCommandAndTransaction)
{
    // The script fails where the handler asks for its integer, so the exception passes through the
    // handler and no "int" event is recorded.
    m_Requests->Add(m_Source, {Command("*IDN?"), CommandEnd(), Command(":ARG:INT")});
    m_Requests->AddFailure(std::make_exception_ptr(ConnectionTimeoutException(m_Source)));
    Run();
    const std::string s = std::to_string(m_Source) + " ";
    // The second EOC belongs to the interrupted :ARG:INT, which is closed before the transaction
    // is.
    EXPECT_EQ((Strings{s + "BOQ", s + "EOC", s + "EOC", s + "EOT"}), m_Responses->Take());
    EXPECT_EQ((Strings{"*IDN?", "end"}), m_Events);
    EXPECT_EQ((Strings{"2002 Connection timed out"}), Errors(m_Source));
}

TEST_F(ScpiDispatcherLoopTest, DroppedTransactionIsClosedWithoutAnErrorEntry)
{
    m_Requests->Add(m_Source, {Command(":FOO:BAR"), CommandEnd()});
    m_Requests->AddFailure(std::make_exception_ptr(ConnectionDroppedException(m_Source)));
    Run();
    const std::string s = std::to_string(m_Source) + " ";
    EXPECT_EQ((Strings{s + "EOC", s + "EOT"}), m_Responses->Take());
    EXPECT_EQ((Strings{":FOO:BAR", "end"}), m_Events);
    // Apart from this empty list, a dropped connection gives the same result as a time-out between
    // two commands.
    EXPECT_EQ(Strings{}, Errors(m_Source));
}

// A command whose command end was lost must not read into the next transaction.
TEST_F(ScpiDispatcherLoopTest, LostCommandEndStopsAtTheTransactionEnd)
{
    m_Requests->Add(m_Source, {Command(":ARG:INT"), Token("42"), TransactionEnd()});
    m_Requests->Add(m_Source, {Command("*IDN?"), CommandEnd(), TransactionEnd()});
    Run();
    // The transaction end also ends the command, so 42 is accepted. The *IDN? behind it is left
    // for the next Run.
    EXPECT_EQ((Strings{"int 42", "end"}), m_Events);
    Run();
    EXPECT_EQ((Strings{"int 42", "end", "*IDN?", "end"}), m_Events);
    EXPECT_EQ(Strings{}, Errors(m_Source));

    // Surplus items before the transaction end are still reported.
    m_Events.clear();
    m_Requests->Add(m_Source, {Command(":ARG:INT"), Token("1"), Token("2"), TransactionEnd()});
    m_Requests->Add(m_Source, {Command("*IDN?"), CommandEnd(), TransactionEnd()});
    Run();
    // The surplus "2" makes FinishCommand throw before the event is recorded, but the transaction
    // end is still there for the dispatcher to handle.
    EXPECT_EQ((Strings{"end"}), m_Events);
    Run();
    EXPECT_EQ((Strings{"end", "*IDN?", "end"}), m_Events);
    EXPECT_EQ((Strings{"1004 SCPI syntax error: too many arguments"}), Errors(m_Source));
}

TEST_F(ScpiDispatcherLoopTest, AnEndOfCommandTheSinkRefusesIsLoggedAndTheTransactionGoesOn)
{
    Ksm7100Test::LogFileReader log("dispatcher-end-of-command");
    m_Responses->m_RefuseEndsOfCommands = true;
    m_Requests->Add(m_Source, {Command("*IDN?"), CommandEnd(), Command(":FOO:BAR"), CommandEnd(), TransactionEnd()});
    Run();
    const std::string s = std::to_string(m_Source) + " ";
    EXPECT_EQ((Strings{s + "BOQ", s + "EOT"}), m_Responses->Take());
    EXPECT_EQ((Strings{"*IDN?", ":FOO:BAR", "end"}), m_Events);
    // The same line is expected twice, once for each of the two commands whose EOC the sink
    // refused.
    const std::string refused = "ERROR: Dispatcher: end of command could not be queued: Response queue full";
    EXPECT_EQ((Strings{refused, refused}), log.Messages());
}

TEST_F(ScpiDispatcherLoopTest, DebugLinesOnlyWhenAskedFor)
{
    Ksm7100Test::LogFileReader log("dispatcher-debug");
    m_Requests->Add(m_Source, {Command(":FOO:BAR"), CommandEnd(), TransactionEnd()});
    Run();
    EXPECT_EQ(Strings{}, log.Messages());

    m_Dispatcher.m_DebugOutput = true;
    m_Requests->Add(m_Source, {Command("*IDN?"), CommandEnd(), TransactionEnd()});
    Run();
    // There are three "dequeueing" lines because the script holds three items: the command, its
    // end and the transaction end.
    EXPECT_EQ((Strings{"DEBUG: Dispatcher: dequeueing request...", "DEBUG: Dispatcher: processing request",
                       "DEBUG: Dispatcher: enqueueing response", "DEBUG: Dispatcher: dequeueing request...",
                       "DEBUG: Dispatcher: dequeueing request...", "DEBUG: Dispatcher: end-of-transaction dequeued"}),
              log.Messages());
}

} // namespace
