/*
 * Carries out the VXI-11 operations on links, each of which is tied to a source of its own in the
 * SCPI engine. A write passes through the link's parser to the request sink; answers come back
 * from the response source through the link's formatter and collect in m_Pending until a read
 * takes them. A read that cannot be answered yet is parked under a ticket, and reads of one link
 * are served in ticket order. m_Mutex guards the links, the parked reads and the write buffer: the
 * entry points that use them take it, and the helpers they call expect it to be held. Failures
 * leave as Vxi11Exception with a protocol error code.
 */
#include "vxi11/Vxi11ConnectionHandler.h"

#include "common/Logger.h"
#include "common/UniqueIdRegistry.h"
#include "scpilib/IScpiRequestDataSink.h"
#include "scpilib/ScpiRequestParser.h"
#include "scpilib/ScpiResponseFormatter.h"
#include "vxi11/Vxi11Exception.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <new>

namespace VeltraneInstrument
{

namespace
{

// Error codes as the VXI-11 protocol numbers them. Clients interpret these values, so they must
// not be renumbered.
constexpr int DeviceNotAccessible = 3;
constexpr int InvalidLinkIdentifier = 4;
constexpr int ParameterError = 5;
constexpr int OperationNotSupported = 8;
constexpr int OutOfResources = 9;
constexpr int IoTimeout = 15;

// Compares without regard to case: "INST0" is accepted, while "inst1" and "inst00" are not.
bool IsDeviceName(const std::string& name)
{
    static const std::string expected = "inst0";
    if (name.size() != expected.size())
        return false;
    const std::locale locale;
    for (std::size_t i = 0; i < name.size(); ++i)
    {
        if (std::toupper(name[i], locale) != std::toupper(expected[i], locale))
            return false;
    }
    return true;
}

// The client's I/O time-out, capped: the one VXI-11 thread waits it out for
// every link.
int CappedTimeout(std::uint32_t ioTimeoutMs)
{
    // The cap comes before the cast: a client's 4294967295 is cut to the maximum instead of
    // turning into a negative int.
    return static_cast<int>(std::min(ioTimeoutMs, Vxi11ConnectionHandler::MaxIoTimeoutMs));
}

// Uses malloc because whoever receives a reply releases it with free. A size of 0 still asks for
// one byte, since malloc(0) may return null and would look like a lack of memory.
char* Allocate(std::size_t size)
{
    void* data = std::malloc(size == 0 ? 1 : size);
    if (!data)
        throw std::bad_alloc();
    return static_cast<char*>(data);
}

} // namespace

// The write buffer gets its full size once, here. DeviceWrite refuses anything larger before it
// copies, so the buffer never has to grow.
Vxi11ConnectionHandler::Vxi11ConnectionHandler(std::shared_ptr<IScpiRequestDataSink> sink,
                                               std::shared_ptr<IScpiResponseDataSource> source)
    : m_RequestSink(std::move(sink)), m_ResponseSource(std::move(source)), m_WriteBuffer(MaxReceiveSize, 0)
{
}

template <typename... Texts>
void Vxi11ConnectionHandler::Debug(const Texts&... texts) const
{
    // The switch saves the logging, but the arguments are evaluated by the caller either way, so
    // they should stay cheap.
    if (m_DebugOutput)
        Logger::Debug("VXI-11: ", texts...);
}

// The reference is good only while the mutex is held, because another thread could otherwise
// destroy the link.
Vxi11ConnectionData& Vxi11ConnectionHandler::FindLink(int linkId)
{
    auto link = m_Links.find(linkId);
    if (link == m_Links.end())
        throw Vxi11Exception(InvalidLinkIdentifier);
    return *link->second;
}

void Vxi11ConnectionHandler::CreateLink(std::int32_t clientId, bool lockDevice, std::uint32_t lockTimeoutMs,
                                        const std::string& device, int& linkId, std::uint16_t& abortPort,
                                        std::uint32_t& maxReceiveSize)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    Debug("CreateLink(clientId=", clientId, ", lockDevice=", lockDevice, ", lockTimeoutMs=", lockTimeoutMs,
          ", device=\"", device, "\")");
    // Both refusals come before the link is made, so a rejected call leaves no source behind.
    if (lockDevice)
        throw Vxi11Exception(OutOfResources);
    if (!IsDeviceName(device))
        throw Vxi11Exception(DeviceNotAccessible);
    linkId = CreateNewLink();
    abortPort = 0;
    maxReceiveSize = MaxReceiveSize;
}

