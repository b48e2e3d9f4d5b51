/*
 * Declares a CppUnit fixture that runs a dispatcher on a second thread and checks it one program
 * message at a time. CppUnit calls setUp, which starts the thread, then one scenario method, which
 * goes through Expect, and then tearDown, which ends a thread still running. The private handlers
 * are called by the dispatcher and fill the two record lists; Expect reads these only after
 * WaitForDispatcher has joined the thread.
 */
#pragma once

#include <cppunit/TestFixture.h>
#include <cppunit/extensions/HelperMacros.h>

#include <chrono>
#include <future>
#include <list>
#include <memory>
#include <string>
#include <thread>

namespace VeltraneInstrument
{

// Forward declarations are enough here because the types appear only as references and in shared
// pointers; the source file includes the full definitions.
class IScpiCommandDispatcher;
class ScpiDispatcher;
class ScpiRequestMock;

// SCPI conformance scenarios: each sends one program message through a real parser
// and a real dispatcher over a sample header tree whose handlers record what they
// were called for and what they saw of their arguments.
class ScpiUnitTests : public CppUnit::TestFixture
{
    // These macros build the static suite() that the runner asks for. A scenario has to be listed
    // here as well as declared below: one that is only declared compiles but is not run.
    CPPUNIT_TEST_SUITE(ScpiUnitTests);
    CPPUNIT_TEST(commonQueryMixedCase);
    CPPUNIT_TEST(shortFormLowerCase);
    CPPUNIT_TEST(commandForm);
    CPPUNIT_TEST(queryForm);
    CPPUNIT_TEST(unmatchedHeader);
    CPPUNIT_TEST(twoRootedCommands);
    CPPUNIT_TEST(longFormMixedCase);
    CPPUNIT_TEST(longAndShortForms);
    CPPUNIT_TEST(longFormAsRegistered);
    CPPUNIT_TEST(headerWithoutLeadingColon);
    CPPUNIT_TEST(relativeHeaders);
    CPPUNIT_TEST(relativeHeaderBelowDeeperPath);
    CPPUNIT_TEST(integerArgument);
    CPPUNIT_TEST(integerArgumentMissing);
    CPPUNIT_TEST(integerArgumentString);
    CPPUNIT_TEST(floatArgument);
    CPPUNIT_TEST(floatArgumentWithUnit);
    CPPUNIT_TEST(floatArgumentKilo);
    CPPUNIT_TEST(floatArgumentMilliWithUnit);
    CPPUNIT_TEST(floatArgumentStrangeSuffix);
    CPPUNIT_TEST(floatArgumentString);
    CPPUNIT_TEST(floatArgumentMissing);
    CPPUNIT_TEST(stringArgument);
    CPPUNIT_TEST(longStringArgument);
    CPPUNIT_TEST(longStringWithTrailingText);
    CPPUNIT_TEST(stringArgumentNumber);
    CPPUNIT_TEST(stringArgumentMissing);
    CPPUNIT_TEST(blockArgument);
    CPPUNIT_TEST(longBlockArgument);
    CPPUNIT_TEST(blockArgumentNumber);
    CPPUNIT_TEST(blockArgumentMissing);
    CPPUNIT_TEST(keywordArgument);
    CPPUNIT_TEST(keywordArgumentString);
    CPPUNIT_TEST(keywordArgumentMissing);
    CPPUNIT_TEST(boolArgument);
    CPPUNIT_TEST(boolArgumentString);
    CPPUNIT_TEST(boolArgumentMissing);
    CPPUNIT_TEST(numericSuffixes);
    CPPUNIT_TEST(suffixOnPlainMnemonic);
    CPPUNIT_TEST(missingSuffix);
    CPPUNIT_TEST(surplusArgument);
    CPPUNIT_TEST_SUITE_END();

public:
    // Registers the handlers with pointers to this object, so the dispatcher depends on the
    // fixture staying alive.
    ScpiUnitTests();
    // Closes the request mock and joins the thread if it is still running.
    ~ScpiUnitTests() override;

    // Has to run before any Expect, since it creates the future that the wait relies on.
    void setUp() override;
    void tearDown() override;

    // Waits until the dispatcher thread has finished its one transaction and joins
    // it; fails the scenario when that does not happen in time.
    void WaitForDispatcher();
    // How long WaitForDispatcher waits; 20 s unless changed.
    void SetDispatcherWait(std::chrono::milliseconds wait);
    // Formats a list for comparison and for the failure message.
    static std::string ListToString(const std::list<std::string>& list);

