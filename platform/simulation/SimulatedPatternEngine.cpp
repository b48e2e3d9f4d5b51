#include "simulation/SimulatedPatternEngine.h"

#include <algorithm>
#include <cmath>

namespace VeltraneSimulation
{

namespace
{

constexpr uint32_t kAddressMask = SimulatedPatternEngine::kBankWords - 1;
constexpr uint32_t kStepMask = SimulatedPatternEngine::kSequenceEntries - 1;

enum Opcode : unsigned
{
    kPlay = 1,
    kLoop = 2,
    kBranch = 3,
    kGoto = 4,
    kClearTriggers = 5,
};

uint32_t Field(uint64_t entry, unsigned first, unsigned bits)
{
    return static_cast<uint32_t>((entry >> first) & ((uint64_t {1} << bits) - 1));
}

// Bit i of a pattern: byte i / 8 of the data, its most significant bit first; byte k
// lies in bits 8 x (k mod 4) of word k / 4.
bool PatternBit(const std::vector<uint32_t>& bank, uint32_t address, uint64_t bit)
{
    const uint32_t word = bank[(address + static_cast<uint32_t>(bit / 32)) & kAddressMask];
    const unsigned shift = 8 * static_cast<unsigned>((bit / 8) % 4) + 7 - static_cast<unsigned>(bit % 8);
    return ((word >> shift) & 1) != 0;
}

} // namespace

void SimulatedPatternEngine::Configure(const Settings& settings, std::optional<uint32_t> frozenState)
{
    m_Settings = settings;
    m_Frozen = frozenState;
}

void SimulatedPatternEngine::Reset()
{
    for (auto& bank : m_Banks)
        std::vector<uint32_t>().swap(bank);
    m_Sequence.fill(0);
    m_Control = 0;
    m_EventMasks.fill(0);
    m_Divider = 0;
    m_Condition = 0;
    m_Triggers = 0;
    m_Pulse = 0;
    m_Code = kStopped;
    m_StartLeft = 0;
    m_Step = 0;
    m_PatternStep = 0;
    m_PlayOffset = 0;
    m_LoopCounters.fill(0);
    m_Lines.fill({});
    m_PendingEvents = 0;
    m_RisingInputs = 0;
    m_FallingInputs = 0;
    m_CycleFraction = 0;
    m_Cycle = 0;
    m_PlayedCount = 0;
    ClearRecord();
}

void SimulatedPatternEngine::WritePattern(uint32_t address, uint32_t mask, const uint32_t* data, std::size_t count)
{
    address &= kAddressMask;
    // A block longer than a bank leaves its last bank's worth.
    if (count > kBankWords)
    {
        address = (address + static_cast<uint32_t>(count - kBankWords)) & kAddressMask;
        data += count - kBankWords;
        count = kBankWords;
    }
    const std::size_t first = std::min<std::size_t>(count, kBankWords - address);
    for (unsigned channel = 0; channel < kChannels; ++channel)
    {
        if ((mask & (1u << channel)) == 0)
            continue;
        std::vector<uint32_t>& bank = m_Banks[channel];
        if (bank.empty())
            bank.resize(kBankWords);
        std::copy_n(data, first, bank.begin() + address);
        std::copy_n(data + first, count - first, bank.begin()); // the address counter wrapped
    }
}

void SimulatedPatternEngine::WriteSequenceEntry(uint32_t index, uint32_t low, uint32_t high)
{
    m_Sequence[index & kStepMask] = (uint64_t {high} << 32) | low;
}

void SimulatedPatternEngine::WriteRegister(unsigned reg, uint32_t value)
{
    switch (reg)
    {
    case 1:
    {
        const bool wasRunning = (m_Control & 1) != 0;
        m_Control = value;
        if (!wasRunning && (value & 1) != 0)
            Start();
        else if (wasRunning && (value & 1) == 0)
            Halt(kStopped);
        break;
    }
    case 3: // events raised by software
        if (IsRunning())
        {
            m_PendingEvents |= value;
            PulseLines(value);
        }
        break;
    case 112:
    case 113:
    case 114:
    case 115: m_EventMasks[reg - 112] = value; break;
    case 1000: m_Divider = value; break;
    case 1001: m_Condition = value; break;
    case 1007:
        m_Triggers = value;
        RecordLines(); // the polarity changes the levels at once
        break;
    case 1008: m_Pulse = value; break;
    default: break;
    }
}

void SimulatedPatternEngine::SetEventLevels(uint32_t levels)
{
    const uint32_t rising = levels & ~m_EventLevels;
    m_EventLevels = levels;
    if (rising != 0 && IsRunning())
        PulseLines(rising);
}

void SimulatedPatternEngine::SetInputLevels(uint32_t levels)
{
    levels &= 0x3FFF;
    m_RisingInputs |= levels & ~m_InputLevels;
    m_FallingInputs |= m_InputLevels & ~levels;
    m_InputLevels = levels;
}

void SimulatedPatternEngine::Exchange(double clockHz)
{
    if (!m_Settings.timeBased)
    {
        if (IsRunning())
            Advance(m_Settings.cyclesPerExchange);
        return;
    }
    const VeltraneInstrument::WaitClock::TimePoint now = VeltraneInstrument::WaitClock::Now();
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_LastExchange).count();
    m_LastExchange = now;
    if (!IsRunning() || m_Frozen || nanoseconds <= 0 || clockHz <= 0 || m_Settings.slowdown <= 0)
        return;
    // Elapsed time x data rate: one product over one quotient, so round figures stay whole.
    const double cycles = static_cast<double>(nanoseconds) * clockHz /
                              ((static_cast<double>(m_Divider) + 1) * m_Settings.slowdown * 1e9) +
                          m_CycleFraction;
    const double whole = std::floor(cycles);
    m_CycleFraction = cycles - whole;
    Advance(whole >= 1e18 ? uint64_t {1000000000000000000} : static_cast<uint64_t>(whole));
}