// The identifier of the first source also becomes the link identifier and the map key. After a
// DeviceClear the two differ, so use the key to find a link and m_SourceId to reach its source. If
// StartSource throws, nothing has been added to the map.
int Vxi11ConnectionHandler::CreateNewLink()
{
    auto link = std::make_shared<Vxi11ConnectionData>();
    StartSource(*link);
    m_Links[link->m_SourceId] = link;
    return link->m_SourceId;
}

// A fresh source for the link: identifier, parser and formatter.
void Vxi11ConnectionHandler::StartSource(Vxi11ConnectionData& link)
{
    const int id = UniqueIdRegistry::GetInstance().Allocate();
    try
    {
        m_RequestSink->SetStreaming(id, false);
        // Both objects are built and set up before the link is touched, so an exception on the way
        // leaves the link with its old parser and formatter.
        auto parser = std::make_shared<ScpiRequestParser>(m_RequestSink);
        auto formatter = std::make_shared<ScpiResponseFormatter>(m_ResponseSource);
        parser->SetConnectionId(id);
        formatter->SetConnectionId(id);
        // The end of an answer is reported by m_End and not by a byte in the data: the answer to
        // :ECHO? 'fresh' is just the word and its two quotes.
        formatter->DisableTerminator();
        link.m_Parser = parser;
        link.m_Formatter = formatter;
    }
    catch (...)
    {
        // The link does not hold the new identifier yet, so nothing else would release it.
        UniqueIdRegistry::GetInstance().Release(id);
        throw;
    }
    link.m_SourceId = id;
    // Chunks left from the previous source would otherwise be read ahead of the new source's first
    // answer.
    link.m_Pending.clear();
}

// Removes the link and then releases its source. Parked reads of the link stay in m_ParkedReads
// and fail with an invalid link when they are next continued. The iterator is invalid afterwards.
void Vxi11ConnectionHandler::ReleaseLink(std::map<int, std::shared_ptr<Vxi11ConnectionData>>::iterator link)
{
    // Copied first, because the erase may destroy the link data.
    const int sourceId = link->second->m_SourceId;
    m_Links.erase(link);
    UniqueIdRegistry::GetInstance().Release(sourceId);
}

void Vxi11ConnectionHandler::DestroyLink(int linkId)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    Debug("DestroyLink(lid=", linkId, ")");
    auto link = m_Links.find(linkId);
    if (link == m_Links.end())
        throw Vxi11Exception(InvalidLinkIdentifier);
    ReleaseLink(link);
}

// Hands the bytes to the link's parser and, when END is set, closes the message. bytesAccepted is
// set only when both succeed. The lock time-out is logged and otherwise not used.
void Vxi11ConnectionHandler::DeviceWrite(int linkId, std::uint32_t ioTimeoutMs, std::uint32_t lockTimeoutMs,
                                         std::int32_t flags, std::uint32_t dataSize, const char* data,
                                         std::uint32_t& bytesAccepted)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    Debug("DeviceWrite(lid=", linkId, ", ioTimeoutMs=", ioTimeoutMs, ", lockTimeoutMs=", lockTimeoutMs,
          ", waitlockFlag=", flags != 0, ", dataSize=", dataSize, ")");
    Vxi11ConnectionData& link = FindLink(linkId);
    // The same limit CreateLink reports to the client, and the size of m_WriteBuffer, so the copy
    // below stays within it.
    if (dataSize > MaxReceiveSize)
        throw Vxi11Exception(ParameterError);
    // An empty write may come with a null pointer, which memcpy must not be given. It can still
    // carry END.
    if (dataSize > 0)
        std::memcpy(m_WriteBuffer.data(), data, dataSize);
    const int timeoutMs = CappedTimeout(ioTimeoutMs);
    if (!link.m_Parser->Write(m_WriteBuffer, dataSize, timeoutMs))
        throw Vxi11Exception(IoTimeout);
    // Clients that mark the end of their message with END need send no line
    // end; after one, END adds nothing.
    if ((flags & EndFlag) != 0 && !link.m_Parser->EndMessage(timeoutMs))
        throw Vxi11Exception(IoTimeout);
    bytesAccepted = dataSize;
}

