#include "HardwareBench.h"
#include "testsupport/TestClock.h"

#include "simulation/SimulatedCaptureUnits.h"
#include "simulation/SimulatedCentralFpga.h"
#include "simulation/SimulatedClockModule.h"

#include <chrono>
#include <memory>

using VeltraneSimulation::HardwareConfiguration;
using VeltraneSimulation::SimulatedCaptureUnits;
using VeltraneSimulation::SimulatedCentralFpga;
using VeltraneSimulation::SimulatedPatternEngine;

namespace
{

// Sequence memory entries, field by field.
uint64_t Play(uint32_t address, uint32_t length, uint32_t lines = 0)
{
    return uint64_t {1} << 61 | uint64_t {lines & 0xF} << 57 | uint64_t {length - 1} << 24 | address;
}

uint64_t Loop(unsigned level, uint32_t count, unsigned target)
{
    return uint64_t {2} << 61 | uint64_t {count - 1} << 16 | uint64_t {level} << 12 | target;
}

uint64_t Branch(uint32_t conditions, bool negate, unsigned target, uint32_t loopClear = 0)
{
    return uint64_t {3} << 61 | uint64_t {loopClear} << 45 | uint64_t {negate} << 44 | uint64_t {conditions} << 12 |
           target;
}

uint64_t Goto(unsigned target, uint32_t loopClear = 0)
{
    return uint64_t {4} << 61 | uint64_t {loopClear} << 45 | target;
}

uint64_t ClearTriggers(uint32_t lines)
{
    return uint64_t {5} << 61 | lines;
}

constexpr uint64_t kEnd = 0; // opcode 0: execution stops there with code 8

class PatternEngine : public Ksm7100SimulationTest::HardwareBench
{
protected:
    // Time passes only through Advance, and a start executes at once.
    PatternEngine() { Describe({{"patternEngine", {{"mode", "polls"}, {"cyclesPerExchange", 0}, {"startCycles", 0}}}}); }

    SimulatedPatternEngine& Engine() { return Hardware().Fpga().PatternEngine(); }

    uint32_t WritePattern(uint32_t address, uint32_t mask, const std::vector<uint32_t>& data)
    {
        std::vector<uint32_t> block = {address << 8 | 5, mask};
        block.insert(block.end(), data.begin(), data.end());
        EXPECT_EQ(Status(Transact(block)[0]), 3u);
        return SimulatedCentralFpga::Crc(block.data() + 1, block.size() - 1);
    }

    void WriteProgram(const std::vector<uint64_t>& entries)
    {
        for (uint32_t i = 0; i < entries.size(); ++i)
            Transact({i << 8 | 3, static_cast<uint32_t>(entries[i]), static_cast<uint32_t>(entries[i] >> 32)});
    }

    // A 16-bit pattern at word 0 of bank 0: the bits 1010 0101 1111 0000.
    void WriteShortPattern() { WritePattern(0, 0x1, {0xF0A5}); }

    // Stops the sequencer, writes the program and starts it.
    void Run(const std::vector<uint64_t>& entries, uint32_t control = 1)
    {
        WriteRegister(1, 0);
        WriteProgram(entries);
        WriteRegister(1, control);
    }

    static std::string Repeated(const std::string& bits, int times)
    {
        std::string all;
        for (int i = 0; i < times; ++i)
            all += bits;
        return all;
    }
};

} // namespace

TEST_F(PatternEngine, BlocksWriteTheBanksOfTheirMaskWithAWrappingAddress)
{
    const uint32_t crc = WritePattern(0x7FFFE, 0x801, {1, 2, 3, 4});
    EXPECT_EQ(ReadRegister(253), crc);
    for (unsigned channel : {0u, 11u})
    {
        EXPECT_EQ(Hardware().Fpga().PatternMemory(channel, 0x7FFFE), 1u);
        EXPECT_EQ(Hardware().Fpga().PatternMemory(channel, 0x7FFFF), 2u);
        EXPECT_EQ(Hardware().Fpga().PatternMemory(channel, 0), 3u);
        EXPECT_EQ(Hardware().Fpga().PatternMemory(channel, 1), 4u);
    }
    for (unsigned channel = 1; channel < 11; ++channel)
        EXPECT_EQ(Hardware().Fpga().PatternMemory(channel, 0x7FFFE), 0u) << channel;
    // Bits above 11 of the mask select no bank; the address counts in 19 bits.
    WritePattern(0x80005, 0xF002, {7});
    EXPECT_EQ(Engine().Bank(1, 5), 7u);
    EXPECT_EQ(Engine().Bank(0, 5), 0u);

    // Sequence entries: a 9-bit index.
    Transact({0x205 << 8 | 3, 0x11111111, 0x22222222});
    EXPECT_EQ(Engine().SequenceEntry(5), 0x2222222211111111u);
    EXPECT_EQ(Hardware().Fpga().SequenceMemory(5, 1), 0x22222222u);

    // A restart of the FPGA clears both memories.
    Boot();
    EXPECT_EQ(Engine().Bank(0, 0x7FFFE), 0u);
    EXPECT_EQ(Engine().Bank(1, 5), 0u);
    EXPECT_EQ(Engine().SequenceEntry(5), 0u);
}

