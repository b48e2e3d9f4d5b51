#include "vxi11/Vxi11Server.h"

#include "common/Logger.h"
#include "vxi11/Vxi11ConnectionHandler.h"
#include "vxi11/Vxi11Exception.h"

#include <rpc/pmap_clnt.h>
#include <rpc/rpc_com.h>
#include <rpc/rpc.h>

#include "vxi11.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace VeltraneInstrument
{

namespace
{

constexpr int IoError = 17;

using Clock = std::chrono::steady_clock;

// The largest record a TCP client may send, whole in memory before it is
// decoded. Calls beyond the largest write or command data (64 KiB) still get
// their decoding error up to this size; a larger record ends its connection.
constexpr int MaxRecordSize = 1024 * 1024;
// A TCP connection that stops in the middle of a record is closed after this.
constexpr std::chrono::seconds MidRecordTimeout {10};

std::shared_ptr<Vxi11ConnectionHandler> s_Handler;
std::string s_ListenAddress = "0.0.0.0";
SVCXPRT* s_UdpTransport = nullptr;
SVCXPRT* s_TcpTransport = nullptr;
// TCP connections that links were created on.
std::set<int> s_LinkTransports;

// What the service loop knows of a TCP connection's record: bytes came that
// have not yet made a whole request.
struct RecordState
{
    ino_t socket = 0; // tells a connection from a later one on the same descriptor
    Clock::time_point lastBytes {};
    bool open = false;
};
std::map<int, RecordState> s_Records;

// A device_read that waits for its answer: its transport is not read until it
// is answered, so the library's record of the call (its transaction
// identifier, for UDP also the client's address) stays that of this call, and
// the reply is sent on it later. The loop serves every other transport
// meanwhile.
struct ParkedCall
{
    SVCXPRT* transport;
    Vxi11ConnectionHandler::ReadTicket ticket;
};
std::deque<ParkedCall> s_ParkedCalls; // the next to be waited for first
// While reads are parked and nothing else is at hand, the loop waits for the
// first one's answer this long at a time before it looks at its transports again.
constexpr int ParkedWaitSliceMs = 2;

// Ends the process at once: the other threads go on running, so no static
// destructor may run under them, and no stdio lock that one of them may hold
// is taken (the log writes each line through at once).
[[noreturn]] void Fail(const char* message)
{
    const ssize_t ignored = ::write(STDERR_FILENO, message, std::strlen(message));
    (void)ignored;
    ::_exit(1);
}

// The socket of a transport on any free port: the library's own on every
// address (RPC_ANYSOCK), one bound here for a given address.
int TransportSocket(int type)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    if (::inet_pton(AF_INET, s_ListenAddress.c_str(), &address.sin_addr) != 1)
        return -1;
    if (address.sin_addr.s_addr == htonl(INADDR_ANY))
        return RPC_ANYSOCK;
    const int fd = ::socket(AF_INET, type, 0);
    if (fd < 0)
        return fd;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, SOMAXCONN) != 0))
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Calls the handler; a VXI-11 error goes into the reply, any other failure is
// logged and answered as an I/O error so that the client is not left waiting.
template <typename Result, typename Call>
bool Handle(const char* procedure, Result& result, Call call)
{
    try
    {
        call();
        result.error = 0;
    }
    catch (const Vxi11Exception& error)
    {
        result.error = error.GetErrorCode();
    }
    catch (...)
    {
        Logger::Exception("Unhandled exception in VXI-11 ", procedure, " handler");
        result.error = IoError;
    }
    return true;
}

bool CreateLink(Create_LinkParms* arguments, Create_LinkResp* result, svc_req* request)
{
    return Handle("create_link", *result, [&] {
        int linkId = 0;
        std::uint16_t abortPort = 0;
        std::uint32_t maxReceiveSize = 0;
        s_Handler->CreateLink(static_cast<std::int32_t>(arguments->clientId), arguments->lockDevice != 0,
                              static_cast<std::uint32_t>(arguments->lock_timeout),
                              arguments->device ? arguments->device : "", linkId, abortPort, maxReceiveSize);
        result->lid = linkId;
        result->abortPort = abortPort;
        result->maxRecvSize = maxReceiveSize;
        if (request->rq_xprt != s_UdpTransport)
        {
            s_Handler->SetLinkTransport(linkId, request->rq_xprt->xp_fd);
            s_LinkTransports.insert(request->rq_xprt->xp_fd);
        }
    });
}