// The blocking form of a read, made of BeginRead and ContinueRead. The caller owns data and
// releases it with free. When an exception is thrown, the three results are left untouched.
void Vxi11ConnectionHandler::DeviceRead(int linkId, std::uint32_t requestSize, std::uint32_t ioTimeoutMs,
                                        std::uint32_t lockTimeoutMs, bool waitLock, bool termCharSet, char termChar,
                                        int& reason, std::uint32_t& dataLength, char*& data)
{
    ReadReply reply;
    ReadTicket ticket = 0;
    if (!BeginRead(linkId, requestSize, ioTimeoutMs, lockTimeoutMs, waitLock, termCharSet, termChar, reply, ticket))
    {
        while (!ContinueRead(ticket, ReadTimeLeftMs(ticket), reply))
        {
        }
    }
    reason = reply.reason;
    dataLength = reply.dataLength;
    data = reply.data;
}

// True when reply holds the answer, false when the read was parked and ticket names it. It does
// not wait for data. A time-out of 0 puts the deadline at the present moment, so with nothing to
// read the call throws instead of parking.
bool Vxi11ConnectionHandler::BeginRead(int linkId, std::uint32_t requestSize, std::uint32_t ioTimeoutMs,
                                       std::uint32_t lockTimeoutMs, bool waitLock, bool termCharSet, char termChar,
                                       ReadReply& reply, ReadTicket& ticket)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    Debug("DeviceRead(lid=", linkId, ", clientReadBufferSize=", requestSize, ", ioTimeoutMs=", ioTimeoutMs,
          ", lockTimeoutMs=", lockTimeoutMs, ", waitlockFlag=", waitLock, ", terminationCharacter=",
          static_cast<int>(termChar), ")");
    Vxi11ConnectionData& link = FindLink(linkId);
    // Zero bytes are already a full request. Answering here also keeps TryRead to its precondition
    // that requestSize is above 0.
    if (requestSize == 0)
    {
        reply = ReadReply {ReasonRequestCount, 0, Allocate(0)};
        return true;
    }
    // The deadline is fixed when the read arrives, so continuing it several times does not extend
    // it.
    const ParkedRead read {linkId, requestSize, termCharSet, termChar,
                           Clock::now() + std::chrono::milliseconds(CappedTimeout(ioTimeoutMs))};
    // Behind a parked read of the same link, which takes the answer first.
    if (!HasEarlierRead(m_NextTicket, linkId) && TryRead(link, read, 0, reply))
        return true;
    // Tickets only go up, so the order of the map is the order in which the reads arrived.
    ticket = m_NextTicket++;
    m_ParkedReads.emplace(ticket, read);
    return false;
}

// Waits up to waitMs with the mutex held, so other operations stand still meanwhile; a short wait
// lets them in. False keeps the read parked under the same ticket. After true or an exception the
// ticket is spent.
bool Vxi11ConnectionHandler::ContinueRead(ReadTicket ticket, int waitMs, ReadReply& reply)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto parked = m_ParkedReads.find(ticket);
    if (parked == m_ParkedReads.end())
        throw Vxi11Exception(IoTimeout);
    // A copy, because the erase below destroys the entry.
    const ParkedRead read = parked->second;
    // Spent whatever the outcome, unless it goes on waiting below.
    m_ParkedReads.erase(parked);
    const auto link = m_Links.find(read.linkId);
    if (link == m_Links.end())
        throw Vxi11Exception(InvalidLinkIdentifier);
    if (HasEarlierRead(ticket, read.linkId))
    {
        if (Clock::now() >= read.deadline)
            throw Vxi11Exception(IoTimeout);
        // Parking it again under its old ticket keeps its place in the order.
        m_ParkedReads.emplace(ticket, read);
        return false;
    }
    if (TryRead(*link->second, read, waitMs, reply))
        return true;
    m_ParkedReads.emplace(ticket, read);
    return false;
}