uint32_t SimulatedPatternEngine::StatusFlags() const
{
    return (State() & 0xF) << 2 | (m_Step & kStepMask) << 6 | (m_PatternStep & kStepMask) << 15;
}

unsigned SimulatedPatternEngine::State() const
{
    return m_Frozen ? (*m_Frozen & 0xF) : m_Code;
}

uint32_t SimulatedPatternEngine::Bank(unsigned channel, uint32_t address) const
{
    const std::vector<uint32_t>& bank = m_Banks.at(channel);
    return bank.empty() ? 0 : bank[address & kAddressMask];
}

std::string SimulatedPatternEngine::PlayedBits(unsigned channel) const
{
    const std::string& played = m_Played.at(channel);
    return played.size() <= kRecordedBits ? played : played.substr(played.size() - kRecordedBits);
}

std::string_view SimulatedPatternEngine::LatestBits(unsigned channel, std::size_t count) const
{
    const std::string_view played = m_Played.at(channel);
    return played.substr(played.size() - std::min({count, kRecordedBits, played.size()}));
}

uint8_t SimulatedPatternEngine::LineLevels() const
{
    uint8_t levels = 0;
    for (unsigned line = 0; line < kTriggerLines; ++line)
    {
        const bool activeHigh = (m_Triggers & (1u << line)) != 0;
        if (m_Lines[line].Active() == activeHigh)
            levels |= static_cast<uint8_t>(1u << line);
    }
    return levels;
}

void SimulatedPatternEngine::ClearRecord()
{
    for (auto& played : m_Played)
        played.clear();
    m_LineChanges.clear();
    m_RecordedLevels = LineLevels();
}

void SimulatedPatternEngine::Start()
{
    m_Code = kStarting;
    m_StartLeft = m_Settings.startCycles;
    m_Step = 0;
    m_PatternStep = 0;
    m_PlayOffset = 0;
    m_LoopCounters.fill(0);
    m_Lines.fill({});
    RecordLines();
    m_PendingEvents = 0;
    m_RisingInputs = 0;
    m_FallingInputs = 0;
    m_LastExchange = VeltraneInstrument::WaitClock::Now();
    m_CycleFraction = 0;
    Advance(0); // no start-up cycles: on at once
}

void SimulatedPatternEngine::Halt(StateCode code)
{
    m_Code = code;
    m_Lines.fill({});
    RecordLines();
}

bool SimulatedPatternEngine::StartConditionHolds()
{
    const uint32_t sources = m_Condition & 0x3FFF;
    const auto enabled = [this](unsigned bit) { return (m_Condition & (1u << bit)) != 0; };
    const uint32_t seen = (enabled(14) ? m_RisingInputs : 0) | (enabled(15) ? m_FallingInputs : 0) |
                          (enabled(16) ? m_InputLevels : 0) | (enabled(17) ? ~m_InputLevels : 0);
    return (seen & sources) != 0;
}

void SimulatedPatternEngine::Advance(uint64_t cycles)
{
    if (m_Frozen)
        return;
    while (IsRunning())
    {
        if (m_Code == kStarting)
        {
            if (m_StartLeft == 0)
            {
                m_Code = (m_Control & 2) != 0 ? kWaiting : kExecuting;
                continue;
            }
            if (cycles == 0)
                return;
            const uint64_t used = std::min(cycles, m_StartLeft);
            PassCycles(used);
            m_StartLeft -= used;
            cycles -= used;
        }
        else if (m_Code == kWaiting)
        {
            if (!StartConditionHolds())
            {
                PassCycles(cycles);
                return;
            }
            m_Code = kExecuting;
        }
        else
        {
            if (cycles == 0)
                return;
            cycles -= ExecuteEntry(cycles);
        }
    }
}

