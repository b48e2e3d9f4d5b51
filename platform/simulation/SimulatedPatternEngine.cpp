/*
 * Plays bit patterns from one memory bank per channel, steered by a small program of 64-bit
 * sequence entries and counted in bit cycles. Register 1 starts and stops it; Execute then goes
 * through start-up and an optional wait for inputs into the entries. Run passes cycles and writes
 * the result to an Output, while Advance passes them without one. CyclesDue only works out how
 * many cycles are due. PassCycles moves pulses, output position and cycle count on together, and
 * SkipPeriods jumps over exact repetitions.
 */
#include "simulation/SimulatedPatternEngine.h"

#include "simulation/SimulatedBitWords.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace VeltraneSimulation
{

namespace
{

// Used as wrap-around masks, which works only while both sizes are powers of two.
constexpr uint32_t kAddressMask = SimulatedPatternEngine::kBankWords - 1;
constexpr uint32_t kStepMask = SimulatedPatternEngine::kSequenceEntries - 1;

// The opcode sits in the top three bits of an entry. A value not listed here, 0 included, halts
// the engine with kInvalidEntry.
enum Opcode : unsigned
{
    kPlay = 1,
    kLoop = 2,
    kBranch = 3,
    kGoto = 4,
    kClearTriggers = 5,
};

// `bits` has to stay below 64, since a shift by the full width is undefined. The result keeps 32
// bits at most.
uint32_t Field(uint64_t entry, unsigned first, unsigned bits)
{
    return static_cast<uint32_t>((entry >> first) & ((uint64_t {1} << bits) - 1));
}

constexpr std::size_t kRingWords = SimulatedPatternEngine::kRecordedBits / 64;

// A bank holds its words in play order: bit i of a pattern (byte i / 8 of the data,
// its most significant bit first; byte k in bits 8 x (k mod 4) of word k / 4) is bit
// i % 32 of word i / 32, so that a play is a copy of words. The 64 bits of a pattern
// from bit `bit` on, the word address counting in 19 bits.
uint64_t PatternBits(const std::vector<uint32_t>& bank, uint32_t address, uint64_t bit)
{
    // For bit 40 the start is one word past `address` with a shift of 8. Two words give the low 56
    // bits and the third supplies the top 8.
    const uint32_t w = address + static_cast<uint32_t>(bit / 32);
    const unsigned shift = static_cast<unsigned>(bit % 32);
    const uint64_t low = uint64_t {bank[w & kAddressMask]} | uint64_t {bank[(w + 1) & kAddressMask]} << 32;
    // Besides saving a read, this avoids a shift by 64 below, which would be undefined.
    if (shift == 0)
        return low;
    return low >> shift | uint64_t {bank[(w + 2) & kAddressMask]} << (64 - shift);
}

} // namespace

void SimulatedPatternEngine::Configure(const Settings& settings, std::optional<uint32_t> frozenState)
{
    m_Settings = settings;
    m_Frozen = frozenState;
}

// Settings, the frozen state and the outside event and input levels survive a reset, because they
// do not belong to the program.
void SimulatedPatternEngine::Reset()
{
    // Swapping with an empty vector gives the memory back, which clear() need not do. An empty
    // bank reads and plays as 0s.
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
    // Has to come after the triggers and lines are cleared, because it takes their present levels
    // as the base for later line changes.
    ClearRecord();
}

void SimulatedPatternEngine::WritePattern(uint32_t address, uint32_t mask, const uint32_t* data, std::size_t count)
{
    address &= kAddressMask;
    // A block longer than a bank leaves its last bank's worth.
    if (count > kBankWords)
    {
        // The skipped words still move the address. A block 3 words longer than a bank, written at
        // 10, starts at 13 with its fourth word.
        address = (address + static_cast<uint32_t>(count - kBankWords)) & kAddressMask;
        data += count - kBankWords;
        count = kBankWords;
    }
    // The part that fits before the end of the bank; the remainder continues at its first word.
    const std::size_t first = std::min<std::size_t>(count, kBankWords - address);
    for (unsigned channel = 0; channel < kChannels; ++channel)
    {
        if ((mask & (1u << channel)) == 0)
            continue;
        std::vector<uint32_t>& bank = m_Banks[channel];
        if (bank.empty())
            bank.resize(kBankWords);
        // In play order; the address counter wraps.
        std::transform(data, data + first, bank.begin() + address, BitWords::ReverseBitsOfBytes);
        std::transform(data + first, data + count, bank.begin(), BitWords::ReverseBitsOfBytes);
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
        // Only a change of bit 0 starts or stops the engine. Writing 1 again while it runs does
        // not restart the program.
        const bool wasRunning = (m_Control & 1) != 0;
        m_Control = value;
        if (!wasRunning && (value & 1) != 0)
            Start();
        else if (wasRunning && (value & 1) == 0)
            Halt(kStopped);
        break;
    }
    case 3: // events raised by software
        // Events raised while the engine is not running are lost, not saved for the next start.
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
    // Only lines going from 0 to 1 raise pulses: 0b0110 after 0b0011 leaves 0b0100. The levels are
    // kept even while stopped, so a later branch can test them.
    const uint32_t rising = levels & ~m_EventLevels;
    m_EventLevels = levels;
    if (rising != 0 && IsRunning())
        PulseLines(rising);
}

void SimulatedPatternEngine::SetInputLevels(uint32_t levels)
{
    levels &= 0x3FFF;
    // Edges are collected until the next start, so an input that rises and falls again between two
    // calls can still meet the start condition.
    m_RisingInputs |= levels & ~m_InputLevels;
    m_FallingInputs |= m_InputLevels & ~levels;
    m_InputLevels = levels;
}

uint64_t SimulatedPatternEngine::CyclesDue(double clockHz)
{
    if (!m_Settings.timeBased)
        return m_Settings.cyclesPerExchange;
    const VeltraneInstrument::WaitClock::TimePoint now = VeltraneInstrument::WaitClock::Now();
    // The first call after a start only sets the time base, so time that passed before the start
    // plays no cycles.
    if (!m_TimeBaseSet)
    {
        m_TimeBaseSet = true;
        m_LastExchange = now;
        m_CycleFraction = 0;
        return 0;
    }
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_LastExchange).count();
    // Moved on before the checks below, so time spent without a clock is not made up for later.
    m_LastExchange = now;
    if (nanoseconds <= 0 || clockHz <= 0 || m_Settings.slowdown <= 0)
        return 0;
    // Elapsed time x data rate: one product over one quotient, so round figures stay whole.
    const double cycles = static_cast<double>(nanoseconds) * clockHz /
                              ((static_cast<double>(m_Divider) + 1) * m_Settings.slowdown * 1e9) +
                          m_CycleFraction;
    // At 100 MHz with divider 3 and slowdown 1, 105 ns give 2.625 cycles: 2 are returned and 0.625
    // is carried to the next call, so short intervals do not lose time.
    const double whole = std::floor(cycles);
    m_CycleFraction = cycles - whole;
    // Capped because converting a double beyond the integer's range is undefined.
    return whole >= 1e18 ? uint64_t {1000000000000000000} : static_cast<uint64_t>(whole);
}