int Vxi11ConnectionHandler::ReadTimeLeftMs(ReadTicket ticket)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto parked = m_ParkedReads.find(ticket);
    if (parked == m_ParkedReads.end())
        return 0;
    // Rounded up, so 0.4 ms left counts as 1 and the caller does not go round with waits of 0 just
    // before the deadline. Past the deadline the difference is negative and becomes 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(parked->second.deadline - Clock::now());
    return static_cast<int>(std::max<long long>(left.count(), 0));
}

// Needed when the client of a parked read is gone, since later reads of the link would otherwise
// queue behind it. An unknown ticket is ignored.
void Vxi11ConnectionHandler::AbandonRead(ReadTicket ticket)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_ParkedReads.erase(ticket);
}

bool Vxi11ConnectionHandler::HasEarlierRead(ReadTicket ticket, int linkId) const
{
    // The range ends before the ticket itself, so a read does not block itself. With ticket 4
    // parked for link 1 and ticket 6 for link 2, a ticket 7 for link 2 has to wait and a ticket 5
    // for link 2 does not.
    return std::any_of(m_ParkedReads.begin(), m_ParkedReads.lower_bound(ticket),
                       [linkId](const std::pair<const ReadTicket, ParkedRead>& entry) {
                           return entry.second.linkId == linkId;
                       });
}

// True fills reply, false means not complete yet with time left, and an exception means the time
// ran out with nothing to give. On false the chunks gathered so far stay in m_Pending, so the next
// try continues from them.
bool Vxi11ConnectionHandler::TryRead(Vxi11ConnectionData& link, const ParkedRead& read, int waitMs, ReadReply& reply)
{
    // Chunk after chunk until the message ends (END) or the request is full
    // (REQCNT); at the deadline what came so far (reason 0), error 15 when
    // nothing came. Only the first chunk is waited for here.
    std::uint64_t pendingBytes = 0;
    for (const Vxi11PendingChunk& chunk : link.m_Pending)
        pendingBytes += chunk.m_Data->size() - chunk.m_Offset;
    bool first = true;
    // Stops at a chunk that ends a message, so the next message is not pulled in behind it.
    while ((link.m_Pending.empty() || !link.m_Pending.back().m_End) && pendingBytes < read.requestSize)
    {
        Vxi11PendingChunk chunk;
        // Only the first chunk may use waitMs; later ones are taken if they are already there. A
        // negative wait is raised to 0.
        if (!link.m_Formatter->Read(chunk.m_Data, first ? std::max(waitMs, 0) : 0, chunk.m_End) || !chunk.m_Data)
            break;
        first = false;
        pendingBytes += chunk.m_Data->size();
        link.m_Pending.push_back(std::move(chunk));
    }
    const bool complete = (!link.m_Pending.empty() && link.m_Pending.back().m_End) || pendingBytes >= read.requestSize;
    if (!complete && Clock::now() < read.deadline)
        return false;
    if (link.m_Pending.empty())
        throw Vxi11Exception(IoTimeout);

    std::vector<char> data;
    int reason = 0;
    while (!link.m_Pending.empty())
    {
        Vxi11PendingChunk& chunk = link.m_Pending.front();
        const std::uint32_t remaining = static_cast<std::uint32_t>(chunk.m_Data->size()) - chunk.m_Offset;
        // The termination character follows only the last chunk of a message, and it counts
        // towards the requested size.
        const bool withTermChar = chunk.m_End && read.termCharSet;
        const std::uint32_t total = remaining + (withTermChar ? 1 : 0);
        const std::uint32_t space = read.requestSize - static_cast<std::uint32_t>(data.size());
        const auto from = chunk.m_Data->begin() + chunk.m_Offset;
        // For an answer of 8 bytes and a request of 3, three are copied and m_Offset becomes 3;
        // the next read starts there. For 5 bytes plus a termination character and a request of 5,
        // the bytes go out now with REQCNT, and the next read gets the character alone with END.
        if (space < total)
        {
            // No termination character in this piece, even where it would fit.
            data.insert(data.end(), from, from + space);
            chunk.m_Offset += space;
            reason = ReasonRequestCount;
            break;
        }
        data.insert(data.end(), from, chunk.m_Data->end());
        const bool end = chunk.m_End;
        link.m_Pending.pop_front();
        if (withTermChar)
            data.push_back(read.termChar);
        // Tested before the size, so a message that exactly fills the request is reported as END
        // and not as REQCNT.
        if (end)
        {
            reason = ReasonEnd;
            break;
        }
        if (data.size() == read.requestSize)
        {
            reason = ReasonRequestCount;
            break;
        }
    }
    // An empty piece that ends a message does not come here: its reason is ReasonEnd, and it gives
    // a valid answer of no bytes.
    if (data.empty() && reason == 0)
        throw Vxi11Exception(IoTimeout); // only empty pieces came
    reply.reason = reason;
    reply.data = Allocate(data.size());
    if (!data.empty())
        std::memcpy(reply.data, data.data(), data.size());
    reply.dataLength = static_cast<std::uint32_t>(data.size());
    return true;
}

