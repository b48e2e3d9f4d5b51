/*
 * Builds the drivers for a test as one chain: Io(), Flash() and Programmer() each make their
 * object on first request and keep it, so they share one opener from the trace. MakeFpga() puts a
 * new object on that chain at each call, and RegisterWrites() reads the recorded traffic back.
 */
#include "SimulatedInstrument.h"

namespace Ksm7100Test
{

using namespace VeltraneKsm7100;

void SimulatedInstrument::Describe(const nlohmann::json& patch)
{
    Platform().Description().Update(patch);
}

std::shared_ptr<IoAccess> SimulatedInstrument::Io()
{
    if (!m_Io)
        m_Io = std::make_shared<IoAccess>(m_Trace.Opener());
    return m_Io;
}

std::shared_ptr<EpcqAccess> SimulatedInstrument::Flash()
{
    if (!m_Flash)
        m_Flash = std::make_shared<EpcqAccess>(Io());
    return m_Flash;
}

std::shared_ptr<EpcqProgrammer> SimulatedInstrument::Programmer()
{
    if (!m_Programmer)
        m_Programmer = std::make_shared<EpcqProgrammer>(Flash());
    return m_Programmer;
}

std::shared_ptr<CentralFpga> SimulatedInstrument::MakeFpga(bool minimalMode)
{
    return std::make_shared<CentralFpga>(Io(), Programmer(), minimalMode);
}

std::vector<std::pair<int, uint32_t>> SimulatedInstrument::RegisterWrites() const
{
    std::vector<std::pair<int, uint32_t>> writes;
    for (const std::vector<uint32_t>& words : m_Trace.SentWords())
    {
        if (words.size() != 2)
            continue;
        // The low byte gives the kind of write, the next byte the number; offsets above 255 keep
        // the kinds apart. 0x0509 gives register 1005.
        const int number = static_cast<int>((words[0] >> 8) & 0xFF);
        switch (words[0] & 0xFF)
        {
        case 1: writes.emplace_back(number, words[1]); break;
        case 9: writes.emplace_back(1000 + number, words[1]); break;
        case 8: writes.emplace_back(2000 + number, words[1]); break;
        }
    }
    return writes;
}

} // namespace Ksm7100Test
