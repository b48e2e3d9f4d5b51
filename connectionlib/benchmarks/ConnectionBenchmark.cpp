// The connection benchmark: real clients on this machine against a server on
// the simulated instrument, each road beside its floor measured in the same
// run (see connectionlib/README.md):
//   TcpEchoFloor         a minimal echo over loopback TCP, 1 and 16 clients
//   TcpIdn               "*IDN?" round trips, 1 and 16 clients
//   TcpModuleQuery       "GENerator1:OFFSet?" round trips, a query of a module
//                        under the hardware mutex (firmware only), 1 client
//   TcpLargeResponse     one ":DATA? 10000000" answer
//   Vxi11RpcFloor        two empty RPC calls (procedure 0 of the core program)
//   Vxi11Idn             device_write "*IDN?" with END, device_read
//   SerialEchoFloor      a minimal echo through a second socat pair of pseudo-terminals
//   SerialIdn            "*IDN?" round trips over the serial port's host end
// The server is the connection test server; --firmware=PATH runs that
// program (the firmware) instead and expects its TCP port on 127.0.0.1
// (--firmware-port=N, 5025 by default).
#include "vxi11.h"

#include <benchmark/benchmark.h>

#include <rpc/rpc.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

// The RPC program number, which clnt_create looks up through the portmapper together with version
// 1.
constexpr unsigned long DeviceCore = 0x0607AF;
// The line feed ends the request. The echo floors send the same bytes back, so their answer also
// ends in the line feed that Ask waits for.
constexpr const char* Request = "*IDN?\n";
// Answered by the first generator output of the default simulated instrument.
constexpr const char* ModuleRequest = "GENerator1:OFFSet?\n";
constexpr unsigned LargeResponseSize = 10000000;

// The empty argument and result of procedure 0.
bool_t XdrNothing(XDR*, char*)
{
    // Succeeds without touching the stream or the pointer, so callers may pass null for argument
    // and result.
    return TRUE;
}

struct Child
{
    // -1 marks a child that was never started or has been stopped. The struct is a plain handle
    // whose copies share the same descriptors, so only one copy may go to Stop.
    pid_t pid = -1;
    int input = -1;  // its standard input, or -1
    int output = -1; // its standard output, or -1
};

// The server under test and what stands around it.
struct World
{
    // Empty selects the connection test server; this also decides which benchmarks are skipped.
    std::string firmware;
    std::uint16_t firmwarePort = 5025;
    // The temporary root of the simulated instrument, handed to each child in its environment.
    std::string directory;
    Child server;
    Child pair;      // socat at the serial port
    Child echoPair;  // socat for the serial floor
    std::uint16_t tcpPort = 0;
    std::uint16_t echoPort = 0;
    // These flags let a benchmark whose road is not served skip itself, while the others still
    // run.
    bool vxi11 = false;
    bool serial = false;
    bool serialEcho = false;
} g_World;

// Polls every 20 ms. The condition is tested before the clock, so it runs at least once, and a
// slow condition can overrun the limit.
bool Eventually(const std::function<bool()>& condition, int seconds = 10)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Starts a program found through PATH, with its standard input and output on pipes if asked. The
// pid stays -1 when the fork or a pipe fails. A failed exec still gives a valid pid: the child
// ends with status 127, and callers notice only that its output or port never comes.
Child Spawn(const std::vector<std::string>& arguments, bool pipes)
{
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    if (pipes && (::pipe(input) != 0 || ::pipe(output) != 0))
        return {};
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        // The child takes its two ends as descriptors 0 and 1 and closes the parent's. A write end
        // of its own input left open here would hide the end of file from it.
        if (pipes)
        {
            ::dup2(input[0], 0);
            ::dup2(output[1], 1);
            ::close(input[1]);
            ::close(output[0]);
        }
        ::setenv("KSM7100_SIMULATION", g_World.directory.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        // execvp finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        // Ends the child without running exit handlers or flushing stdio buffers that were copied
        // from the parent.
        std::_Exit(127);
    }
    Child child;
    child.pid = pid;
    // If the parent kept the child's write end, ReadLine would never see the end of file after the
    // child has died.
    if (pipes)
    {
        ::close(input[0]);
        ::close(output[1]);
        child.input = input[1];
        child.output = output[0];
    }
    return child;
}

