#pragma once

#include "WaitClock.h"
#include "simulation/HardwareConfiguration.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace VeltraneSimulation
{

// The pattern sequencer inside the central FPGA: twelve banks of pattern memory, the
// sequence memory of 512 entries, the sequencer's registers and the interpreter that
// steps through the entries and plays the patterns.
//
// Time runs in cycles (one cycle is one bit on every channel): a PLAY entry takes as
// many cycles as it plays bits, every other entry one. The owner (the central FPGA)
// lets cycles pass at every data-device exchange: `Run` plays them into an `Output`
// of at most `Output::kBits` cycles (the channels' bits 64 to a word, the trigger
// lines' levels and the step of each cycle) for the capture side; `Advance` lets
// them pass without output, skipping whole periods of a program that repeats.
//
// Entries (64 bits, opcode in bits 61..63):
//   1 PLAY  bits 0..23 word address, 24..47 length - 1, 57..60 trigger mask
//   2 LOOP  bits 0..8 target, 12..15 level, 16..47 count - 1
//   3 BRAN  bits 0..8 target, 12..43 conditions, 44 negate, 45..52 loop-clear bits
//   4 GOTO  bits 0..8 target, 45..52 loop-clear bits
//   5 CLTR  bits 0..3 the trigger lines to clear
//   0, 6, 7 invalid: execution stops with state code 8.
//
// State codes: 0 stopped, 1 starting, 2 waiting for the start condition, 3 executing,
// 8 stopped at an invalid entry.
class SimulatedPatternEngine
{
public:
    static constexpr unsigned kChannels = 12;
    static constexpr uint32_t kBankWords = 0x80000; // a 19-bit word address
    static constexpr unsigned kSequenceEntries = 512;
    static constexpr unsigned kTriggerLines = 4;
    static constexpr std::size_t kRecordedBits = 65536;        // the latest bits per channel
    static constexpr std::size_t kRecordedLineChanges = 4096;  // the latest trigger line changes

    enum StateCode : unsigned
    {
        kStopped = 0,
        kStarting = 1,
        kWaiting = 2,
        kExecuting = 3,
        kInvalidEntry = 8,
    };

    using Settings = PatternEngineConfiguration;

    // What a run of at most kBits cycles puts out, cycle c in bit c % 64 of word c / 64
    // (bits past the run's end are 0). Only the channels of `channels`, and the lines
    // and steps when asked for, are filled.
    struct Output
    {
        static constexpr unsigned kBits = 4096;
        static constexpr unsigned kWords = kBits / 64;
        uint32_t channels = 0;
        bool lines = false;
        bool steps = false;
        std::array<std::array<uint64_t, kWords>, kChannels> bits {};
        std::array<std::array<uint64_t, kWords>, kTriggerLines> lineBits {};
        std::array<uint16_t, kBits> stepAt {};
    };

    // The output levels of the four trigger lines from a cycle on (bit t line t).
    struct LineChange
    {
        uint64_t cycle = 0;
        uint8_t levels = 0;
    };

    void Configure(const Settings& settings, std::optional<uint32_t> frozenState);
    // The FPGA restarted: memories, registers and records are cleared.
    void Reset();

    // Op 5: data words into every bank of the mask (bits 0..11) from a word address
    // that counts in 19 bits.
    void WritePattern(uint32_t address, uint32_t mask, const uint32_t* data, std::size_t count);
    // Op 3: one entry, index in 9 bits.
    void WriteSequenceEntry(uint32_t index, uint32_t low, uint32_t high);
    // Register writes of the FPGA (full register numbers); other registers are ignored.
    void WriteRegister(unsigned reg, uint32_t value);
    // The event signals as the board shows them (present states).
    void SetEventLevels(uint32_t levels);
    // The cycles that pass at a data-device exchange: in polls mode those of the
    // settings, in time mode the time since the last exchange (`WaitClock`) at the data
    // rate, `clockHz` the clock module's output divided by register 1000 + 1.
    uint64_t CyclesDue(double clockHz);
    // Nothing runs and nothing looks: time is not counted until something does.
    void IdleTimeBase() { m_TimeBaseSet = false; }
    // Lets `cycles` (at most Output::kBits) pass, putting out what they carry.
    void Run(uint64_t cycles, Output& output);
    bool IsRunning() const { return m_Code == kStarting || m_Code == kWaiting || m_Code == kExecuting; }
    // State code, current step and pattern step at status flag bits 2..5, 6..14, 15..23.
    uint32_t StatusFlags() const;

    // Inspection and control for tests.
    void Advance(uint64_t cycles);
    // The state code the status reports (the frozen code while that fault is set).
    unsigned State() const;
    unsigned Step() const { return m_Step; }
    unsigned PatternStep() const { return m_PatternStep; }
    uint32_t Bank(unsigned channel, uint32_t address) const;
    uint64_t SequenceEntry(unsigned index) const { return m_Sequence.at(index % kSequenceEntries); }
    // The latest bits played on a channel, oldest first, as '0' and '1'.
    std::string PlayedBits(unsigned channel) const;
    // The latest `count` of them (fewer when fewer were played).
    std::string LatestBits(unsigned channel, std::size_t count) const;
    // Every bit played since the FPGA started (on each channel).
    uint64_t PlayedCount() const { return m_PlayedCount; }
    // Cycles passed while running, since the FPGA started.
    uint64_t Cycle() const { return m_Cycle; }
    // The bit times after which the program came back to the same state at its last
    // GOTO (its output then repeats with that period); 0 while it does not repeat.
    uint64_t RepeatPeriod() const { return m_Code == kExecuting ? m_RepeatPeriod : 0; }
    const std::vector<LineChange>& LineChanges() const { return m_LineChanges; }
    uint8_t LineLevels() const;
    void ClearRecord();
    // The 14 front-end input levels the start condition looks at (bit n input n).
    void SetInputLevels(uint32_t levels);

private:
    struct TriggerLine
    {
        bool level = false;          // set by a level-mode PLAY until a CLTR
        uint64_t pulseCycles = 0;    // cycles of the running pulse still to come
        bool Active() const { return level || pulseCycles > 0; }
    };

    void Start();
    void Halt(StateCode code);
    bool StartConditionHolds();
    // Runs the program for `cycles` bit times, or for the bit times of at most
    // kMostEntriesPerCall entries: a host too slow to step a program that cannot skip
    // whole periods loses the rest of the time, as if the clock had paused, and stays
    // responsive (a run of a few thousand bit times never reaches the bound).
    void Execute(uint64_t cycles);
    static constexpr unsigned kMostEntriesPerCall = 1u << 17;
    // Fills the output for the passing cycles.
    void PutOut(uint64_t cycles);
    // Executes from the current step for at most `cycles`; the cycles used.
    uint64_t ExecuteEntry(uint64_t cycles);
    // At a GOTO: when the program came back to the state it had at the last GOTO to
    // the same target, the rest of `cycles` passes in whole periods at once.
    uint64_t SkipPeriods(uint64_t cycles);
    void Play(uint32_t address, uint64_t from, uint64_t count);
    void Jump(uint32_t target, uint32_t loopClear);
    // The bit times a LOOP, BRAN, GOTO or CLTR takes: none while fetched ahead during
    // the play before it (up to kPrefetchedEntries of them), else one.
    uint64_t ControlCycle();
    static constexpr unsigned kPrefetchedEntries = 16;
    void PulseLines(uint32_t lines);
    // Lets `cycles` pass for the trigger pulses and the cycle counter.
    void PassCycles(uint64_t cycles);
    void RecordLines();

    // Where a GOTO last found the program, for the period skip.
    struct Mark
    {
        bool valid = false;
        unsigned target = 0;
        uint64_t cycle = 0;
        uint64_t played = 0;
        std::size_t lineChanges = 0;
        uint8_t levels = 0;
    };

    Settings m_Settings;
    uint64_t m_RepeatPeriod = 0;
    std::optional<uint32_t> m_Frozen;

    std::array<std::vector<uint32_t>, kChannels> m_Banks; // empty until written
    std::array<uint64_t, kSequenceEntries> m_Sequence {};

    uint32_t m_Control = 0;
    std::array<uint32_t, kTriggerLines> m_EventMasks {};
    uint32_t m_Divider = 0;
    uint32_t m_Condition = 0;
    uint32_t m_Triggers = 0;
    uint32_t m_Pulse = 0;

    StateCode m_Code = kStopped;
    uint64_t m_StartLeft = 0;
    unsigned m_Step = 0;
    unsigned m_PatternStep = 0;
    uint64_t m_PlayOffset = 0; // bits of the current PLAY already played
    std::array<uint64_t, 16> m_LoopCounters {};
    std::array<TriggerLine, kTriggerLines> m_Lines {};

    uint32_t m_EventLevels = 0;
    uint32_t m_PendingEvents = 0; // raised since the start and not yet looked at by a BRAN
    uint32_t m_InputLevels = 0;
    uint32_t m_RisingInputs = 0;
    uint32_t m_FallingInputs = 0;

    VeltraneInstrument::WaitClock::TimePoint m_LastExchange {};
    double m_CycleFraction = 0;
    bool m_TimeBaseSet = false;

    uint64_t m_Cycle = 0;
    uint64_t m_PlayedCount = 0;
    uint64_t m_PlayedAtStart = 0;
    // The latest kRecordedBits played bits of each channel, a ring of words in play
    // order; m_Recorded bits were put into it since the record was cleared.
    std::array<std::vector<uint64_t>, kChannels> m_Played;
    uint64_t m_Recorded = 0;
    Output* m_Output = nullptr; // the run's output, nullptr while cycles only pass
    unsigned m_OutputAt = 0;    // the output's next cycle
    unsigned m_CycleStep = 0;   // the step the passing cycles belong to
    bool m_Branched = false;    // a BRAN ran since the last mark
    unsigned m_Prefetch = 0;    // entries still fetched ahead of the last play
    Mark m_Mark;
    std::size_t m_LineChangeCount = 0;
    std::vector<LineChange> m_LineChanges;
    uint8_t m_RecordedLevels = 0;
};

} // namespace VeltraneSimulation
