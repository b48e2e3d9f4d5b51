/*
 * Feeds a request sink with text cut into pieces, as a slow connection delivers it. The
 * constructor takes a source number from the registry and the destructor gives it back. Send
 * sleeps on the calling thread and then writes to the parser, which works under that number. The
 * sink pointer must not be null.
 */
#include "RandomScpiRequestGenerator.h"

#include "common/UniqueIdRegistry.h"

#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

namespace VeltraneInstrument
{

RandomScpiRequestGenerator::RandomScpiRequestGenerator(IScpiRequestDataSink* sink)
    : m_SourceId(UniqueIdRegistry::GetInstance().Allocate()), m_Parser(*sink)
{
    m_Parser.SetConnectionId(m_SourceId);
}

RandomScpiRequestGenerator::~RandomScpiRequestGenerator()
{
    UniqueIdRegistry::GetInstance().Release(m_SourceId);
}

int RandomScpiRequestGenerator::GetSourceId() const
{
    return m_SourceId;
}

void RandomScpiRequestGenerator::SetPauseUnit(std::chrono::milliseconds unit)
{
    m_PauseUnit = unit;
}

void RandomScpiRequestGenerator::Send(const std::string& text)
{
    // With the default unit of 1000 ms, a remainder of 3 sleeps for 3000 ms, and 0 does not pause.
    std::this_thread::sleep_for(m_PauseUnit * (std::rand() % 5));
    std::cout << "Source #" << m_SourceId << ": sending \"" << text << "\"\n";
    const std::vector<char> bytes(text.begin(), text.end());
    m_Parser.Write(bytes, bytes.size());
    std::cout << "Source #" << m_SourceId << ": send complete\n";
}

void RandomScpiRequestGenerator::SendRandomRequest()
{
    switch (std::rand() % 3)
    {
    case 0:
        Send("*IDN?\n");
        break;
    case 1:
        // The question mark comes in a second piece, so the parser must carry the unfinished
        // header over from one Write to the next.
        Send(":SYS:HELP:HEAD");
        Send("?\n");
        break;
    default:
        Send("STIM0:SET 1.5V;");
        Send("REL:SET ON\n");
        break;
    }
}

void RandomScpiRequestGenerator::SendUnknownHeader()
{
    Send("WHATEVER hello");
}

} // namespace VeltraneInstrument