TEST_F(PatternEngine, PlayOutputsEachWordLowByteFirstAndEachByteMostSignificantBitFirst)
{
    // Bytes 0x03, 0xFF, 0x01, 0x80 of word 0x8001FF03, then word 2 of bank 1.
    WritePattern(0x40, 0x1, {0x8001FF03, 0x0000FF00});
    WritePattern(0x40, 0x2, {0, 0x000000C0});
    Run({Play(0x40, 48), kEnd});
    Engine().Advance(1000);
    EXPECT_EQ(Engine().PlayedBits(0), "00000011" "11111111" "00000001" "10000000" "00000000" "11111111");
    EXPECT_EQ(Engine().PlayedBits(1), std::string(32, '0') + "11000000" + std::string(8, '0'));
    EXPECT_EQ(Engine().PlayedBits(5), std::string(48, '0'));
    EXPECT_EQ(Engine().PlayedCount(), 48u);
}

TEST_F(PatternEngine, APlayIsPlayedAcrossAdvancesAndItsStepIsThePatternStep)
{
    WriteShortPattern();
    Run({Goto(5), kEnd, kEnd, kEnd, kEnd, Play(0, 1000), kEnd});
    Engine().Advance(10); // one cycle for the GOTO, nine bits
    EXPECT_EQ(Engine().State(), 3u);
    EXPECT_EQ(Engine().Step(), 5u);
    EXPECT_EQ(Engine().PatternStep(), 5u);
    EXPECT_EQ(Engine().PlayedCount(), 9u);
    // The status word: code, step and pattern step beside the display-ready flag.
    const uint32_t flags = Transact({0})[0] >> 3;
    EXPECT_EQ(flags & 0xFFFFFF, 0x2u | 3u << 2 | 5u << 6 | 5u << 15);
    Engine().Advance(991);
    EXPECT_EQ(Engine().PlayedCount(), 1000u);
    EXPECT_EQ(Engine().Step(), 6u);
    Engine().Advance(1);
    EXPECT_EQ(Engine().State(), 8u); // the empty entry behind the program
    EXPECT_EQ(Engine().Step(), 6u);
    EXPECT_EQ(Transact({0})[0] >> 5 & 0xF, 8u);
}

TEST_F(PatternEngine, LoopsCountTheirLevelAndJumpsClearTheLevelsOfTheirBits)
{
    WriteShortPattern();
    const std::string pattern = "1010010111110000";
    // Two levels: the inner one is cleared when it is done, so 2 x 3 plays.
    Run({Play(0, 16), Loop(0, 3, 0), Loop(1, 2, 0), kEnd});
    Engine().Advance(10000);
    EXPECT_EQ(Engine().PlayedBits(0), Repeated(pattern, 6));
    EXPECT_EQ(Engine().Step(), 3u);

    // Level 0 is half used when the GOTO comes back; clearing it gives it its two
    // rounds again, so the second pass ends at step 4 rather than step 2.
    struct Case
    {
        uint32_t loopClear;
        unsigned endStep;
    };
    for (const Case& c : {Case {0x1, 4}, Case {0x0, 2}, Case {0x100, 2}})
    {
        Engine().ClearRecord();
        Run({Play(0, 16), Loop(0, 2, 3), kEnd, Loop(1, 2, 5), kEnd, Goto(0, c.loopClear)});
        Engine().Advance(10000);
        EXPECT_EQ(Engine().State(), 8u);
        EXPECT_EQ(Engine().Step(), c.endStep) << "loop-clear bits " << c.loopClear;
        EXPECT_EQ(Engine().PlayedBits(0), Repeated(pattern, 2));
    }

    // A count of 1 never jumps; the largest count on itself makes a delay of 2^32 cycles.
    Run({Loop(2, 1, 0), kEnd});
    Engine().Advance(5);
    EXPECT_EQ(Engine().Step(), 1u);
    Run({Loop(15, 0xFFFFFFFF, 0), kEnd});
    Engine().Advance(0xFFFFFFFE);
    EXPECT_EQ(Engine().State(), 3u);
    Engine().Advance(1);
    EXPECT_EQ(Engine().Step(), 1u);
}

