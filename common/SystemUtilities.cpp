#include "SystemUtilities.h"

#include "OperationFailedException.h"
#include "Platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

} // namespace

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
    for (std::size_t offset = 0; written && offset < text.size();)
    {
        const ssize_t count = ::write(descriptor, text.data() + offset, text.size() - offset);
        if (count < 0 && errno == EINTR)
            continue;
        written = count > 0;
        if (written)
            offset += static_cast<std::size_t>(count);
    }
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
