/*
 * Carries SCPI traffic between a serial device and a parser and formatter, one cycle after
 * another. Run prepares a cycle and ServeCycle works through it: it opens the port, starts a write
 * thread and the first read, and runs the I/O service on Run's own thread until no operation is
 * left. Each read completion passes its bytes to the parser and starts the next read, while the
 * write thread fetches answers into one of two buffers and posts them to the service. The two
 * threads hand buffers over through m_WriteInProgress and m_WriteCondition. m_Aborted ends a cycle
 * on both threads, and m_Restart decides whether Run begins another.
 */
#include "serial/SerialConnection.h"

#include "common/HardwareException.h"
#include "common/Logger.h"
#include "common/UniqueIdRegistry.h"
#include "ConnectionErrors.h"
#include "platform/Platform.h"
#include "scpilib/IRawRequestDataSink.h"
#include "scpilib/IRawResponseDataSource.h"
#include "scpilib/IScpiRequestDataSink.h"
#include "scpilib/IScpiResponseDataSource.h"
#include "scpilib/ScpiRequestParser.h"
#include "scpilib/ScpiResponseFormatter.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

namespace VeltraneInstrument
{

namespace
{

// Does not return on an empty pointer: the process ends, so code after a call may dereference it.
template <typename Pointer>
void RequireSet(const Pointer& pointer)
{
    if (!pointer)
    {
        Logger::Critical("Serial connection started without its request sink or response source");
        std::abort();
    }
}

// Compares the category as well as the number, since the same number means something else in
// another category.
bool IsSystemError(const boost::system::error_code& error, int number)
{
    return error == boost::system::error_code(number, boost::system::system_category());
}

} // namespace

// The read buffer gets its full size here because a read takes at most as many bytes as the vector
// holds. Both write buffers exist from the start, so neither index ever meets a null pointer
// before the first response.
SerialConnection::SerialConnection()
    : m_ReadBuffer(ReadBufferSize, 0), m_WriteBuffers {std::make_shared<std::vector<char>>(), std::make_shared<std::vector<char>>()}
{
}

SerialConnection::~SerialConnection()
{
    Debug("destructor called");
    // The stream refers to the service, so it has to go first.
    m_Stream.reset();
    m_IoService.reset();
}

template <typename... Texts>
void SerialConnection::Debug(const Texts&... texts) const
{
    if (m_DebugOutput)
        Logger::Debug("Serial connection: ", texts...);
}

// Errors outside this set leave the cycle running: the callbacks only write a debug line and carry
// on.
bool SerialConnection::EndsCycle(const boost::system::error_code& error)
{
    // EIO and EBADF do not pass: the device stays unusable until it is opened
    // anew, and reading on would spin.
    return IsPeerGone(error) || IsSystemError(error, EIO) || IsSystemError(error, EBADF);
}

void SerialConnection::Run(std::shared_ptr<IScpiRequestDataSink> sink, std::shared_ptr<IScpiResponseDataSource> source)
{
    // A second Run waits here until the first has returned, because both would use the same port,
    // buffers and flags.
    std::lock_guard<std::mutex> runLock(m_RunMutex);
    do
    {
        m_Id = UniqueIdRegistry::GetInstance().Allocate();
        m_Aborted = false;
        m_Restart = false;
        // A cycle that ends during a write leaves this flag set, because WriteCallback then
        // returns without clearing it. Carried over, it would make the next write thread wait at
        // its first response for a completion that never comes.
        m_WriteInProgress = false;
        m_FillIndex = 0;
        m_SendIndex = 1;
        sink->SetStreaming(m_Id, true);
        auto parser = std::make_shared<ScpiRequestParser>(sink);
        parser->SetConnectionId(m_Id);
        auto formatter = std::make_shared<ScpiResponseFormatter>(source);
        formatter->SetConnectionId(m_Id);
        m_RawRequestDataSink = parser;
        m_RawResponseDataSource = formatter;
        m_RawResponseDataSource->EnableTerminator('\n');
        Debug("starting I/O");
        try
        {
            ServeCycle();
        }
        catch (...)
        {
            // The identifier, the write thread and the device are handed back
            // before the failure goes on to the caller.
            EndCycle(false);
            UniqueIdRegistry::GetInstance().Release(m_Id);
            if (m_WriteThread.joinable())
                m_WriteThread.join();
            // Once assign has succeeded the stream owns the descriptor, and until then only m_Fd
            // holds it, so exactly one of the two branches may close it.
            boost::system::error_code ignored;
            if (m_Stream && m_Stream->is_open())
                m_Stream->close(ignored);
            else if (m_Fd >= 0)
                ::close(m_Fd);
            m_Fd = -1;
            throw;
        }
    } while (m_Restart);
    Debug("shutdown complete, loop exited");
}

void SerialConnection::ServeCycle()
{
    for (;;)
    {
        try
        {
            if (OpenPort())
                break;
        }
        catch (const std::exception&)
        {
        }
        // Checked only after a failed attempt. If the port opens although the cycle was ended
        // meanwhile, set-up goes on, but neither the write thread nor a read is started, so the
        // service finds no work and the port is closed again.
        if (m_Aborted)
        {
            UniqueIdRegistry::GetInstance().Release(m_Id);
            return;
        }
        Debug("starting I/O failed, re-trying after short delay...");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    Debug("starting I/O service");
    // The previous cycle's stream goes before the service it belongs to.
    m_Stream.reset();
    m_IoService = std::make_shared<boost::asio::io_service>();
    Debug("creating stream");
    m_Stream = std::make_shared<boost::asio::posix::stream_descriptor>(*m_IoService);
    boost::system::error_code error;
    m_Stream->assign(m_Fd, error);
    if (error)
        throw boost::system::system_error(error, "assign");
    Debug("starting threads");
    RunDequeueAndWriteThread();
    // The first read must be pending before run() is called, which returns as soon as it has no
    // work.
    StartAsyncRead();
    Debug("running");
    // Each read completion starts the next read, which keeps this call going. Ending the cycle
    // does not stop the service: the call returns once the pending read, and any write under way,
    // has completed and nothing new was started.
    m_IoService->run();
    Debug("closing threads");
    // Every end of a cycle goes through Restart or Abort. Released before the
    // join: a write thread waiting for a response of this source gets false.
    UniqueIdRegistry::GetInstance().Release(m_Id);
    if (m_WriteThread.joinable())
        m_WriteThread.join();
    Debug("canceling stream");
    m_Stream->cancel(error);
    if (error)
        throw boost::system::system_error(error, "cancel");
    Debug("closing I/O");
    ClosePort();
    Debug("shutdown complete");
}

bool SerialConnection::OpenPort()
{
    // The device is tried before any exception is made, and only the first
    // failure of an outage makes one (which logs it), so a missing device
    // leaves one line in the log, not two a second.
    const std::string path = Platform::Instance().MapPath(DevicePath);
    // O_NOCTTY keeps the device from becoming the controlling terminal of the process.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0)
    {
        if (m_DeviceMissing)
            return false;
        // Set before the throw, so that later attempts take the quiet branch above. It outlives
        // the cycle and is cleared only by a successful open.
        m_DeviceMissing = true;
        throw HardwareException("Cannot open serial port device file");
    }
    if (m_DeviceMissing)
    {
        m_DeviceMissing = false;
        Logger::Info("Serial port device file opened again");
    }
    m_Fd = fd;
    ::tcgetattr(m_Fd, &m_SavedSettings);
    termios settings {};
    // With these flags bytes pass unchanged: no newline translation, no echo, no line-wise
    // delivery, and no control characters that raise signals or pause output.
    settings.c_iflag = IGNPAR;
    settings.c_oflag = 0;
    settings.c_cflag = 0x2DB0; // CS8 | CREAD | PARENB | HUPCL | CLOCAL | 0x2000, speed bits 0
    settings.c_lflag = 0;
    // A read completes as soon as one byte is there, with no timer, so a short command is not held
    // back until the buffer fills.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    ::tcflush(m_Fd, TCIFLUSH);
    ::tcsetattr(m_Fd, TCSANOW, &settings);
    Debug("port opened and configured");
    return true;
}

void SerialConnection::ClosePort()
{
    if (m_Stream && m_Stream->is_open())
    {
        ::tcsetattr(m_Stream->native_handle(), TCSANOW, &m_SavedSettings);
        boost::system::error_code error;
        m_Stream->close(error);
        // Cleared before the error check: if the close error is thrown, the handler in Run must
        // not close the same number again.
        m_Fd = -1;
        // EBADF: the descriptor was closed under the connection, which is
        // what ended the cycle.
        if (error && !IsSystemError(error, EBADF))
            throw boost::system::system_error(error, "close");
    }
    Debug("port closed and restored");
}

void SerialConnection::RunDequeueAndWriteThread()
{
    RequireSet(m_RawResponseDataSource);
    if (!m_Aborted)
        m_WriteThread = std::thread([this] { WriteThreadMain(); });
}

void SerialConnection::WriteThreadMain()
{
    Debug("write thread starting");
    for (;;)
    {
        if (m_Aborted)
        {
            Debug("write thread exiting");
            return;
        }
        bool endOfMessage = false;
        if (!m_RawResponseDataSource->Read(m_WriteBuffers[m_FillIndex], endOfMessage))
        {
            Debug("write thread ran out of data, aborting connection");
            // This sets m_Aborted, so the check at the top of the loop ends the thread.
            Restart();
            continue;
        }
        // An empty chunk must not get further: StartAsyncWrite would post nothing, yet
        // m_WriteInProgress would be set and no callback would clear it.
        if (m_WriteBuffers[m_FillIndex]->empty())
        {
            Debug("write thread got empty data");
            continue;
        }
        std::unique_lock<std::mutex> lock(m_WriteMutex);
        Debug("write thread got data, waiting until previous write is complete");
        m_WriteCondition.wait(lock, [this] { return !m_WriteInProgress || m_Aborted; });
        if (m_Aborted)
            return;
        Debug("write thread writing");
        SwapBuffers();
        StartAsyncWrite();
        // The mutex is still held, so a write that completes at once cannot clear the flag before
        // it is set here.
        m_WriteInProgress = true;
        m_WriteCondition.notify_all();
        Debug("write thread write complete");
    }
}

// Call only while no write is in progress. From fill 0 and send 1, the first response lands in
// buffer 0 and the swap gives send 0 and fill 1, so the second is fetched into buffer 1 while the
// first is being written.
void SerialConnection::SwapBuffers()
{
    m_SendIndex = m_FillIndex;
    m_FillIndex = 1 - m_FillIndex;
}

void SerialConnection::StartAsyncWrite()
{
    if (m_Aborted)
    {
        Debug("skipping async write because connection was aborted or died");
        return;
    }
    // async_write does not copy the bytes, so both lambdas hold this pointer to keep them alive
    // until completion.
    std::shared_ptr<std::vector<char>> buffer = m_WriteBuffers[m_SendIndex];
    if (buffer->empty())
    {
        Debug("skipping async write because buffer is empty");
        return;
    }
    Debug("starting async write");
    // Every operation on the stream starts on the serial thread.
    boost::asio::post(*m_IoService, [this, buffer] {
        boost::asio::async_write(*m_Stream, boost::asio::buffer(*buffer),
                                 [this, buffer](const boost::system::error_code& error, std::size_t written) {
                                     WriteCallback(error, written);
                                 });
    });
}

void SerialConnection::WriteCallback(const boost::system::error_code& error, std::size_t bytesWritten)
{
    // m_WriteInProgress stays set on this path; the write thread is woken through m_Aborted
    // instead.
    if (m_Aborted || EndsCycle(error))
    {
        Debug("socket closed on write");
        Restart();
        return;
    }
    if (error)
        Debug("write error #", error.value());
    else if (bytesWritten < m_WriteBuffers[m_SendIndex]->size())
        Debug("tried to write ", m_WriteBuffers[m_SendIndex]->size(), "B, but actually wrote ", bytesWritten, "B");
    Debug("wrote data");
    {
        std::lock_guard<std::mutex> lock(m_WriteMutex);
        m_WriteInProgress = false;
        m_WriteCondition.notify_all();
    }
    Debug("next write scheduled");
}

void SerialConnection::StartAsyncRead()
{
    if (m_Aborted)
    {
        Debug("skipping async read because connection was aborted or died");
        return;
    }
    Debug("starting async read");
    m_Stream->async_read_some(boost::asio::buffer(m_ReadBuffer),
                              [this](const boost::system::error_code& error, std::size_t bytesRead) {
                                  ReadCallback(error, bytesRead);
                              });
}

void SerialConnection::ReadCallback(const boost::system::error_code& error, std::size_t bytesRead)
{
    RequireSet(m_RawRequestDataSink);
    if (m_Aborted || EndsCycle(error))
    {
        Debug("connection closed on read");
        Restart();
        return;
    }
    if (error)
        Debug("read error #", error.value());
    if (bytesRead == 0)
    {
        StartAsyncRead();
        return;
    }
    Debug("read ", bytesRead, "B");
    // The whole buffer is passed with the count, and only the first bytesRead bytes are new: after
    // reads of 200 and then 6 bytes, 194 old ones still follow the new. The next read starts only
    // after this call returns, as it overwrites the same buffer.
    if (m_RawRequestDataSink->Write(m_ReadBuffer, bytesRead))
    {
        Debug("read thread data processed");
        StartAsyncRead();
        Debug("read thread complete");
        Debug("read complete");
    }
    else
    {
        Debug("read thread detected shutdown request");
        Restart();
        Debug("read complete");
    }
}

void SerialConnection::EndCycle(bool restart)
{
    // A Restart on a cycle that is already ending asks for nothing new, so the
    // completions and the write thread that see the end cannot undo an Abort.
    std::lock_guard<std::mutex> lock(m_WriteMutex);
    // Abort wins in either order. After Restart it clears m_Restart; before Restart it has already
    // set m_Aborted, so the later request changes nothing.
    if (!restart)
        m_Restart = false;
    else if (!m_Aborted)
        m_Restart = true;
    // Set under the mutex, or the write thread could test its condition just before the change,
    // fall asleep just after the notification and miss it.
    m_Aborted = true;
    m_WriteCondition.notify_all();
}

void SerialConnection::Restart()
{
    Debug("re-starting");
    EndCycle(true);
}

void SerialConnection::Abort()
{
    Debug("aborting");
    EndCycle(false);
}

} // namespace VeltraneInstrument
