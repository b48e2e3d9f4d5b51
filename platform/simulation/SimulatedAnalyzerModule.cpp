#include "simulation/SimulatedAnalyzerModule.h"

#include "WaitClock.h"

namespace VeltraneSimulation
{

namespace
{

constexpr unsigned kControlRegister = 3;
constexpr unsigned kDacRegister = 5;
constexpr uint32_t kDacReset = 0x770000;
constexpr unsigned kRelayBits[] = {0, 1, 13, 14};
constexpr double kUnterminatedSpan = 7.28;
constexpr double kTerminatedSpan = 14.56;

std::vector<double> ReadLevels(const nlohmann::json& entry)
{
    if (entry.contains("level") && entry["level"].is_number())
        return {entry["level"].get<double>()};
    std::vector<double> levels;
    if (entry.contains("levels") && entry["levels"].is_array())
        for (const nlohmann::json& level : entry["levels"])
            if (level.is_number())
                levels.push_back(level.get<double>());
    return levels.empty() ? std::vector<double> {0.0} : levels;
}

} // namespace

SimulatedAnalyzerModule::SimulatedAnalyzerModule(ModuleConfiguration configuration)
    : SimulatedModuleCpld(std::move(configuration))
{
}

void SimulatedAnalyzerModule::PowerDown()
{
    SimulatedModuleCpld::PowerDown();
    m_Dac.Reset();
    m_DacResets = 0;
}

bool SimulatedAnalyzerModule::HandleCommand(unsigned reg, uint32_t data, const TimingConfiguration& timing)
{
    if (reg == kControlRegister)
    {
        const uint32_t changed = m_Registers[kControlRegister] ^ data;
        for (unsigned bit : kRelayBits)
        {
            if ((changed >> bit) & 1)
            {
                if (m_RelayChanges.size() == kKeptRelayChanges)
                    m_RelayChanges.erase(m_RelayChanges.begin());
                m_RelayChanges.push_back({bit, ((data >> bit) & 1) != 0, VeltraneInstrument::WaitClock::Now()});
            }
        }
        m_Registers[kControlRegister] = data;
        return true;
    }
    if (reg == kDacRegister)
    {
        const uint32_t word = (data >> 8) << 4;
        if ((word & 0xFFFFFF) == kDacReset)
            ++m_DacResets;
        m_Dac.Write(word);
        m_Registers[kDacRegister] = data;
        StartCommandBusy(timing);
        return true;
    }
    return SimulatedModuleCpld::HandleCommand(reg, data, timing);
}

bool SimulatedAnalyzerModule::IsTerminated(unsigned input) const
{
    return ((m_Registers[kControlRegister] >> (input & 1)) & 1) == 0;
}

bool SimulatedAnalyzerModule::IsDifferential(unsigned input) const
{
    return ((m_Registers[kControlRegister] >> (13 + (input & 1))) & 1) != 0;
}

std::array<SimulatedAnalyzerModule::Input, 2> SimulatedAnalyzerModule::Inputs() const
{
    std::array<Input, 2> inputs;
    const nlohmann::json& source = m_Configuration.source;
    if (!source.is_object() || !source.contains("inputs") || !source["inputs"].is_array())
        return inputs;
    const nlohmann::json& entries = source["inputs"];
    for (std::size_t i = 0; i < inputs.size() && i < entries.size(); ++i)
    {
        if (!entries[i].is_object())
            continue;
        inputs[i].levels = ReadLevels(entries[i]);
        if (entries[i].contains("thresholdOffset") && entries[i]["thresholdOffset"].is_number())
            inputs[i].thresholdOffset = entries[i]["thresholdOffset"].get<double>();
    }
    return inputs;
}

double SimulatedAnalyzerModule::Threshold(unsigned input) const
{
    const double span = IsTerminated(input) ? kTerminatedSpan : kUnterminatedSpan;
    return Inputs()[input & 1].thresholdOffset + (m_Dac.Code(input & 1) / 4095.0 - 0.5) * span;
}

bool SimulatedAnalyzerModule::RailsGood() const
{
    const uint32_t flags = StatusFlags();
    return (flags & (1u << 16)) && (flags & (1u << 17));
}

SimulatedAnalyzerModule::Levels SimulatedAnalyzerModule::Comparator(unsigned input) const
{
    Levels result;
    if (!RailsGood() || !IsLinkSetUp())
    {
        result.low = true;
        return result;
    }
    const double reference = IsDifferential(input) ? 0.0 : Threshold(input);
    const std::array<Input, 2> inputs = Inputs();
    for (double level : inputs[input & 1].levels)
    {
        if (level > reference)
            result.high = true;
        else
            result.low = true;
    }
    return result;
}

} // namespace VeltraneSimulation
