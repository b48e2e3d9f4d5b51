// The VXI-11 handler on the real engine, without the RPC layer: what ties a
// link to its source.
#include "vxi11/Vxi11ConnectionHandler.h"

#include "common/UniqueIdRegistry.h"
#include "scpilib/ScpiRequestDataScheduler.h"
#include "scpilib/ScpiResponseDataScheduler.h"
#include "TestEngine.h"
#include "vxi11/Vxi11Exception.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace VeltraneInstrument;

namespace
{

// Gives each test a handler of its own on the shared engine, with helpers that call it as the RPC
// layer would. Since the engine and the identifier registry outlive a test, each test destroys the
// links it makes.
class Vxi11ConnectionHandlerTest : public ::testing::Test
{
protected:
    int Link()
    {
        int link = 0;
        std::uint16_t port = 1;
        std::uint32_t size = 0;
        m_Handler.CreateLink(0, false, 0, "inst0", link, port, size);
        return link;
    }

    // Sends the text with END set, so the commands in these tests need no line feed to be carried
    // out.
    void Write(int link, const std::string& text)
    {
        std::uint32_t accepted = 0;
        m_Handler.DeviceWrite(link, 2000, 0, Vxi11ConnectionHandler::EndFlag, static_cast<std::uint32_t>(text.size()),
                              text.data(), accepted);
    }

    // The handler allocates the answer with malloc and the caller owns it, hence the free after
    // the copy. The length is passed on because the bytes have no terminating zero.
    std::string Read(int link, std::uint32_t size, int& reason, std::uint32_t timeoutMs = 2000)
    {
        std::uint32_t length = 0;
        char* data = nullptr;
        m_Handler.DeviceRead(link, size, timeoutMs, 0, false, false, 0, reason, length, data);
        std::string text(data, length);
        std::free(data);
        return text;
    }

    // The VXI-11 error code the operation throws, or 0 when it succeeds. It takes a plain function
    // pointer, so Clear below is a free function.
    int ErrorOf(void (*operation)(Vxi11ConnectionHandler&, int), int link)
    {
        try
        {
            operation(m_Handler, link);
        }
        catch (const Vxi11Exception& error)
        {
            return error.GetErrorCode();
        }
        return 0;
    }