TEST_F(PatternEngine, BranchesJumpOnEventsAndConditions)
{
    WriteShortPattern();
    struct Case
    {
        const char* what;
        bool negate;
        bool raise;       // a software event (register 3) while it runs
        uint32_t levels;  // the event states the board shows
        bool jumps;
    };
    const Case cases[] = {
        {"no event", false, false, 0, false},
        {"raised event", false, true, 0, true},
        {"event state", false, false, 0x4, true},
        {"another event", false, false, 0x8, false},
        {"negated, no event", true, false, 0, true},
        {"negated, raised event", true, true, 0, false},
    };
    for (const Case& c : cases)
    {
        Hardware().Fpga().Board().SetEventStates(c.levels);
        // Half through the PLAY, then on: the branch, fetched during the play, takes no
        // time, and the program stops at the entry it went to.
        Run({Play(0, 16), Branch(0x4, c.negate, 3), kEnd, kEnd});
        Engine().Advance(8);
        if (c.raise)
            WriteRegister(3, 0x4);
        Engine().Advance(9);
        EXPECT_EQ(Engine().Step(), c.jumps ? 3u : 2u) << c.what;
    }
    Hardware().Fpga().Board().SetEventStates(0);

    // A raised event is seen by one branch only; one raised while stopped not at all.
    WriteRegister(1, 0);
    WriteRegister(3, 0x1);
    Run({Play(0, 16), Branch(0x1, false, 3), Goto(0), Branch(0x1, false, 5), kEnd, kEnd});
    Engine().Advance(100);
    EXPECT_EQ(Engine().State(), 3u);
    WriteRegister(3, 0x1);
    Engine().Advance(100);
    EXPECT_EQ(Engine().State(), 8u);
    EXPECT_EQ(Engine().Step(), 4u);
}

TEST_F(PatternEngine, WaitingOnABranchToItselfLetsTimePassAtOnce)
{
    constexpr uint64_t kLong = uint64_t {1} << 40; // hours, cycle by cycle
    Run({Goto(0)});
    Engine().Advance(kLong);
    EXPECT_EQ(Engine().Cycle(), kLong);
    // Waiting for an event: it comes, and the wait ends at the next cycle.
    Run({Branch(0x1, true, 0), kEnd});
    Engine().Advance(kLong);
    EXPECT_EQ(Engine().Step(), 0u);
    WriteRegister(3, 0x1);
    Engine().Advance(1);
    EXPECT_EQ(Engine().Step(), 1u);
    // Jumping to itself on an event: the event is used up at the first look, so the
    // second one goes on.
    Run({Play(0, 16), Branch(0x1, false, 1), kEnd});
    Engine().Advance(8);
    WriteRegister(3, 0x1);
    Engine().Advance(100);
    EXPECT_EQ(Engine().State(), 8u);
    EXPECT_EQ(Engine().Step(), 2u);
}

TEST_F(PatternEngine, ALongQuietTimePassesInWholePeriods)
{
    // 2^40 cycles (three hours at 100 MHz) of a repeating program: interpreted entry by
    // entry that would never end; whole rounds pass at once.
    WriteShortPattern();
    Run({Play(0, 16), Goto(0)});
    Engine().Advance(uint64_t {1} << 40);
    EXPECT_EQ(Engine().PlayedCount(), uint64_t {1} << 40); // the GOTO takes no time
    EXPECT_EQ(Engine().Cycle(), uint64_t {1} << 40);
    EXPECT_EQ(Engine().Step(), 0u);
    EXPECT_EQ(Engine().LatestBits(0, 32), "1010010111110000" "1010010111110000");
}

