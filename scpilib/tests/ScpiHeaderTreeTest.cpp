/*
 * Checks how the header tree accepts patterns, finds the handler for a command's header, and
 * carries the path and the numeric suffixes from one command of a message to the next. The fixture
 * fills a tree with fixed patterns, whose handlers record their own pattern and the suffix map
 * they see. Its Dispatch starts at the root, sends the given headers in turn and notes "1005" for
 * each one that matches nothing. The listing and dump tests build trees of their own, so that
 * their output does not depend on the fixture's patterns.
 */
#include "ScpiDispatcher.h"
#include "ScpiHeaderTree.h"

#include "common/InternalCodeException.h"
#include "ScpiCommand.h"
#include "ScpiSyntaxErrorException.h"
#include "ScpiTestItems.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace VeltraneInstrument;

namespace
{

using ScpiTest::Command;

class ScpiHeaderTreeTest : public ::testing::Test
{
protected:
    ScpiHeaderTreeTest()
    {
        // In a pattern the upper-case letters are the short form and the whole word is the long
        // form. '#' allows a numeric suffix, brackets enclose an optional mnemonic, and a final
        // '?' registers the query separately from the command.
        for (const char* pattern : {"*IDN?", "*RST", ":FOO:BAR", ":FOO:BAZ", ":FOO:BAZ?", ":FOO:BAR:QUX",
                                    ":SUBlevel:ITEm#:ITEm#", ":SYSTem:HELP:HEADers?", "RECorder#[:PATTern]:DOWNload?"})
            Register(pattern);
    }

    void Register(const std::string& pattern, int flags = 0)
    {
        m_Tree.AddHandler(pattern,
                          [this, pattern](IScpiCommandDispatcher&) {
                              m_Called.push_back(pattern);
                              // Copied during the call, so tests can check what a handler finds
                              // and not only what the tree holds afterwards.
                              m_SuffixesSeen = m_Tree.GetSuffixMap();
                          },
                          flags);
    }

    // Dispatches the headers in turn, as the commands of one message; the name of
    // each handler called, or "1005" for a header that matched nothing.
    std::vector<std::string> Dispatch(const std::vector<std::string>& headers)
    {
        m_Called.clear();
        // Makes each call a message of its own. m_SuffixesSeen is not reset and keeps the map of
        // the last handler that ran.
        m_Tree.ClearPath();
        for (const auto& header : headers)
        {
            try
            {
                // The exception is caught for each header, so the headers behind a failed one are
                // still sent, with the path it left.
                m_Tree.Dispatch(Command(header), m_Dispatcher);
            }
            catch (const ScpiSyntaxErrorException& error)
            {
                EXPECT_EQ(1005, error.GetErrorCode());
                m_Called.push_back("1005");
            }
        }
        return m_Called;
    }

