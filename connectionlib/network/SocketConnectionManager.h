#pragma once

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace VeltraneInstrument
{

class IScpiRequestDataSink;
class IScpiResponseDataSource;
class ClientActivity;
class SocketConnection;

// The TCP listener of the SCPI service (port 5025 unless SetPort says
// otherwise; every IPv4 address on the instrument, loopback only on the
// simulated one). Every accepted client gets an I/O service and a thread of
// its own, on which a SocketConnection carries its bytes between the socket
// and a parser and formatter made for it alone.
//
// A client whose set-up or socket close fails ends alone (logged); accept
// errors are retried after a pause, so only Abort stops accepting. At most
// MaxClients clients run at once. A further one takes the place of the client
// that has closed its end of the connection (however much of what it sent is
// still being carried out), or else of the client that has been idle longest
// (nothing queued, nothing to answer, nothing in progress), which is closed
// with a warning; when every client is busy, the new one is closed at once. TCP keep-alive probes find a client that went
// away without a word within about a minute. A finished client's thread is
// joined and its entry erased as soon as it ends.
class SocketConnectionManager
{
public:
    static constexpr std::uint16_t DefaultPort = 5025;
    static constexpr std::size_t MaxClients = 128;
    static constexpr std::chrono::milliseconds AcceptRetryPause {100};
    static constexpr std::chrono::seconds RefusalLogInterval {10};
    // Keep-alive: first probe after this much silence, then one per interval;
    // the connection ends when none is answered within the give-up time.
    static constexpr int KeepAliveIdleSeconds = 20;
    static constexpr int KeepAliveIntervalSeconds = 5;
    static constexpr int KeepAliveProbes = 6;
    static constexpr int UnansweredGiveUpMs = 50000;

    // The process-wide manager, made on the first call.
    static SocketConnectionManager& GetInstance();

    // A manager of its own (tests, test servers); the firmware uses GetInstance.
    SocketConnectionManager() = default;
    ~SocketConnectionManager() = default;

    SocketConnectionManager(const SocketConnectionManager&) = delete;
    SocketConnectionManager& operator=(const SocketConnectionManager&) = delete;

    // The TCP port to listen on; set before Run. 0 lets the system choose one
    // (GetListeningPort tells which).
    void SetPort(std::uint16_t port) { m_Port = port; }

    // The IPv4 address to listen on, in dotted form; set before Run. Every
    // address ("0.0.0.0") unless told otherwise; an address that cannot be
    // read fails Run's "bind" step.
    void SetListenAddress(const std::string& address) { m_ListenAddress = address; }

    // Listens, serves clients until accepting stops and all of them have
    // gone, then closes the listener. Listener set-up failures leave as
    // boost::system::system_error ("open", "set_option", "bind", "listen").
    void Run(std::shared_ptr<IScpiRequestDataSink> sink, std::shared_ptr<IScpiResponseDataSource> source);

    // Stops accepting new clients; connected ones go on. Any thread; does
    // nothing while no listener is set up.
    void Abort();

    // Waits until Run listens and returns the bound port; 0 when Run failed
    // or has finished, or nothing listened within the wait.
    std::uint16_t WaitUntilListening(std::chrono::milliseconds wait = std::chrono::seconds(10));

    // The client connections that still run, not counting those closed to make room.
    std::size_t CountRunningClients();

    void SetDebugOutput(bool on) { m_DebugOutput = on; }
    void SetConnectionDebugOutput(bool on) { m_ConnectionDebugOutput = on; }

private:
    using Socket = boost::asio::ip::tcp::socket;
    using ConnectionPromise = std::promise<std::shared_ptr<SocketConnection>>;

    struct ClientThreadEntry
    {
        std::shared_ptr<SocketConnection> connection;
        bool running;
        std::shared_ptr<std::thread> thread;
        std::shared_ptr<ClientActivity> activity;
        std::shared_ptr<Socket> socket; // open while running
        std::string peer;
        bool closingForRoom;
    };

    enum class ListenerState
    {
        NotSetUp,
        Listening,
        Finished,
    };

    void SetUpListener();
    void ReleaseListener();
    void StartAccept();
    void HandleAccept(std::shared_ptr<boost::asio::io_service> ioService, std::shared_ptr<Socket> socket,
                      const boost::system::error_code& error);
    void RetryAcceptLater(const std::string& reason);
    void RefuseClient(Socket& socket);
    // Closes the running client that has closed its end of the connection and
    // been quiet longest; false when there is none.
    bool CloseDepartedClient();
    bool CloseIdlestClient();
    void SpawnNewClientThread(std::shared_ptr<boost::asio::io_service> ioService, std::shared_ptr<Socket> socket);
    void ClientThreadMain(std::shared_ptr<boost::asio::io_service> ioService, std::shared_ptr<Socket> socket,
                          std::shared_ptr<ClientActivity> activity, ConnectionPromise* promise);
    void FinishClient(int id, Socket& socket);
    void CleanUpFinishedThreads();
    void WaitForAllThreads();

    template <typename... Texts>
    void Debug(const Texts&... texts) const;

    std::shared_ptr<IScpiRequestDataSink> m_RequestSink;
    std::shared_ptr<IScpiResponseDataSource> m_ResponseSource;
    std::shared_ptr<boost::asio::io_service> m_IoService;
    std::shared_ptr<boost::asio::ip::tcp::endpoint> m_Endpoint;
    std::shared_ptr<boost::asio::ip::tcp::acceptor> m_Acceptor;
    std::shared_ptr<boost::asio::steady_timer> m_RetryTimer;
    std::mutex m_Mutex;
    std::condition_variable m_ThreadFinished;
    std::map<int, ClientThreadEntry> m_ClientThreads;
    bool m_DebugOutput = false;
    bool m_ConnectionDebugOutput = false;

    std::uint16_t m_Port = DefaultPort;
    std::string m_ListenAddress = "0.0.0.0";
    // Guards the listener's pointers against Abort from other threads, and the
    // listener state below.
    std::mutex m_ListenerMutex;
    std::condition_variable m_ListenerChanged;
    ListenerState m_ListenerState = ListenerState::NotSetUp;
    std::uint16_t m_ListeningPort = 0;
    bool m_AbortRequested = false;
    std::chrono::steady_clock::time_point m_LastRefusalLog {};
    std::chrono::steady_clock::time_point m_LastAcceptErrorLog {};
    unsigned long m_RefusedSinceLog = 0;
    std::chrono::steady_clock::time_point m_LastDepartedLog {};
    unsigned long m_DepartedSinceLog = 0;
};

} // namespace VeltraneInstrument
