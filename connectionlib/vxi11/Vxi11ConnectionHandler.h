#pragma once

#include <cstdint>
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

// One VXI-11 link: an SCPI source with its own parser and formatter, and the
// response chunk handed out only in part so far.
struct Vxi11ConnectionData
{
    std::shared_ptr<ScpiRequestParser> m_Parser;
    std::shared_ptr<ScpiResponseFormatter> m_Formatter;
    bool m_ReadPending = false;
    std::shared_ptr<std::vector<char>> m_PendingData;
    std::uint32_t m_PendingOffset = 0;
    bool m_PendingEnd = false;
    int m_SourceId = 0;    // equals the link identifier until a device_clear
    int m_Transport = -1;  // the TCP connection that created the link, -1 for none
};

// The instrument side of the VXI-11 core operations on top of the SCPI
// engine. Every operation runs under one mutex; failures are Vxi11Exception
// with the protocol's error code.
class Vxi11ConnectionHandler
{
public:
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
    // and belongs to the caller.
    void DeviceRead(int linkId, std::uint32_t requestSize, std::uint32_t ioTimeoutMs, std::uint32_t lockTimeoutMs,
                    bool waitLock, bool termCharSet, char termChar, int& reason, std::uint32_t& dataLength,
                    char*& data);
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
    std::mutex m_Mutex;
    bool m_DebugOutput = false;
};

} // namespace VeltraneInstrument
