/*
 * Decides whether a client may be closed, using counters that three forwarding wrappers update as
 * its traffic passes through them. Bytes run through a parse that BeginParse opens and EndParse
 * closes; a transaction end on its way to the request sink raises m_MessagesQueued, and the end of
 * its answer raises m_MessagesAnswered, whichever way the answer leaves. TryClaimForClosing
 * compares these and sets the claim bit in m_ParseState, after which BeginParse refuses for good.
 * There is no lock: the fields are separate atomics, so the result rests on the order in which
 * they are written and on one compare-exchange of the parse word.
 */
#include "network/ClientActivity.h"

#include "scpilib/IRawRequestDataSink.h"
#include "scpilib/IScpiRequestDataSink.h"
#include "scpilib/IScpiResponseDataSource.h"
#include "scpilib/ScpiRequestItemFunctions.h"
#include "scpilib/ScpiResponseItemFunctions.h"

namespace VeltraneInstrument
{

// Keeps a parse open around each write to the parser, so that a claim cannot fall between
// accepting bytes and queueing the requests they yield.
class ClientActivity::ByteWatch : public IRawRequestDataSink
{
public:
    ByteWatch(std::shared_ptr<ClientActivity> activity, std::shared_ptr<IRawRequestDataSink> parser)
        : m_Activity(std::move(activity)), m_Parser(std::move(parser))
    {
    }

    bool Write(const std::vector<char>& data, std::size_t length) override
    {
        return Parse([&] { return m_Parser->Write(data, length); });
    }

    bool Write(const std::vector<char>& data, std::size_t length, int timeoutMs) override
    {
        return Parse([&] { return m_Parser->Write(data, length, timeoutMs); });
    }

private:
    template <typename Call>
    bool Parse(Call call)
    {
        if (!m_Activity->BeginParse())
            return false; // closed to make room: the bytes are not taken
        const bool taken = call();
        // Runs also when the parser refused the bytes, as a parse left open would block every
        // later claim.
        m_Activity->EndParse();
        return taken;
    }

    std::shared_ptr<ClientActivity> m_Activity;
    std::shared_ptr<IRawRequestDataSink> m_Parser;
};

class ClientActivity::RequestWatch : public IScpiRequestDataSink
{
public:
    RequestWatch(std::shared_ptr<ClientActivity> activity, std::shared_ptr<IScpiRequestDataSink> sink)
        : m_Activity(std::move(activity)), m_Sink(std::move(sink))
    {
    }

    bool Enqueue(int source, std::shared_ptr<ScpiRequestItem> item) override
    {
        return Queue(item, [&] { return m_Sink->Enqueue(source, item); });
    }

    bool Enqueue(int source, std::shared_ptr<ScpiRequestItem> item, int timeoutMs) override
    {
        return Queue(item, [&] { return m_Sink->Enqueue(source, item, timeoutMs); });
    }

    void SetStreaming(int source, bool streaming) override { m_Sink->SetStreaming(source, streaming); }

private:
    template <typename Call>
    bool Queue(const std::shared_ptr<ScpiRequestItem>& item, Call call)
    {
        const bool transactionEnd = IsScpiTransactionEnd(item.get());
        // Counted before it is queued, so its answer can never be seen first.
        m_Activity->MessageQueued(transactionEnd, true);
        const bool queued = call();
        // Takes the early count back; otherwise the queued count could stay ahead of the answered
        // one and keep the client from looking idle.
        if (!queued)
            m_Activity->MessageQueued(transactionEnd, false);
        return queued;
    }

    std::shared_ptr<ClientActivity> m_Activity;
    std::shared_ptr<IScpiRequestDataSink> m_Sink;
};

class ClientActivity::ResponseWatch : public IScpiResponseDataSource
{
public:
    ResponseWatch(std::shared_ptr<ClientActivity> activity, std::shared_ptr<IScpiResponseDataSource> source)
        : m_Activity(std::move(activity)), m_Source(std::move(source))
    {
    }

    bool Dequeue(int source, std::shared_ptr<ScpiResponseItem>& item) override
    {
        // Only the write thread asks, and only untimed when it has sent all it had.
        m_Activity->m_WriterWaiting = true;
        const bool taken = m_Source->Dequeue(source, item);
        // Falls before Seen counts the answer. The other way round, a claim could find the counts
        // equal and the writer waiting while the answer is still in hand.
        m_Activity->m_WriterWaiting = false;
        return Seen(taken, item);
    }

    // Leaves m_WriterWaiting unset, so the client cannot be claimed during a timed wait, when the
    // write thread may still have something to send.
    bool Dequeue(int source, std::shared_ptr<ScpiResponseItem>& item, int timeoutMs) override
    {
        return Seen(m_Source->Dequeue(source, item, timeoutMs), item);
    }

    void SetMessageWriter(int source, std::shared_ptr<IScpiMessageWriter> writer) override
    {
        m_Source->SetMessageWriter(source, std::make_shared<WriterWatch>(m_Activity, std::move(writer)));
    }

private:
    // The answers that go past the write thread count as answered once written.
    class WriterWatch : public IScpiMessageWriter
    {
    public:
        WriterWatch(std::shared_ptr<ClientActivity> activity, std::shared_ptr<IScpiMessageWriter> writer)
            : m_Activity(std::move(activity)), m_Writer(std::move(writer))
        {
        }

