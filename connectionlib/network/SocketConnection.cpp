#include "SocketConnection.h"

#include "ConnectionErrors.h"
#include "IRawRequestDataSink.h"
#include "IRawResponseDataSource.h"
#include "Logger.h"
#include "UniqueIdRegistry.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>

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
      m_ReadBuffer(ReadBufferSize, 0), m_WriteBuffers {std::make_shared<std::vector<char>>(), std::make_shared<std::vector<char>>()}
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
        UniqueIdRegistry::GetInstance().Release(m_Id);
        if (m_WriteThread.joinable())
            m_WriteThread.join();
        throw;
    }
    Debug(": shutting down...");
    // Released before the join: a write thread waiting for a response of this
    // source gets false and ends.
    UniqueIdRegistry::GetInstance().Release(m_Id);
    if (m_WriteThread.joinable())
        m_WriteThread.join();
    Debug(": shutdown complete");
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
        if (!m_RawResponseDataSource->Read(m_WriteBuffers[m_FillIndex], endOfMessage))
        {
            Debug(": write thread ran out of data, aborting connection");
            Abort();
            continue;
        }
        if (!endOfMessage)
            GatherReadyChunks(m_WriteBuffers[m_FillIndex]);
        if (m_WriteBuffers[m_FillIndex]->empty())
        {
            Debug(": write thread got empty data");
            continue;
        }
        std::unique_lock<std::mutex> lock(m_WriteMutex);
        Debug(": write thread got data, waiting until previous write is complete");
        m_WriteCondition.wait(lock, [this] { return !m_WriteInProgress || m_Aborted; });
        if (m_Aborted)
            return;
        Debug(": write thread writing");
        SwapBuffers();
        m_WriteInProgress = true;
        // The socket is only touched on the thread that runs its service: an
        // operation started from here would race with the pending read.
        boost::asio::post(*m_IoService, [this] { StartAsyncWrite(); });
        Debug(": write thread write complete");
    }
}

void SocketConnection::GatherReadyChunks(std::shared_ptr<std::vector<char>>& buffer)
{
    // The formatter hands out a response value by value; what it has ready
    // goes out in the same write, which saves a completion and a wake-up per
    // chunk. The chunks it hands out may be its own, so they are copied into a
    // buffer of this connection before anything is appended.
    std::shared_ptr<std::vector<char>> gathered;
    bool endOfMessage = false;
    while (!endOfMessage && buffer->size() < GatherLimit)
    {
        std::shared_ptr<std::vector<char>> chunk;
        if (!m_RawResponseDataSource->Read(chunk, 0, endOfMessage) || !chunk)
            return; // nothing more ready; a source that is gone shows on the next wait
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

void SocketConnection::SwapBuffers()
{
    m_SendIndex = m_FillIndex;
    m_FillIndex = 1 - m_FillIndex;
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

void SocketConnection::StartAsyncWrite()
{
    if (m_Aborted)
    {
        Debug(": skipping async write because connection was aborted");
        return;
    }
    if (SendBuffer().empty())
        return;
    Debug(": starting async write");
    m_BytesSent = 0;
    m_Socket->async_write_some(boost::asio::buffer(SendBuffer()),
                               [this](const boost::system::error_code& error, std::size_t bytesWritten) {
                                   WriteCallback(error, bytesWritten);
                               });
}

void SocketConnection::WriteCallback(const boost::system::error_code& error, std::size_t bytesWritten)
{
    if (m_Aborted || IsPeerGone(error))
    {
        Debug(": socket closed on write");
        Abort();
        return;
    }
    if (error)
    {
        // The response cannot be delivered whole, so the stream the client
        // reads would no longer be the formatter's: the connection ends.
        Debug(": write error #", error.value());
        Logger::Error("Connection ", m_Id, ": write failed (", error.message(), "), closing it");
        Abort();
        return;
    }
    const std::size_t size = SendBuffer().size();
    if (bytesWritten == size - m_BytesSent)
    {
        Debug(": wrote data");
        {
            std::lock_guard<std::mutex> lock(m_WriteMutex);
            m_WriteInProgress = false;
            m_WriteCondition.notify_all();
        }
        Debug(": next write scheduled");
        return;
    }
    m_BytesSent += bytesWritten;
    Debug(": tried to write ", size, "B, but actually wrote ", bytesWritten, "B, sending remaining ", size - m_BytesSent,
          "B");
    m_Socket->async_write_some(boost::asio::buffer(SendBuffer().data() + m_BytesSent, size - m_BytesSent),
                               [this](const boost::system::error_code& nextError, std::size_t nextBytesWritten) {
                                   WriteCallback(nextError, nextBytesWritten);
                               });
}

void SocketConnection::Abort()
{
    Debug(": aborting");
    // Straight on the descriptor: safe from any thread while the client
    // thread's operations are pending; they complete at once.
    if (m_Socket && m_Socket->is_open())
        ::shutdown(m_Socket->native_handle(), SHUT_RDWR);
    std::lock_guard<std::mutex> lock(m_WriteMutex);
    m_Aborted = true;
    m_WriteCondition.notify_all();
}

} // namespace VeltraneInstrument