bool DeviceWrite(Device_WriteParms* arguments, Device_WriteResp* result, svc_req*)
{
    return Handle("device_write", *result, [&] {
        std::uint32_t size = 0;
        s_Handler->DeviceWrite(static_cast<int>(arguments->lid), static_cast<std::uint32_t>(arguments->io_timeout),
                               static_cast<std::uint32_t>(arguments->lock_timeout),
                               static_cast<std::int32_t>(arguments->flags), arguments->data.data_len,
                               arguments->data.data_val, size);
        result->size = size;
    });
}

// Fills the reply of a device_read from the handler's; a failure carries an
// empty data field that is freed like any other.
template <typename Call>
void FillReadReply(Device_ReadResp* result, Call call)
{
    Handle("device_read", *result, [&] {
        Vxi11ConnectionHandler::ReadReply reply;
        call(reply);
        result->reason = reply.reason;
        result->data.data_len = reply.dataLength;
        result->data.data_val = reply.data;
    });
    if (result->error != 0)
    {
        result->reason = 0;
        result->data.data_len = 0;
        result->data.data_val = static_cast<char*>(std::malloc(1));
    }
}

bool DeviceRead(Device_ReadParms* arguments, Device_ReadResp* result, svc_req* request)
{
    bool answered = true;
    Vxi11ConnectionHandler::ReadTicket ticket = 0;
    FillReadReply(result, [&](Vxi11ConnectionHandler::ReadReply& reply) {
        answered = s_Handler->BeginRead(
            static_cast<int>(arguments->lid), static_cast<std::uint32_t>(arguments->requestSize),
            static_cast<std::uint32_t>(arguments->io_timeout), static_cast<std::uint32_t>(arguments->lock_timeout),
            (arguments->flags & Vxi11ConnectionHandler::WaitLockFlag) != 0,
            (arguments->flags & Vxi11ConnectionHandler::TermCharSetFlag) != 0, arguments->termChar, reply, ticket);
    });
    if (answered)
        return true;
    s_ParkedCalls.push_back(ParkedCall {request->rq_xprt, ticket});
    return false;
}

bool DeviceReadStb(Device_GenericParms* arguments, Device_ReadStbResp* result, svc_req*)
{
    return Handle("device_readstb", *result, [&] {
        std::uint8_t statusByte = 0;
        s_Handler->DeviceReadStb(static_cast<int>(arguments->lid), static_cast<std::uint32_t>(arguments->io_timeout),
                                 static_cast<std::uint32_t>(arguments->lock_timeout),
                                 (arguments->flags & Vxi11ConnectionHandler::WaitLockFlag) != 0, statusByte);
        result->stb = statusByte;
    });
}

bool DeviceClear(Device_GenericParms* arguments, Device_Error* result, svc_req*)
{
    return Handle("device_clear", *result, [&] {
        s_Handler->DeviceClear(static_cast<int>(arguments->lid), static_cast<std::uint32_t>(arguments->io_timeout),
                               static_cast<std::uint32_t>(arguments->lock_timeout),
                               (arguments->flags & Vxi11ConnectionHandler::WaitLockFlag) != 0);
    });
}

bool DeviceLock(Device_LockParms* arguments, Device_Error* result, svc_req*)
{
    return Handle("device_lock", *result, [&] {
        s_Handler->DeviceLock(static_cast<int>(arguments->lid), static_cast<std::uint32_t>(arguments->lock_timeout),
                              (arguments->flags & Vxi11ConnectionHandler::WaitLockFlag) != 0);
    });
}

bool DeviceUnlock(Device_Link* arguments, Device_Error* result, svc_req*)
{
    return Handle("device_unlock", *result, [&] { s_Handler->DeviceUnlock(static_cast<int>(*arguments)); });
}

