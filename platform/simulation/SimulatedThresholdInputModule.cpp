#include "simulation/SimulatedThresholdInputModule.h"

#include "WaitClock.h"

namespace VeltraneSimulation
{

namespace
{

constexpr unsigned kControlRegister = 3;
constexpr unsigned kDacRegister = 5;
constexpr uint32_t kDacReset = 0x770000;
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

SimulatedThresholdInputModule::SimulatedThresholdInputModule(ModuleConfiguration configuration,
                                                             std::vector<unsigned> relayBits)
    : SimulatedModuleCpld(std::move(configuration)), m_RelayBits(std::move(relayBits))
{
}

void SimulatedThresholdInputModule::PowerDown()
{
    SimulatedModuleCpld::PowerDown();
    m_Dac.Reset();
    m_DacResets = 0;
}

bool SimulatedThresholdInputModule::HandleCommand(unsigned reg, uint32_t data, const TimingConfiguration& timing)
{
    if (reg == kControlRegister)
    {
        const uint32_t changed = m_Registers[kControlRegister] ^ data;
        for (unsigned bit : m_RelayBits)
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

bool SimulatedThresholdInputModule::IsTerminated(unsigned input) const
{
    return ((m_Registers[kControlRegister] >> (input & 1)) & 1) == 0;
}

std::array<SimulatedThresholdInputModule::Input, 2> SimulatedThresholdInputModule::Inputs() const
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

double SimulatedThresholdInputModule::Threshold(unsigned input) const
{
    const double span = IsTerminated(input) ? kTerminatedSpan : kUnterminatedSpan;
    return Inputs()[input & 1].thresholdOffset + (m_Dac.Code(input & 1) / 4095.0 - 0.5) * span;
}

bool SimulatedThresholdInputModule::RailsGood() const
{
    const uint32_t flags = StatusFlags();
    return (flags & (1u << 16)) && (flags & (1u << 17));
}

SimulatedThresholdInputModule::Levels SimulatedThresholdInputModule::Compare(unsigned input, double reference) const
{
    Levels result;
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

SimulatedThresholdInputModule::Levels SimulatedThresholdInputModule::Comparator(unsigned input, bool /*linkEnabled*/) const
{
    if (!RailsGood())
        return {false, true};
    return Compare(input, Threshold(input));
}

} // namespace VeltraneSimulation
