#pragma once

#include "platform/Platform.h"

#include <fstream>
#include <iterator>
#include <string>

namespace Ksm7100Test
{

// What the log file ("/tmp/firmware.log" of the simulated instrument) gained since
// this object was made.
class LogText
{
public:
    LogText() : m_Start(Read().size()) {}

    std::string Since() const { return Read().substr(m_Start); }
    bool Contains(const std::string& text) const { return Since().find(text) != std::string::npos; }

private:
    static std::string Read()
    {
        std::ifstream in(VeltraneInstrument::Platform::Instance().MapPath("/tmp/firmware.log"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::size_t m_Start;
};

} // namespace Ksm7100Test