TEST_F(PatternEngine, DetectorsWatchingARepeatingProgramLetWholePeriodsPass)
{
    // Input 0 carries channel 0 into sampler 0; detector segment 0 looks for 16 ones
    // (never played) or for the pattern's 1111 0000 (played every round).
    Describe({{"frontendInputs", {{"0", {{"sequencerChannel", 0}}}}}});
    WriteShortPattern();
    Run({Play(0, 16), Goto(0)});
    WriteRegister(12, 1);
    const struct
    {
        uint32_t value;
        uint32_t care;
        bool matches;
    } cases[] = {{0xFFFF, 0xFFFF, false}, {0x000F, 0x00FF, true}};
    for (const auto& c : cases)
    {
        WriteRegister(128, c.value);
        WriteRegister(160, c.care);
        ReadRegister(3); // the latch cleared
        Describe({{"patternEngine", {{"cyclesPerExchange", uint64_t {1} << 32}}}});
        const uint64_t start = Engine().Cycle();
        Poll();
        // 43 s at 100 MHz in one exchange: all of it passes, whether or not each
        // period has a match; the event is raised only where the bits are played.
        EXPECT_EQ(Engine().Cycle() - start, uint64_t {1} << 32) << c.value;
        Describe({{"patternEngine", {{"cyclesPerExchange", 0}}}});
        EXPECT_EQ((ReadRegister(3) >> 8) & 1, c.matches ? 1u : 0u) << c.value;
    }
}

TEST_F(PatternEngine, TriggerLinesPulseOrHoldWithTheirPolarity)
{
    WriteShortPattern();
    struct Case
    {
        uint32_t triggers; // register 1007: bits 0..3 polarity, 4..7 pulse mode
        std::vector<std::pair<uint64_t, uint8_t>> changes; // cycle from the start, levels
    };
    // Line 0 pulses for 5 cycles, line 1 holds until the CLTR at cycle 32, line 2
    // (not in the mask) stays idle, and line 3 is only in the second PLAY's mask. The
    // CLTR, fetched during the first play, takes no time: the second play starts at 32.
    const Case cases[] = {
        {0xFF & ~0x20, {{0, 0x3}, {5, 0x2}, {32, 0x0}, {32, 0x8}, {37, 0x0}}},
        {(0xF0 & ~0x20) | 0xD, {{0, 0x1}, {5, 0x0}, {32, 0x2}, {32, 0xA}, {37, 0x2}}},
    };
    for (const Case& c : cases)
    {
        WriteRegister(1, 0);
        WriteRegister(1007, c.triggers);
        WriteRegister(1008, 4);
        Engine().ClearRecord();
        const uint64_t start = Engine().Cycle();
        Run({Play(0, 32, 0x3), ClearTriggers(0x2), Play(0, 16, 0x8), Goto(1)});
        Engine().Advance(40);
        std::vector<std::pair<uint64_t, uint8_t>> seen;
        for (const auto& change : Engine().LineChanges())
            seen.emplace_back(change.cycle - start, change.levels);
        EXPECT_EQ(seen, c.changes) << "register 1007 " << c.triggers;
    }
}

TEST_F(PatternEngine, EventsOfALinesMaskPulseIt)
{
    WriteRegister(1007, 0xFF);
    WriteRegister(1008, 9);
    WriteRegister(113, 1u << 5);
    Run({Branch(0x1, false, 1), Goto(0)});
    Engine().Advance(100);
    Engine().ClearRecord();
    const uint64_t raised = Engine().Cycle();
    WriteRegister(3, 1u << 5);
    Engine().Advance(100);
    ASSERT_EQ(Engine().LineChanges().size(), 2u);
    EXPECT_EQ(Engine().LineChanges()[0].levels, 0x2);
    EXPECT_EQ(Engine().LineChanges()[1].cycle - raised, 10u);
    // A rising event state does the same.
    Hardware().Fpga().Board().SetEventStates(1u << 5);
    Poll();
    EXPECT_EQ(Engine().LineLevels(), 0x2);
    // Stopping drops the lines.
    WriteRegister(1, 0);
    EXPECT_EQ(Engine().LineLevels(), 0x0);
}

