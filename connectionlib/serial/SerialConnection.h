#pragma once

#include <boost/asio/io_service.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/system/error_code.hpp>

#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace VeltraneInstrument
{

class IRawRequestDataSink;
class IRawResponseDataSource;
class IScpiRequestDataSink;
class IScpiResponseDataSource;

// SCPI over the USB serial gadget port, in cycles for the life of the
// process: each cycle is a new SCPI source with its own parser and formatter;
// it opens the device (retrying every 500 ms), serves it until the host side
// closes or fails, restores and closes it, and the next cycle begins.
//
// A device that cannot be opened is logged once when the outage begins and
// once when the device opens again. End of file, connection aborted or reset,
// EIO and EBADF on the device end the cycle.
class SerialConnection
{
public:
    static constexpr const char* DevicePath = "/dev/ttyGS0";
    static constexpr std::size_t ReadBufferSize = 256;

    SerialConnection();
    virtual ~SerialConnection();

    SerialConnection(const SerialConnection&) = delete;
    SerialConnection& operator=(const SerialConnection&) = delete;

    // Serves cycles until one ends without a restart request (only Abort
    // makes one).
    void Run(std::shared_ptr<IScpiRequestDataSink> sink, std::shared_ptr<IScpiResponseDataSource> source);
    // Ends the current cycle and asks for the next one; any thread.
    void Restart();
    // Ends the current cycle without asking for another, so that Run returns
    // once the pending read has completed (or, while the device is missing,
    // at the next attempt to open it); any thread.
    void Abort();
    // The source identifier of the current cycle; -1 before the first.
    int GetId() const { return m_Id; }
    // Turns the "Serial connection: " debug lines on or off; before Run. The
    // firmware leaves them off.
    void SetDebugOutput(bool on) { m_DebugOutput = on; }

    // Whether a read or write error means the device's other end is gone for
    // this cycle.
    static bool EndsCycle(const boost::system::error_code& error);

private:
    void ServeCycle();
    bool OpenPort();
    void ClosePort();
    void RunDequeueAndWriteThread();
    void WriteThreadMain();
    void SwapBuffers();
    void StartAsyncRead();
    void ReadCallback(const boost::system::error_code& error, std::size_t bytesRead);
    void StartAsyncWrite();
    void WriteCallback(const boost::system::error_code& error, std::size_t bytesWritten);
    void EndCycle(bool restart);
    template <typename... Texts>
    void Debug(const Texts&... texts) const;

    std::atomic<int> m_Id {-1};
    std::shared_ptr<IRawRequestDataSink> m_RawRequestDataSink;
    std::shared_ptr<IRawResponseDataSource> m_RawResponseDataSource;
    std::mutex m_RunMutex;
    std::vector<char> m_ReadBuffer;
    std::shared_ptr<std::vector<char>> m_WriteBuffers[2];
    int m_FillIndex = 0;
    int m_SendIndex = 1;
    std::thread m_WriteThread;
    int m_Fd = -1;
    termios m_SavedSettings {};
    std::shared_ptr<boost::asio::io_service> m_IoService;
    std::shared_ptr<boost::asio::posix::stream_descriptor> m_Stream;
    std::mutex m_WriteMutex;
    std::condition_variable m_WriteCondition;
    std::atomic<bool> m_Aborted {false};
    std::atomic<bool> m_Restart {false};
    bool m_WriteInProgress = false;
    bool m_DebugOutput = false;
    bool m_DeviceMissing = false; // an outage is going on and has been logged
};

} // namespace VeltraneInstrument