void SimulatedPatternEngine::Run(uint64_t cycles, Output& output)
{
    cycles = std::min<uint64_t>(cycles, Output::kBits);
    // Only the words this run covers are cleared. Clearing is needed because the bits are OR-ed in
    // later.
    const std::size_t words = static_cast<std::size_t>((cycles + 63) / 64);
    for (unsigned channel = 0; channel < kChannels; ++channel)
        if ((output.channels >> channel) & 1)
            std::fill_n(output.bits[channel].begin(), words, 0);
    if (output.lines)
        for (auto& line : output.lineBits)
            std::fill_n(line.begin(), words, 0);
    m_Output = &output;
    m_OutputAt = 0;
    Execute(m_Frozen ? 0 : cycles);
    // Stopped (or frozen): the channels carry 0s, the lines and the step stand.
    m_CycleStep = m_Step;
    if (m_OutputAt < cycles)
        PutOut(cycles - m_OutputAt);
    // The output belongs to the caller. A null pointer also tells PutOut to write nothing and
    // SkipPeriods that it may skip.
    m_Output = nullptr;
}

// Writes steps and line levels for the cycles that pass and moves m_OutputAt on. Channel bits are
// put in by Play beforehand, so cycles of other entries leave the channels at 0.
void SimulatedPatternEngine::PutOut(uint64_t cycles)
{
    if (m_Output == nullptr)
        return;
    const unsigned from = m_OutputAt;
    const unsigned count = static_cast<unsigned>(std::min<uint64_t>(cycles, Output::kBits - from));
    if (m_Output->steps)
        std::fill_n(m_Output->stepAt.begin() + from, count, static_cast<uint16_t>(m_CycleStep));
    if (m_Output->lines)
    {
        const uint8_t levels = LineLevels();
        for (unsigned line = 0; line < kTriggerLines; ++line)
            if ((levels >> line) & 1)
                for (unsigned at = from; at < from + count;)
                {
                    // Each piece ends at a 64-bit boundary: 10 bits from position 60 become 4 and
                    // then 6.
                    const unsigned n = std::min(64 - at % 64, from + count - at);
                    BitWords::Or64(m_Output->lineBits[line].data(), at, ~uint64_t {0}, n);
                    at += n;
                }
    }
    m_OutputAt = from + count;
}

