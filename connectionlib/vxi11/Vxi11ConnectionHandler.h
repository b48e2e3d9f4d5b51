#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace VeltraneInstrument
{

class IScpiRequestDataSink;
class IScpiResponseDataSource;
class ScpiRequestParser;
class ScpiResponseFormatter;

// A response chunk taken from a link's formatter and not yet handed out whole.
struct Vxi11PendingChunk
{
    std::shared_ptr<std::vector<char>> m_Data;
    std::uint32_t m_Offset = 0; // bytes already handed out
    bool m_End = false;         // the chunk ends a response message
};

// One VXI-11 link: an SCPI source with its own parser and formatter, and the
// response chunks taken from the formatter but not yet handed out (the first
// perhaps in part; more than one only while a read waits for the rest of its
// reply).
struct Vxi11ConnectionData
{
    std::shared_ptr<ScpiRequestParser> m_Parser;
    std::shared_ptr<ScpiResponseFormatter> m_Formatter;
    std::deque<Vxi11PendingChunk> m_Pending;
    int m_SourceId = 0;    // equals the link identifier until a device_clear
    int m_Transport = -1;  // the TCP connection that created the link, -1 for none
};

// The instrument side of the VXI-11 core operations on top of the SCPI
// engine. Every operation runs under one mutex; failures are Vxi11Exception
// with the protocol's error code.
//
// A device_read whose reply is not there yet need not be waited for: it can be
// parked (BeginRead) and gone on with later (ContinueRead), so that the one
// thread that serves every link can serve the others meanwhile. Reads of one
// link take its answer in the order they came.
class Vxi11ConnectionHandler
{
public:
    // The reply of a device_read; data is malloc'ed and belongs to the caller.
    struct ReadReply
    {
        int reason = 0;
        std::uint32_t dataLength = 0;
        char* data = nullptr;
    };
    using ReadTicket = std::uint64_t;

    static constexpr std::uint32_t MaxReceiveSize = 8192;
    static constexpr std::uint32_t MaxIoTimeoutMs = 60000;

    // Flag bits of device_write and device_read.
    static constexpr std::int32_t WaitLockFlag = 0x01;
    static constexpr std::int32_t EndFlag = 0x08;
    static constexpr std::int32_t TermCharSetFlag = 0x80;

    // Reasons of device_read.
    static constexpr int ReasonRequestCount = 1;
    static constexpr int ReasonEnd = 4;

    Vxi11ConnectionHandler(std::shared_ptr<IScpiRequestDataSink> sink, std::shared_ptr<IScpiResponseDataSource> source);

    Vxi11ConnectionHandler(const Vxi11ConnectionHandler&) = delete;
    Vxi11ConnectionHandler& operator=(const Vxi11ConnectionHandler&) = delete;

    void CreateLink(std::int32_t clientId, bool lockDevice, std::uint32_t lockTimeoutMs, const std::string& device,
                    int& linkId, std::uint16_t& abortPort, std::uint32_t& maxReceiveSize);
    void DestroyLink(int linkId);
    // The END flag ends the message as a line feed would.
    void DeviceWrite(int linkId, std::uint32_t ioTimeoutMs, std::uint32_t lockTimeoutMs, std::int32_t flags,
                     std::uint32_t dataSize, const char* data, std::uint32_t& bytesAccepted);
    // Fills one reply from as many response chunks as fit; data is malloc'ed
    // and belongs to the caller. Waits up to the I/O time-out for them.
    void DeviceRead(int linkId, std::uint32_t requestSize, std::uint32_t ioTimeoutMs, std::uint32_t lockTimeoutMs,
                    bool waitLock, bool termCharSet, char termChar, int& reason, std::uint32_t& dataLength,
                    char*& data);
    // The same without waiting: true with the reply when it can be made now
    // (or a Vxi11Exception); false when the read waits for its data, parked
    // under `ticket` until ContinueRead answers it or AbandonRead drops it.
    bool BeginRead(int linkId, std::uint32_t requestSize, std::uint32_t ioTimeoutMs, std::uint32_t lockTimeoutMs,
                   bool waitLock, bool termCharSet, char termChar, ReadReply& reply, ReadTicket& ticket);
    // Goes on with a parked read, waiting at most `waitMs` for its data: true
    // when it is answered, with the reply or a Vxi11Exception (its data came,
    // its I/O time-out passed or its link is gone); the ticket is then spent.
    bool ContinueRead(ReadTicket ticket, int waitMs, ReadReply& reply);
    // Milliseconds until the parked read's I/O time-out (0 once it passed, or
    // for a ticket that is spent).
    int ReadTimeLeftMs(ReadTicket ticket);
    // Forgets a parked read that will not be answered; what it took of its
    // answer stays with the link for the next read.
    void AbandonRead(ReadTicket ticket);
    void DeviceReadStb(int linkId, std::uint32_t ioTimeoutMs, std::uint32_t lockTimeoutMs, bool waitLock,
                       std::uint8_t& statusByte);
    // Drops the link's queued requests and responses: the link gets a fresh
    // source with a new parser and formatter.
    void DeviceClear(int linkId, std::uint32_t ioTimeoutMs, std::uint32_t lockTimeoutMs, bool waitLock);
    void DeviceLock(int linkId, std::uint32_t lockTimeoutMs, bool waitLock);
    void DeviceUnlock(int linkId);

    // Ties a link to the TCP connection (any number naming it) it was made on.
    void SetLinkTransport(int linkId, int transport);
    // Destroys every link of a TCP connection that has closed.
    void DropLinksOfTransport(int transport);
    std::size_t CountLinks();

    void SetDebugOutput(bool on) { m_DebugOutput = on; }

private:
    using Clock = std::chrono::steady_clock;

    struct ParkedRead
    {
        int linkId;
        std::uint32_t requestSize;
        bool termCharSet;
        char termChar;
        Clock::time_point deadline;
    };

    // Takes chunks from the link's formatter, waiting at most `waitMs` for the
    // first, until the reply can be made; then makes it (true). At the
    // deadline it makes what came (reason 0) or fails with 15.
    bool TryRead(Vxi11ConnectionData& link, const ParkedRead& read, int waitMs, ReadReply& reply);
    bool HasEarlierRead(ReadTicket ticket, int linkId) const;
    int CreateNewLink();
    void StartSource(Vxi11ConnectionData& link);
    void ReleaseLink(std::map<int, std::shared_ptr<Vxi11ConnectionData>>::iterator link);
    Vxi11ConnectionData& FindLink(int linkId);

    template <typename... Texts>
    void Debug(const Texts&... texts) const;

    std::shared_ptr<IScpiRequestDataSink> m_RequestSink;
    std::shared_ptr<IScpiResponseDataSource> m_ResponseSource;
    std::map<int, std::shared_ptr<Vxi11ConnectionData>> m_Links;
    std::vector<char> m_WriteBuffer;
    std::map<ReadTicket, ParkedRead> m_ParkedReads; // in the order they came
    ReadTicket m_NextTicket = 1;
    std::mutex m_Mutex;
    bool m_DebugOutput = false;
};

} // namespace VeltraneInstrument
