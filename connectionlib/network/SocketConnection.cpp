#include "network/SocketConnection.h"

#include "network/SocketWriter.h"

#include "common/Logger.h"
#include "common/UniqueIdRegistry.h"
#include "ConnectionErrors.h"
#include "scpilib/IRawRequestDataSink.h"
#include "scpilib/IRawResponseDataSource.h"

#include <boost/asio/buffer.hpp>

#include <cstdlib>
#include <sys/socket.h>

namespace VeltraneInstrument
{

namespace
{

template <typename Pointer>
void RequireSet(const Pointer& pointer)
{
    if (!pointer)
    {
        Logger::Critical("Socket connection started without its request sink or response source");
        std::abort();
    }
}

} // namespace

SocketConnection::SocketConnection(std::shared_ptr<boost::asio::io_service> ioService, std::shared_ptr<Socket> socket)
    : m_Socket(std::move(socket)), m_IoService(std::move(ioService)), m_Id(UniqueIdRegistry::GetInstance().Allocate()),
      m_ReadBuffer(ReadBufferSize, 0), m_WriteBuffer(std::make_shared<std::vector<char>>())
{
    boost::system::error_code error;
    if (m_Socket && m_Socket->is_open())
        m_Socket->set_option(boost::asio::ip::tcp::no_delay(true), error);
    else
        error = boost::asio::error::bad_descriptor;
    if (error)
    {
        UniqueIdRegistry::GetInstance().Release(m_Id);
        throw boost::system::system_error(error, "set_option");
    }
    m_Writer = std::make_shared<SocketWriter>(m_Socket->native_handle(), m_Id, '\n');
}

std::shared_ptr<IScpiMessageWriter> SocketConnection::GetMessageWriter() const
{
    return m_Writer;
}

void SocketConnection::SetDebugOutput(bool on)
{
    m_DebugOutput = on;
    m_Writer->SetDebugOutput(on);
}

SocketConnection::~SocketConnection()
{
    Debug(": destructor called");
    if (m_WriteThread.joinable())
        m_WriteThread.join();
}

template <typename... Texts>
void SocketConnection::Debug(const Texts&... texts) const
{
    if (m_DebugOutput)
        Logger::Debug("Connection ", m_Id, texts...);
}

void SocketConnection::Run(std::shared_ptr<IRawRequestDataSink> sink, std::shared_ptr<IRawResponseDataSource> source)
{
    m_RawRequestDataSink = std::move(sink);
    m_RawResponseDataSource = std::move(source);
    if (m_RawResponseDataSource)
        m_RawResponseDataSource->EnableTerminator('\n');
    std::lock_guard<std::mutex> runLock(m_RunMutex);
    Debug(": starting");
    RunDequeueAndWriteThread();
    StartAsyncRead();
    Debug(": running");
    try
    {
        m_IoService->run();
    }
    catch (...)
    {
        // The identifier and the write thread are handed back before the
        // failure goes on to the caller.
        Abort();
        if (m_WriteThread.joinable())
            m_WriteThread.join();
        m_Writer->Close();
        ForgetEngine();
        throw;
    }
    Debug(": shutting down...");
    // Released before the join: a write thread waiting for a response of this
    // source gets false and ends.
    ReleaseSource();
    if (m_WriteThread.joinable())
        m_WriteThread.join();
    // The dispatcher's road too is done with the descriptor before the
    // manager closes it.
    m_Writer->Close();
    ForgetEngine();
    Debug(": shutdown complete");
}

void SocketConnection::ReleaseSource()
{
    if (!m_SourceReleased.exchange(true))
        UniqueIdRegistry::GetInstance().Release(m_Id);
}

void SocketConnection::ForgetEngine()
{
    // The parser and the formatter go with the connection's end, not with the
    // connection object, which its manager may keep a while longer.
    m_RawRequestDataSink.reset();
    m_RawResponseDataSource.reset();
}

void SocketConnection::RunDequeueAndWriteThread()
{
    RequireSet(m_RawResponseDataSource);
    if (!m_Aborted)
        m_WriteThread = std::thread([this] { WriteThreadMain(); });
}

void SocketConnection::WriteThreadMain()
{
    Debug(": write thread starting");
    for (;;)
    {
        if (m_Aborted)
        {
            Debug(": write thread exiting");
            return;
        }
        bool endOfMessage = false;
        if (!m_RawResponseDataSource->Read(m_WriteBuffer, endOfMessage))
        {
            Debug(": write thread ran out of data, aborting connection");
            Abort();
            continue;
        }
        if (!endOfMessage)
            GatherMessage(m_WriteBuffer);
        if (m_WriteBuffer->empty())
        {
            Debug(": write thread got empty data");
            continue;
        }
        if (m_Aborted)
            return; // a response after the end is dropped
        Debug(": write thread writing");
        if (!m_Writer->Send(m_WriteBuffer->data(), m_WriteBuffer->size()))
            Abort();
        Debug(": write thread write complete");
    }
}

void SocketConnection::GatherMessage(std::shared_ptr<std::vector<char>>& buffer)
{
    // The formatter hands out a response value by value; the rest of the
    // message goes out in the same write, up to GatherLimit, which keeps an
    // answer whole for a client that reads it in one receive and saves a
    // system call per chunk. A value that does not come within
    // RestOfMessageWaitMs (a slow handler) lets what is gathered go out. The
    // chunks it hands out may be its own, so they are copied into a buffer of
    // this connection before anything is appended.
    std::shared_ptr<std::vector<char>> gathered;
    bool endOfMessage = false;
    while (!endOfMessage && buffer->size() < GatherLimit)
    {
        std::shared_ptr<std::vector<char>> chunk;
        if (!m_RawResponseDataSource->Read(chunk, RestOfMessageWaitMs, endOfMessage) || !chunk)
            return; // not within the wait; a source that is gone shows on the next wait
        if (!gathered)
        {
            gathered = std::make_shared<std::vector<char>>();
            gathered->reserve(buffer->size() + chunk->size());
            gathered->insert(gathered->end(), buffer->begin(), buffer->end());
            buffer = gathered;
        }
        gathered->insert(gathered->end(), chunk->begin(), chunk->end());
    }
}

void SocketConnection::StartAsyncRead()
{
    if (m_Aborted)
    {
        Debug(": skipping async read because connection was aborted");
        return;
    }
    Debug(": starting async read");
    m_Socket->async_read_some(boost::asio::buffer(m_ReadBuffer.data(), m_ReadBuffer.size()),
                              [this](const boost::system::error_code& error, std::size_t bytesRead) {
                                  ReadCallback(error, bytesRead);
                              });
}

void SocketConnection::ReadCallback(const boost::system::error_code& error, std::size_t bytesRead)
{
    RequireSet(m_RawRequestDataSink);
    if (m_Aborted || IsPeerGone(error))
    {
        Debug(": socket closed on read");
        Abort();
        return;
    }
    if (error)
    {
        Debug(": read error #", error.value());
        // One failed read may be passing; a second one in a row is not, and
        // re-arming on it would spin for ever.
        if (m_LastReadFailed)
        {
            Logger::Error("Connection ", m_Id, ": read failed twice in a row (", error.message(), "), closing it");
            Abort();
            return;
        }
    }
    m_LastReadFailed = static_cast<bool>(error);
    Debug(": read ", bytesRead, "B");
    if (bytesRead == 0)
    {
        StartAsyncRead();
        Debug(": read complete");
        return;
    }
    if (m_RawRequestDataSink->Write(m_ReadBuffer, bytesRead))
    {
        Debug(": read thread data processed");
        StartAsyncRead();
        Debug(": read thread complete");
        Debug(": read complete");
    }
    else
    {
        Debug(": read thread detected shutdown request");
        Abort();
        Debug(": read complete");
    }
}

void SocketConnection::Abort()
{
    Debug(": aborting");
    // Straight on the descriptor: safe from any thread while the client
    // thread's operations are pending; they complete at once.
    m_Aborted = true;
    m_Writer->Stop();
    if (m_Socket && m_Socket->is_open())
        ::shutdown(m_Socket->native_handle(), SHUT_RDWR);
    // The source closes at once: a parser waiting for room in the request
    // queue (a client whose answers are not read is held back) is refused and
    // returns, what is queued of the source is still carried out, and its
    // answers, which nobody can read, are dropped at once.
    ReleaseSource();
}

} // namespace VeltraneInstrument