TEST_F(PatternEngine, ATriggeredStartWaitsForTheCondition)
{
    struct Case
    {
        const char* what;
        uint32_t condition;  // register 1001
        uint32_t before;     // input levels at the start
        uint32_t after;      // then
        unsigned atStart;
        unsigned afterChange;
    };
    constexpr uint32_t kRising = 1u << 14, kFalling = 1u << 15, kHigh = 1u << 16, kLow = 1u << 17;
    const Case cases[] = {
        {"rising edge", 0x8 | kRising, 0, 0x8, 2, 3},
        {"falling edge", 0x8 | kFalling, 0x8, 0, 2, 3},
        {"rising edge on another input", 0x8 | kRising, 0, 0x10, 2, 2},
        {"falling edge not enabled", 0x8 | kRising, 0x8, 0, 2, 2},
        {"high level", 0x8 | kHigh, 0x8, 0x8, 3, 3},
        {"low level", 0x8 | kLow, 0, 0, 3, 3},
        {"high level comes", 0x2000 | kHigh, 0, 0x2000, 2, 3},
        {"nothing enabled", 0x3FFF, 0, 0x3FFF, 2, 2},
    };
    for (const Case& c : cases)
    {
        WriteRegister(1, 0);
        Engine().SetInputLevels(c.before);
        WriteRegister(1001, c.condition);
        Run({Goto(0)}, 3);
        Engine().Advance(10);
        EXPECT_EQ(Engine().State(), c.atStart) << c.what;
        Engine().SetInputLevels(c.after);
        Engine().Advance(10);
        EXPECT_EQ(Engine().State(), c.afterChange) << c.what;
    }
}

TEST_F(PatternEngine, StartStopAndTheStartUp)
{
    Describe({{"patternEngine", {{"startCycles", 16}}}});
    WriteShortPattern();
    Run({Play(0, 16), Goto(0)});
    EXPECT_EQ(Engine().State(), 1u);
    Engine().Advance(15);
    EXPECT_EQ(Engine().State(), 1u);
    Engine().Advance(1 + 20);
    EXPECT_EQ(Engine().State(), 3u);
    EXPECT_EQ(Engine().PlayedCount(), 20u); // 16, the GOTO fetched ahead (no time), 4
    // Writing 1 again while it runs changes nothing.
    WriteRegister(1, 1);
    EXPECT_EQ(Engine().State(), 3u);
    EXPECT_EQ(Engine().PlayedCount(), 20u);
    WriteRegister(1, 0);
    EXPECT_EQ(Engine().State(), 0u);
    Engine().Advance(100);
    EXPECT_EQ(Engine().PlayedCount(), 20u);
    // Stopped at an invalid entry, a start needs bit 0 to go 0 -> 1 again.
    for (uint64_t invalid : {uint64_t {0}, uint64_t {6} << 61, uint64_t {7} << 61})
    {
        Run({invalid}, 1);
        Engine().Advance(100);
        EXPECT_EQ(Engine().State(), 8u);
        WriteRegister(1, 1);
        EXPECT_EQ(Engine().State(), 8u);
    }
}

TEST_F(PatternEngine, TheFaultFreezesExecutionAndReportsItsCode)
{
    WriteShortPattern();
    Run({Play(0, 16), Goto(0)});
    Engine().Advance(5);
    Describe({{"faults", {{"sequencerState", 9}}}});
    EXPECT_EQ(Transact({0})[0] >> 5 & 0xF, 9u);
    Engine().Advance(100);
    EXPECT_EQ(Engine().PlayedCount(), 5u);
    Describe({{"faults", {{"sequencerState", nullptr}}}});
    EXPECT_EQ(Transact({0})[0] >> 5 & 0xF, 3u);
    Engine().Advance(1);
    EXPECT_EQ(Engine().PlayedCount(), 6u);
}

TEST_F(PatternEngine, InPollsModeEachExchangeRunsItsCycles)
{
    Describe({{"patternEngine", {{"cyclesPerExchange", 64}, {"startCycles", 16}}}});
    WriteShortPattern();
    WriteProgram({Play(0, 16), Goto(0)});
    Transact({0x0101, 1}); // register 1 = 1: nothing passes before the start itself
    EXPECT_EQ(Engine().Cycle(), 0u);
    Poll();
    EXPECT_EQ(Engine().Cycle(), 64u);
    EXPECT_EQ(Engine().PlayedCount(), 48u); // after the start-up; the GOTOs take no time
    Poll();
    EXPECT_EQ(Engine().Cycle(), 128u);
}