        bool IsReady() override { return m_Writer->IsReady(); }

        void Write(const std::vector<std::shared_ptr<ScpiResponseItem>>& items) override
        {
            // Written first, counted after: counts that match too early would let a claim succeed
            // in the middle of the write.
            m_Writer->Write(items);
            for (const std::shared_ptr<ScpiResponseItem>& item : items)
                if (IsEndOfTransactionResponse(item.get()))
                    m_Activity->MessageAnswered();
            m_Activity->Touch();
        }

    private:
        std::shared_ptr<ClientActivity> m_Activity;
        std::shared_ptr<IScpiMessageWriter> m_Writer;
    };

    // Counts transactions, not items: an answer handed out in three items counts once, with the
    // item that ends it.
    bool Seen(bool taken, const std::shared_ptr<ScpiResponseItem>& item)
    {
        if (taken && IsEndOfTransactionResponse(item.get()))
        {
            m_Activity->MessageAnswered();
            m_Activity->Touch();
        }
        return taken;
    }

    std::shared_ptr<ClientActivity> m_Activity;
    std::shared_ptr<IScpiResponseDataSource> m_Source;
};

// Starts the clock at creation, so a client that has not sent anything yet does not look idle
// since the clock's epoch.
ClientActivity::ClientActivity() : m_LastActivity(Clock::now().time_since_epoch().count())
{
}

std::shared_ptr<IRawRequestDataSink> ClientActivity::WatchBytes(std::shared_ptr<IRawRequestDataSink> parser)
{
    return std::make_shared<ByteWatch>(shared_from_this(), std::move(parser));
}

std::shared_ptr<IScpiRequestDataSink> ClientActivity::WatchRequests(std::shared_ptr<IScpiRequestDataSink> sink)
{
    return std::make_shared<RequestWatch>(shared_from_this(), std::move(sink));
}

std::shared_ptr<IScpiResponseDataSource> ClientActivity::WatchResponses(std::shared_ptr<IScpiResponseDataSource> source)
{
    return std::make_shared<ResponseWatch>(shared_from_this(), std::move(source));
}

ClientActivity::Clock::time_point ClientActivity::LastActivity() const
{
    return Clock::time_point(Clock::duration(m_LastActivity.load()));
}

void ClientActivity::Touch()
{
    m_LastActivity = Clock::now().time_since_epoch().count();
}

bool ClientActivity::BeginParse()
{
    // A failed exchange reloads `state`, so the claim bit is checked again before each new try and
    // no parse can start after a claim.
    std::uint64_t state = m_ParseState.load();
    do
    {
        if (state & ClaimedBit)
            return false;
    } while (!m_ParseState.compare_exchange_weak(state, state + ParseUnit));
    return true;
}

void ClientActivity::EndParse()
{
    // Stamped before the parse count falls, so whoever sees the parse ended also sees its time.
    Touch();
    // One parse less, one more ended (the count wraps harmlessly).
    std::uint64_t state = m_ParseState.load();
    std::uint64_t next = 0;
    do
    {
        // Masked so that the 48-bit count cannot carry into the parse count above it: 2^48 - 1
        // becomes 0. With one parse under way and 5 ended, the word goes to no parse and 6 ended.
        const std::uint64_t ended = (state + 1) & ~(ClaimedBit | ParsesMask);
        next = (state & ClaimedBit) | ((state & ParsesMask) - ParseUnit) | ended;
    } while (!m_ParseState.compare_exchange_weak(state, next));
}

// An item before the transaction end only marks the message as open; the end moves the count.
// `queued` is false when the sink refused the item.
void ClientActivity::MessageQueued(bool transactionEnd, bool queued)
{
    if (!transactionEnd)
    {
        if (queued)
            m_MessageOpen = true;
        return;
    }
    if (queued)
    {
        // Raised before m_MessageOpen falls, so a look between the two steps still finds the
        // client busy.
        m_MessagesQueued.fetch_add(1);
        m_MessageOpen = false;
    }
    else
    {
        m_MessagesQueued.fetch_sub(1);
    }
}

void ClientActivity::MessageAnswered()
{
    // A transaction that timed out is ended once more when its terminator
    // comes at last; the answered count never runs ahead of the messages.
    std::uint64_t answered = m_MessagesAnswered.load();
    // With 3 queued and 3 answered, a repeated end leaves 3; counting it would hide the next
    // message that is still unanswered.
    while (answered < m_MessagesQueued.load() && !m_MessagesAnswered.compare_exchange_weak(answered, answered + 1))
    {
    }
}

bool ClientActivity::TryClaimForClosing(bool answerUnsent)
{
    std::uint64_t state = m_ParseState.load();
    if ((state & (ClaimedBit | ParsesMask)) != 0)
        return false;
    // Nothing below can turn busy again without a parse, and a parse since the
    // look above makes the claim fail.
    const bool idle = !answerUnsent && m_WriterWaiting && !m_MessageOpen &&
                      m_MessagesAnswered.load() == m_MessagesQueued.load();
    // Fails even if a whole parse came and went since the first load: the parse count is back at
    // 0, but the ended count has moved on. The strong form is used as there is no retry to absorb
    // a spurious failure.
    return idle && m_ParseState.compare_exchange_strong(state, state | ClaimedBit);
}

} // namespace VeltraneInstrument