uint32_t SimulatedPatternEngine::StatusFlags() const
{
    // State 2, step 3 and pattern step 1 give 8 + 192 + 32768 = 0x80C8. The low two bits are left
    // 0.
    return (State() & 0xF) << 2 | (m_Step & kStepMask) << 6 | (m_PatternStep & kStepMask) << 15;
}

unsigned SimulatedPatternEngine::State() const
{
    return m_Frozen ? (*m_Frozen & 0xF) : m_Code;
}

uint32_t SimulatedPatternEngine::Bank(unsigned channel, uint32_t address) const
{
    const std::vector<uint32_t>& bank = m_Banks.at(channel);
    // Reverses the bit order again, so the word comes back as WritePattern received it.
    return bank.empty() ? 0 : BitWords::ReverseBitsOfBytes(bank[address & kAddressMask]);
}

std::string SimulatedPatternEngine::PlayedBits(unsigned channel) const
{
    return LatestBits(channel, kRecordedBits);
}

std::string SimulatedPatternEngine::LatestBits(unsigned channel, std::size_t count) const
{
    const std::vector<uint64_t>& ring = m_Played.at(channel);
    // No more bits are returned than were recorded since the record was cleared. A channel without
    // a ring answers with 0s of that same length.
    count = static_cast<std::size_t>(std::min<uint64_t>({count, kRecordedBits, m_Recorded}));
    std::string bits(count, '0');
    if (ring.empty())
        return bits;
    for (std::size_t i = 0; i < count; ++i)
    {
        // m_Recorded keeps counting past the ring size, and the remainder finds the place in the
        // ring. With 100 bits recorded and 10 wanted, bits 90 to 99 are read, oldest first.
        const uint64_t at = (m_Recorded - count + i) % kRecordedBits;
        if (BitWords::Bit(ring.data(), at))
            bits[i] = '1';
    }
    return bits;
}

uint8_t SimulatedPatternEngine::LineLevels() const
{
    uint8_t levels = 0;
    for (unsigned line = 0; line < kTriggerLines; ++line)
    {
        const bool activeHigh = (m_Triggers & (1u << line)) != 0;
        // A line whose polarity bit is 0 is active low, so it reads 1 while idle.
        if (m_Lines[line].Active() == activeHigh)
            levels |= static_cast<uint8_t>(1u << line);
    }
    return levels;
}

