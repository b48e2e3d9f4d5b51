/*
 * Accepts TCP clients on one listening port and serves each on its own thread with its own socket
 * and I/O service. Run turns its caller into the listener thread: an accepted socket goes through
 * HandleAccept, which makes room or refuses, to SpawnNewClientThread, and the client's thread ends
 * in FinishClient, which asks the listener to join it. m_Mutex guards the table of client threads,
 * m_ListenerMutex the listener's state and its I/O service. Sink and source are shared by the
 * clients and must be set before the first accept, as Run does.
 */
#include "network/SocketConnectionManager.h"

#include "common/finally.h"
#include "common/Logger.h"
#include "common/UniqueIdRegistry.h"
#include "network/ClientActivity.h"
#include "network/SocketConnection.h"
#include "network/SocketWriter.h"
#include "scpilib/IScpiRequestDataSink.h"
#include "scpilib/IScpiResponseDataSource.h"
#include "scpilib/ScpiRequestParser.h"
#include "scpilib/ScpiResponseFormatter.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <vector>

namespace VeltraneInstrument
{

namespace
{

// Accepts are armed one at a time, so clients that connect meanwhile wait in this kernel queue.
constexpr int ListenBacklog = 128;

// True when a line of a repeating kind may be logged now; at most one per interval.
bool LogDue(std::chrono::steady_clock::time_point& last, std::chrono::steady_clock::duration interval)
{
    // A default time point means nothing was logged yet, so the first call is due. With an
    // interval of 10 s and a line at second 100, a call at 105 gets false and one at 110 gets
    // true.
    const auto now = std::chrono::steady_clock::now();
    if (last != std::chrono::steady_clock::time_point {} && now - last < interval)
        return false;
    // Moved only when a line is due; if suppressed calls moved it too, a steady stream of them
    // would silence the log for good.
    last = now;
    return true;
}

// Keep-alive probes with short intervals, so that a client that vanished
// (crashed, unplugged) gives its place back within about a minute.
void SetKeepAlive(boost::asio::ip::tcp::socket& socket)
{
    const int descriptor = socket.native_handle();
    // A refused option throws, and SpawnNewClientThread, which calls this before it starts a
    // thread, then drops just this client.
    const auto set = [descriptor](int level, int option, int value) {
        if (::setsockopt(descriptor, level, option, &value, sizeof value) != 0)
            throw boost::system::system_error(boost::system::error_code(errno, boost::system::system_category()),
                                              "set_option");
    };
    set(SOL_SOCKET, SO_KEEPALIVE, 1);
    set(IPPROTO_TCP, TCP_KEEPIDLE, SocketConnectionManager::KeepAliveIdleSeconds);
    set(IPPROTO_TCP, TCP_KEEPINTVL, SocketConnectionManager::KeepAliveIntervalSeconds);
    set(IPPROTO_TCP, TCP_KEEPCNT, SocketConnectionManager::KeepAliveProbes);
    // Also when answer bytes wait for an acknowledgement that never comes.
    set(IPPROTO_TCP, TCP_USER_TIMEOUT, SocketConnectionManager::UnansweredGiveUpMs);
}

// Whether the kernel still holds bytes the client has not acknowledged.
bool HasUnsentBytes(const boost::asio::ip::tcp::socket& socket)
{
    // native_handle() is not a const member, hence the cast; only the descriptor is taken from the
    // socket.
    return SocketWriter::HasUnsentBytes(const_cast<boost::asio::ip::tcp::socket&>(socket).native_handle());
}

// Must not throw for a peer that is already gone: SpawnNewClientThread calls it when the client's
// thread is running, and its error path would then wait for that thread to end.
std::string PeerName(const boost::asio::ip::tcp::socket& socket)
{
    boost::system::error_code error;
    const auto peer = socket.remote_endpoint(error);
    return error ? std::string("unknown peer") : peer.address().to_string() + ":" + std::to_string(peer.port());
}

} // namespace

SocketConnectionManager& SocketConnectionManager::GetInstance()
{
    static SocketConnectionManager instance;
    return instance;
}

template <typename... Texts>
void SocketConnectionManager::Debug(const Texts&... texts) const
{
    if (m_DebugOutput)
        Logger::Debug("Manager: ", texts...);
}

// Blocks until the listener has stopped and the last client thread is joined. Abort stops only the
// accepting, so clients still connected are served to their end before this returns.
void SocketConnectionManager::Run(std::shared_ptr<IScpiRequestDataSink> sink,
                                  std::shared_ptr<IScpiResponseDataSource> source)
{
    m_RequestSink = std::move(sink);
    m_ResponseSource = std::move(source);
    Debug("starting...");
    finally release([this] { ReleaseListener(); });
    // Comes after the release guard, so a failed bind or listen also passes through
    // ReleaseListener and wakes whoever sits in WaitUntilListening.
    SetUpListener();
    StartAccept();
    Debug("running...");
    try
    {
        // Returns when no work is left. A pending accept or retry timer keeps it going, so the
        // handlers end the listener simply by not arming another one.
        m_IoService->run();
    }
    catch (...)
    {
        // No client thread may outlive the manager's knowledge of it.
        Logger::Error("Manager: the TCP listener failed, waiting for its clients to end");
        WaitForAllThreads();
        throw;
    }
    Debug("finishing...");
    WaitForAllThreads();
}

void SocketConnectionManager::SetUpListener()
{
    using boost::asio::ip::tcp;
    std::lock_guard<std::mutex> lock(m_ListenerMutex);
    m_IoService = std::make_shared<boost::asio::io_service>();
    boost::system::error_code error;
    const auto check = [&error](const char* step) {
        if (error)
            throw boost::system::system_error(error, step);
    };
    // An address that cannot be parsed is reported under the same step name as one that cannot be
    // bound.
    const boost::asio::ip::address_v4 address = boost::asio::ip::make_address_v4(m_ListenAddress, error);
    check("bind");
    m_Endpoint = std::make_shared<tcp::endpoint>(address, m_Port);
    m_Acceptor = std::make_shared<tcp::acceptor>(*m_IoService);
    m_RetryTimer = std::make_shared<boost::asio::steady_timer>(*m_IoService);
    m_Acceptor->open(tcp::v4(), error);
    check("open");
    // Has to precede bind: it lets a restarted listener take the port while connections of the
    // previous run still linger in TIME_WAIT.
    m_Acceptor->set_option(tcp::acceptor::reuse_address(true), error);
    check("set_option");
    m_Acceptor->bind(*m_Endpoint, error);
    check("bind");
    m_Acceptor->listen(ListenBacklog, error);
    check("listen");
    // Read back from the acceptor because with m_Port 0 the kernel picks the port;
    // WaitUntilListening hands out this number.
    m_ListeningPort = m_Acceptor->local_endpoint(error).port();
    // Clears the request of an earlier run. State and wake-up come last, when listen has
    // succeeded, so a waiter that gets the port can connect at once.
    m_AbortRequested = false;
    m_ListenerState = ListenerState::Listening;
    m_ListenerChanged.notify_all();
}

// Runs on the listener thread at the end of Run, after success and failure alike. Abort and
// FinishClient test the state and m_IoService under the same mutex, so neither posts to a service
// that is gone.
void SocketConnectionManager::ReleaseListener()
{
    std::lock_guard<std::mutex> lock(m_ListenerMutex);
    // The acceptor and the timer go before the I/O service they were made on.
    m_Acceptor.reset();
    m_RetryTimer.reset();
    m_Endpoint.reset();
    // Clean-ups still queued here are discarded unrun; WaitForAllThreads has already done their
    // work.
    m_IoService.reset();
    m_ListenerState = ListenerState::Finished;
    m_ListeningPort = 0;
    m_ListenerChanged.notify_all();
    Debug("finished");
}

// Gives 0 when the wait runs out, and also when set-up failed or the run is over: Finished
// satisfies the condition too, so a failed start is reported without sitting out the whole wait.
std::uint16_t SocketConnectionManager::WaitUntilListening(std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> lock(m_ListenerMutex);
    m_ListenerChanged.wait_for(lock, wait, [this] { return m_ListenerState != ListenerState::NotSetUp; });
    return m_ListeningPort;
}

void SocketConnectionManager::Abort()
{
    Debug("aborting");
    std::lock_guard<std::mutex> lock(m_ListenerMutex);
    // An abort that comes before the listener is set up is not remembered, and one after its end
    // does nothing.
    if (m_ListenerState != ListenerState::Listening || !m_IoService)
        return;
    // Flag and cancel are both needed. The cancel reaches only operations still pending, while the
    // flag stops a handler that has already completed from arming the next accept. An accept armed
    // just after StartAccept looked at the flag is caught by the cancel, which runs after the
    // current handler.
    m_AbortRequested = true;
    // The cancel runs on the TCP thread, which owns the acceptor.
    boost::asio::post(*m_IoService, [this] {
        boost::system::error_code ignored;
        m_Acceptor->cancel(ignored);
        m_RetryTimer->cancel(ignored);
    });
}

void SocketConnectionManager::StartAccept()
{
    {
        std::lock_guard<std::mutex> lock(m_ListenerMutex);
        if (m_AbortRequested)
            return;
    }
    try
    {
        // The socket belongs to the client's own I/O service, which SocketConnection::Run later
        // drives on the client's thread, while the accept itself completes on the listener's
        // service.
        auto ioService = std::make_shared<boost::asio::io_service>();
        auto socket = std::make_shared<Socket>(*ioService);
        // The handler holds both pointers, since the socket must stay alive until the accept
        // completes and its I/O service must outlive it.
        m_Acceptor->async_accept(*socket, [this, ioService, socket](const boost::system::error_code& error) mutable {
            HandleAccept(std::move(ioService), std::move(socket), error);
        });
    }
    catch (const std::exception& failure)
    {
        // No descriptor left for the next client's I/O service, among others.
        RetryAcceptLater(failure.what());
    }
}

// Runs on the listener thread for each completed accept. Success arms the next accept, a passing
// failure arms the retry timer, and an abort arms nothing, which lets Run's event loop finish.
void SocketConnectionManager::HandleAccept(std::shared_ptr<boost::asio::io_service> ioService,
                                           std::shared_ptr<Socket> socket, const boost::system::error_code& error)
{
    bool aborted = false;
    {
        std::lock_guard<std::mutex> lock(m_ListenerMutex);
        aborted = m_AbortRequested;
    }
    if (error || aborted)
    {
        Debug("accept error #", error ? error.value() : boost::asio::error::operation_aborted);
        if (!error)
        {
            // Connected after the abort: not accepted.
            boost::system::error_code ignored;
            socket->close(ignored);
        }
        else if (!aborted)
        {
            RetryAcceptLater(error.message());
        }
        socket.reset();
        return;
    }
    // The order matters: below the limit nobody is closed, at the limit a client that already left
    // goes before an idle one, and the newcomer is refused only when neither can be closed. A
    // client being closed no longer counts, so if the limit were 4, a fifth thread could exist
    // briefly while the closed one winds down.
    if (CountRunningClients() >= MaxClients && !CloseDepartedClient() && !CloseIdlestClient())
        RefuseClient(*socket);
    else
        SpawnNewClientThread(ioService, socket);
    // The client thread has its own references by now. These are dropped socket first, as it
    // refers to the I/O service, and before StartAccept creates the next pair, so a refused
    // client's descriptors are free again by then.
    socket.reset();
    ioService.reset();
    StartAccept();
    CleanUpFinishedThreads();
}

void SocketConnectionManager::RetryAcceptLater(const std::string& reason)
{
    // Out of descriptors, a connection that went before it was taken...: a
    // pause keeps a lasting failure from spinning, then accepting goes on.
    if (LogDue(m_LastAcceptErrorLog, RefusalLogInterval))
        Logger::Error("Manager: accepting a TCP client failed (", reason, "), retrying");
    m_RetryTimer->expires_after(AcceptRetryPause);
    // Cancelling the timer gives an error here and ends the chain. If the timer had already
    // expired when Abort came, StartAccept still sees the flag.
    m_RetryTimer->async_wait([this](const boost::system::error_code& timerError) {
        if (!timerError)
            StartAccept();
    });
}

void SocketConnectionManager::RefuseClient(Socket& socket)
{
    boost::system::error_code ignored;
    socket.close(ignored);
    // Counted on each refusal but logged at most once per interval: the first is logged as 1, four
    // more stay silent, and the next one after the interval is logged as 5. Only the listener
    // thread gets here, so the counter needs no lock.
    ++m_RefusedSinceLog;
    if (LogDue(m_LastRefusalLog, RefusalLogInterval))
    {
        Logger::Warning("Manager: ", m_RefusedSinceLog, " TCP client(s) refused, ", MaxClients,
                        " clients are connected");
        m_RefusedSinceLog = 0;
    }
}

bool SocketConnectionManager::CloseDepartedClient()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // A client that has closed its end, though its thread may still be busy
    // with what it sent (waiting for room in the request queue), answers
    // nobody any more: the longest quiet one gives its place first.
    std::vector<pollfd> sockets;
    // Runs parallel to sockets: index i in both stands for the same client.
    std::vector<std::pair<ClientActivity::Clock::time_point, int>> candidates;
    for (const auto& entry : m_ClientThreads)
    {
        // The socket is closed only under the mutex, so it is this client's.
        if (!entry.second.running || entry.second.closingForRoom || !entry.second.socket)
            continue;
        // POLLRDHUP reports a peer that has shut down its sending side; POLLHUP and POLLERR are
        // reported without being asked for.
        sockets.push_back(pollfd {entry.second.socket->native_handle(), POLLRDHUP, 0});
        candidates.emplace_back(entry.second.activity->LastActivity(), entry.first);
    }
    // A zero timeout makes this a mere look, so the listener does not block while it holds the
    // mutex.
    if (sockets.empty() || ::poll(sockets.data(), sockets.size(), 0) <= 0)
        return false;
    // Starts at the latest possible time, so std::min takes over the first departed client and
    // then keeps the one quiet the longest. Identifier 0 stands for none found, which requires
    // that no connection uses 0.
    std::pair<ClientActivity::Clock::time_point, int> departed {ClientActivity::Clock::time_point::max(), 0};
    for (std::size_t i = 0; i < sockets.size(); ++i)
    {
        if ((sockets[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
            departed = std::min(departed, candidates[i]);
    }
    if (departed.second == 0)
        return false;
    ClientThreadEntry& entry = m_ClientThreads.at(departed.second);
    // Takes the client out of CountRunningClients at once. Its entry and thread stay until the
    // thread has left Run, passed FinishClient and been joined.
    entry.closingForRoom = true;
    // Its source goes at once: what it has queued is still carried out, its
    // answers and errors are dropped, and what it sent that was not read yet
    // is not read any more.
    entry.connection->Abort();
    ++m_DepartedSinceLog;
    if (LogDue(m_LastDepartedLog, RefusalLogInterval))
    {
        Logger::Info("Manager: ", m_DepartedSinceLog, " TCP client(s) that had closed their end were closed",
                     " to make room for new clients; ", MaxClients, " clients are connected");
        m_DepartedSinceLog = 0;
    }
    return true;
}

bool SocketConnectionManager::CloseIdlestClient()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Oldest activity first; a client that turns busy meanwhile is passed over.
    std::vector<std::pair<ClientActivity::Clock::time_point, int>> candidates;
    for (const auto& entry : m_ClientThreads)
    {
        // A running entry has its socket, because FinishClient clears both under this mutex; the
        // dereference below relies on that.
        if (entry.second.running && !entry.second.closingForRoom)
            candidates.emplace_back(entry.second.activity->LastActivity(), entry.first);
    }
    // Pairs compare by time, then by identifier, so the client quiet the longest is tried first.
    std::sort(candidates.begin(), candidates.end());
    for (const auto& candidate : candidates)
    {
        ClientThreadEntry& entry = m_ClientThreads.at(candidate.second);
        // The socket is closed only under the mutex, so it is this client's.
        if (!entry.activity->TryClaimForClosing(HasUnsentBytes(*entry.socket)))
            continue;
        entry.closingForRoom = true;
        // Called with the mutex held, so FinishClient cannot close the socket meanwhile. It only
        // shuts the socket down and releases the identifier; it does not wait for the client's
        // thread.
        entry.connection->Abort();
        const auto idle = std::chrono::duration_cast<std::chrono::seconds>(ClientActivity::Clock::now() -
                                                                           candidate.first);
        Logger::Warning("Manager: closing TCP client ", candidate.second, " (", entry.peer, "), idle for ",
                        idle.count(), " s, to make room for a new client; ", MaxClients, " clients are connected");
        return true;
    }
    return false;
}

std::size_t SocketConnectionManager::CountRunningClients()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::size_t running = 0;
    for (const auto& entry : m_ClientThreads)
        running += entry.second.running && !entry.second.closingForRoom ? 1 : 0;
    return running;
}

void SocketConnectionManager::SpawnNewClientThread(std::shared_ptr<boost::asio::io_service> ioService,
                                                   std::shared_ptr<Socket> socket)
{
    Debug("spawning new thread");
    ConnectionPromise promise;
    std::future<std::shared_ptr<SocketConnection>> future = promise.get_future();
    // Held from before the thread starts until its entry is in the table. Otherwise a client that
    // ends at once could pass FinishClient before being entered and then stay listed as running.
    std::unique_lock<std::mutex> lock(m_Mutex);
    std::shared_ptr<std::thread> thread;
    try
    {
        SetKeepAlive(*socket);
        auto activity = std::make_shared<ClientActivity>();
        thread = std::make_shared<std::thread>(&SocketConnectionManager::ClientThreadMain, this, ioService, socket,
                                               activity, &promise);
        // Waits until the thread has built its connection, or rethrows what the constructor threw.
        // The mutex is held here, so ClientThreadMain must not take it before it has answered the
        // promise.
        std::shared_ptr<SocketConnection> connection = future.get();
        const int id = connection->GetId();
        m_ClientThreads[id] = ClientThreadEntry {connection, true, thread, activity, socket, PeerName(*socket), false};
        Debug("thread ", id, " registered");
    }
    catch (const std::exception& failure)
    {
        // This client alone is lost; accepting goes on.
        lock.unlock();
        // The mutex is given up before the join because a thread that got past the promise ends
        // through FinishClient, which needs it.
        if (thread && thread->joinable())
            thread->join();
        boost::system::error_code ignored;
        socket->close(ignored);
        Logger::Error("Manager: a TCP client could not be set up (", failure.what(), ")");
    }
}

void SocketConnectionManager::ClientThreadMain(std::shared_ptr<boost::asio::io_service> ioService,
                                               std::shared_ptr<Socket> socket,
                                               std::shared_ptr<ClientActivity> activity, ConnectionPromise* promise)
{
    std::shared_ptr<SocketConnection> connection;
    try
    {
        connection = std::make_shared<SocketConnection>(ioService, socket);
        connection->SetDebugOutput(m_ConnectionDebugOutput);
    }
    catch (...)
    {
        // No entry exists yet and FinishClient is not called; the spawning side joins this thread
        // and closes the socket.
        promise->set_exception(std::current_exception());
        return;
    }
    const int id = connection->GetId();
    // The promise lives on the stack of SpawnNewClientThread, which may return as soon as it has
    // the value, so the pointer must not be used after this.
    promise->set_value(connection);
    Debug("starting thread ", id);
    Debug("running thread ", id);
    try
    {
        m_RequestSink->SetStreaming(id, true);
        // Bytes pass from the connection through the parser to the request sink, answers from the
        // response source through the formatter back to the connection. The activity's wrappers
        // are put in at each of these joints. All of it must be in place before Run, which starts
        // the write thread.
        auto parser = std::make_shared<ScpiRequestParser>(activity->WatchRequests(m_RequestSink));
        parser->SetConnectionId(id);
        const std::shared_ptr<IScpiResponseDataSource> responses = activity->WatchResponses(m_ResponseSource);
        responses->SetMessageWriter(id, connection->GetMessageWriter());
        auto formatter = std::make_shared<ScpiResponseFormatter>(responses);
        formatter->SetConnectionId(id);
        connection->Run(activity->WatchBytes(parser), formatter);
    }
    catch (const std::exception& failure)
    {
        Logger::Error("Manager: connection ", id, " failed (", failure.what(), ")");
        // Covers a failure before Run as well, when nothing has yet shut the socket down or
        // released the identifier.
        connection->Abort();
        UniqueIdRegistry::GetInstance().Release(id);
    }
    // Reached after a normal end and after a caught failure; without it the entry would stay
    // marked as running and keep occupying a place.
    FinishClient(id, *socket);
    Debug("thread ", id, " closed");
}

void SocketConnectionManager::FinishClient(int id, Socket& socket)
{
    boost::system::error_code closeError;
    {
        // The close and the mark go together, so that the listener only ever
        // looks at the socket of a running client.
        std::lock_guard<std::mutex> lock(m_Mutex);
        socket.close(closeError);
        // The entry can be absent when registration failed after the thread had started.
        auto entry = m_ClientThreads.find(id);
        if (entry != m_ClientThreads.end())
        {
            entry->second.running = false;
            entry->second.socket.reset();
        }
        m_ThreadFinished.notify_all();
    }
    if (closeError)
        Logger::Error("Manager: closing the socket of connection ", id, " failed (", closeError.message(), ")");
    Debug("thread ", id, " returned");
    // The listener joins the thread and frees the entry now rather than at
    // the next accept, so a departed client holds no thread or descriptor.
    std::lock_guard<std::mutex> lock(m_ListenerMutex);
    // m_Mutex has been released by now; no method here holds both mutexes at once. The join is
    // posted because a thread cannot join itself.
    if (m_ListenerState == ListenerState::Listening && m_IoService)
        boost::asio::post(*m_IoService, [this] { CleanUpFinishedThreads(); });
}

// Runs only on the listener thread, so two clean-ups never compete for an entry. The caller must
// hold neither mutex: a thread marked as finished still takes m_ListenerMutex before it returns,
// and joining it with that mutex held would deadlock.
void SocketConnectionManager::CleanUpFinishedThreads()
{
    // Identifiers are gathered first, as erasing inside the loop over the table would invalidate
    // its iterator.
    std::vector<int> finished;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const auto& entry : m_ClientThreads)
        {
            if (!entry.second.running)
                finished.push_back(entry.first);
        }
    }
    for (const int id : finished)
    {
        // Guards each identifier separately, so one failure does not keep the rest from being
        // joined; the failed entry stays for the next clean-up.
        try
        {
            std::shared_ptr<std::thread> thread;
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                // Copied out so that the join runs without the mutex and other clients can finish
                // meanwhile.
                thread = m_ClientThreads.at(id).thread;
            }
            if (thread && thread->joinable())
                thread->join();
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_ClientThreads.erase(id);
            Debug("thread ", id, " erased from list");
        }
        catch (const std::exception& failure)
        {
            Logger::Error("Manager: the finished thread of connection ", id, " could not be cleaned up (",
                          failure.what(), ")");
        }
        catch (...)
        {
            Logger::Error("Manager: the finished thread of connection ", id, " could not be cleaned up");
        }
    }
}

void SocketConnectionManager::WaitForAllThreads()
{
    // Leaves only when the table is empty. The event loop no longer runs at this point, so posted
    // clean-ups would not be carried out and the joining is done here.
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            if (m_ClientThreads.empty())
                return;
            // Wakes when a client finishes, or after 100 ms at the latest. The mutex is released
            // before the clean-up, which locks it itself.
            m_ThreadFinished.wait_for(lock, std::chrono::milliseconds(100), [this] {
                for (const auto& entry : m_ClientThreads)
                {
                    if (!entry.second.running)
                        return true;
                }
                return false;
            });
        }
        CleanUpFinishedThreads();
    }
}

} // namespace VeltraneInstrument
