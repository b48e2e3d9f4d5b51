/*
 * Runs the built firmware as a forked child in namespaces of its own and lets a test follow it
 * from outside, through the files of its world, /proc and waitpid. The constructor fills the world
 * directory, prepares the environment that points the program there, and then forks and executes
 * it. The waiting methods share one polling loop and one time limit, and they report a timeout
 * through their result instead of throwing. The child can be reaped only once, so IsRunning keeps
 * the exit status in m_ExitStatus, and the later calls and the destructor rely on that.
 */
#include "FirmwareProcess.h"

#include "platform/simulation/SimulationDescription.h"
#include "testsupport/SimulationSandbox.h"

#include <chrono>
#include <sched.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace Ksm7100Test
{

namespace
{

// Long enough for a slow sanitizer build; the tests assert no duration.
constexpr auto kPatience = std::chrono::seconds(120);

// Tests the condition once more after the deadline, so something that came true during the last
// sleep still counts.
template <typename Condition>
bool PollUntil(const Condition& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// Reads the table under the program's own process id, because /proc/net/tcp would show the
// namespace of the test. Port 5025 appears there as 13A1, for example "00000000:13A1" with state
// 0A. A table that cannot be opened gives false.
bool IsListening(pid_t pid, unsigned int port)
{
    // Local address (hexadecimal address:port) and state (0A: listening) of each TCP
    // socket of the program's network namespace.
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
    std::string line;
    // Skips the row of column titles.
    std::getline(table, line);
    while (std::getline(table, line))
    {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const std::size_t colon = local.find(':');
        if (colon != std::string::npos && std::stoul(local.substr(colon + 1), nullptr, 16) == port && state == "0A")
            return true;
    }
    return false;
}

// A file that does not exist yet reads as empty, so the polling methods can start before the
// program has created it.
std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

} // namespace

FirmwareProcess::FirmwareProcess(const nlohmann::json& description,
                                 const std::function<void(const std::string& world)>& prepare,
                                 WorldFileSystem fileSystem)
    : m_World(SimulationSandbox::MakeTemporaryDirectory()), m_StandardErrorPath(m_World + ".stderr")
{
    // Runs before the description is written: a description given to the constructor replaces an
    // instrument.json made here, while with a null one the prepared file stays.
    if (prepare)
        prepare(m_World);
    if (!description.is_null())
    {
        nlohmann::json file = description;
        if (!file.contains("network"))
            file["network"] = VeltraneSimulation::SimulationDescription::Default()["network"];
        std::ofstream(m_World + "/instrument.json") << file.dump(2) << '\n';
    }

    // The environment is put together before the fork. In the child of a process with several
    // threads only async-signal-safe calls are allowed, and allocating memory there could
    // deadlock.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        // 19 is the length of the name with its "=". An inherited value is left out, so that the
        // program finds a single entry, the one for this world.
        if (std::strncmp(*entry, "KSM7100_SIMULATION=", 19) != 0)
            environment.emplace_back(*entry);
    }
    environment.push_back("KSM7100_SIMULATION=" + m_World);
    // Filled only once the strings are complete, since another push_back could move them and leave
    // these pointers dangling. execle needs the closing null.
    std::vector<char*> environmentPointers;
    for (std::string& entry : environment)
        environmentPointers.push_back(entry.data());
    environmentPointers.push_back(nullptr);

    const WorldMount worldMount(m_World, fileSystem);
    // This descriptor closes itself at the exec, while the copy that dup2 puts at 2 does not
    // inherit the close-on-exec flag and stays open for the program.
    const int standardError = ::open(m_StandardErrorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (standardError < 0)
        throw std::runtime_error("cannot create " + m_StandardErrorPath);
    m_Pid = ::fork();
    if (m_Pid < 0)
    {
        ::close(standardError);
        throw std::runtime_error("fork failed");
    }
    // The order matters: after unshare the mounts are made private, and only then is /run covered,
    // or the new mount could spread to the machine. The child leaves through _exit, so it runs
    // none of the test program's exit handlers and flushes none of its copied buffers. Status 126
    // means that the namespaces or mounts failed, 127 that the program could not be executed.
    if (m_Pid == 0)
    {
        // A network namespace of its own, so that programs of tests running side by
        // side each listen on port 5025, and a /run of its own: a portmapper is reached
        // over loopback or over its socket there, and the program reaches neither.
        if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/run", "tmpfs", 0, nullptr) != 0 || !worldMount.Apply())
        {
            // Written before standard error is redirected, so it appears in the test's own output
            // and not in the file that StandardError reads.
            static const char message[] = "firmware tests need namespaces of their own (run as root)\n";
            [[maybe_unused]] const ssize_t written = ::write(2, message, sizeof message - 1);
            ::_exit(126);
        }
        ::dup2(standardError, 2);
        ::execle(KSM7100FW_PATH, KSM7100FW_PATH, static_cast<char*>(nullptr), environmentPointers.data());
        ::_exit(127);
    }
    ::close(standardError);
}

FirmwareProcess::~FirmwareProcess()
{
    // The signal is sent only while the child has not been reaped, so its process id cannot have
    // passed to another process. The wait then collects the killed child.
    if (IsRunning())
    {
        ::kill(m_Pid, SIGKILL);
        WaitForExit();
    }
    const std::string standardError = StandardError();
    if (!standardError.empty())
        std::cerr << "ksm7100fw (standard error): " << standardError << std::endl;
    if (std::getenv("KSM7100_KEEP_SANDBOX") == nullptr)
    {
        // With an error code the removals report failure without throwing, which in a destructor
        // would end the test program.
        std::error_code ignored;
        std::filesystem::remove_all(m_World, ignored);
        std::filesystem::remove(m_StandardErrorPath, ignored);
    }
}

std::string FirmwareProcess::StandardError() const
{
    return ReadFile(m_StandardErrorPath);
}

std::string FirmwareProcess::ReadWorldFile(const std::string& systemPath) const
{
    return ReadFile(WorldPath(systemPath));
}

bool FirmwareProcess::IsRunning()
{
    if (m_ExitStatus >= 0)
        return false;
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child runs; any result but its id counts as still
    // running.
    if (::waitpid(m_Pid, &status, WNOHANG) != m_Pid)
        return true;
    // A program killed by SIGKILL, signal 9, gives 137. Both forms are non-negative, so -1 keeps
    // meaning "not ended yet".
    m_ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
}

bool FirmwareProcess::WaitUntilServing()
{
    // The poll also stops when the program ends, so a failed start does not use up the time limit.
    // The second IsRunning then tells the two outcomes apart.
    return PollUntil([this] { return ReadWorldFile("/dev/shm/ksm7100_crash") == "0" || !IsRunning(); }) &&
           IsRunning();
}

bool FirmwareProcess::WaitForLogLine(const std::string& message, std::size_t count)
{
    // Reads the whole log again at each poll and compares complete messages; more than count
    // matches also satisfy it. The end of the program does not cut the wait short.
    return PollUntil([&] {
        std::size_t found = 0;
        for (const std::string& line : LogMessages())
            found += line == message ? 1 : 0;
        return found >= count;
    });
}

void FirmwareProcess::Signal(int signalNumber)
{
    ::kill(m_Pid, signalNumber);
}

int FirmwareProcess::WaitForExit()
{
    PollUntil([this] { return !IsRunning(); });
    // Still -1 if the program has not ended within the time limit.
    return m_ExitStatus;
}

bool FirmwareProcess::WaitUntilListening(unsigned int port)
{
    return PollUntil([&] { return IsListening(m_Pid, port); });
}

std::vector<std::string> FirmwareProcess::LogMessages() const
{
    std::vector<std::string> messages;
    std::istringstream log(ReadWorldFile("/dev/shm/ksm7100fw.log"));
    for (std::string line; std::getline(log, line);)
    {
        // Cuts after the first "] ": "[     1.000] INFO: ready" becomes "INFO: ready". A line
        // without that mark is kept whole.
        const std::size_t end = line.find("] ");
        messages.push_back(end == std::string::npos ? line : line.substr(end + 2));
    }
    return messages;
}

} // namespace Ksm7100Test
