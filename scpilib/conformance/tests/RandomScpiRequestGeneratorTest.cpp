/*
 * Checks the random request generator by recording the items it enqueues as text. The recorder
 * stands in as the generator's sink, joins the descriptions of one message with " | " and closes
 * the entry at the transaction end. The fixture diverts standard output into a string, so the
 * generator's announcements can be compared too.
 */
#include "RandomScpiRequestGenerator.h"

#include "scpilib/IScpiRequestDataSink.h"
#include "scpilib/ScpiRequestItemFunctions.h"
#include "ScpiRequestSinkMock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>

using namespace VeltraneInstrument;

namespace
{

// Writes the items of each source's messages down, one message per entry.
class MessageRecorder : public IScpiRequestDataSink
{
public:
    // The source number is not used, so items of two sources sending at once would mix in one
    // entry; each test uses a single generator.
    bool Enqueue(int, std::shared_ptr<ScpiRequestItem> item) override
    {
        m_Current += (m_Current.empty() ? "" : " | ") + ScpiRequestSinkMock::Describe(item.get());
        // Moves the finished text to the list and empties m_Current, so text left there means an
        // unfinished message.
        if (IsScpiTransactionEnd(item.get()))
            m_Messages.push_back(std::exchange(m_Current, {}));
        return true;
    }
    bool Enqueue(int source, std::shared_ptr<ScpiRequestItem> item, int) override { return Enqueue(source, item); }
    void SetStreaming(int, bool) override {}

    std::vector<std::string> m_Messages;
    std::string m_Current;
};

class RandomScpiRequestGeneratorTest : public ::testing::Test
{
protected:
    RandomScpiRequestGeneratorTest() { m_Previous = std::cout.rdbuf(m_Output.rdbuf()); }
    // Put back before m_Output is destroyed, or std::cout would keep a pointer to a dead buffer.
    ~RandomScpiRequestGeneratorTest() override { std::cout.rdbuf(m_Previous); }

    MessageRecorder m_Recorder;
    std::ostringstream m_Output;
    std::streambuf* m_Previous = nullptr;
};

TEST_F(RandomScpiRequestGeneratorTest, SendsOnlyTheCannedRequestsAndJoinsTheirPieces)
{
    RandomScpiRequestGenerator generator(&m_Recorder);
    generator.SetPauseUnit(std::chrono::milliseconds(0));
    const std::set<std::string> canned = {
        "Rooted IEEE Query 'IDN' | Command end | Transaction end",
        "Rooted Query 'SYS' 'HELP' 'HEAD' | Command end | Transaction end",
        "Command 'STIM' #0 'SET' | Float argument 1.5 | Command end | Command 'REL' 'SET' | Bool argument 1 | "
        "Command end | Transaction end",
    };
    // A fixed seed gives the same std::rand sequence on each run with the same C library.
    std::srand(11);
    for (int i = 0; i < 30; ++i)
        generator.SendRandomRequest();
    ASSERT_EQ(30u, m_Recorder.m_Messages.size());
    const std::set<std::string> sent(m_Recorder.m_Messages.begin(), m_Recorder.m_Messages.end());
    // Equal sets prove both directions: nothing but the canned requests was sent, and each of them
    // came up at least once in the 30.
    EXPECT_EQ(canned, sent);
    EXPECT_TRUE(m_Recorder.m_Current.empty());
}

TEST_F(RandomScpiRequestGeneratorTest, AnnouncesEachPieceAndLeavesTheUnknownHeaderOpen)
{
    RandomScpiRequestGenerator generator(&m_Recorder);
    generator.SetPauseUnit(std::chrono::milliseconds(0));
    generator.SendUnknownHeader();
    // Taken from the generator, so the test does not depend on a particular source number.
    const std::string id = std::to_string(generator.GetSourceId());
    EXPECT_EQ("Source #" + id + ": sending \"WHATEVER hello\"\nSource #" + id + ": send complete\n", m_Output.str());
    // Only the header item arrives, without argument or end marker, so the text stays in m_Current
    // and no message is complete.
    EXPECT_EQ("Command 'WHATEVER'", m_Recorder.m_Current);
    EXPECT_TRUE(m_Recorder.m_Messages.empty());
}

} // namespace