// Closes the child's input, asks it to end and waits until it has. Its output is closed last, so a
// final message does not meet a closed pipe.
void Stop(Child& child)
{
    if (child.input >= 0)
        ::close(child.input);
    // Signalling pid -1 would reach every process this user may signal.
    if (child.pid > 0)
    {
        ::kill(child.pid, SIGTERM);
        ::waitpid(child.pid, nullptr, 0);
    }
    if (child.output >= 0)
        ::close(child.output);
    // The reset makes a second Stop do nothing.
    child = Child();
}

// One line of a child's standard output; empty at its end.
std::string ReadLine(int fd)
{
    // Reads single bytes so that nothing beyond the line feed is taken from the pipe and lost to
    // the next call. An empty line looks the same as the end of the output.
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

// Connects to a port on this machine and returns the descriptor, which the caller must close, or
// -1.
int ConnectTcp(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Sends small requests at once instead of holding them back until earlier data is
    // acknowledged, which would distort the round trip times.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A client of a line-based byte stream: a request out, one line back.
class LineClient
{
public:
    // Takes over the descriptor and closes it at the end; -1 stands for a failed connection.
    explicit LineClient(int fd) : m_Fd(fd), m_Buffer(1 << 16) {}
    ~LineClient()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    // A copy would close the same descriptor twice.
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool IsOpen() const { return m_Fd >= 0; }

    // The length of the answer line, 0 when there is none.
    std::size_t Ask(const char* request)
    {
        const std::size_t length = std::strlen(request);
        if (::write(m_Fd, request, length) != static_cast<ssize_t>(length))
            return 0;
        // Summed over all reads: a large answer comes in many pieces, and each overwrites the last
        // because only the length is needed.
        std::size_t answer = 0;
        // Used only when a non-blocking descriptor has no data yet: wait up to ten seconds, then
        // read again.
        pollfd descriptor {m_Fd, POLLIN, 0};
        for (;;)
        {
            const ssize_t count = ::read(m_Fd, m_Buffer.data(), m_Buffer.size());
            if (count < 0 && errno == EAGAIN && ::poll(&descriptor, 1, 10000) == 1)
                continue;
            // End of file, an error or a timed-out wait all count as no answer.
            if (count <= 0)
                return 0;
            answer += static_cast<std::size_t>(count);
            // One request in flight: the line feed ends the answer.
            if (m_Buffer[static_cast<std::size_t>(count) - 1] == '\n')
                return answer;
        }
    }

private:
    int m_Fd;
    std::vector<char> m_Buffer;
};

// What the server process has used: CPU time of all its threads and their
// context switches.
struct Usage
{
    // Both are totals since the process started, so only the difference of two readings describes
    // a run.
    double cpuMicroseconds = 0;
    double switches = 0;
};

Usage ServerUsage()
{
    Usage usage;
    const std::string process = "/proc/" + std::to_string(g_World.server.pid);
    std::ifstream stat(process + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may itself contain spaces or parentheses, so parsing starts
    // behind the last ')'. Adding 2 skips it and the space, which leads to field 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    // Skips fields 3 to 13, so the next two values are user time (14) and system time (15).
    for (int i = 3; i <= 13 && fields >> field; ++i)
    {
    }
    double user = 0;
    double system = 0;
    fields >> user >> system;
    // From clock ticks to microseconds: at 100 ticks per second, one tick is 10000 us.
    usage.cpuMicroseconds = (user + system) * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::error_code error;
    // With the error code, a process that has gone yields an empty loop instead of an exception.
    for (const auto& task : std::filesystem::directory_iterator(process + "/task", error))
    {
        std::ifstream status(task.path() / "status");
        // The search text matches both the voluntary and the nonvoluntary count of a thread, and
        // the two are added.
        for (std::string line; std::getline(status, line);)
            if (line.find("ctxt_switches:") != std::string::npos)
                usage.switches += std::stod(line.substr(line.find(':') + 1));
    }
    return usage;
}

// Queries in a loop; the first thread also notes the server's CPU time and
// context switches per query of all threads.
void AskInLoop(benchmark::State& state, LineClient& client, const char* request, bool server = false)
{
    if (!client.IsOpen())
    {
        state.SkipWithError("cannot connect");
        return;
    }
    // Read before the loop and so outside the measured time. The other threads keep an empty
    // Usage.
    const Usage before = server && state.thread_index() == 0 ? ServerUsage() : Usage();
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        const std::size_t answer = client.Ask(request);
        if (answer == 0)
        {
            // SkipWithError does not leave the loop, so the return has to follow it.
            state.SkipWithError("no answer");
            return;
        }
        bytes += answer;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    if (server && state.thread_index() == 0)
    {
        const Usage after = ServerUsage();
        // Each thread counts its own iterations: 1000 iterations on 16 threads are 16000 queries.
        const double queries = static_cast<double>(state.iterations()) * state.threads();
        // The library adds a counter up over the threads. Only the first thread sets it, so the
        // sum is the value itself.
        state.counters["server_cpu_us"] = (after.cpuMicroseconds - before.cpuMicroseconds) / queries;
        state.counters["server_switches"] = (after.switches - before.switches) / queries;
    }
}

// The floor of the TCP road: every client gets a thread that echoes.
std::uint16_t StartEchoServer()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // The port stays 0, so the system picks a free one, and getsockname reads it back below.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    // Neither this thread nor the client threads are joined. The acceptor runs until the process
    // ends, a client's thread until that client closes its connection.
    std::thread([listener] {
        for (;;)
        {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::thread([fd] {
                char buffer[4096];
                for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) > 0;)
                    if (::write(fd, buffer, static_cast<std::size_t>(count)) != count)
                        break;
                ::close(fd);
            }).detach();
        }
    }).detach();
    return ntohs(address.sin_port);
}