bool DestroyLink(Device_Link* arguments, Device_Error* result, svc_req*)
{
    return Handle("destroy_link", *result, [&] { s_Handler->DestroyLink(static_cast<int>(*arguments)); });
}

// The procedures that answer a fixed error and change nothing.
template <typename Arguments, int Error>
bool Answer(Arguments*, Device_Error* result, svc_req*)
{
    result->error = Error;
    return true;
}

bool DeviceDocmd(Device_DocmdParms*, Device_DocmdResp* result, svc_req*)
{
    result->error = 8;
    return true;
}

struct Procedure
{
    xdrproc_t decodeArguments;
    std::size_t argumentSize;
    xdrproc_t encodeResult;
    std::size_t resultSize;
    bool (*call)(void* arguments, void* result, svc_req* request);
};

template <typename Arguments, typename Result, bool (*Function)(Arguments*, Result*, svc_req*)>
Procedure MakeProcedure(bool_t (*decode)(XDR*, Arguments*), bool_t (*encode)(XDR*, Result*))
{
    return Procedure {reinterpret_cast<xdrproc_t>(decode), sizeof(Arguments), reinterpret_cast<xdrproc_t>(encode),
                      sizeof(Result), [](void* arguments, void* result, svc_req* request) {
                          return Function(static_cast<Arguments*>(arguments), static_cast<Result*>(result), request);
                      }};
}

bool_t XdrNothing(XDR*, char*)
{
    return TRUE;
}

const Procedure* FindCoreProcedure(rpcproc_t number)
{
    static const Procedure create = MakeProcedure<Create_LinkParms, Create_LinkResp, CreateLink>(xdr_Create_LinkParms, xdr_Create_LinkResp);
    static const Procedure write = MakeProcedure<Device_WriteParms, Device_WriteResp, DeviceWrite>(xdr_Device_WriteParms, xdr_Device_WriteResp);
    static const Procedure read = MakeProcedure<Device_ReadParms, Device_ReadResp, DeviceRead>(xdr_Device_ReadParms, xdr_Device_ReadResp);
    static const Procedure readStb = MakeProcedure<Device_GenericParms, Device_ReadStbResp, DeviceReadStb>(xdr_Device_GenericParms, xdr_Device_ReadStbResp);
    static const Procedure trigger = MakeProcedure<Device_GenericParms, Device_Error, Answer<Device_GenericParms, 0>>(xdr_Device_GenericParms, xdr_Device_Error);
    static const Procedure clear = MakeProcedure<Device_GenericParms, Device_Error, DeviceClear>(xdr_Device_GenericParms, xdr_Device_Error);
    static const Procedure lock = MakeProcedure<Device_LockParms, Device_Error, DeviceLock>(xdr_Device_LockParms, xdr_Device_Error);
    static const Procedure unlock = MakeProcedure<Device_Link, Device_Error, DeviceUnlock>(xdr_Device_Link, xdr_Device_Error);
    static const Procedure enableSrq = MakeProcedure<Device_EnableSrqParms, Device_Error, Answer<Device_EnableSrqParms, 0>>(xdr_Device_EnableSrqParms, xdr_Device_Error);
    static const Procedure docmd = MakeProcedure<Device_DocmdParms, Device_DocmdResp, DeviceDocmd>(xdr_Device_DocmdParms, xdr_Device_DocmdResp);
    static const Procedure destroy = MakeProcedure<Device_Link, Device_Error, DestroyLink>(xdr_Device_Link, xdr_Device_Error);
    static const Procedure createIntr = MakeProcedure<Device_RemoteFunc, Device_Error, Answer<Device_RemoteFunc, 8>>(xdr_Device_RemoteFunc, xdr_Device_Error);
    static const Procedure destroyIntr = MakeProcedure<char, Device_Error, Answer<char, 6>>(XdrNothing, xdr_Device_Error);
    switch (number)
    {
    case 10: return &create;
    case 11: return &write;
    case 12: return &read;
    case 13: return &readStb;
    case 14: return &trigger;
    case 15: return &clear;
    case 16: return &trigger; // device_remote
    case 17: return &trigger; // device_local
    case 18: return &lock;
    case 19: return &unlock;
    case 20: return &enableSrq;
    case 22: return &docmd;
    case 23: return &destroy;
    case 25: return &createIntr;
    case 26: return &destroyIntr;
    default: return nullptr;
    }
}