TEST_F(PatternEngine, InTimeModeTheDataRateRunsIt)
{
    Ksm7100Test::TestClock clock(std::chrono::microseconds(0));
    Describe({{"patternEngine", {{"mode", "time"}, {"slowdown", 100}}}});
    Spi(0, (0x4u << 4) | 3); // the clock module bypasses its PLL: 10 MHz
    ASSERT_DOUBLE_EQ(Hardware().Fpga().ClockModule()->ClockFrequency(), 10e6);
    Run({Goto(0)});
    const uint64_t start = Engine().Cycle();
    clock.Advance(std::chrono::milliseconds(1));
    Poll();
    EXPECT_EQ(Engine().Cycle() - start, 100u); // 10 MHz x 1 ms / 100
    WriteRegister(1000, 1);                    // the clock divided by 2
    const uint64_t divided = Engine().Cycle();
    clock.Advance(std::chrono::milliseconds(1));
    Poll();
    EXPECT_EQ(Engine().Cycle() - divided, 50u);
}

namespace
{

// The capture side alone on the sequencer's output, run by run as the central FPGA
// runs them: channel 0 through a comparator's feed into input 0 and sampler 0,
// whose stream the bit-error checker compares with channel 0.
// The engine and the capture units run by run, as the central FPGA runs them.
class CaptureSide : public testing::Test
{
protected:
    SimulatedPatternEngine m_Engine;
    SimulatedCaptureUnits m_Capture;
    std::unique_ptr<SimulatedPatternEngine::Output> m_Output = std::make_unique<SimulatedPatternEngine::Output>();

    CaptureSide()
    {
        SimulatedPatternEngine::Settings settings;
        settings.startCycles = 0;
        m_Engine.Configure(settings, std::nullopt);
        m_Capture.WriteRegister(12, 1);
    }

    // Plays `bits` (earliest first, a multiple of 32) on channel 0 over and over.
    void Repeat(const std::string& bits)
    {
        std::vector<uint32_t> words(bits.size() / 32, 0);
        for (std::size_t k = 0; k < bits.size(); ++k)
            if (bits[k] == '1')
                words[k / 32] |= 1u << (8 * (k % 32 / 8) + 7 - k % 8); // each byte most significant bit first
        m_Engine.WritePattern(0, 1, words.data(), words.size());
        const uint64_t entries[] = {Play(0, static_cast<uint32_t>(bits.size())), Goto(0)};
        for (uint32_t i = 0; i < 2; ++i)
            m_Engine.WriteSequenceEntry(i, static_cast<uint32_t>(entries[i]), static_cast<uint32_t>(entries[i] >> 32));
        m_Engine.WriteRegister(1, 1);
    }

    // Sampler 0 decodes pulse widths from rising edges at 9.87 Mbit/s, on data of 100
    // Mbit/s: half a bit lasts 5.07 bit times.
    void SetPwm()
    {
        m_Capture.SetDataRate(100e6);
        m_Capture.WriteRegister(2003, 1u << 12 | 1u << 10);
    }

    // Sampler 0 samples NRZ at 10 Mbit/s, the data rate: it recovers the bits as they come.
    void SetNrz()
    {
        m_Capture.SetDataRate(10e6);
        m_Capture.WriteRegister(2000, 1u << 31 | 1u << 24 | 1u << 16 | 1u << 9 | 1u << 1);
        m_Capture.WriteRegister(2001, 1u << 29 | 1u << 22 | 1u << 14 | 1u << 7);
        m_Capture.WriteRegister(2002, 2u << 16 | 1u << 5);
        m_Capture.WriteRegister(2003, 0);
        ASSERT_TRUE(m_Capture.SamplerInStep(0));
    }

    void Advance(unsigned runs)
    {
        for (unsigned run = 0; run < runs; ++run)
        {
            m_Capture.Request(*m_Output);
            m_Engine.Run(SimulatedPatternEngine::Output::kBits, *m_Output);
            m_Capture.Advance(*m_Output, SimulatedPatternEngine::Output::kBits);
        }
    }
};

// Each bit in ten bit times: a 1 a pulse of 7 bit times, a 0 one of 2.
std::string PulseWidthCoded(const std::string& data)
{
    std::string bits;
    for (char bit : data)
        bits += bit == '1' ? "1111111000" : "1100000000";
    return bits;
}

} // namespace