uint64_t SimulatedPatternEngine::ExecuteEntry(uint64_t cycles)
{
    const uint64_t entry = m_Sequence[m_Step];
    const unsigned step = m_Step;
    bool steady = (entry >> 61) != kLoop; // repeating it changes nothing
    switch (entry >> 61)
    {
    case kPlay:
    {
        const uint32_t address = Field(entry, 0, 24);
        const uint64_t length = uint64_t {Field(entry, 24, 24)} + 1;
        if (m_PlayOffset == 0)
        {
            m_PatternStep = step;
            const uint32_t lines = Field(entry, 57, 4);
            for (unsigned line = 0; line < kTriggerLines; ++line)
            {
                if ((lines & (1u << line)) == 0)
                    continue;
                if ((m_Triggers & (1u << (line + 4))) != 0)
                    m_Lines[line].pulseCycles = uint64_t {m_Pulse & 0xFFFFF} + 1;
                else
                    m_Lines[line].level = true;
            }
            RecordLines();
        }
        const uint64_t count = std::min(cycles, length - m_PlayOffset);
        Play(address, m_PlayOffset, count);
        m_PlayOffset += count;
        PassCycles(count);
        if (m_PlayOffset == length)
        {
            m_PlayOffset = 0;
            m_Step = (step + 1) & kStepMask;
        }
        return count;
    }
    case kLoop:
    {
        uint64_t& counter = m_LoopCounters[Field(entry, 12, 4)];
        const uint64_t count = uint64_t {Field(entry, 16, 32)} + 1;
        const uint32_t target = Field(entry, 0, 9);
        if (counter + 1 < count && target == step)
        {
            // A loop on itself counts its rounds in one go.
            const uint64_t rounds = std::min(cycles, count - 1 - counter);
            counter += rounds;
            PassCycles(rounds);
            return rounds;
        }
        if (counter + 1 < count)
        {
            ++counter;
            m_Step = target;
        }
        else
        {
            counter = 0;
            m_Step = (step + 1) & kStepMask;
        }
        break;
    }
    case kBranch:
    {
        const uint32_t conditions = Field(entry, 12, 32);
        bool jump = ((m_EventLevels | m_PendingEvents) & conditions) != 0;
        steady = (m_PendingEvents & conditions) == 0;
        m_PendingEvents &= ~conditions;
        if (Field(entry, 44, 1) != 0)
            jump = !jump;
        if (jump)
            Jump(Field(entry, 0, 9), Field(entry, 45, 8));
        else
            m_Step = (step + 1) & kStepMask;
        break;
    }
    case kGoto: Jump(Field(entry, 0, 9), Field(entry, 45, 8)); break;
    case kClearTriggers:
        for (unsigned line = 0; line < kTriggerLines; ++line)
            if ((entry & (1u << line)) != 0)
                m_Lines[line] = {};
        RecordLines();
        m_Step = (step + 1) & kStepMask;
        break;
    default: Halt(kInvalidEntry); return 0;
    }
    // A jump to itself repeats the same cycle until something outside changes (an
    // event, or a register write): the rest of the cycles pass in one go.
    const uint64_t used = m_Step == step && steady ? cycles : 1;
    PassCycles(used);
    return used;
}

void SimulatedPatternEngine::Jump(uint32_t target, uint32_t loopClear)
{
    for (unsigned level = 0; level < 8; ++level)
        if ((loopClear & (1u << level)) != 0)
            m_LoopCounters[level] = 0;
    m_Step = target & kStepMask;
}

void SimulatedPatternEngine::Play(uint32_t address, uint64_t from, uint64_t count)
{
    m_PlayedCount += count;
    // Only the latest bits stay in the record.
    if (count > kRecordedBits)
    {
        from += count - kRecordedBits;
        count = kRecordedBits;
    }
    for (unsigned channel = 0; channel < kChannels; ++channel)
    {
        std::string& played = m_Played[channel];
        const std::vector<uint32_t>& bank = m_Banks[channel];
        if (bank.empty())
            played.append(count, '0');
        else
            for (uint64_t bit = from; bit < from + count; ++bit)
                played.push_back(PatternBit(bank, address, bit) ? '1' : '0');
        if (played.size() > 2 * kRecordedBits)
            played.erase(0, played.size() - kRecordedBits);
    }
}

void SimulatedPatternEngine::PulseLines(uint32_t events)
{
    for (unsigned line = 0; line < kTriggerLines; ++line)
        if ((m_EventMasks[line] & events) != 0)
            m_Lines[line].pulseCycles = uint64_t {m_Pulse & 0xFFFFF} + 1;
    RecordLines();
}

void SimulatedPatternEngine::PassCycles(uint64_t cycles)
{
    // The pulses that end within these cycles change the levels at their own cycle.
    while (cycles > 0)
    {
        uint64_t next = cycles;
        for (const TriggerLine& line : m_Lines)
            if (line.pulseCycles > 0)
                next = std::min(next, line.pulseCycles);
        for (TriggerLine& line : m_Lines)
            line.pulseCycles -= std::min(line.pulseCycles, next);
        m_Cycle += next;
        cycles -= next;
        RecordLines();
    }
}

void SimulatedPatternEngine::RecordLines()
{
    const uint8_t levels = LineLevels();
    if (levels == m_RecordedLevels)
        return;
    if (m_LineChanges.size() >= kRecordedLineChanges)
        m_LineChanges.erase(m_LineChanges.begin());
    m_LineChanges.push_back({m_Cycle, levels});
    m_RecordedLevels = levels;
}

} // namespace VeltraneSimulation