    // Scenarios on finding the handler for a header: letter case, long and short forms, command
    // against query, and paths carried over from the previous header.
    void commonQueryMixedCase();
    void shortFormLowerCase();
    void commandForm();
    void queryForm();
    void unmatchedHeader();
    void twoRootedCommands();
    void longFormMixedCase();
    void longAndShortForms();
    void longFormAsRegistered();
    void headerWithoutLeadingColon();
    void relativeHeaders();
    void relativeHeaderBelowDeeperPath();
    // Scenarios on arguments: for each type a fitting value, a wrong type or a missing one, with
    // the peek and the value checked through m_Results.
    void integerArgument();
    void integerArgumentMissing();
    void integerArgumentString();
    void floatArgument();
    void floatArgumentWithUnit();
    void floatArgumentKilo();
    void floatArgumentMilliWithUnit();
    void floatArgumentStrangeSuffix();
    void floatArgumentString();
    void floatArgumentMissing();
    void stringArgument();
    void longStringArgument();
    void longStringWithTrailingText();
    void stringArgumentNumber();
    void stringArgumentMissing();
    void blockArgument();
    void longBlockArgument();
    void blockArgumentNumber();
    void blockArgumentMissing();
    void keywordArgument();
    void keywordArgumentString();
    void keywordArgumentMissing();
    void boolArgument();
    void boolArgumentString();
    void boolArgumentMissing();
    // Scenarios on numeric suffixes, and on an argument given to a header that takes none.
    void numericSuffixes();
    void suffixOnPlainMnemonic();
    void missingSuffix();
    void surplusArgument();

private:
    // The handlers run on the dispatcher thread. They must not use CppUnit assertions, as a thrown
    // failure would be caught as a handler exception; they record, and Expect judges later.
    void HandleIdnQuery(IScpiCommandDispatcher& dispatcher);
    void HandleRst(IScpiCommandDispatcher& dispatcher);
    void HandleFooBar(IScpiCommandDispatcher& dispatcher);
    void HandleFooBaz(IScpiCommandDispatcher& dispatcher);
    void HandleFooBazQuery(IScpiCommandDispatcher& dispatcher);
    void HandleFooBarQux(IScpiCommandDispatcher& dispatcher);
    void HandleSubItemItem(IScpiCommandDispatcher& dispatcher);
    void HandleIntegerArgument(IScpiCommandDispatcher& dispatcher);
    void HandleFloatArgument(IScpiCommandDispatcher& dispatcher);
    void HandleStringArgument(IScpiCommandDispatcher& dispatcher);
    void HandleBlockArgument(IScpiCommandDispatcher& dispatcher);
    void HandleKeywordArgument(IScpiCommandDispatcher& dispatcher);
    void HandleBoolArgument(IScpiCommandDispatcher& dispatcher);
    void HandleHelpHeadersQuery(IScpiCommandDispatcher& dispatcher);
    void HandleErrorQuery(IScpiCommandDispatcher& dispatcher);
    void HandleTransactionEnd();

    // Records a handler call under its name, runs its steps, completes the command
    // and records success; a failure is recorded and passed on.
    template <typename Steps>
    void Record(const std::string& name, IScpiCommandDispatcher& dispatcher, Steps steps);
    // For handlers that take no arguments.
    void RecordPlain(const std::string& name, IScpiCommandDispatcher& dispatcher);
    // Adds the True or False marker to m_Results.
    void RecordPeek(bool present);

    // Emulates the request, waits for the dispatcher and compares the lists.
    void Expect(const std::string& request, const std::list<std::string>& called);
    // Also compares the results; use the shorter form where only the calls matter.
    void Expect(const std::string& request, const std::list<std::string>& called,
                const std::list<std::string>& results);

public:
    // Handler names in call order, with markers for a handler exception and for the end of the
    // message.
    std::list<std::string> m_Called;
    // Peek answers, argument values and suffixes in the order the handlers saw them; Success
    // follows when the command was completed.
    std::list<std::string> m_Results;
    std::shared_ptr<ScpiDispatcher> m_Dispatcher;
    std::shared_ptr<ScpiRequestMock> m_RequestMock;
    // Empty until setUp; after a join it stays set but is no longer joinable, which tearDown and
    // the destructor test.
    std::shared_ptr<std::thread> m_DispatcherThread;

private:
    // Becomes ready when the dispatcher's Run has returned. A thread join has no time-out, so this
    // future provides one.
    std::future<void> m_DispatcherDone;
    std::chrono::milliseconds m_DispatcherWait{20000};
};

} // namespace VeltraneInstrument
