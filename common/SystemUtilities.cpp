#include "SystemUtilities.h"

#include "OperationFailedException.h"
#include "Platform.h"

#include <cstdio>
#include <fstream>
#include <sstream>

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
    const std::string target = Mapped(path);
    const std::string temporary = target + ".new";
    {
        std::ofstream file(temporary, std::ios::out | std::ios::trunc | std::ios::binary);
        file << text;
        file.close();
        if (!file)
        {
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0)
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
