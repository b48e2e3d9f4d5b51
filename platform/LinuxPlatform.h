#pragma once

#include "Platform.h"

namespace VeltraneInstrument
{

// The instrument's own board: system paths are what they say, commands run under the
// real shell, devices and interfaces are the kernel's.
class LinuxPlatform : public Platform
{
public:
    std::string MapPath(const std::string& systemPath) const override;
    std::optional<std::string> RunShellCommand(const std::string& command) override;
    int RunSystemCommand(const std::string& command) override;
    std::optional<std::string> QueryInterfaceAddress(const std::string& interfaceName) const override;
    std::unique_ptr<PlatformDevice> OpenDevice(const std::string& systemPath) override;
    bool IsSimulation() const override;
    // The built-in values: every address, no settings.
    std::string ListenAddress() const override;
    nlohmann::json Settings(const std::string& section) const override;
};

} // namespace VeltraneInstrument
