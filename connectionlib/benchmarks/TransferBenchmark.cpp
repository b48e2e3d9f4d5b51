// The transfer benchmark: the firmware's synthetic block transfers of 32 MiB over TCP,
// each beside its floor, the same bytes as one large answer of the connection test
// server, measured in the same run (see connectionlib/README.md):
//   LargeResponseFloor   ":DATA? 33554432" of the connection test server
//   TransmitQuery        "DEBug:TRANsfer:TRANsmit? 33554432" of the firmware
//   ReceiveQuery         "DEBug:TRANsfer:RECeive? #833554432..." to the firmware
// Both servers run on a fresh simulated instrument of their own; the firmware on a
// free port (its description's "firmware" section), so that it runs beside others.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr std::size_t kBytes = 32u << 20;

struct Server
{
    pid_t pid = -1;
    int input = -1;  // its standard input, or -1: the test server runs until it ends
    int output = -1; // its standard output, or -1
    std::string directory;
    std::uint16_t port = 0;
};

Server g_Floor;
Server g_Firmware;

int Connect(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    ::close(fd);
    return bound ? ntohs(address.sin_port) : 0;
}

// Starts a program on a simulated instrument in a new directory, described by
// `description` where it is not empty; with `pipe` its standard output comes back to
// the benchmark and its standard input stays open until it is stopped.
bool Start(Server& server, const std::vector<std::string>& arguments, const std::string& description, bool pipe)
{
    char directory[] = "/tmp/ksm7100-transfer-benchmark-XXXXXX";
    if (!::mkdtemp(directory))
        return false;
    server.directory = directory;
    if (!description.empty())
        std::ofstream(server.directory + "/instrument.json") << description;
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    if (pipe && (::pipe(input) != 0 || ::pipe(output) != 0))
        return false;
    server.pid = ::fork();
    if (server.pid == 0)
    {
        if (pipe)
        {
            ::dup2(input[0], 0);
            ::dup2(output[1], 1);
            ::close(input[1]);
            ::close(output[0]);
        }
        ::setenv("KSM7100_SIMULATION", server.directory.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        std::_Exit(127);
    }
    if (pipe)
    {
        ::close(input[0]);
        ::close(output[1]);
        server.input = input[1];
        server.output = output[0];
    }
    return server.pid > 0;
}

void Stop(Server& server)
{
    if (server.input >= 0)
        ::close(server.input);
    if (server.pid > 0)
    {
        ::kill(server.pid, SIGTERM);
        ::waitpid(server.pid, nullptr, 0);
    }
    if (server.output >= 0)
        ::close(server.output);
    if (!server.directory.empty())
        std::filesystem::remove_all(server.directory);
    server = Server();
}

// The test server says "tcp N" for its port, then "ready".
bool StartFloorServer()
{
    if (!Start(g_Floor, {KSM7100_TEST_SERVER, "--tcp", "0"}, "", true))
        return false;
    for (std::string line;;)
    {
        char c = 0;
        if (::read(g_Floor.output, &c, 1) != 1)
            return false;
        if (c != '\n')
        {
            line += c;
            continue;
        }
        if (line.rfind("tcp ", 0) == 0)
            g_Floor.port = static_cast<std::uint16_t>(std::stoi(line.substr(4)));
        if (line == "ready")
            return g_Floor.port != 0;
        line.clear();
    }
}

bool StartFirmware(const std::string& program)
{
    g_Firmware.port = FreePort();
    const std::string description =
        R"({"network": {"eth1": {"up": true, "running": true}, "eth0": {"up": true, "running": true}},)"
        R"( "firmware": {"tcpPort": )" +
        std::to_string(g_Firmware.port) + "}}\n";
    if (!Start(g_Firmware, {program}, description, false))
        return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int fd = -1;
    while ((fd = Connect(g_Firmware.port)) < 0)
    {
        if (std::chrono::steady_clock::now() > end || ::waitpid(g_Firmware.pid, nullptr, WNOHANG) != 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(fd);
    return true;
}

// Sends the request whole and reads the answer of the given length, which ends with
// a line feed.
bool Exchange(int fd, const std::string& request, std::size_t answerSize, std::vector<char>& buffer)
{
    for (std::size_t sent = 0; sent < request.size();)
    {
        const ssize_t count = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (count <= 0)
            return false;
        sent += static_cast<std::size_t>(count);
    }
    char last = 0;
    for (std::size_t received = 0; received < answerSize;)
    {
        const ssize_t count = ::read(fd, buffer.data(), std::min(buffer.size(), answerSize - received));
        if (count <= 0)
            return false;
        received += static_cast<std::size_t>(count);
        last = buffer[static_cast<std::size_t>(count) - 1];
    }
    return last == '\n';
}

void Transfer(benchmark::State& state, const Server& server, const std::string& request, std::size_t answerSize)
{
    const int fd = server.pid > 0 ? Connect(server.port) : -1;
    if (fd < 0)
    {
        state.SkipWithError("cannot connect");
        return;
    }
    std::vector<char> buffer(1 << 20);
    for (auto _ : state)
        if (!Exchange(fd, request, answerSize, buffer))
        {
            state.SkipWithError("no whole answer");
            break;
        }
    ::close(fd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

// The block of `kBytes` bytes as it travels: "#8", the eight digits of its length, the
// bytes.
std::string BlockHeader()
{
    const std::string digits = std::to_string(kBytes);
    return "#" + std::to_string(digits.size()) + digits;
}

void LargeResponseFloor(benchmark::State& state)
{
    Transfer(state, g_Floor, ":DATA? " + std::to_string(kBytes) + "\n", kBytes + 3); // quoted, line feed
}
BENCHMARK(LargeResponseFloor)->UseRealTime()->Unit(benchmark::kMillisecond);

void TransmitQuery(benchmark::State& state)
{
    Transfer(state, g_Firmware, "DEBug:TRANsfer:TRANsmit? " + std::to_string(kBytes) + "\n",
             BlockHeader().size() + kBytes + 1);
}
BENCHMARK(TransmitQuery)->UseRealTime()->Unit(benchmark::kMillisecond);

void ReceiveQuery(benchmark::State& state)
{
    // Bytes that the block must carry as data: separators, line feeds and '#'.
    std::string data(kBytes, 'a');
    for (std::size_t i = 0; i < data.size(); i += 4096)
        data.replace(i, 3, ";\n#");
    Transfer(state, g_Firmware, "DEBug:TRANsfer:RECeive? " + BlockHeader() + data + "\n",
             std::to_string(kBytes).size() + 1);
}
BENCHMARK(ReceiveQuery)->UseRealTime()->Unit(benchmark::kMillisecond);

// Collects every run's bytes per second; the summary takes the median of each
// benchmark's repetitions, as single runs scatter widely on a shared machine.
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            const auto bytes = run.counters.find("bytes_per_second");
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && bytes != run.counters.end())
                rates[run.benchmark_name()].push_back(bytes->second.value);
        }
    }

    double Median(const std::string& name) const
    {
        const auto found = rates.find(name);
        if (found == rates.end() || found->second.empty())
            return 0;
        std::vector<double> sorted = found->second;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t middle = sorted.size() / 2;
        return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    }

private:
    std::map<std::string, std::vector<double>> rates;
};

void PrintSummary(const SummaryReporter& reporter)
{
    const double floor = reporter.Median("LargeResponseFloor/real_time");
    const auto line = [floor](const char* what, double rate) {
        if (rate > 0 && floor > 0)
            std::printf("  %s: %.0f MB/s, %.1f ms; %.2fx the floor's time\n", what, rate / 1e6, kBytes / rate * 1e3,
                        floor / rate);
        else
            std::printf("  %s: not measured\n", what);
    };
    std::printf("\nSummary (32 MiB over TCP)\n");
    std::printf("  floor, one answer of the connection test server: %.0f MB/s, %.1f ms\n", floor / 1e6,
                floor > 0 ? kBytes / floor * 1e3 : 0.0);
    line("DEBug:TRANsfer:TRANsmit?", reporter.Median("TransmitQuery/real_time"));
    line("DEBug:TRANsfer:RECeive?", reporter.Median("ReceiveQuery/real_time"));
}

} // namespace

int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    std::string firmware = KSM7100_FIRMWARE;
    std::vector<char*> rest {argv[0]};
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument.rfind("--firmware=", 0) == 0)
            firmware = argument.substr(11);
        else
            rest.push_back(argv[i]);
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    const bool started = StartFloorServer() && StartFirmware(firmware);
    if (started)
    {
        SummaryReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        PrintSummary(reporter);
    }
    else
        std::cerr << "a server did not start" << std::endl;
    Stop(g_Firmware);
    Stop(g_Floor);
    return started ? 0 : 1;
}