    ScpiHeaderTree m_Tree;
    // Only passed on to the handlers, which ignore it here. The look-ups run in m_Tree.
    ScpiDispatcher m_Dispatcher;
    std::vector<std::string> m_Called;
    // The suffixes the last handler called found.
    std::map<int, int> m_SuffixesSeen;
};

using Calls = std::vector<std::string>;

TEST_F(ScpiHeaderTreeTest, MatchesShortAndLongFormsInAnyCaseAndCommonHeaders)
{
    const struct
    {
        std::string header;
        std::string handler;
    } cases[] = {
        {"*iDn?", "*IDN?"},
        {"*IDN?", "*IDN?"},
        {"IDN?", "1005"}, // a common header needs its '*'
        {":syst:help:head?", ":SYSTem:HELP:HEADers?"},
        {":SYSTEM:HELP:HEADERS?", ":SYSTem:HELP:HEADers?"},
        {"syst:help:head?", ":SYSTem:HELP:HEADers?"},
        {":SYSTEm:help:head?", ":SYSTem:HELP:HEADers?"},
        {":SYSTE:HELP:HEAD?", "1005"}, // neither the short nor the long form
        {":SYSTEMS:HELP:HEAD?", "1005"},
        {":Foo:Baz", ":FOO:BAZ"},
        {":Foo:Baz?", ":FOO:BAZ?"},
        {":FOO:BAR?", "1005"}, // no query handler
        {":FOO", "1005"},      // no handler on an inner node
        {"*RST?", "1005"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Calls{c.handler}, Dispatch({c.header})) << c.header;
}

TEST_F(ScpiHeaderTreeTest, RelativeHeadersResolveAgainstThePreviousCommandsPath)
{
    // After ":Foo:Bar" the path is :FOO, the header without its last mnemonic. "Baz" then means
    // :FOO:BAZ, and "Bar:Qux" means :FOO:BAR:QUX.
    EXPECT_EQ((Calls{":FOO:BAR", ":FOO:BAZ", ":FOO:BAR:QUX"}), Dispatch({":Foo:Bar", "Baz", "Bar:Qux"}));
    // The path is now :FOO:BAR, which has no BAZ below it.
    EXPECT_EQ((Calls{":FOO:BAR:QUX", "1005"}), Dispatch({":Foo:Bar:Qux", "Baz"}));
    // A failed look-up keeps the path; a common command leaves it at the root.
    EXPECT_EQ((Calls{":FOO:BAR", "1005", ":FOO:BAZ"}), Dispatch({":Foo:Bar", "Nothing", "Baz"}));
    EXPECT_EQ((Calls{":FOO:BAR", "*RST", "1005"}), Dispatch({":Foo:Bar", "*RST", "Baz"}));
    // QUX exists only below :FOO:BAR, but the path ends at :FOO.
    EXPECT_EQ((Calls{":FOO:BAR", "1005"}), Dispatch({":Foo:Bar", "Qux"}));
    EXPECT_EQ((Calls{"1005"}), Dispatch({"Baz"}));
}

TEST_F(ScpiHeaderTreeTest, SuffixesAreRecordedByPosition)
{
    EXPECT_EQ(Calls{":SUBlevel:ITEm#:ITEm#"}, Dispatch({":sub:ite2:ite3"}));
    // The key is the position of the mnemonic counted from 0. SUBlevel has no '#' and therefore no
    // entry, so the first key is 1.
    EXPECT_EQ((std::map<int, int>{{1, 2}, {2, 3}}), m_Tree.GetSuffixMap());

    EXPECT_EQ(Calls{":SUBlevel:ITEm#:ITEm#"}, Dispatch({":sub:ite5:ite"}));
    // -1 marks a suffix that the pattern allows and the client left out. It differs from a given
    // 0, as the next case shows.
    EXPECT_EQ((std::map<int, int>{{1, 5}, {2, -1}}), m_Tree.GetSuffixMap());

    EXPECT_EQ(Calls{":SUBlevel:ITEm#:ITEm#"}, Dispatch({":sub:ite0:ite2147483647"}));
    // 2147483647 is the largest value of a 32-bit int and must be stored unchanged.
    EXPECT_EQ((std::map<int, int>{{1, 0}, {2, 2147483647}}), m_Tree.GetSuffixMap());

    // A suffix on a mnemonic registered without '#' makes the header unknown.
    EXPECT_EQ(Calls{"1005"}, Dispatch({":sub7:ite5:ite7"}));
    EXPECT_EQ(Calls{"1005"}, Dispatch({"*IDN2?"}));
}

TEST_F(ScpiHeaderTreeTest, RelativeHeadersCountThePathsMnemonicsAndKeepItsSuffixes)
{
    // In the first case the path keeps ":sub:ite2", so "ite4" stands at position 2: the 2 at
    // position 1 stays and the 3 is replaced by 4.
    const struct
    {
        std::vector<std::string> headers;
        std::map<int, int> lastSuffixes;
    } cases[] = {
        {{":sub:ite2:ite3", "ite4"}, {{1, 2}, {2, 4}}},
        {{":sub:ite2:ite3", "ite"}, {{1, 2}, {2, -1}}},
        {{":sub:ite:ite3", "ite4"}, {{1, -1}, {2, 4}}},
        {{":sub:ite2:ite3", "nothing", "ite7"}, {{1, 2}, {2, 7}}}, // a failed look-up keeps path and suffixes
        {{":sub:ite2:ite3", ":sub:ite:ite5"}, {{1, -1}, {2, 5}}},  // a rooted header starts afresh
        {{":sub:ite2:ite3", "ite4", "ite5"}, {{1, 2}, {2, 5}}},
        {{"REC1:DOWN?", "DOWN?"}, {{0, 1}}},      // the optional mnemonic left out has no position
        {{"REC1:PATT:DOWN?", "DOWN?"}, {{0, 1}}}, // given, it has one, without a suffix
        {{"REC3:DOWN?", "PATT:DOWN?"}, {{0, 3}}},
    };
    for (const auto& c : cases)
    {
        const std::vector<std::string> called = Dispatch(c.headers);
        // Only the last header has to match, as one of the cases has a failing header in the
        // middle.
        EXPECT_EQ(std::string::npos, called.back().find("1005")) << c.headers.back();
        EXPECT_EQ(c.lastSuffixes, m_SuffixesSeen) << c.headers.front() << ";" << c.headers.back();
    }
}

TEST_F(ScpiHeaderTreeTest, OptionalMnemonicMayBeLeftOut)
{
    for (const char* header : {"RECorder1:DOWNload?", "REC1:PATT:DOWN?", "REC1:PATTERN:DOWNLOAD?"})
        EXPECT_EQ(Calls{"RECorder#[:PATTern]:DOWNload?"}, Dispatch({header})) << header;

    Dispatch({"REC1:DOWN?"});
    // The suffix of RECorder is the only entry, whether or not a mnemonic was left out behind it.
    EXPECT_EQ((std::map<int, int>{{0, 1}}), m_Tree.GetSuffixMap());

    // The path after a command found through the optional mnemonic lies above it.
    EXPECT_EQ((Calls{"RECorder#[:PATTern]:DOWNload?", "RECorder#[:PATTern]:DOWNload?"}),
              Dispatch({"REC1:DOWN?", "DOWN?"}));
}

TEST_F(ScpiHeaderTreeTest, UnknownHeaderCarriesTheRenderedHeaderAsDetail)
{
    try
    {
        m_Tree.Dispatch(Command(":FOO:NOPE?"), m_Dispatcher);
        FAIL() << "no exception";
    }
    catch (const ScpiSyntaxErrorException& error)
    {
        EXPECT_EQ(1005, error.GetErrorCode());
        EXPECT_EQ("SCPI syntax error: unknown header", error.GetMessage());
        // The message is the same for every unknown header, so the header itself is available only
        // through the detail.
        EXPECT_EQ(":FOO:NOPE?", error.GetDetail());
    }
}

// A pattern that breaks the notation is reported as std::invalid_argument. One that is well formed
// but clashes with the tree gives an InternalCodeException, which the next test covers.
TEST_F(ScpiHeaderTreeTest, MalformedPatternsAreRefusedWithTheirReason)
{
    const struct
    {
        std::string pattern;
        std::string reason;
    } cases[] = {
        {"SYSTem:", "colon at end"},
        {"*", "incomplete"},
        {":A::B", "multiple colons"},
        {"A?B", "question mark not at end"},
        {"ab", "upper-case characters missing"},
        {"A#1", "invalid character"},
        {"A#B", "mnemonic after numeric suffix"},
        {":A:?", "query after colon"},
        {"A*", "asterisk not at beginning"},
        {"AbC", "upper-case characters after lower-case characters"},
        {"A:#", "numeric suffix after colon"},
        {"A##", "multiple numeric suffixes"},
        {"[:OPTional]:A", "incomplete"},
    };
    for (const auto& c : cases)
    {
        try
        {
            m_Tree.AddHandler(c.pattern, [](IScpiCommandDispatcher&) {}, 0);
            ADD_FAILURE() << c.pattern << " accepted";
        }
        catch (const std::invalid_argument& error)
        {
            // The first case, for example, must read: Invalid header (colon at end): "SYSTem:".
            EXPECT_EQ("Invalid header (" + c.reason + "): \"" + c.pattern + "\"", error.what());
        }
    }
}

TEST_F(ScpiHeaderTreeTest, ConflictingRegistrationsAreRefused)
{
    // Each case clashes with a pattern from the fixture's constructor. ":FOObar" shares the short
    // form FOO with ":FOO:BAR" but has another long form, and "RST" lacks the asterisk of "*RST".
    const struct
    {
        std::string pattern;
        std::string message;
    } cases[] = {
        {":FOO:BAR", "Command handler \"BAR\"/\"BAR\" registered twice"},
        {":FOObar", "Mnemonic FOO/FOObar does not fit into SCPI tree (discrepancy between short and long form)"},
        {"RST", "Cannot set inconsistent IEEE-flag in mnemonic \"RST\""},
        {"RECorder#[:OTHer]:DOWNload?", "Cannot add 2nd optional mnemonic \"OTHer\""},
        {":SUBlevel[:ITEm]", "Cannot set inconsistent optional-/suffix-flags mnemonic \"ITEm\""},
    };
    for (const auto& c : cases)
    {
        try
        {
            Register(c.pattern);
            ADD_FAILURE() << c.pattern << " accepted";
        }
        catch (const InternalCodeException& error)
        {
            EXPECT_EQ(c.message, error.GetMessage());
        }
    }
}

TEST_F(ScpiHeaderTreeTest, ListsPublicThenHiddenPatternsAsRegistered)
{
    ScpiHeaderTree tree;
    EXPECT_EQ("", tree.List(true, "\r"));
    const ScpiCommandHandler none = [](IScpiCommandDispatcher&) {};
    // Hidden patterns are registered first and last, so the expected order can come only from
    // listing the public ones first and keeping the order of registration within each group.
    tree.AddHandler(":DEBug:SECRet", none, ScpiHeaderTree::HiddenFlag);
    tree.AddHandler("*IDN?", none, 0);
    tree.AddHandler(":SOURce#:VOLTage?", none, 0);
    tree.AddHandler(":DEBug:OTHer?", none, ScpiHeaderTree::HiddenFlag);
    EXPECT_EQ("*IDN?\r:SOURce#:VOLTage?", tree.List(false, "\r"));
    EXPECT_EQ("*IDN?, :SOURce#:VOLTage?, :DEBug:SECRet, :DEBug:OTHer?", tree.List(true, ", "));
}

TEST_F(ScpiHeaderTreeTest, DumpWritesNodesAndBothNames)
{
    ScpiHeaderTree tree;
    tree.AddHandler(":SYSTem:ERRor?", [](IScpiCommandDispatcher&) {}, ScpiHeaderTree::HiddenFlag);
    std::ostringstream captured;
    auto* previous = std::cout.rdbuf(captured.rdbuf());
    tree.Dump();
    // The old buffer must be restored before captured goes out of scope, or std::cout would keep a
    // pointer to a destroyed buffer.
    std::cout.rdbuf(previous);
    const std::string errorNode = "    <query> (hidden)\n";
    // Each mnemonic is listed under its short and its long name, each time with everything below
    // it and two more blanks per level. The one handler therefore shows up four times, under SYST
    // and SYSTEM with ERR and ERROR each.
    const std::string systemNode = "  ERR\n" + errorNode + "  ERROR\n" + errorNode;
    EXPECT_EQ("SYST\n" + systemNode + "SYSTEM\n" + systemNode, captured.str());
}

} // namespace