    Ksm7100Test::TestEngine& m_Engine = Ksm7100Test::TestEngine::Instance();
    Vxi11ConnectionHandler m_Handler {m_Engine.requests, m_Engine.responses};
};

void Clear(Vxi11ConnectionHandler& handler, int link)
{
    handler.DeviceClear(link, 0, 0, false);
}

TEST_F(Vxi11ConnectionHandlerTest, IdentifierOfAnotherSourceIsNoLink)
{
    // The identifier is live in the registry but has no entry among the handler's links, so the
    // call must fail with 4, invalid link.
    const int other = UniqueIdRegistry::GetInstance().Allocate();
    EXPECT_EQ(ErrorOf(Clear, other), 4);
    UniqueIdRegistry::GetInstance().Release(other);
}

TEST_F(Vxi11ConnectionHandlerTest, ClearDropsThePendingAnswerAndKeepsTheLink)
{
    const int link = Link();
    Write(link, ":ECHO? 'stale'");
    int reason = 0;
    // The answer is seven characters with its quotes; three are taken, and the other four stay in
    // the link's pending chunks. The clear must drop those as well as the answer to the next
    // command.
    EXPECT_EQ(Read(link, 3, reason), "\"st");
    EXPECT_EQ(reason, Vxi11ConnectionHandler::ReasonRequestCount);
    Write(link, ":ECHO? 'queued'");
    const int live = UniqueIdRegistry::GetInstance().Count();
    Clear(m_Handler, link);
    // The clear allocates one identifier and releases one, so the count is unchanged.
    EXPECT_EQ(UniqueIdRegistry::GetInstance().Count(), live);
    Write(link, ":ECHO? 'fresh'");
    EXPECT_EQ(Read(link, 1000, reason), "\"fresh\"");
    EXPECT_EQ(reason, Vxi11ConnectionHandler::ReasonEnd);
    m_Handler.DestroyLink(link);
}

TEST_F(Vxi11ConnectionHandlerTest, ParkedReadsTakeTheirLinksAnswersInTurnWhileOtherLinksAreServed)
{
    const int link = Link(), other = Link();
    Vxi11ConnectionHandler::ReadReply reply;
    Vxi11ConnectionHandler::ReadTicket first = 0, second = 0, spent = 0;
    // Nothing to read: both wait, parked; the other link is served meanwhile.
    ASSERT_FALSE(m_Handler.BeginRead(link, 3, 2000, 0, false, false, 0, reply, first));
    ASSERT_FALSE(m_Handler.BeginRead(link, 1000, 2000, 0, false, false, 0, reply, second));
    EXPECT_FALSE(m_Handler.ContinueRead(first, 0, reply));
    Write(other, ":ECHO? 'other'");
    int reason = 0;
    EXPECT_EQ(Read(other, 1000, reason), "\"other\"");

    // The answer goes to the first read, then the rest to the second, even
    // when the second is asked first.
    Write(link, ":ECHO? 'answer'");
    // Returns at once despite the 2000 ms, because the first read of the same link is still parked
    // ahead of it.
    EXPECT_FALSE(m_Handler.ContinueRead(second, 2000, reply));
    // The answer has eight characters with its quotes. The first read asked for three and is
    // filled; the remaining five, with the end of the message, go to the second.
    ASSERT_TRUE(m_Handler.ContinueRead(first, 2000, reply));
    EXPECT_EQ(std::string(reply.data, reply.dataLength), "\"an");
    EXPECT_EQ(reply.reason, Vxi11ConnectionHandler::ReasonRequestCount);
    std::free(reply.data);
    ASSERT_TRUE(m_Handler.ContinueRead(second, 0, reply));
    EXPECT_EQ(std::string(reply.data, reply.dataLength), "swer\"");
    EXPECT_EQ(reply.reason, Vxi11ConnectionHandler::ReasonEnd);
    std::free(reply.data);
    // A ticket that has been answered is no longer parked, and its time left reads as 0.
    EXPECT_EQ(m_Handler.ReadTimeLeftMs(second), 0);

    // One that nothing comes for fails with the I/O time-out when it ends,
    // and one whose link is destroyed meanwhile with an invalid link.
    ASSERT_FALSE(m_Handler.BeginRead(link, 1000, 50, 0, false, false, 0, reply, first));
    // ContinueRead returns false until the 50 ms are over and then throws, which is what ends the
    // loop.
    EXPECT_THROW(
        {
            while (!m_Handler.ContinueRead(first, m_Handler.ReadTimeLeftMs(first), reply))
            {
            }
        },
        Vxi11Exception);
    ASSERT_FALSE(m_Handler.BeginRead(link, 1000, 2000, 0, false, false, 0, reply, spent));
    m_Handler.DestroyLink(link);
    try
    {
        // The link is gone although the ticket is still parked, so the read fails with 4 at once
        // and not with a time-out.
        m_Handler.ContinueRead(spent, 0, reply);
        ADD_FAILURE() << "answered";
    }
    catch (const Vxi11Exception& error)
    {
        EXPECT_EQ(error.GetErrorCode(), 4);
    }
    m_Handler.DestroyLink(other);
}

TEST_F(Vxi11ConnectionHandlerTest, AnAbandonedReadHoldsUpNoLaterRead)
{
    const int link = Link();
    Vxi11ConnectionHandler::ReadReply reply;
    Vxi11ConnectionHandler::ReadTicket ticket = 0;
    ASSERT_FALSE(m_Handler.BeginRead(link, 1000, 2000, 0, false, false, 0, reply, ticket));
    // If the ticket stayed parked, the read below would queue behind it and not get the answer.
    m_Handler.AbandonRead(ticket);
    Write(link, ":ECHO? 'kept'");
    int reason = 0;
    EXPECT_EQ(Read(link, 1000, reason), "\"kept\"");
    EXPECT_EQ(reason, Vxi11ConnectionHandler::ReasonEnd);
    m_Handler.DestroyLink(link);
}

TEST_F(Vxi11ConnectionHandlerTest, ClosedTransportTakesItsLinksAndTheirSources)
{
    // The registry serves the whole process, so the test compares with the count at its start
    // instead of a fixed number.
    const int live = UniqueIdRegistry::GetInstance().Count();
    const int first = Link(), second = Link(), kept = Link();
    m_Handler.SetLinkTransport(first, 7);
    m_Handler.SetLinkTransport(second, 7);
    m_Handler.SetLinkTransport(kept, 8);
    m_Handler.DropLinksOfTransport(7);
    EXPECT_EQ(m_Handler.CountLinks(), 1u);
    // Of the three sources allocated above, the two on transport 7 are released and the one on
    // transport 8 remains.
    EXPECT_EQ(UniqueIdRegistry::GetInstance().Count(), live + 1);
    EXPECT_EQ(ErrorOf(Clear, first), 4);
    m_Handler.DestroyLink(kept);
}

} // namespace