const Procedure* FindAsyncProcedure(rpcproc_t number)
{
    static const Procedure abort = MakeProcedure<Device_Link, Device_Error, Answer<Device_Link, 0>>(xdr_Device_Link, xdr_Device_Error);
    return number == 1 ? &abort : nullptr;
}

ino_t SocketInode(int fd)
{
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? status.st_ino : 0;
}

RecordState& RecordOf(int fd)
{
    RecordState& state = s_Records[fd];
    const ino_t socket = SocketInode(fd);
    if (state.socket != socket)
        state = RecordState {socket, Clock::now(), false};
    return state;
}

bool IsParked(const SVCXPRT* transport)
{
    return std::any_of(s_ParkedCalls.begin(), s_ParkedCalls.end(),
                       [transport](const ParkedCall& call) { return call.transport == transport; });
}

// Forgets the parked reads of a transport, which will not be answered.
void AbandonParkedCalls(const SVCXPRT* transport)
{
    for (auto call = s_ParkedCalls.begin(); call != s_ParkedCalls.end();)
    {
        if (call->transport == transport)
        {
            s_Handler->AbandonRead(call->ticket);
            call = s_ParkedCalls.erase(call);
        }
        else
            ++call;
    }
}

void Dispatch(const Procedure* procedure, svc_req* request, SVCXPRT* transport)
{
    if (transport != s_UdpTransport)
        RecordOf(transport->xp_fd).open = false; // a whole request came
    if (IsParked(transport))
    {
        // A call that came in the same read as the waiting device_read before
        // it: the library now holds the new call's identifier, so the read
        // can no longer be answered.
        Logger::Warning("VXI-11: a client sent a request before the answer to its device_read, which is not answered");
        AbandonParkedCalls(transport);
    }
    if (request->rq_proc == 0)
    {
        svc_sendreply(transport, reinterpret_cast<xdrproc_t>(XdrNothing), nullptr);
        return;
    }
    if (!procedure)
    {
        svcerr_noproc(transport);
        return;
    }
    std::vector<char> arguments(procedure->argumentSize, 0);
    std::vector<char> result(procedure->resultSize, 0);
    if (!svc_getargs(transport, procedure->decodeArguments, arguments.data()))
    {
        // What was decoded before the failure is freed with the arguments.
        svc_freeargs(transport, procedure->decodeArguments, arguments.data());
        svcerr_decode(transport);
        return;
    }
    if (procedure->call(arguments.data(), result.data(), request) &&
        !svc_sendreply(transport, procedure->encodeResult, result.data()))
        svcerr_systemerr(transport);
    if (!svc_freeargs(transport, procedure->decodeArguments, arguments.data()))
        Fail("unable to free arguments");
    xdr_free(procedure->encodeResult, result.data());
}

void DeviceCoreDispatch(svc_req* request, SVCXPRT* transport)
{
    Dispatch(FindCoreProcedure(request->rq_proc), request, transport);
}

void DeviceAsyncDispatch(svc_req* request, SVCXPRT* transport)
{
    Dispatch(FindAsyncProcedure(request->rq_proc), request, transport);
}