void Vxi11ConnectionHandler::DeviceReadStb(int linkId, std::uint32_t ioTimeoutMs, std::uint32_t lockTimeoutMs,
                                           bool waitLock, std::uint8_t& statusByte)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    Debug("DeviceReadStb(lid=", linkId, ", ioTimeoutMs=", ioTimeoutMs, ", lockTimeoutMs=", lockTimeoutMs,
          ", waitlockFlag=", waitLock, ")");
    // Called only for its check: an unknown link throws, and a known one gets the status byte 0.
    FindLink(linkId);
    statusByte = 0;
}

void Vxi11ConnectionHandler::DeviceClear(int linkId, std::uint32_t ioTimeoutMs, std::uint32_t lockTimeoutMs,
                                         bool waitLock)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    Debug("DeviceClear(lid=", linkId, ", ioTimeoutMs=", ioTimeoutMs, ", lockTimeoutMs=", lockTimeoutMs,
          ", waitlockFlag=", waitLock, ")");
    Vxi11ConnectionData& link = FindLink(linkId);
    // Releasing the old source drops what is queued for it; the link lives on
    // under the same identifier with a fresh source.
    const int oldSource = link.m_SourceId;
    // The new source is allocated before the old one is released, so the two identifiers differ,
    // and if this throws the link keeps its old source.
    StartSource(link);
    UniqueIdRegistry::GetInstance().Release(oldSource);
}

// Refused for any link identifier, known or not, without taking the mutex. CreateLink likewise
// refuses a link that asks for a lock.
void Vxi11ConnectionHandler::DeviceLock(int, std::uint32_t, bool)
{
    throw Vxi11Exception(OperationNotSupported);
}

void Vxi11ConnectionHandler::DeviceUnlock(int)
{
    throw Vxi11Exception(OperationNotSupported);
}

// Records which connection a link came in on, so that DropLinksOfTransport can find it. An unknown
// link is ignored without an error.
void Vxi11ConnectionHandler::SetLinkTransport(int linkId, int transport)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto link = m_Links.find(linkId);
    if (link != m_Links.end())
        link->second->m_Transport = transport;
}

void Vxi11ConnectionHandler::DropLinksOfTransport(int transport)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (auto link = m_Links.begin(); link != m_Links.end();)
    {
        // The successor is taken first, because ReleaseLink erases the current entry and
        // invalidates its iterator.
        auto next = std::next(link);
        if (link->second->m_Transport == transport)
        {
            Debug("DestroyLink(lid=", link->first, ") of a closed connection");
            ReleaseLink(link);
        }
        link = next;
    }
}

std::size_t Vxi11ConnectionHandler::CountLinks()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Links.size();
}

} // namespace VeltraneInstrument
