#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace VeltraneInstrument
{

// An opened character device: every Write is one transfer, every Read returns what
// the device has for the caller. Results follow write(2) and read(2): a byte count,
// or -1 with errno set.
class PlatformDevice
{
public:
    virtual ~PlatformDevice() = default;
    virtual ssize_t Write(const void* data, std::size_t count) = 0;
    virtual ssize_t Read(void* data, std::size_t count) = 0;
};

// Everything the firmware and the flash tool touch of the machine they run on goes
// through this one seam: the file system's fixed system paths, shell commands, the
// network interfaces and the instrument's devices. The platform is chosen once, at
// the first use: the environment variable KSM7100_SIMULATION=<directory> selects the
// simulated instrument kept in that directory, otherwise the real Linux board is used.
class Platform
{
public:
    virtual ~Platform() = default;

    // The platform of this process.
    static Platform& Instance();

    // Where a fixed system path of the instrument ("/dev/shm/...", "/mnt/user/...")
    // lies on this platform. Relative paths are returned unchanged.
    virtual std::string MapPath(const std::string& systemPath) const = 0;

    // Runs a command under /bin/sh and returns its standard output; no value when the
    // shell could not be started. The command's exit status is not reported.
    virtual std::optional<std::string> RunShellCommand(const std::string& command) = 0;

    // Runs a command as system() does and returns its raw wait status.
    virtual int RunSystemCommand(const std::string& command) = 0;

    // The IPv4 address (dotted decimal) held by a network interface or alias label
    // that is both up and running; no value otherwise.
    virtual std::optional<std::string> QueryInterfaceAddress(const std::string& interfaceName) const = 0;

    // Opens one of the instrument's character devices (a fixed system path) for
    // reading and writing without blocking; nullptr when it cannot be opened.
    virtual std::unique_ptr<PlatformDevice> OpenDevice(const std::string& systemPath) = 0;

    // True on the simulated instrument.
    virtual bool IsSimulation() const = 0;

    // Where the platform's own warnings go (a simulated instrument's description that
    // can no longer be read, for example): a program sets its log here before the
    // platform's first use; until then they are written to standard error.
    using WarningHandler = void (*)(const std::string& text);
    static void SetWarningHandler(WarningHandler handler);
    static void Warn(const std::string& text);
};

} // namespace VeltraneInstrument