bool IsClosing(int fd)
{
    char byte = 0;
    const ssize_t peeked = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

bool IsConnection(int fd)
{
    return fd >= 0 && fd != s_UdpTransport->xp_fd && fd != s_TcpTransport->xp_fd;
}

// How long the loop may sleep: until the first connection silent in mid-record
// is due to be closed, or for ever.
int PollTimeoutMs()
{
    int timeout = -1;
    const Clock::time_point now = Clock::now();
    for (const auto& record : s_Records)
    {
        if (!record.second.open)
            continue;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(record.second.lastBytes + MidRecordTimeout - now);
        const int ms = static_cast<int>(std::max<long long>(left.count(), 0));
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    return timeout;
}

// Connections read without blocking keep a partial record until its bytes
// come; one that stays silent in mid-record is shut down, and the library
// then drops it like any connection whose client has gone.
void CloseSilentConnections(const std::set<int>& open)
{
    const Clock::time_point now = Clock::now();
    for (auto record = s_Records.begin(); record != s_Records.end();)
    {
        if (open.count(record->first) == 0)
        {
            record = s_Records.erase(record);
            continue;
        }
        if (record->second.open && now - record->second.lastBytes >= MidRecordTimeout)
        {
            Logger::Warning("VXI-11: closing a TCP connection silent in the middle of a request for ",
                            MidRecordTimeout.count(), " s");
            ::shutdown(record->first, SHUT_RDWR);
            record->second.open = false;
        }
        ++record;
    }
}

// Answers the parked reads whose answer has come or whose I/O time-out has
// passed. The first may be waited for up to `waitMs` (and goes to the back
// of the line when its answer still does not come).
void AnswerParkedReads(int waitMs)
{
    bool waitedInVain = false;
    for (auto call = s_ParkedCalls.begin(); call != s_ParkedCalls.end();)
    {
        int wait = 0;
        if (waitMs > 0 && call == s_ParkedCalls.begin())
            wait = std::min(waitMs, s_Handler->ReadTimeLeftMs(call->ticket));
        Device_ReadResp result {};
        bool answered = true;
        FillReadReply(&result, [&](Vxi11ConnectionHandler::ReadReply& reply) {
            answered = s_Handler->ContinueRead(call->ticket, wait, reply);
        });
        if (!answered)
        {
            waitedInVain = waitedInVain || wait > 0;
            ++call;
            continue;
        }
        if (!svc_sendreply(call->transport, reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp),
                           reinterpret_cast<char*>(&result)))
            svcerr_systemerr(call->transport);
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp), reinterpret_cast<char*>(&result));
        call = s_ParkedCalls.erase(call);
    }
    // The one waited for is still first: the next is waited for next time.
    if (waitedInVain && s_ParkedCalls.size() > 1)
    {
        s_ParkedCalls.push_back(s_ParkedCalls.front());
        s_ParkedCalls.pop_front();
    }
}

const ParkedCall* ParkedCallOn(int fd)
{
    for (const ParkedCall& call : s_ParkedCalls)
    {
        if (call.transport->xp_fd == fd)
            return &call;
    }
    return nullptr;
}

// The service loop: every request on this thread, one after the other; a
// device_read that waits is parked, and its transport waits with it. A TCP
// connection that closes takes the links made over it along.
[[noreturn]] void Serve()
{
    for (;;)
    {
        std::vector<pollfd> descriptors(svc_pollfd, svc_pollfd + svc_max_pollfd);
        for (pollfd& descriptor : descriptors)
        {
            // Only the end of a connection is looked for while its read waits.
            if (descriptor.fd >= 0 && ParkedCallOn(descriptor.fd))
                descriptor.events = IsConnection(descriptor.fd) ? POLLRDHUP : 0;
        }
        const int ready = ::poll(descriptors.data(), descriptors.size(), s_ParkedCalls.empty() ? PollTimeoutMs() : 0);
        if (ready < 0)
        {
            if (errno == EINTR)
                continue;
            Fail("svc_run returned");
        }
        // With nothing else at hand the first parked read is waited for.
        AnswerParkedReads(ready == 0 ? ParkedWaitSliceMs : 0);
        int toServe = 0;
        for (pollfd& descriptor : descriptors)
        {
            if (descriptor.revents == 0 || descriptor.fd < 0)
                continue;
            if (const ParkedCall* call = ParkedCallOn(descriptor.fd))
            {
                // Its client has gone: the read is not answered, and the
                // library closes the connection on the next round.
                AbandonParkedCalls(call->transport);
                descriptor.revents = 0;
                continue;
            }
            ++toServe;
        }
        std::vector<int> closing;
        const Clock::time_point now = Clock::now();
        for (const pollfd& descriptor : descriptors)
        {
            if (descriptor.revents != 0 && s_LinkTransports.count(descriptor.fd) != 0 && IsClosing(descriptor.fd))
                closing.push_back(descriptor.fd);
            if ((descriptor.revents & POLLIN) != 0 && IsConnection(descriptor.fd))
            {
                // Open until a whole request has come (Dispatch).
                RecordState& record = RecordOf(descriptor.fd);
                record.lastBytes = now;
                record.open = true;
            }
        }
        if (toServe > 0)
            svc_getreq_poll(descriptors.data(), toServe);
        std::set<int> open;
        for (int i = 0; i < svc_max_pollfd; ++i)
            open.insert(svc_pollfd[i].fd);
        CloseSilentConnections(open);
        for (auto transport = s_LinkTransports.begin(); transport != s_LinkTransports.end();)
        {
            const bool closed = open.count(*transport) == 0 ||
                                std::find(closing.begin(), closing.end(), *transport) != closing.end();
            if (closed)
            {
                s_Handler->DropLinksOfTransport(*transport);
                transport = s_LinkTransports.erase(transport);
            }
            else
                ++transport;
        }
    }
}

} // namespace