// Opens a terminal in raw mode, without echo, line editing or translation, so bytes pass
// unchanged. The caller owns the descriptor; -1 means it could not be opened.
int OpenTerminal(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // The flush after the new settings drops bytes left from an earlier use, which could otherwise
    // be taken for the answer to the first request.
    termios settings {};
    ::tcgetattr(fd, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(fd, TCSANOW, &settings);
    ::tcflush(fd, TCIOFLUSH);
    return fd;
}

// The serial connection holds its end with its own settings (its input flush is done).
bool SerialServed(const std::string& device)
{
    // Non-blocking, so that the open itself cannot wait for the line.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    termios settings {};
    // The input flags must equal IGNPAR exactly; one more flag counts as not served. The settings
    // are only read here, never changed.
    const bool served = ::tcgetattr(fd, &settings) == 0 && settings.c_iflag == IGNPAR && (settings.c_cflag & 0x2000);
    ::close(fd);
    return served;
}

Child StartSerialPair(const std::string& directory)
{
    Child pair = Spawn({"bash", KSM7100_SERIAL_PAIR_SCRIPT, directory}, false);
    // The script needs time to create both ends. The result is not passed on: a pair that did not
    // come up shows later, when its terminal cannot be opened.
    Eventually([&] {
        return std::filesystem::exists(directory + "/dev/ttyGS0") && std::filesystem::exists(directory + "/control/usb-serial");
    });
    return pair;
}

// The floor of the serial road: an echo at the instrument's end of a pair of its own.
bool StartSerialEcho(const std::string& directory)
{
    const int fd = OpenTerminal(directory + "/dev/ttyGS0");
    if (fd < 0)
        return false;
    // The thread keeps the descriptor for as long as it echoes. Clients use the other end of the
    // pair, control/usb-serial.
    std::thread([fd] {
        char buffer[4096];
        for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) > 0;)
            if (::write(fd, buffer, static_cast<std::size_t>(count)) != count)
                break;
    }).detach();
    return true;
}

