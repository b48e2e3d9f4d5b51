/*
 * Carries out the platform operations with direct POSIX and Linux calls: shell commands through
 * popen and system, interface queries through ioctl, devices through plain file descriptors. Each
 * acquired handle passes at once to an owner that closes it, so the early returns leak nothing.
 * Failures to start or open come back as an empty optional or nullptr, not as exceptions.
 */
#include "LinuxPlatform.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace VeltraneInstrument
{

namespace
{

// Owns the descriptor and closes it once; copying is deleted because a second owner would close
// the same number again.
class FileDescriptorDevice : public PlatformDevice
{
public:
    explicit FileDescriptorDevice(int fd) : m_Fd(fd) {}
    ~FileDescriptorDevice() override { ::close(m_Fd); }
    FileDescriptorDevice(const FileDescriptorDevice&) = delete;
    FileDescriptorDevice& operator=(const FileDescriptorDevice&) = delete;

    ssize_t Write(const void* data, std::size_t count) override { return ::write(m_Fd, data, count); }
    ssize_t Read(void* data, std::size_t count) override { return ::read(m_Fd, data, count); }

private:
    int m_Fd;
};

struct PipeCloser
{
    void operator()(FILE* pipe) const { ::pclose(pipe); }
};

struct SocketCloser
{
    int fd;
    ~SocketCloser() { ::close(fd); }
};

} // namespace

std::string LinuxPlatform::MapPath(const std::string& systemPath) const
{
    return systemPath;
}

std::optional<std::string> LinuxPlatform::RunShellCommand(const std::string& command)
{
    std::unique_ptr<FILE, PipeCloser> pipe(::popen(command.c_str(), "r"));
    if (!pipe)
        return std::nullopt;
    std::string output;
    char piece[127];
    // fgets takes at most 126 characters a pass, so a line of 300 arrives in three pieces and is
    // joined again. The loop ends when the command's output closes, and pclose then waits for the
    // shell.
    while (std::fgets(piece, sizeof piece, pipe.get()) != nullptr)
        output.append(piece, std::strlen(piece));
    return output;
}

int LinuxPlatform::RunSystemCommand(const std::string& command)
{
    return std::system(command.c_str());
}

std::optional<std::string> LinuxPlatform::QueryInterfaceAddress(const std::string& interfaceName) const
{
    ifreq request {};
    // The request starts zeroed and one byte is held back, so the name stays terminated at any
    // length.
    std::strncpy(request.ifr_name, interfaceName.c_str(), IFNAMSIZ - 1);
    request.ifr_addr.sa_family = AF_INET;

    // The socket only serves as a handle for the ioctl calls; nothing is sent over it.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return std::nullopt;
    const SocketCloser closer {fd};

    if (::ioctl(fd, SIOCGIFFLAGS, &request) < 0)
        return std::nullopt;
    const short upAndRunning = IFF_UP | IFF_RUNNING;
    // Flags and address share a union in ifreq, so the flags must be tested before the next ioctl
    // overwrites them.
    if ((request.ifr_flags & upAndRunning) != upAndRunning)
        return std::nullopt;
    if (::ioctl(fd, SIOCGIFADDR, &request) < 0)
        return std::nullopt;

    // Sixteen bytes hold the longest dotted address, 15 characters, and its terminator.
    char text[16] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(&request.ifr_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr)
        return std::nullopt;
    return std::string(text);
}

std::unique_ptr<PlatformDevice> LinuxPlatform::OpenDevice(const std::string& systemPath)
{
    const int fd = ::open(systemPath.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    return std::make_unique<FileDescriptorDevice>(fd);
}

bool LinuxPlatform::IsSimulation() const
{
    return false;
}

std::string LinuxPlatform::ListenAddress() const
{
    return "0.0.0.0";
}

nlohmann::json LinuxPlatform::Settings(const std::string&) const
{
    return nlohmann::json::object();
}

} // namespace VeltraneInstrument
