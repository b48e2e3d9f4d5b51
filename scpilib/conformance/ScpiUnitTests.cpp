/*
 * Drives a dispatcher on its own thread with emulated program messages and compares what the
 * handlers recorded with expected lists. For each scenario setUp clears the lists and starts the
 * thread, Expect feeds the request and waits, and the handlers append names to m_Called and
 * observations to m_Results. The lists have no lock: the test thread clears them before the
 * dispatcher thread starts and compares them after joining it. A handler that fails adds a marker
 * and rethrows, and every expected call list still ends with the transaction end.
 */
#include "ScpiUnitTests.h"

#include "scpilib/ScpiDispatcher.h"
#include "scpilib/ScpiRawKeyword.h"
#include "ScpiRequestMock.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <limits>
#include <sstream>

namespace VeltraneInstrument
{

// The names the handlers record and the markers, shared by the records and the
// expectations so that both always carry the same text.
const std::string SystHelpHeadQuery = ":SYST:HELP:HEAD?";
const std::string SystErrQuery = ":SYST:ERR?";
const std::string FooBar = ":FOO:BAR";
const std::string FooBaz = ":FOO:BAZ";
const std::string FooBazQuery = ":FOO:BAZ?";
const std::string FooBarQux = ":FOO:BAR:QUX";
// A label for the lists only; the header behind it is registered as :SUBlevel:ITEm#:ITEm#.
const std::string SubIteIte = ":SUB:ITE:ITE";
const std::string ArgumentInteger = ":ARGument:INTeger";
const std::string ArgumentFloat = ":ARGument:FLOat";
const std::string ArgumentString = ":ARGument:STRing";
const std::string ArgumentBlock = ":ARGument:BLOCk";
const std::string ArgumentKeyword = ":ARGument:KEYWord";
const std::string ArgumentBool = ":ARGument:BOOL";
const std::string IdnQuery = "*IDN?";
const std::string Rst = "*RST";
// TransactionEnd and ExceptionInHandler go into m_Called among the handler names; Success, True
// and False go into m_Results, where the asterisks set them apart from argument values.
const std::string TransactionEnd = "TransactionEnd";
const std::string ExceptionInHandler = "ExceptionInHandler";
const std::string Success = "***success***";
const std::string True = "***true***";
const std::string False = "***false***";

namespace
{

using Handler = void (ScpiUnitTests::*)(IScpiCommandDispatcher&);

// 1261 whole alphabets: the first count of at least 32768 characters.
std::string LongString()
{
    std::ostringstream text;
    std::size_t count = 0;
    // The length is checked only between alphabets: after 1260 of them the count is 32760, so one
    // more is added and the string ends at 32786 characters.
    while (count < 32768)
    {
        for (char c = 'a'; c <= 'z'; ++c)
            text << c;
        count += 26;
    }
    return text.str();
}

// Each letter a to z a hundred times: 2600 bytes.
std::string BlockData()
{
    std::ostringstream text;
    for (char c = 'a'; c <= 'z'; ++c)
        text << std::string(100, c);
    return text.str();
}

// Toward zero; a number beyond the int range (any finite one reaches the handler)
// gives the nearest limit, where a plain conversion would be undefined.
int TruncateToInt(double value)
{
    // Both limits are compared before the cast, so 3e9 gives 2147483647 with a 32-bit int, while
    // 7.2 falls through and gives 7.
    if (value >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// Builds the prefix of a definite-length block: '#', one digit telling how many length digits
// follow, then the length. For 2600 bytes the length is "2600", four digits, so the result is
// "#42600". The single digit limits the data to lengths of at most nine digits.
std::string BlockHeader(const std::string& data)
{
    const std::string length = std::to_string(data.size());
    return "#" + std::to_string(length.size()) + length;
}

} // namespace

// Builds the sample header tree and the request mock but starts no thread; that is left to setUp,
// so handlers can be registered without any locking.
ScpiUnitTests::ScpiUnitTests() : m_Dispatcher(std::make_shared<ScpiDispatcher>())
{
    m_Dispatcher->m_DebugOutput = false;
    // Capital letters give the short form of a mnemonic, '#' marks a place that takes a numeric
    // suffix, and a query is registered apart from the command of the same name, as with :FOO:BAZ
    // and :FOO:BAZ?.
    const std::pair<const char*, Handler> headers[] = {
        {"*IDN?", &ScpiUnitTests::HandleIdnQuery},
        {"*RST", &ScpiUnitTests::HandleRst},
        {":FOO:BAR", &ScpiUnitTests::HandleFooBar},
        {":FOO:BAZ", &ScpiUnitTests::HandleFooBaz},
        {":FOO:BAZ?", &ScpiUnitTests::HandleFooBazQuery},
        {":FOO:BAR:QUX", &ScpiUnitTests::HandleFooBarQux},
        {":SUBlevel:ITEm#:ITEm#", &ScpiUnitTests::HandleSubItemItem},
        {":ARGument:INTeger", &ScpiUnitTests::HandleIntegerArgument},
        {":ARGument:FLOat", &ScpiUnitTests::HandleFloatArgument},
        {":ARGument:STRing", &ScpiUnitTests::HandleStringArgument},
        {":ARGument:BLOCk", &ScpiUnitTests::HandleBlockArgument},
        {":ARGument:KEYWord", &ScpiUnitTests::HandleKeywordArgument},
        {":ARGument:BOOL", &ScpiUnitTests::HandleBoolArgument},
        {":SYSTem:HELP:HEADers?", &ScpiUnitTests::HandleHelpHeadersQuery},
        {":SYSTem:ERRor?", &ScpiUnitTests::HandleErrorQuery},
    };
    // Each bound handler holds the plain this pointer, so the dispatcher must not run a handler
    // once this fixture is gone; the destructor joins the thread for that reason.
    for (const auto& [header, handler] : headers)
        m_Dispatcher->RegisterHandler(header, std::bind(handler, this, std::placeholders::_1));
    m_Dispatcher->SetEndOfTransactionHandler(std::bind(&ScpiUnitTests::HandleTransactionEnd, this));
    m_RequestMock = std::make_shared<ScpiRequestMock>();
    m_RequestMock->m_DebugOutput = false;
}

ScpiUnitTests::~ScpiUnitTests()
{
    // Covers a fixture destroyed without tearDown. The thread works on members through this, and
    // destroying a std::thread that is still joinable terminates the process. The pointer is null
    // if setUp never ran.
    if (m_DispatcherThread && m_DispatcherThread->joinable())
    {
        m_RequestMock->Close();
        m_DispatcherThread->join();
    }
}

void ScpiUnitTests::setUp()
{
    // Must come before the thread starts, since from then on the handlers write to both lists.
    m_Called.clear();
    m_Results.clear();
    // A promise can be fulfilled only once, so each scenario gets a new one together with its
    // future.
    std::promise<void> done;
    m_DispatcherDone = done.get_future();
    // The promise can only be moved, so the lambda takes it over, and set_value changes it, hence
    // mutable.
    m_DispatcherThread = std::make_shared<std::thread>([this, done = std::move(done)]() mutable {
        // Set before Run so that Run returns after one message; otherwise the promise below would
        // stay open and the wait would time out.
        m_Dispatcher->m_StopAfterTransaction = true;
        m_Dispatcher->Run(m_RequestMock, m_RequestMock);
        done.set_value();
    });
}

void ScpiUnitTests::tearDown()
{
    // After WaitForDispatcher the thread is already joined, also when that method failed the
    // scenario, and nothing is left to do here.
    if (m_DispatcherThread && m_DispatcherThread->joinable())
    {
        // A scenario that failed before its message ended leaves the dispatcher
        // waiting for items; the client going away ends its loop.
        m_RequestMock->Close();
        m_DispatcherThread->join();
    }
}

void ScpiUnitTests::SetDispatcherWait(std::chrono::milliseconds wait)
{
    m_DispatcherWait = wait;
}

void ScpiUnitTests::WaitForDispatcher()
{
    // Needs the future made by setUp. The time-out applies to each of the two waits, so with the
    // default of 20 s a stuck handler is given up after about 40 s.
    if (m_DispatcherDone.wait_for(m_DispatcherWait) != std::future_status::ready)
    {
        // The message did not end in time: the emulated client going away ends the
        // dispatcher's loop, and the scenario fails.
        m_RequestMock->Close();
        if (m_DispatcherDone.wait_for(m_DispatcherWait) != std::future_status::ready)
        {
            std::cerr << "The dispatcher thread hangs in a handler\n";
            // A thread stuck in a handler cannot be joined, and going on would let it write to a
            // fixture that may be destroyed, so the whole process stops.
            std::abort();
        }
        // Joined before the failure is raised, because CPPUNIT_FAIL throws and would skip anything
        // after it.
        m_DispatcherThread->join();
        CPPUNIT_FAIL("The dispatcher did not finish the message in time");
    }
    m_DispatcherThread->join();
}

// Gives one string so that a failed assertion shows both lists in full: two elements a and b
// become "{ a, b }", an empty list becomes "{ }".
std::string ScpiUnitTests::ListToString(const std::list<std::string>& list)
{
    std::string text = "{";
    bool first = true;
    for (const auto& element : list)
    {
        if (!first)
            text += ",";
        text += " " + element;
        first = false;
    }
    return text + " }";
}

// The template body can stay in this source file because the handlers that instantiate it are
// defined here too.
template <typename Steps>
void ScpiUnitTests::Record(const std::string& name, IScpiCommandDispatcher& dispatcher, Steps steps)
{
    try
    {
        // The name is stored before the steps run, so a failing handler still shows up, followed
        // by ExceptionInHandler.
        m_Called.push_back(name);
        steps();
        // Runs after the steps have taken their arguments, so an argument left over makes it throw
        // and Success is not recorded.
        dispatcher.FinishCommand();
        m_Results.push_back(Success);
    }
    catch (...)
    {
        m_Called.push_back(ExceptionInHandler);
        // Passed on so that the dispatcher sees the failure as it would from a real handler; the
        // scenarios expect the transaction end to follow.
        throw;
    }
}

void ScpiUnitTests::RecordPlain(const std::string& name, IScpiCommandDispatcher& dispatcher)
{
    // With no steps, no argument is taken, so any argument in the message counts as surplus.
    Record(name, dispatcher, [] {});
}

void ScpiUnitTests::RecordPeek(bool present)
{
    m_Results.push_back(present ? True : False);
}

void ScpiUnitTests::HandleIdnQuery(IScpiCommandDispatcher& dispatcher)
{
    RecordPlain(IdnQuery, dispatcher);
}

void ScpiUnitTests::HandleRst(IScpiCommandDispatcher& dispatcher)
{
    RecordPlain(Rst, dispatcher);
}

void ScpiUnitTests::HandleFooBar(IScpiCommandDispatcher& dispatcher)
{
    RecordPlain(FooBar, dispatcher);
}

void ScpiUnitTests::HandleFooBaz(IScpiCommandDispatcher& dispatcher)
{
    RecordPlain(FooBaz, dispatcher);
}

void ScpiUnitTests::HandleFooBazQuery(IScpiCommandDispatcher& dispatcher)
{
    RecordPlain(FooBazQuery, dispatcher);
}

void ScpiUnitTests::HandleFooBarQux(IScpiCommandDispatcher& dispatcher)
{
    RecordPlain(FooBarQux, dispatcher);
}

void ScpiUnitTests::HandleHelpHeadersQuery(IScpiCommandDispatcher& dispatcher)
{
    RecordPlain(SystHelpHeadQuery, dispatcher);
}

void ScpiUnitTests::HandleErrorQuery(IScpiCommandDispatcher& dispatcher)
{
    RecordPlain(SystErrQuery, dispatcher);
}

void ScpiUnitTests::HandleSubItemItem(IScpiCommandDispatcher& dispatcher)
{
    try
    {
        m_Called.push_back(SubIteIte);
        // Record is not used here because the command is finished before the suffixes are read,
        // while Record finishes it last.
        dispatcher.FinishCommand();
        // Suffixes are counted from 1 over the '#' places in the registered header, so
        // :sub:ite2:ite3 gives 2 and then 3.
        m_Results.push_back(std::to_string(dispatcher.GetSuffix(1)));
        m_Results.push_back(std::to_string(dispatcher.GetSuffix(2)));
        m_Results.push_back(Success);
    }
    catch (...)
    {
        m_Called.push_back(ExceptionInHandler);
        throw;
    }
}

void ScpiUnitTests::HandleIntegerArgument(IScpiCommandDispatcher& dispatcher)
{
    Record(ArgumentInteger, dispatcher, [&] {
        // The peek is recorded before the read, so a missing or unsuitable argument leaves False
        // as the only result when the read throws.
        RecordPeek(dispatcher.HasIntArgument());
        m_Results.push_back(std::to_string(dispatcher.GetIntArgument()));
    });
}

void ScpiUnitTests::HandleFloatArgument(IScpiCommandDispatcher& dispatcher)
{
    Record(ArgumentFloat, dispatcher, [&] {
        RecordPeek(dispatcher.HasFloatWithUnitArgument("V"));
        // Cut to a whole number so that the expected text is free of decimals: 7.2 is recorded as
        // "7", and -3000mV as "-3".
        m_Results.push_back(std::to_string(TruncateToInt(dispatcher.GetFloatArgumentWithUnit("V"))));
    });
}

void ScpiUnitTests::HandleStringArgument(IScpiCommandDispatcher& dispatcher)
{
    Record(ArgumentString, dispatcher, [&] {
        RecordPeek(dispatcher.HasStringArgument());
        // The second peek tells a string that fits one piece from a longer one: 'Hello World'
        // gives True twice, the 32786 characters of LongString give True and then False.
        RecordPeek(dispatcher.HasShortStringArgument());
        std::string text;
        // Starts as true so that at least one read takes place; each read then sets it, and the
        // piece that completes the string ends the loop.
        bool partial = true;
        while (partial)
        {
            std::string chunk;
            dispatcher.GetStringArgument(chunk, partial);
            text += chunk;
        }
        // Stored only when all pieces are joined, so the result does not depend on where the
        // string was split.
        m_Results.push_back(text);
    });
}

void ScpiUnitTests::HandleBlockArgument(IScpiCommandDispatcher& dispatcher)
{
    Record(ArgumentBlock, dispatcher, [&] {
        RecordPeek(dispatcher.HasBlockDataArgument());
        std::string text;
        bool partial = true;
        while (partial)
        {
            std::shared_ptr<std::vector<uint8_t>> chunk;
            dispatcher.GetBlockDataArgument(chunk, partial);
            // Each piece arrives in its own vector and is copied as raw bytes, so zero bytes would
            // be kept as well.
            text.append(chunk->begin(), chunk->end());
        }
        m_Results.push_back(text);
    });
}

void ScpiUnitTests::HandleKeywordArgument(IScpiCommandDispatcher& dispatcher)
{
    Record(ArgumentKeyword, dispatcher, [&] {
        RecordPeek(dispatcher.HasKeywordArgument());
        m_Results.push_back(dispatcher.GetKeywordArgument().GetText());
    });
}

void ScpiUnitTests::HandleBoolArgument(IScpiCommandDispatcher& dispatcher)
{
    Record(ArgumentBool, dispatcher, [&] {
        RecordPeek(dispatcher.HasBoolArgument());
        // The second entry is the value itself, written with the same markers as the peek:
        // ":arg:bool 1" gives True for present and True for the value.
        RecordPeek(dispatcher.GetBoolArgument());
    });
}

void ScpiUnitTests::HandleTransactionEnd()
{
    // Runs on the dispatcher thread after the handlers of the message, so it marks the end of the
    // call list.
    m_Called.push_back(TransactionEnd);
}

void ScpiUnitTests::Expect(const std::string& request, const std::list<std::string>& called)
{
    // The newline ends the program message; without it the dispatcher would go on waiting for
    // items and the scenario would time out.
    m_RequestMock->Emulate(request + "\n");
    WaitForDispatcher();
    CPPUNIT_ASSERT_EQUAL(ListToString(called), ListToString(m_Called));
}

void ScpiUnitTests::Expect(const std::string& request, const std::list<std::string>& called,
                           const std::list<std::string>& results)
{
    // The calls are compared first; a mismatch there throws, so the results are compared only when
    // the right handlers ran.
    Expect(request, called);
    CPPUNIT_ASSERT_EQUAL(ListToString(results), ListToString(m_Results));
}

// Header matching.

void ScpiUnitTests::commonQueryMixedCase()
{
    Expect("*iDn?", {IdnQuery, TransactionEnd});
}

void ScpiUnitTests::shortFormLowerCase()
{
    Expect(":syst:help:head?", {SystHelpHeadQuery, TransactionEnd});
}

void ScpiUnitTests::commandForm()
{
    // Same mnemonics as in queryForm but no question mark, so the command handler must run and not
    // the query handler.
    Expect(":Foo:Baz", {FooBaz, TransactionEnd});
}

void ScpiUnitTests::queryForm()
{
    Expect(":Foo:Baz?", {FooBazQuery, TransactionEnd});
}

void ScpiUnitTests::unmatchedHeader()
{
    // No handler runs for an unknown header, yet the end of the message is still reported.
    Expect("InVaLiD", {TransactionEnd});
}

void ScpiUnitTests::twoRootedCommands()
{
    // The second header starts with a colon and is therefore looked up from the root, not below
    // :SYSTem:HELP.
    Expect(":SYSTEM:HELP:HEADERS?;:SYSTem:ERRor?", {SystHelpHeadQuery, SystErrQuery, TransactionEnd});
}

void ScpiUnitTests::longFormMixedCase()
{
    Expect(":systEM:help:headers?", {SystHelpHeadQuery, TransactionEnd});
}

void ScpiUnitTests::longAndShortForms()
{
    // Long and short forms may be mixed within one header: SYSTEm is the long form, head the short
    // one.
    Expect(":SYSTEm:help:head?", {SystHelpHeadQuery, TransactionEnd});
}

void ScpiUnitTests::longFormAsRegistered()
{
    Expect(":SYSTEM:HELP:HEADers?", {SystHelpHeadQuery, TransactionEnd});
}

void ScpiUnitTests::headerWithoutLeadingColon()
{
    // The first header of a message is looked up from the root even without a colon.
    Expect("syst:help:head?", {SystHelpHeadQuery, TransactionEnd});
}

void ScpiUnitTests::relativeHeaders()
{
    // A header without a colon continues at the level of the previous header's last mnemonic:
    // after :Foo:Bar the path is :FOO, so Baz becomes :FOO:BAZ and Bar:Qux becomes :FOO:BAR:QUX.
    Expect(":Foo:Bar;Baz;Bar:Qux", {FooBar, FooBaz, FooBarQux, TransactionEnd});
}

void ScpiUnitTests::relativeHeaderBelowDeeperPath()
{
    // Here the path left behind is :FOO:BAR, so Baz means :FOO:BAR:BAZ, which is not registered,
    // and no second handler runs.
    Expect(":Foo:Bar:Qux;Baz", {FooBarQux, TransactionEnd});
}

// Arguments.

void ScpiUnitTests::integerArgument()
{
    Expect(":arg:int 42", {ArgumentInteger, TransactionEnd}, {True, "42", Success});
}

void ScpiUnitTests::integerArgumentMissing()
{
    Expect(":arg:int", {ArgumentInteger, ExceptionInHandler, TransactionEnd}, {False});
}

void ScpiUnitTests::integerArgumentString()
{
    Expect(":arg:int 'hello'", {ArgumentInteger, ExceptionInHandler, TransactionEnd}, {False});
}

void ScpiUnitTests::floatArgument()
{
    Expect(":arg:flo 7.2", {ArgumentFloat, TransactionEnd}, {True, "7", Success});
}

void ScpiUnitTests::floatArgumentWithUnit()
{
    Expect(":arg:flo 2.0V", {ArgumentFloat, TransactionEnd}, {True, "2", Success});
}

void ScpiUnitTests::floatArgumentKilo()
{
    // A multiplier without a unit is accepted: 123k is 123 times 1000.
    Expect(":arg:flo 123k", {ArgumentFloat, TransactionEnd}, {True, "123000", Success});
}

void ScpiUnitTests::floatArgumentMilliWithUnit()
{
    Expect(":arg:flo -3000mV", {ArgumentFloat, TransactionEnd}, {True, "-3", Success});
}

void ScpiUnitTests::floatArgumentStrangeSuffix()
{
    // Only the calls are compared, so the answer of the peek for an unknown suffix is left open;
    // the read must throw.
    Expect(":arg:flo 13.6faz", {ArgumentFloat, ExceptionInHandler, TransactionEnd});
}

void ScpiUnitTests::floatArgumentString()
{
    Expect(":arg:flo 'hello'", {ArgumentFloat, ExceptionInHandler, TransactionEnd}, {False});
}

void ScpiUnitTests::floatArgumentMissing()
{
    Expect(":arg:flo", {ArgumentFloat, ExceptionInHandler, TransactionEnd}, {False});
}

void ScpiUnitTests::stringArgument()
{
    Expect(":arg:str 'Hello World'", {ArgumentString, TransactionEnd}, {True, True, "Hello World", Success});
}

void ScpiUnitTests::longStringArgument()
{
    const std::string text = LongString();
    Expect(":arg:str '" + text + "'", {ArgumentString, TransactionEnd}, {True, False, text, Success});
}

void ScpiUnitTests::longStringWithTrailingText()
{
    const std::string text = LongString();
    // The string is complete at its second quote, so the text is recorded; the characters behind
    // it then make FinishCommand throw, and Success is missing from the results.
    Expect(":arg:str '" + text + "'this_produces_an_error'", {ArgumentString, ExceptionInHandler, TransactionEnd},
           {True, False, text});
}

void ScpiUnitTests::stringArgumentNumber()
{
    Expect(":arg:str 3.141", {ArgumentString, ExceptionInHandler, TransactionEnd}, {False, False});
}

void ScpiUnitTests::stringArgumentMissing()
{
    Expect(":arg:str", {ArgumentString, ExceptionInHandler, TransactionEnd}, {False, False});
}

void ScpiUnitTests::blockArgument()
{
    // In #15abcde the 1 announces one length digit and the 5 is the length, so the data is abcde.
    Expect(":arg:bloc #15abcde", {ArgumentBlock, TransactionEnd}, {True, "abcde", Success});
}

void ScpiUnitTests::longBlockArgument()
{
    const std::string data = BlockData();
    Expect(":arg:bloc " + BlockHeader(data) + data, {ArgumentBlock, TransactionEnd}, {True, data, Success});
}

void ScpiUnitTests::blockArgumentNumber()
{
    Expect(":arg:bloc 42", {ArgumentBlock, ExceptionInHandler, TransactionEnd}, {False});
}

void ScpiUnitTests::blockArgumentMissing()
{
    Expect(":arg:bloc", {ArgumentBlock, ExceptionInHandler, TransactionEnd}, {False});
}

void ScpiUnitTests::keywordArgument()
{
    Expect(":arg:keyw whatever", {ArgumentKeyword, TransactionEnd}, {True, "whatever", Success});
}

void ScpiUnitTests::keywordArgumentString()
{
    Expect(":arg:keyw \"not a keyword\"", {ArgumentKeyword, ExceptionInHandler, TransactionEnd}, {False});
}

void ScpiUnitTests::keywordArgumentMissing()
{
    Expect(":arg:keyw", {ArgumentKeyword, ExceptionInHandler, TransactionEnd}, {False});
}

void ScpiUnitTests::boolArgument()
{
    Expect(":arg:bool 1", {ArgumentBool, TransactionEnd}, {True, True, Success});
}

void ScpiUnitTests::boolArgumentString()
{
    Expect(":arg:bool \"not a bool\"", {ArgumentBool, ExceptionInHandler, TransactionEnd}, {False});
}

void ScpiUnitTests::boolArgumentMissing()
{
    Expect(":arg:bool", {ArgumentBool, ExceptionInHandler, TransactionEnd}, {False});
}

// Numeric suffixes and surplus arguments.

void ScpiUnitTests::numericSuffixes()
{
    Expect(":sub:ite2:ite3", {SubIteIte, TransactionEnd}, {"2", "3", Success});
}

void ScpiUnitTests::suffixOnPlainMnemonic()
{
    // SUBlevel is registered without '#', so sub7 does not match and no handler runs.
    Expect(":sub7:ite5:ite7", {TransactionEnd});
}

void ScpiUnitTests::missingSuffix()
{
    // A left-out suffix still matches the header; the handler is entered and fails inside.
    Expect(":sub:ite5:ite", {SubIteIte, ExceptionInHandler, TransactionEnd});
}

void ScpiUnitTests::surplusArgument()
{
    // The handler takes no argument, so FinishCommand throws on the 100 and the result list stays
    // empty.
    Expect(":syst:help:head? 100", {SystHelpHeadQuery, ExceptionInHandler, TransactionEnd}, {});
}

} // namespace VeltraneInstrument