void TcpEchoFloor(benchmark::State& state)
{
    LineClient client(ConnectTcp(g_World.echoPort));
    AskInLoop(state, client, Request);
}
// Wall time is measured because a client mostly waits, which its CPU time would not show. These
// options also form the names, such as "TcpEchoFloor/real_time/threads:16", that PrintSummary
// looks up, so both places must change together.
BENCHMARK(TcpEchoFloor)->Threads(1)->Threads(16)->UseRealTime();

void TcpIdn(benchmark::State& state)
{
    // The function runs once in each benchmark thread, so 16 threads mean 16 connections.
    LineClient client(ConnectTcp(g_World.tcpPort));
    AskInLoop(state, client, Request, true);
}
BENCHMARK(TcpIdn)->Threads(1)->Threads(16)->UseRealTime();

void TcpModuleQuery(benchmark::State& state)
{
    if (g_World.firmware.empty())
    {
        state.SkipWithError("the connection test server has no modules");
        return;
    }
    LineClient client(ConnectTcp(g_World.tcpPort));
    AskInLoop(state, client, ModuleRequest, true);
}
BENCHMARK(TcpModuleQuery)->UseRealTime();

void TcpLargeResponse(benchmark::State& state)
{
    if (!g_World.firmware.empty())
    {
        state.SkipWithError("the firmware has no command with a large answer yet");
        return;
    }
    LineClient client(ConnectTcp(g_World.tcpPort));
    // The string must outlive the loop, which gets only a pointer into it.
    const std::string request = ":DATA? " + std::to_string(LargeResponseSize) + "\n";
    AskInLoop(state, client, request.c_str());
}
BENCHMARK(TcpLargeResponse)->UseRealTime()->Unit(benchmark::kMillisecond);

// A VXI-11 core client with one link to "inst0".
class Vxi11Client
{
public:
    // Connects and creates the link. If either step fails, m_Link stays -1 and IsOpen reports
    // false.
    Vxi11Client()
    {
        m_Client = clnt_create("127.0.0.1", DeviceCore, 1, "tcp");
        if (!m_Client)
            return;
        Create_LinkParms parameters {};
        // The parameter structure takes a non-const char*, so the name is a local array rather
        // than a literal.
        char device[] = "inst0";
        parameters.device = device;
        Create_LinkResp link {};
        // Two things must hold: the RPC call went through, and the device reported no error in its
        // answer.
        if (Call(10, reinterpret_cast<xdrproc_t>(xdr_Create_LinkParms), &parameters,
                 reinterpret_cast<xdrproc_t>(xdr_Create_LinkResp), &link) &&
            link.error == 0)
            m_Link = link.lid;
    }
    ~Vxi11Client()
    {
        // The link is destroyed first because that call still needs the client handle. An open
        // link implies that the handle exists.
        if (m_Link >= 0)
        {
            Device_Error error {};
            Call(23, reinterpret_cast<xdrproc_t>(xdr_Device_Link), &m_Link, reinterpret_cast<xdrproc_t>(xdr_Device_Error),
                 &error);
        }
        if (m_Client)
            clnt_destroy(m_Client);
    }
    Vxi11Client(const Vxi11Client&) = delete;
    Vxi11Client& operator=(const Vxi11Client&) = delete;

    bool IsOpen() const { return m_Link >= 0; }

    bool Null() { return Call(0, reinterpret_cast<xdrproc_t>(XdrNothing), nullptr, reinterpret_cast<xdrproc_t>(XdrNothing), nullptr); }

    // One query: device_write with END, device_read of the whole answer.
    bool Query(const char* request)
    {
        Device_WriteParms write {};
        write.lid = m_Link;
        // In milliseconds, well below the 25 seconds that Call allows, so the server can report a
        // timeout before the RPC gives up.
        write.io_timeout = 10000;
        write.flags = 8; // END
        write.data.data_len = static_cast<u_int>(std::strlen(request));
        // The cast is needed by the type only; encoding just reads the text.
        write.data.data_val = const_cast<char*>(request);
        Device_WriteResp written {};
        if (!Call(11, reinterpret_cast<xdrproc_t>(xdr_Device_WriteParms), &write,
                  reinterpret_cast<xdrproc_t>(xdr_Device_WriteResp), &written) ||
            written.error != 0)
            return false;
        Device_ReadParms read {};
        read.lid = m_Link;
        read.requestSize = 1024;
        read.io_timeout = 10000;
        Device_ReadResp answer {};
        // Bit 4 of the reason is END, the mark of a complete answer. One longer than the 1024
        // bytes requested would come back without it and count as a failure.
        const bool ok = Call(12, reinterpret_cast<xdrproc_t>(xdr_Device_ReadParms), &read,
                             reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp), &answer) &&
                        answer.error == 0 && (answer.reason & 4) != 0 && answer.data.data_len > 0;
        // Decoding allocated the answer's data, which would leak with each query. The structure
        // starts zeroed, so this also holds after a failed call.
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp), reinterpret_cast<char*>(&answer));
        return ok;
    }