TEST_F(CaptureSide, ComparesDecodedPulsesInTheCycleOfTheirEndAndCountsOnlyWhileTheInputCarriesASignal)
{
    // Of the data each bit differs from the one before in half the cases; the coded
    // stream changes at 2 of every 10 bit times.
    const std::string data = "1101001110001011";
    struct Case
    {
        const char* what;
        bool pwm;
        unsigned delay;
        double flip;           // the cable's noise: a bit's chance to flip
        double dropout;
        bool lost;
        double bitsPerCycle;   // counted
        double errorsLow;      // the share of the counted bits in error
        double errorsHigh;
    };
    const Case cases[] = {
        {"clean", true, 0, 0, 0, false, 0.1, 0, 0},
        {"late by a few bit times: no bit ends in the same cycle", true, 3, 0, 0, false, 0.1, 1, 1},
        {"late by a pulse: the bit before", true, 10, 0, 0, false, 0.1, 0.49, 0.51},
        {"noisy cable: split pulses and shifted ends", true, 0, 0.01, 0, false, 0.1, 0.02, 0.2},
        {"half the words dropped: not counted (a cut pulse in error)", true, 0, 0, 0.5, false, 0.05, 0, 0.1},
        {"pattern lost", true, 0, 0, 0, true, 0.1, 0.49, 0.51},
        {"NRZ clean", false, 0, 0, 0, false, 1, 0, 0},
        {"NRZ late by a bit", false, 1, 0, 0, false, 1, 0.19, 0.21},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SimulatedCaptureUnits::Feed feed;
        feed.kind = SimulatedCaptureUnits::Feed::Kind::kChannel;
        feed.flipZero = feed.flipOne = c.flip;
        feed.dropout = c.dropout;
        m_Capture.SetFeed(0, feed);
        if (c.pwm)
            SetPwm();
        else
            SetNrz();
        Repeat(PulseWidthCoded(data));
        const SimulatedCaptureUnits::Checker checker {0, 0, c.delay, c.lost};
        m_Capture.SetChecker(checker);
        Advance(1); // settles: the checker starts in the middle of a pulse
        m_Capture.TakeChecked();
        m_Capture.SetChecker(checker); // a catch-up of its own
        Advance(16);
        const SimulatedCaptureUnits::Checked looked = m_Capture.TakeChecked();
        ASSERT_EQ(looked.cycles, 16u * SimulatedPatternEngine::Output::kBits);
        const double cycles = static_cast<double>(looked.cycles);
        EXPECT_NEAR(looked.bits / cycles, c.bitsPerCycle, c.dropout > 0 ? 0.01 : 1 / cycles);
        EXPECT_GE(looked.errors, std::floor(c.errorsLow * looked.bits));
        EXPECT_LE(looked.errors, std::ceil(c.errorsHigh * looked.bits));
        // Time that passes uncompared counts at the shares seen.
        m_Capture.PassCounted(uint64_t {1} << 24);
        const SimulatedCaptureUnits::Checked passed = m_Capture.TakeChecked();
        EXPECT_DOUBLE_EQ(passed.bits / (uint64_t {1} << 24), looked.bits / cycles);
        EXPECT_DOUBLE_EQ(passed.errors / passed.bits, looked.errors / looked.bits);
    }
}

TEST(PatternEngineDescription, KeysOfTheWrongKindKeepTheirDefaults)
{
    const auto read = [](const nlohmann::json& section) {
        return HardwareConfiguration::FromDescription({{"patternEngine", section}}).patternEngine;
    };
    const auto defaults = read(nlohmann::json::object());
    EXPECT_TRUE(defaults.timeBased);
    EXPECT_EQ(defaults.startCycles, 16u);
    EXPECT_EQ(defaults.cyclesPerExchange, 64u);
    EXPECT_EQ(defaults.slowdown, 1.0);
    const auto wrong = read({{"mode", "fast"}, {"startCycles", -1}, {"cyclesPerExchange", 1.5}, {"slowdown", 0}});
    EXPECT_TRUE(wrong.timeBased);
    EXPECT_EQ(wrong.startCycles, 16u);
    EXPECT_EQ(wrong.cyclesPerExchange, 64u);
    EXPECT_EQ(wrong.slowdown, 1.0);
    EXPECT_FALSE(read({{"mode", "polls"}}).timeBased);
    const auto set = read({{"mode", "time"}, {"startCycles", 0}, {"cyclesPerExchange", 4096}, {"slowdown", 0.5}});
    EXPECT_TRUE(set.timeBased);
    EXPECT_EQ(set.startCycles, 0u);
    EXPECT_EQ(set.cyclesPerExchange, 4096u);
    EXPECT_EQ(set.slowdown, 0.5);

    EXPECT_FALSE(HardwareConfiguration::FromDescription({}).faults.sequencerState);
    EXPECT_EQ(HardwareConfiguration::FromDescription({{"faults", {{"sequencerState", 12}}}}).faults.sequencerState,
              12u);
}

