#include "SystemUtilities.h"

#include "FileIoException.h"
#include "OperationFailedException.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace VeltraneInstrument
{

namespace
{

std::string Mapped(const std::string& path)
{
    return Platform::Instance().MapPath(path);
}

// An open descriptor, closed when it goes.
class Descriptor
{
public:
    explicit Descriptor(int descriptor) : m_Descriptor(descriptor) {}
    ~Descriptor()
    {
        if (m_Descriptor >= 0)
            ::close(m_Descriptor);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return m_Descriptor; }
    // Whether it is open on a regular file, and the file's size.
    bool IsRegularFile(off_t& size) const
    {
        struct stat status {};
        if (m_Descriptor < 0 || ::fstat(m_Descriptor, &status) != 0 || !S_ISREG(status.st_mode))
            return false;
        size = status.st_size;
        return true;
    }

private:
    int m_Descriptor;
};

// Writes all of the text; false when a write fails.
bool WriteAll(int descriptor, const std::string& text)
{
    for (std::size_t offset = 0; offset < text.size();)
    {
        const ssize_t count = ::write(descriptor, text.data() + offset, text.size() - offset);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        offset += static_cast<std::size_t>(count);
    }
    return true;
}

// Opens the entry itself, never what a link names, and never waits for a FIFO's peer.
int OpenEntry(const std::string& path, int flags)
{
    return ::open(Mapped(path).c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
}

} // namespace

bool RegularFileExists(const std::string& path)
{
    off_t size = 0;
    return Descriptor(OpenEntry(path, O_RDONLY)).IsRegularFile(size);
}

void WriteRegularFile(const std::string& path, const std::string& text)
{
    // No O_TRUNC at the open: what stands at the path is truncated only once it is
    // known to be a regular file.
    const Descriptor file(OpenEntry(path, O_WRONLY | O_CREAT));
    off_t size = 0;
    if (!file.IsRegularFile(size) || ::ftruncate(file.Get(), 0) != 0 || !WriteAll(file.Get(), text))
        throw FileIoException("Cannot write to file");
}

bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& text)
{
    text.clear();
    const Descriptor file(OpenEntry(path, O_RDONLY));
    if (file.Get() < 0 && errno == ENOENT)
        return false;
    off_t size = 0;
    if (!file.IsRegularFile(size))
        throw FileIoException("Cannot read file");
    if (static_cast<unsigned long long>(size) > maxBytes)
        throw FileIoException("File is too large to be read");
    // Read in pieces up to one byte beyond the bound, which tells a file that grew since.
    std::string content;
    char piece[65536];
    while (content.size() <= maxBytes)
    {
        const std::size_t wanted = std::min(sizeof(piece), maxBytes + 1 - content.size());
        const ssize_t count = ::read(file.Get(), piece, wanted);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw FileIoException("Cannot read file");
        if (count == 0)
            break;
        content.append(piece, static_cast<std::size_t>(count));
    }
    if (content.size() > maxBytes)
        throw FileIoException("File is too large to be read");
    text = std::move(content);
    return true;
}

bool FileExists(const std::string& path)
{
    return std::ifstream(Mapped(path)).good();
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream file(Mapped(path), std::ios::out | std::ios::trunc);
    file << text;
    file.flush();
}

bool WriteFileAtomically(const std::string& path, const std::string& text)
{
    // The temporary file gets a fresh name that mkstemp creates exclusively, and the
    // rename replaces whatever entry stands at the path, a symbolic link included, so
    // a link planted in a folder others can write to never redirects the write.
    const std::string target = Mapped(path);
    std::string temporary = target + ".XXXXXX";
    const int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0)
        return false;
    bool written = ::fchmod(descriptor, 0644) == 0;
    written = written && WriteAll(descriptor, text);
    written = ::close(descriptor) == 0 && written;
    if (!written || std::rename(temporary.c_str(), target.c_str()) != 0)
    {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream file(Mapped(path), std::ios::in | std::ios::binary);
    if (!file)
        return std::string();
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

void SyncFileSystems()
{
    RunShellCommand("sync");
}

std::string RunShellCommand(const std::string& command)
{
    return RunShellCommand(Platform::Instance(), command);
}

std::string RunShellCommand(Platform& platform, const std::string& command)
{
    std::optional<std::string> output = platform.RunShellCommand(command);
    if (!output)
        throw OperationFailedException("Could not open pipe for shell command");
    return *output;
}

int RunSystemCommand(const std::string& command)
{
    return Platform::Instance().RunSystemCommand(command);
}

bool IsUsbStickMounted()
{
    return IsUsbStickMounted(Platform::Instance());
}

bool IsUsbStickMounted(Platform& platform)
{
    const std::string mountPoint = " on " + std::string("/media/usb") + " ";
    return RunShellCommand(platform, "mount").find(mountPoint) != std::string::npos;
}

} // namespace VeltraneInstrument