private:
    bool Call(rpcproc_t procedure, xdrproc_t encode, void* arguments, xdrproc_t decode, void* result)
    {
        const timeval timeout {25, 0};
        return clnt_call(m_Client, procedure, encode, reinterpret_cast<char*>(arguments), decode,
                         reinterpret_cast<char*>(result), timeout) == RPC_SUCCESS;
    }

    CLIENT* m_Client = nullptr;
    // -1 while there is no link.
    Device_Link m_Link = -1;
};

// Shared by both VXI-11 benchmarks. Connecting and creating the link happen before the loop, so
// only the exchange is timed.
void Vxi11Loop(benchmark::State& state, const std::function<bool(Vxi11Client&)>& exchange)
{
    Vxi11Client client;
    if (!g_World.vxi11 || !client.IsOpen())
    {
        state.SkipWithError("no VXI-11 server (it needs a portmapper)");
        return;
    }
    for (auto _ : state)
        if (!exchange(client))
        {
            state.SkipWithError("VXI-11 call failed");
            return;
        }
    state.SetItemsProcessed(state.iterations());
}

void Vxi11RpcFloor(benchmark::State& state)
{
    // Two calls, because Query also makes two: device_write and device_read.
    Vxi11Loop(state, [](Vxi11Client& client) { return client.Null() && client.Null(); });
}
BENCHMARK(Vxi11RpcFloor)->UseRealTime();

void Vxi11Idn(benchmark::State& state)
{
    Vxi11Loop(state, [](Vxi11Client& client) { return client.Query(Request); });
}
BENCHMARK(Vxi11Idn)->UseRealTime();

void SerialLoop(benchmark::State& state, bool available, const std::string& directory)
{
    // Without the pair the client gets -1, and AskInLoop then skips the benchmark.
    LineClient client(available ? OpenTerminal(directory + "/control/usb-serial") : -1);
    // Only SerialIdn passes the root directory itself, so only it reports the server's CPU time.
    // The floor passes the directory "echo" below it, where the server has no part.
    AskInLoop(state, client, Request, directory == g_World.directory);
}

void SerialEchoFloor(benchmark::State& state)
{
    SerialLoop(state, g_World.serialEcho, g_World.directory + "/echo");
}
BENCHMARK(SerialEchoFloor)->UseRealTime();

void SerialIdn(benchmark::State& state)
{
    SerialLoop(state, g_World.serial, g_World.directory);
}
BENCHMARK(SerialIdn)->UseRealTime();

