#include "BoardBench.h"

#include <nlohmann/json.hpp>

namespace Ksm7100Test
{

using namespace VeltraneKsm7100;

BoardBench::BoardBench()
{
    Hardware().RestoreDefaultInstrument();
    PowerUp();
}

VeltraneSimulation::SimulatedHardware& BoardBench::Hardware()
{
    return VeltraneSimulation::SimulatedPlatform::Current()->Hardware();
}

void BoardBench::PowerUp()
{
    m_Clock.reset();
    m_Fpga.reset();
    m_Io.reset();
    m_Io = std::make_shared<IoAccess>();
    m_Fpga = std::make_shared<CentralFpga>(m_Io, std::make_shared<EpcqProgrammer>(std::make_shared<EpcqAccess>(m_Io)),
                                           false);
    m_Clock = std::make_shared<ClockModuleHw>(m_Fpga);
    Hardware().SetTracing(true);
    m_Writes.clear();
    m_Reads.clear();
}

void BoardBench::Describe(const nlohmann::json& patch)
{
    const VeltraneSimulation::SimulationDescription& file = VeltraneSimulation::SimulatedPlatform::Current()->Description();
    nlohmann::json description = file.Load();
    description.merge_patch(patch);
    file.Save(description);
    Hardware().Configuration();
}

void BoardBench::SetBoard(uint16_t boardId, const std::string& version)
{
    Describe({{"fpga", {{"boardId", boardId}, {"boardVersion", version}}}});
    Hardware().ResetFlashImage();
    PowerUp();
}

void BoardBench::Take()
{
    for (const VeltraneSimulation::TransferRecord& record : Hardware().TakeTrace())
    {
        if (record.control || record.programmingMode)
            continue;
        const std::vector<uint32_t> words = record.RequestWords();
        if (words.size() < 2)
            continue;
        const uint32_t operation = words[0] & 0xFF;
        const int field = static_cast<int>((words[0] >> 8) & 0xFF);
        if (operation == 0x01 || operation == 0x09 || operation == 0x08)
            m_Writes.emplace_back((operation == 0x01 ? 0 : operation == 0x09 ? 1000 : 2000) + field, words[1]);
        else if (operation == 0x06)
            m_Reads.push_back(field);
    }
}

std::vector<BoardBench::Write> BoardBench::TakeWrites()
{
    Take();
    m_Reads.clear();
    return std::exchange(m_Writes, {});
}

std::vector<uint32_t> BoardBench::TakeWritesTo(int reg)
{
    std::vector<uint32_t> values;
    for (const Write& write : TakeWrites())
        if (write.first == reg)
            values.push_back(write.second);
    return values;
}

std::vector<int> BoardBench::TakeReads()
{
    Take();
    m_Writes.clear();
    return std::exchange(m_Reads, {});
}

} // namespace Ksm7100Test
