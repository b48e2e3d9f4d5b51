/*
 * Starts a program as a child process and collects its exit status and outputs for the tests.
 * ProgramRun::Start prepares arguments, environment and mount before the fork; the child redirects
 * its outputs to files, enters its file system and executes the program. The parent waits with a
 * time limit in WaitForEnd and reads the files only after the child has ended.
 */
#include "ProgramRun.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Ksm7100FlashTest
{

namespace
{

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The environment of this process with KSM7100_SIMULATION replaced.
std::vector<std::string> Environment(const std::string& simulationDirectory)
{
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable)
    {
        // The 19 characters compared include the equals sign, so a variable whose name merely
        // starts the same way is kept. Dropping the old entry avoids two definitions of one name.
        if (std::strncmp(*variable, "KSM7100_SIMULATION=", 19) != 0)
            variables.emplace_back(*variable);
    }
    variables.push_back("KSM7100_SIMULATION=" + simulationDirectory);
    return variables;
}

// The result points into the given strings, which must stay alive and unchanged while it is used.
// The closing null pointer is what execve needs to find the end.
std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Long enough for a slow sanitizer build; the tests assert no duration.
constexpr int kPatienceMs = 120000;

// Waits for the child to end, at most kPatienceMs; then kills it. True with its wait
// status when it ended by itself.
bool WaitForEnd(pid_t child, int& status)
{
    // The process descriptor becomes readable when the child ends (without one, on a
    // kernel older than 5.3, the wait below is not bounded).
    const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    bool inTime = true;
    if (descriptor >= 0)
    {
        pollfd ended {descriptor, POLLIN, 0};
        int ready = 0;
        do
            ready = ::poll(&ended, 1, kPatienceMs);
        while (ready < 0 && errno == EINTR);
        // Zero means the time ran out and a negative value means poll failed; both lead to the
        // kill.
        inTime = ready == 1;
        ::close(descriptor);
    }
    if (!inTime)
        ::kill(child, SIGKILL);
    // A killed child is waited for as well, so that it does not remain as a zombie.
    if (::waitpid(child, &status, 0) != child)
        throw std::runtime_error("cannot wait for the program");
    return inTime;
}

} // namespace

ProgramRun ProgramRun::Start(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& simulationDirectory, const std::string& scratchDirectory,
                             Ksm7100Test::WorldFileSystem fileSystem)
{
    // The names are fixed and each run truncates the files, so runs sharing a scratch directory
    // must follow one another.
    const std::string outPath = scratchDirectory + "/stdout.txt";
    const std::string errPath = scratchDirectory + "/stderr.txt";
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = Environment(simulationDirectory);
    std::vector<char*> argv = Pointers(words);
    std::vector<char*> envp = Pointers(environment);
    const Ksm7100Test::WorldMount worldMount(simulationDirectory, fileSystem);

    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(errno));
    if (child == 0)
    {
        // The files are opened before the child enters its own file system view; the descriptors
        // stay valid afterwards.
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || !worldMount.EnterAndApply())
            ::_exit(126);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }

    int status = 0;
    if (!WaitForEnd(child, status))
        throw std::runtime_error(program + " did not end within " + std::to_string(kPatienceMs / 1000) +
                                 " s and was killed");
    ProgramRun run;
    // A death by signal is reported as in the shell: signal 11 gives 139.
    run.m_ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.m_Out = ReadWhole(outPath);
    run.m_Err = ReadWhole(errPath);
    return run;
}

} // namespace Ksm7100FlashTest
