#pragma once

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace VeltraneInstrument
{

class IRawRequestDataSink;
class IRawResponseDataSource;
class IScpiMessageWriter;
class SocketWriter;

// Carries the SCPI byte stream of one TCP client: received bytes go to the
// client's request parser, formatted responses come from its formatter and
// are written by a thread of their own, straight on the descriptor; the
// chunks the formatter already has ready are gathered into one write. A small
// complete answer may reach the descriptor on the dispatcher's thread instead,
// through the connection's message writer (see SocketWriter). The
// connection owns the client's source identifier from construction until Run
// returns.
//
// The connection ends when the client closes or resets it, when the parser
// refuses bytes, when the formatter's source is gone, on any write error and
// on a read error that repeats. Its end closes the source at once (also while
// the client thread waits for room for its requests), so a client that left
// leaves no reader waited for.
class SocketConnection
{
public:
    using Socket = boost::asio::ip::tcp::socket;

    // Allocates the identifier and sets TCP_NODELAY ("set_option" system
    // error when that fails; the identifier is then released again).
    SocketConnection(std::shared_ptr<boost::asio::io_service> ioService, std::shared_ptr<Socket> socket);
    virtual ~SocketConnection();

    SocketConnection(const SocketConnection&) = delete;
    SocketConnection& operator=(const SocketConnection&) = delete;

    // Serves the client until the connection has ended; returns after the
    // identifier was released and the write thread joined.
    void Run(std::shared_ptr<IRawRequestDataSink> sink, std::shared_ptr<IRawResponseDataSource> source);

    // Ends the connection; any thread, any number of times. The socket is shut
    // down and the source identifier released at once.
    void Abort();

    int GetId() const { return m_Id; }

    // For the response source of this connection's identifier
    // (IScpiResponseDataSource::SetMessageWriter).
    std::shared_ptr<IScpiMessageWriter> GetMessageWriter() const;

    void SetDebugOutput(bool on);

    static constexpr std::size_t ReadBufferSize = 8192;
    // Ready response chunks are gathered into one write up to this size.
    static constexpr std::size_t GatherLimit = 64 * 1024;
    // How long the write thread waits for the next value of an answer smaller than
    // GatherLimit before it sends what it has: a client that takes one receive for
    // the whole answer (lxi's raw mode does) must not see it split because the
    // handler of its next value was not scheduled at once.
    static constexpr int RestOfMessageWaitMs = 1000;

private:
    void RunDequeueAndWriteThread();
    void WriteThreadMain();
    void GatherMessage(std::shared_ptr<std::vector<char>>& buffer);
    void StartAsyncRead();
    void ReadCallback(const boost::system::error_code& error, std::size_t bytesRead);
    // Releases the identifier, once.
    void ReleaseSource();
    void ForgetEngine();

    template <typename... Texts>
    void Debug(const Texts&... texts) const;

    std::shared_ptr<Socket> m_Socket;
    std::shared_ptr<boost::asio::io_service> m_IoService;
    int m_Id;
    std::shared_ptr<IRawRequestDataSink> m_RawRequestDataSink;
    std::shared_ptr<IRawResponseDataSource> m_RawResponseDataSource;
    std::mutex m_RunMutex;
    std::vector<char> m_ReadBuffer;
    std::shared_ptr<std::vector<char>> m_WriteBuffer; // the response being written
    std::shared_ptr<SocketWriter> m_Writer;
    std::thread m_WriteThread;
    std::atomic<bool> m_Aborted {false};
    std::atomic<bool> m_SourceReleased {false};
    bool m_LastReadFailed = false; // the previous read completed with an error
    bool m_DebugOutput = false;
};

} // namespace VeltraneInstrument