TEST_F(CaptureSide, TimeLetPassUnseenLeavesNoEdgePulseOrSampledWindowBehind)
{
    // Input 0 goes to one level, then to the other; a watch on it sees the change when it
    // looks on all along, and raises nothing when it was off while the time passed
    // unseen (the change came then).
    using Feed = SimulatedCaptureUnits::Feed;
    struct Case
    {
        const char* name;
        bool pwm;
        std::vector<std::pair<unsigned, uint32_t>> watch; // registers, off when 0
        bool before;
        unsigned event;
    };
    const Case cases[] = {
        {"a rising edge trigger", false, {{64, 1u | 1u << 14}}, false, 0},
        {"a detector of 16 ones then 16 zeros", false, {{96, 0x3}, {128, 0xFFFF0000}, {160, 0xFFFF0000}, {161, 0xFFFF}},
         true, 8},
        {"a detector of a decoded 1 on a PWM sampler", true, {{96, 0x3}, {129, 0x8000}, {161, 0x8000}}, true, 8},
    };
    const auto level = [&](bool high) {
        Feed feed;
        feed.level = high;
        m_Capture.SetFeed(0, feed);
    };
    const auto watch = [&](const Case& c, bool on) {
        for (const auto& [reg, value] : c.watch)
            m_Capture.WriteRegister(reg, on ? value : 0);
    };
    for (const Case& c : cases)
    {
        for (const bool unseen : {false, true})
        {
            m_Capture.Reset();
            m_Capture.WriteRegister(12, 1);
            if (c.pwm)
                SetPwm();
            else
                SetNrz();
            watch(c, true);
            level(!c.before);
            Advance(1);
            level(c.before);
            Advance(1);
            m_Capture.TakeRaisedEvents();
            if (unseen)
            {
                watch(c, false);
                m_Capture.Pass(uint64_t {1} << 30);
                watch(c, true);
            }
            level(!c.before);
            Advance(1);
            EXPECT_EQ((m_Capture.TakeRaisedEvents() >> c.event) & 1, unseen ? 0u : 1u)
                << c.name << (unseen ? ", the change unseen" : ", the change seen");
        }
    }
}

TEST_F(CaptureSide, ASteadyInputShowsNoEdgeWhereverTheWatchComesInAndAnOutOfStepSamplerReadsItsLevel)
{
    using Feed = SimulatedCaptureUnits::Feed;
    for (const bool high : {true, false})
    {
        m_Capture.Reset();
        Feed feed;
        feed.level = high;
        m_Capture.SetFeed(0, feed);
        m_Capture.SetFeed(1, feed);
        // Sampler 0 at 10 Mbit/s on data of 100 Mbit/s: out of step; a detector of a
        // single 0 on it.
        m_Capture.SetDataRate(100e6);
        m_Capture.WriteRegister(12, 1);
        SetNrz();
        m_Capture.SetDataRate(100e6);
        ASSERT_FALSE(m_Capture.SamplerInStep(0));
        m_Capture.WriteRegister(96, 0x3);
        m_Capture.WriteRegister(161, 0x8000);
        Advance(1);
        // A rising-edge trigger on input 1, which nothing looked at before.
        m_Capture.WriteRegister(64, 1u << 1 | 1u << 14);
        m_Capture.TakeRaisedEvents();
        Advance(3);
        const uint32_t events = m_Capture.TakeRaisedEvents();
        EXPECT_EQ(events & 1, 0u) << "an edge on a steady input, " << (high ? "high" : "low");
        EXPECT_EQ((events >> 8) & 1, high ? 0u : 1u) << "a 0 sampled from a steady input, " << (high ? "high" : "low");
    }
}