namespace Vxi11Server
{

bool* DebugFlag()
{
    static bool debug = false;
    return &debug;
}

void SetListenAddress(const std::string& address)
{
    s_ListenAddress = address;
}

void SetHandler(std::shared_ptr<Vxi11ConnectionHandler> handler)
{
    s_Handler = std::move(handler);
}

void Run(const bool* debugFlag, std::shared_ptr<IScpiRequestDataSink> sink,
         std::shared_ptr<IScpiResponseDataSource> source)
{
    const bool debug = debugFlag && *debugFlag;
    if (debug)
        Logger::Debug("VXI-11: starting...");
    auto handler = std::make_shared<Vxi11ConnectionHandler>(std::move(sink), std::move(source));
    handler->SetDebugOutput(debug);
    try
    {
        SetHandler(handler);
        RunRpcService();
    }
    catch (...)
    {
        Logger::Error("The VXI-11 server threw an exception");
    }
    Logger::Error("The VXI-11 server exited unexpectedly");
}

void RunRpcService()
{
    pmap_unset(DeviceAsyncProgram, ProgramVersion);
    pmap_unset(DeviceCoreProgram, ProgramVersion);

    s_UdpTransport = svcudp_create(TransportSocket(SOCK_DGRAM));
    if (!s_UdpTransport)
        Fail("cannot create udp service.");
    if (!svc_register(s_UdpTransport, DeviceAsyncProgram, ProgramVersion, DeviceAsyncDispatch, IPPROTO_UDP))
        Fail("unable to register (DEVICE_ASYNC, DEVICE_ASYNC_VERSION, udp).");
    if (!svc_register(s_UdpTransport, DeviceCoreProgram, ProgramVersion, DeviceCoreDispatch, IPPROTO_UDP))
        Fail("unable to register (DEVICE_CORE, DEVICE_CORE_VERSION, udp).");

    // Its connections are read without blocking: a partial record waits for
    // its bytes while the other connections are served.
    int maxRecord = MaxRecordSize;
    if (!rpc_control(RPC_SVC_CONNMAXREC_SET, &maxRecord))
        Fail("cannot create tcp service.");
    SVCXPRT* tcp = svctcp_create(TransportSocket(SOCK_STREAM), 0, 0);
    if (!tcp)
        Fail("cannot create tcp service.");
    s_TcpTransport = tcp;
    if (!svc_register(tcp, DeviceAsyncProgram, ProgramVersion, DeviceAsyncDispatch, IPPROTO_TCP))
        Fail("unable to register (DEVICE_ASYNC, DEVICE_ASYNC_VERSION, tcp).");
    if (!svc_register(tcp, DeviceCoreProgram, ProgramVersion, DeviceCoreDispatch, IPPROTO_TCP))
        Fail("unable to register (DEVICE_CORE, DEVICE_CORE_VERSION, tcp).");

    Serve();
}

} // namespace Vxi11Server

} // namespace VeltraneInstrument
