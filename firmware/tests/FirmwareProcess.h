#pragma once

#include "testsupport/WorldMount.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Ksm7100Test
{

// The built ksm7100fw running as a process of its own, in a network namespace of its
// own with a private /run (so no portmapper of the machine is reached), on a simulated
// instrument in a fresh temporary directory. Its standard error goes to a file beside
// the world and is passed on to the test's standard error at the end.
class FirmwareProcess
{
public:
    // Writes the description unless it is null (the simulation takes what it leaves out
    // from the default instrument; a missing network section is the default one) and
    // starts the program.
    // The preparation, when given, works on the world's directory before the start.
    // The program finds its world on the file system given (seen by it alone).
    explicit FirmwareProcess(const nlohmann::json& description = nullptr,
                             const std::function<void(const std::string& world)>& prepare = nullptr,
                             WorldFileSystem fileSystem = WorldFileSystem::AsItIs);
    // Kills the program if it still runs, passes on what it wrote to standard error and
    // removes the world (unless KSM7100_KEEP_SANDBOX is set).
    ~FirmwareProcess();

    FirmwareProcess(const FirmwareProcess&) = delete;
    FirmwareProcess& operator=(const FirmwareProcess&) = delete;

    const std::string& World() const { return m_World; }
    // A file of the world by its system path ("/dev/shm/ksm7100_crash").
    std::string WorldPath(const std::string& systemPath) const { return m_World + systemPath; }
    std::string ReadWorldFile(const std::string& systemPath) const;

    // Waits until the program has published its crash flag "0" (it then serves);
    // false when it ended first.
    bool WaitUntilServing();
    // Waits until the log holds the line (without its time stamp) count times.
    bool WaitForLogLine(const std::string& message, std::size_t count = 1);
    void Signal(int signalNumber);
    // The exit status, or 128 + the signal that killed the program.
    int WaitForExit();
    bool IsRunning();
    // Waits until the program listens on the TCP port.
    bool WaitUntilListening(unsigned int port);

    // The log lines without their "[ts] " time stamps.
    std::vector<std::string> LogMessages() const;
    // What the program wrote to standard error so far.
    std::string StandardError() const;
    // The front panel's two lines as the simulated display shows them.
    std::string DisplayText() const { return ReadWorldFile("/state/display.txt"); }

private:
    std::string m_World;
    std::string m_StandardErrorPath;
    pid_t m_Pid = -1;
    int m_ExitStatus = -1;
};

} // namespace Ksm7100Test