bool PortmapperRuns()
{
    // 111 is the portmapper's well-known port. Without it the server cannot register its program
    // and clnt_create cannot find it.
    const int fd = ConnectTcp(111);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

// Calls procedure 0, so a program that is registered but does not respond does not count as
// served.
bool Vxi11Answers()
{
    CLIENT* client = clnt_create("127.0.0.1", DeviceCore, 1, "tcp");
    if (!client)
        return false;
    const timeval timeout {5, 0};
    const bool answers = clnt_call(client, 0, reinterpret_cast<xdrproc_t>(XdrNothing), nullptr,
                                   reinterpret_cast<xdrproc_t>(XdrNothing), nullptr, timeout) == RPC_SUCCESS;
    clnt_destroy(client);
    return answers;
}

// Builds everything the benchmarks need: the serial pairs first, so that the server finds its
// port, then the echo floors, then the server. On false the parts already started remain, and the
// caller must run StopServer.
bool StartServer()
{
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char directory[] = "/tmp/ksm7100-connection-benchmark-XXXXXX";
    if (!::mkdtemp(directory))
        return false;
    // Set before the first Spawn, which passes it on to the child.
    g_World.directory = directory;
    g_World.pair = StartSerialPair(g_World.directory);
    std::filesystem::create_directories(g_World.directory + "/echo");
    g_World.echoPair = StartSerialPair(g_World.directory + "/echo");
    g_World.serialEcho = StartSerialEcho(g_World.directory + "/echo");
    g_World.echoPort = StartEchoServer();
    const bool portmapper = PortmapperRuns();
    if (!g_World.firmware.empty())
    {
        // A system version that starts VXI-11, when there is a portmapper to
        // register with (without one the firmware would end).
        if (portmapper)
        {
            std::filesystem::create_directories(g_World.directory + "/usr/share");
            std::ofstream(g_World.directory + "/usr/share/kvo_version") << "1.01\n";
        }
        g_World.server = Spawn({g_World.firmware}, false);
        // The condition below connects to this port, so it must be set first.
        g_World.tcpPort = g_World.firmwarePort;
        if (!Eventually([] {
                const int fd = ConnectTcp(g_World.tcpPort);
                if (fd >= 0)
                    ::close(fd);
                return fd >= 0;
            }))
            return false;
    }
    else
    {
        // Port 0 asks for a free port, which the server then reports on its output.
        std::vector<std::string> arguments {KSM7100_TEST_SERVER, "--tcp", "0", "--serial"};
        if (portmapper)
            arguments.push_back("--vxi11");
        g_World.server = Spawn(arguments, true);
        // Lines come until "ready"; an empty one means that the server ended early. "tcp 40123"
        // would set the port to 40123.
        for (std::string line; (line = ReadLine(g_World.server.output)) != "ready";)
        {
            if (line.empty())
                return false;
            if (line.rfind("tcp ", 0) == 0)
                g_World.tcpPort = static_cast<std::uint16_t>(std::stoi(line.substr(4)));
        }
    }
    // Missing VXI-11 or serial service is no failure, it only skips those benchmarks. A TCP port
    // is required.
    g_World.vxi11 = portmapper && Eventually(Vxi11Answers, 5);
    g_World.serial = Eventually([] { return SerialServed(g_World.directory + "/dev/ttyGS0"); }, 5);
    return g_World.tcpPort != 0;
}

// The server goes first, while its serial pair still exists, and the directory is removed once
// nothing runs in it.
void StopServer()
{
    Stop(g_World.server);
    Stop(g_World.pair);
    Stop(g_World.echoPair);
    std::filesystem::remove_all(g_World.directory);
}

// Collects every run's items and bytes per second for the summary, which
// takes the median of each benchmark's repetitions: on a shared machine single
// runs scatter widely.
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            // Takes single repetitions only. The library's own mean and median rows would
            // otherwise count as further runs, and a skipped run has no rate.
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const auto items = run.counters.find("items_per_second");
            const auto bytes = run.counters.find("bytes_per_second");
            if (items != run.counters.end())
                rates[run.benchmark_name()].push_back(items->second.value);
            if (bytes != run.counters.end())
                byteRates[run.benchmark_name()].push_back(bytes->second.value);
        }
    }

    // Both maps are keyed by the full benchmark name and hold one value for each repetition.
    std::map<std::string, std::vector<double>> rates;
    std::map<std::string, std::vector<double>> byteRates;
};

