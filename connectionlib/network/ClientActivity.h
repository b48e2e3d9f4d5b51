#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace VeltraneInstrument
{

class IRawRequestDataSink;
class IScpiRequestDataSink;
class IScpiResponseDataSource;

// What one TCP client is doing, as far as closing it to make room for another
// is concerned. The client's traffic passes through three watches: its bytes
// on their way to the parser, the parser's requests on their way to the
// request sink and the answers on their way from the response source to the
// formatter. The client is idle while no bytes are being parsed, every
// message it sent has had its transaction's end handed out, and the write
// thread waits for the next answer with nothing in hand.
//
// TryClaimForClosing takes an idle client for good: bytes that come after the
// claim are refused (the connection then ends), so a client that was claimed
// never has a request accepted and its answer lost.
class ClientActivity : public std::enable_shared_from_this<ClientActivity>
{
public:
    using Clock = std::chrono::steady_clock;

    ClientActivity();

    // The watches keep the activity alive; make it with std::make_shared.

    std::shared_ptr<IRawRequestDataSink> WatchBytes(std::shared_ptr<IRawRequestDataSink> parser);
    std::shared_ptr<IScpiRequestDataSink> WatchRequests(std::shared_ptr<IScpiRequestDataSink> sink);
    std::shared_ptr<IScpiResponseDataSource> WatchResponses(std::shared_ptr<IScpiResponseDataSource> source);

    // When the client last sent bytes or was handed an answer.
    Clock::time_point LastActivity() const;

    // True when the client was idle and is now claimed. `answerUnsent` tells
    // whether the kernel still holds answer bytes the client has not taken.
    bool TryClaimForClosing(bool answerUnsent);

private:
    class ByteWatch;
    class RequestWatch;
    class ResponseWatch;

    // The parse state in one word, so that the claim and a parse exclude each
    // other: the claim bit, the number of parses under way and a count of the
    // parses that ended.
    static constexpr std::uint64_t ClaimedBit = 1ULL << 63;
    static constexpr std::uint64_t ParseUnit = 1ULL << 48;
    static constexpr std::uint64_t ParsesMask = ((1ULL << 15) - 1) << 48;

    bool BeginParse();
    void EndParse();
    void Touch();
    void MessageQueued(bool transactionEnd, bool queued);
    void MessageAnswered();

    std::atomic<std::uint64_t> m_ParseState {0};
    std::atomic<std::uint64_t> m_MessagesQueued {0};
    std::atomic<std::uint64_t> m_MessagesAnswered {0};
    std::atomic<bool> m_MessageOpen {false};
    std::atomic<bool> m_WriterWaiting {false};
    std::atomic<Clock::rep> m_LastActivity;
};

} // namespace VeltraneInstrument
