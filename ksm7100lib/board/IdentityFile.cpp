/*
 * Reads a whole file and cuts it at the first line feed; when there is no value, the text reader
 * logs the caller's warning and returns the caller's fallback.
 */
#include "board/IdentityFile.h"

#include "common/Logger.h"
#include "common/SystemUtilities.h"

namespace VeltraneKsm7100
{

bool IdentityFile::ReadFirstLine(const std::string& path, std::string& value)
{
    const std::string content = VeltraneInstrument::ReadFile(path);
    if (content.empty())
        return false;
    // Without a line feed, find gives npos and substr takes the whole content.
    value = content.substr(0, content.find('\n'));
    return true;
}

std::string IdentityFile::ReadText(const std::string& path, const std::string& fallback, const std::string& warning)
{
    std::string value;
    if (ReadFirstLine(path, value))
        return value;
    Warn(warning);
    return fallback;
}

void IdentityFile::Warn(const std::string& warning)
{
    VeltraneInstrument::Logger::Warning(warning);
}

} // namespace VeltraneKsm7100