// The median: 1, 2 and 9 give 2, and 1, 2, 3 and 4 give 2.5. It is 0 for a benchmark that was
// skipped or filtered out.
double Find(const std::map<std::string, std::vector<double>>& values, const std::string& name)
{
    const auto found = values.find(name);
    if (found == values.end() || found->second.empty())
        return 0;
    std::vector<double> sorted = found->second;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t middle = sorted.size() / 2;
    return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

void PrintSummary(const SummaryReporter& reporter)
{
    // From a rate to the time of one round trip: 20000 per second are 50 us. A missing rate stays
    // 0.
    const auto microseconds = [](double rate) { return rate > 0 ? 1e6 / rate : 0; };
    const double floor = Find(reporter.rates, "TcpEchoFloor/real_time/threads:1");
    const double floor16 = Find(reporter.rates, "TcpEchoFloor/real_time/threads:16");
    const double one = Find(reporter.rates, "TcpIdn/real_time/threads:1");
    const double sixteen = Find(reporter.rates, "TcpIdn/real_time/threads:16");
    const double module = Find(reporter.rates, "TcpModuleQuery/real_time");
    const double large = Find(reporter.byteRates, "TcpLargeResponse/real_time");
    const double rpcFloor = Find(reporter.rates, "Vxi11RpcFloor/real_time");
    const double vxi11 = Find(reporter.rates, "Vxi11Idn/real_time");
    const double serialFloor = Find(reporter.rates, "SerialEchoFloor/real_time");
    const double serial = Find(reporter.rates, "SerialIdn/real_time");
    // The rates go in with the floor first, because a ratio of times is the inverse ratio of
    // rates: a floor of 40000/s against 25000/s is 1.6 times the floor's time.
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
    std::printf("\nSummary (%s)\n", g_World.firmware.empty() ? "connection test server" : g_World.firmware.c_str());
    std::printf("  TCP *IDN? round trip, 1 client: %.1f us; echo floor %.1f us; %.2fx the floor (target at most 2x)\n",
                microseconds(one), microseconds(floor), ratio(floor, one));
    // Here the rates are compared directly, since this line is about throughput: all 16 clients
    // together against one.
    std::printf("  TCP *IDN?, 16 clients: %.0f/s, %.2fx one client's %.0f/s (target at least 4x); echo floor 16 clients %.0f/s\n",
                sixteen, ratio(sixteen, one), one, floor16);
    if (module > 0)
        std::printf("  TCP GENerator1:OFFSet? round trip, 1 client: %.1f us; %.2fx the echo floor\n", microseconds(module),
                    ratio(floor, module));
    else
        std::printf("  TCP module query: not measured (measured against the connection test server)\n");
    if (large > 0)
        std::printf("  TCP large response (%u bytes): %.0f MB/s\n", LargeResponseSize, large / 1e6);
    else
        std::printf("  TCP large response: not measured (measured against the connection test server)\n");
    std::printf("  VXI-11 *IDN? round trip: %.1f us (%.0f/s); floor of two RPC round trips %.1f us; %.2fx the floor (target at most 2x)\n",
                microseconds(vxi11), vxi11, microseconds(rpcFloor), ratio(rpcFloor, vxi11));
    std::printf("  Serial *IDN? round trip: %.1f us (%.0f/s); echo floor through socat %.1f us; %.2fx the floor\n",
                microseconds(serial), serial, microseconds(serialFloor), ratio(serialFloor, serial));
}

} // namespace

// SIGPIPE is ignored so that a write to a closed connection fails with an error, which Ask turns
// into "no answer", instead of ending the program.
int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    // Collects what is not an option of this program for the benchmark library, which expects the
    // program name first.
    std::vector<char*> rest {argv[0]};
    for (int i = 1; i < argc; ++i)
    {
        // 11 and 16 are the lengths of the two prefixes. The '=' in the first keeps it from
        // matching "--firmware-port=".
        const std::string argument = argv[i];
        if (argument.rfind("--firmware=", 0) == 0)
            g_World.firmware = argument.substr(11);
        else if (argument.rfind("--firmware-port=", 0) == 0)
            g_World.firmwarePort = static_cast<std::uint16_t>(std::stoi(argument.substr(16)));
        else
            rest.push_back(argv[i]);
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    if (!StartServer())
    {
        std::cerr << "the server did not start" << std::endl;
        // Needed here too, since a failed start may leave children and the temporary directory
        // behind.
        StopServer();
        return 1;
    }
    std::printf("TCP port %u, VXI-11 %s, serial %s\n", g_World.tcpPort, g_World.vxi11 ? "served" : "not served",
                g_World.serial ? "served" : "not served");
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintSummary(reporter);
    StopServer();
    return 0;
}
