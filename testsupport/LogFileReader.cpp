/*
 * Redirects the logger for the reader's lifetime and reads the file afresh on each call, with
 * Messages built on Lines and Lines on Content.
 */
#include "LogFileReader.h"

#include "common/Logger.h"
#include "platform/Platform.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace Ksm7100Test
{

LogFileReader::LogFileReader(const std::string& name) : m_SystemPath("/tmp/" + name + ".log")
{
    // Removed before the logger is pointed at it, so lines of an earlier run do not show up.
    std::filesystem::remove(FilePath());
    VeltraneInstrument::SetLogFilePath(m_SystemPath);
}

LogFileReader::~LogFileReader()
{
    VeltraneInstrument::SetLogFilePath("/tmp/firmware.log");
}

std::string LogFileReader::FilePath() const
{
    return VeltraneInstrument::Platform::Instance().MapPath(m_SystemPath);
}

std::string LogFileReader::Content() const
{
    // A file that does not exist reads as empty text.
    std::ifstream in(FilePath(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> LogFileReader::Lines() const
{
    std::istringstream in(Content());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> LogFileReader::Messages() const
{
    std::vector<std::string> messages;
    for (const std::string& line : Lines())
    {
        // Only the first "] " ends the stamp: "[12] a] b" gives "a] b".
        const std::size_t end = line.find("] ");
        messages.push_back(end == std::string::npos ? line : line.substr(end + 2));
    }
    return messages;
}

} // namespace Ksm7100Test