void SimulatedPatternEngine::ClearRecord()
{
    for (auto& played : m_Played)
        std::vector<uint64_t>().swap(played);
    m_Recorded = 0;
    m_LineChanges.clear();
    m_RecordedLevels = LineLevels();
}

// Clears all that an earlier run left in the program state, including input edges and pending
// events, so only what happens after the start counts. Banks, sequence and the record of played
// bits are kept.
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
    m_Mark = {};
    m_RepeatPeriod = 0;
    m_Branched = false;
    m_Prefetch = 0;
    // Lets SkipPeriods tell when this run alone has filled the record.
    m_PlayedAtStart = m_PlayedCount;
    m_TimeBaseSet = false;
    Execute(0); // no start-up cycles: on at once
}

// The step and pattern step are left alone, so the status still shows where the program stopped.
void SimulatedPatternEngine::Halt(StateCode code)
{
    m_Code = code;
    m_Lines.fill({});
    RecordLines();
}

bool SimulatedPatternEngine::StartConditionHolds()
{
    // Bits 0 to 13 choose the inputs; bits 14 to 17 enable rising edge, falling edge, high and
    // low. 0x4001 waits for a rising edge on input 0. With no input or no kind chosen the engine
    // keeps waiting.
    const uint32_t sources = m_Condition & 0x3FFF;
    const auto enabled = [this](unsigned bit) { return (m_Condition & (1u << bit)) != 0; };
    const uint32_t seen = (enabled(14) ? m_RisingInputs : 0) | (enabled(15) ? m_FallingInputs : 0) |
                          (enabled(16) ? m_InputLevels : 0) | (enabled(17) ? ~m_InputLevels : 0);
    return (seen & sources) != 0;
}

void SimulatedPatternEngine::Advance(uint64_t cycles)
{
    if (!m_Frozen)
        Execute(cycles);
}

void SimulatedPatternEngine::Execute(uint64_t cycles)
{
    unsigned entries = 0;
    while (IsRunning())
    {
        // Noted before the entry runs, since m_Step may already point to the next entry when the
        // cycles are put out.
        m_CycleStep = m_Step;
        if (m_Code == kStarting)
        {
            // Tested before the cycle count, so a start without start-up cycles moves on even in a
            // call with 0 cycles.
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
            // Inputs change only between calls, so if the condition does not hold now, all
            // remaining cycles pass as waiting.
            if (!StartConditionHolds())
            {
                PassCycles(cycles);
                return;
            }
            m_Code = kExecuting;
        }
        else
        {
            // The entry limit bounds the work of one call; cycles left over at that point are not
            // executed.
            if (cycles == 0 || ++entries > kMostEntriesPerCall)
                return;
            cycles -= ExecuteEntry(cycles);
        }
    }
}

// Carries out the entry at m_Step, or part of a play, and returns the cycles it took. The result
// must not exceed `cycles`, because Execute subtracts it from an unsigned count.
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
        // Stored as length minus one, so a field of 0 plays one bit.
        if (m_PlayOffset == 0)
        {
            // Done only at the first bit. A play cut off by the end of a call resumes at
            // m_PlayOffset without setting its trigger lines again.
            m_PatternStep = step;
            const uint32_t lines = Field(entry, 57, 4);
            for (unsigned line = 0; line < kTriggerLines; ++line)
            {
                if ((lines & (1u << line)) == 0)
                    continue;
                // In pulse mode the line goes back by itself after 1 to 2^20 cycles. Otherwise it
                // stays active until an entry clears it or the engine starts or halts.
                if ((m_Triggers & (1u << (line + 4))) != 0)
                    m_Lines[line].pulseCycles = uint64_t {m_Pulse & 0xFFFFF} + 1;
                else
                    m_Lines[line].level = true;
            }
            RecordLines();
        }
        const uint64_t count = std::min(cycles, length - m_PlayOffset);
        // Has to run before PassCycles, which moves the output position that these bits are
        // written to.
        Play(address, m_PlayOffset, count);
        m_PlayOffset += count;
        PassCycles(count);
        if (m_PlayOffset == length)
        {
            m_PlayOffset = 0;
            m_Step = (step + 1) & kStepMask;
            m_Prefetch = kPrefetchedEntries;
        }
        return count;
    }
    case kLoop:
    {
        uint64_t& counter = m_LoopCounters[Field(entry, 12, 4)];
        // A field of 2 makes 3 passes: the entry jumps back twice, then clears its counter and
        // goes on. The cleared counter lets an outer loop enter this one again.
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
        m_Branched = true;
        bool jump = ((m_EventLevels | m_PendingEvents) & conditions) != 0;
        // A pending event is used up by the branch that tests it, whether or not the jump is
        // taken. The next pass may then decide differently, so such a branch must not be repeated
        // in one go.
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
    case kGoto:
        Jump(Field(entry, 0, 9), Field(entry, 45, 8));
        // Only a jump to another step can close a longer repeating period. A jump to itself is
        // handled after the switch.
        if (m_Step != step)
        {
            const uint64_t used = ControlCycle();
            PassCycles(used);
            return used + SkipPeriods(cycles - used);
        }
        break;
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
    const uint64_t used = m_Step == step && steady ? cycles : ControlCycle();
    PassCycles(used);
    return used;
}

uint64_t SimulatedPatternEngine::ControlCycle()
{
    // Entries fetched ahead during a play cost no bit time: the bits go on seamlessly.
    if (m_Prefetch > 0)
    {
        --m_Prefetch;
        return 0;
    }
    return 1;
}

void SimulatedPatternEngine::Jump(uint32_t target, uint32_t loopClear)
{
    // The entry has only eight clear bits, so loop counters 8 and up keep their values.
    for (unsigned level = 0; level < 8; ++level)
        if ((loopClear & (1u << level)) != 0)
            m_LoopCounters[level] = 0;
    m_Step = target & kStepMask;
}

uint64_t SimulatedPatternEngine::SkipPeriods(uint64_t cycles)
{
    // Only while nothing looks at the bits (a run that puts them out only notes the
    // period), with no pulse running and no branch since the mark (the program then
    // repeats exactly: pending events wait for a branch), and once the record holds
    // bits of the repeating part only (so it stays what it would be).
    const bool clean = !m_Branched &&
                       std::all_of(m_Lines.begin(), m_Lines.end(), [](const TriggerLine& line) { return line.pulseCycles == 0; }) &&
                       std::all_of(m_LoopCounters.begin(), m_LoopCounters.end(), [](uint64_t counter) { return counter == 0; });
    // Compares this jump with the previous one. The same target, the same line levels and no line
    // change in between mean that the program went round one full period.
    const Mark here {true, m_Step, m_Cycle, m_PlayedCount, m_LineChangeCount, LineLevels()};
    const bool same = clean && m_Mark.valid && m_Mark.target == here.target && m_Mark.levels == here.levels &&
                      m_Mark.lineChanges == here.lineChanges;
    const bool repeats = same && m_Mark.played - m_PlayedAtStart >= kRecordedBits;
    // Reset for the stretch up to the next jump, after `clean` has taken it into account.
    m_Branched = false;
    if (!clean)
    {
        // After a branch, a running pulse or an open loop the comparison starts anew, so two
        // further clean jumps are needed before anything is skipped.
        m_Mark = {};
        m_RepeatPeriod = 0;
        return 0;
    }
    m_RepeatPeriod = same ? here.cycle - m_Mark.cycle : 0;
    uint64_t skipped = 0;
    if (repeats && m_Output == nullptr)
    {
        const uint64_t period = here.cycle - m_Mark.cycle;
        // Only whole periods are skipped: with a period of 100 and 1050 cycles left, 1000 are
        // skipped and 50 run normally.
        const uint64_t periods = period > 0 ? cycles / period : 0;
        skipped = periods * period;
        m_Cycle += skipped;
        // The played count moves on but m_Recorded does not, since the ring already holds the
        // repeating bits.
        m_PlayedCount += periods * (here.played - m_Mark.played);
    }
    // Marked again after the skip, so the next period is measured without the skipped cycles.
    m_Mark = {true, m_Step, m_Cycle, m_PlayedCount, m_LineChangeCount, LineLevels()};
    return skipped;
}

// Copies `count` pattern bits from offset `from` to the output and to the record. It passes no
// cycles itself.
void SimulatedPatternEngine::Play(uint32_t address, uint64_t from, uint64_t count)
{
    const std::vector<uint32_t> none;
    // What goes out in this run.
    if (m_Output != nullptr)
        for (unsigned channel = 0; channel < kChannels; ++channel)
        {
            const std::vector<uint32_t>& bank = m_Banks[channel];
            if (((m_Output->channels >> channel) & 1) == 0 || bank.empty())
                continue;
            uint64_t* out = m_Output->bits[channel].data();
            for (uint64_t done = 0; done < count;)
            {
                const unsigned n = static_cast<unsigned>(std::min<uint64_t>(64, count - done));
                BitWords::Or64(out, m_OutputAt + done, PatternBits(bank, address, from + done), n);
                done += n;
            }
        }
    m_PlayedCount += count;
    // Only the latest bits stay in the record.
    if (count > kRecordedBits)
    {
        // Skips the bits that later ones would overwrite in the ring anyway.
        from += count - kRecordedBits;
        count = kRecordedBits;
    }
    for (unsigned channel = 0; channel < kChannels; ++channel)
    {
        std::vector<uint64_t>& ring = m_Played[channel];
        const std::vector<uint32_t>& bank = m_Banks[channel];
        // The ring is made once its channel has pattern data. Bits counted before that read as 0.
        if (ring.empty())
        {
            if (bank.empty())
                continue;
            ring.assign(kRingWords, 0);
        }
        for (uint64_t done = 0; done < count;)
        {
            const uint64_t at = (m_Recorded + done) % kRecordedBits;
            const unsigned n = static_cast<unsigned>(std::min<uint64_t>({64 - at % 64, count - done}));
            // The ring is reused, so the old bits have to go before new ones are OR-ed in.
            ring[at / 64] &= ~(BitWords::LowMask(n) << (at % 64));
            if (!bank.empty())
                BitWords::Or64(ring.data(), at, PatternBits(bank, address, from + done), n);
            done += n;
        }
    }
    m_Recorded += count;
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
        // Pulses of 3 and 10 cycles split a span of 12 into 3, 7 and 2, so each level change is
        // recorded with the cycle at which its pulse ended.
        uint64_t next = cycles;
        for (const TriggerLine& line : m_Lines)
            if (line.pulseCycles > 0)
                next = std::min(next, line.pulseCycles);
        for (TriggerLine& line : m_Lines)
            line.pulseCycles -= std::min(line.pulseCycles, next);
        PutOut(next);
        m_Cycle += next;
        cycles -= next;
        RecordLines();
    }
}

void SimulatedPatternEngine::RecordLines()
{
    const uint8_t levels = LineLevels();
    // Only real changes are noted, so calling this after each step costs no entries.
    if (levels == m_RecordedLevels)
        return;
    if (m_LineChanges.size() >= kRecordedLineChanges)
        m_LineChanges.erase(m_LineChanges.begin());
    m_LineChanges.push_back({m_Cycle, levels});
    // Keeps counting when old entries are dropped, so SkipPeriods notices a change even with a
    // full list.
    ++m_LineChangeCount;
    m_RecordedLevels = levels;
}

} // namespace VeltraneSimulation
