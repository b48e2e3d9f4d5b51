#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace VeltraneSimulation
{

// The capture side of the central FPGA's pattern engine: the 14 front-end input
// streams, the four pattern samplers, the eight edge/level triggers, the sixteen
// pattern detectors and the four pattern recorders with their memory. It runs in
// cycles of the 300 MHz engine clock, one bit per input and cycle; the central FPGA
// advances it after every transaction (see the README for the registers).
//
// The input streams are idle (0) unless the description's "frontendInputs" or a test
// gives them a constant level, a repeating bit pattern or the bits a sequencer
// channel plays. What the sequencer plays and which step it is in come through the
// tap that the pattern engine sets; without one the channels are idle and the step
// is 0.
class SimulatedCaptureUnits
{
public:
    static constexpr unsigned kInputCount = 14;
    static constexpr unsigned kRecorderCount = 4;
    static constexpr uint32_t kAreaWords = 0x80000;

    // An input stream: a constant level, a repeating pattern ("0110", earliest bit
    // first) or sequencer channel k.
    struct InputStream
    {
        int level = 0;
        std::string pattern;
        std::optional<unsigned> sequencerChannel;
    };

    // The pattern engine's view for the capture side: the bits the sequencer channels
    // play in a cycle (bit k = channel k) and the step it is in.
    struct SequencerTap
    {
        std::function<uint32_t(uint64_t cycle)> channelBits;
        std::function<uint32_t(uint64_t cycle)> step;
    };

    // Input streams, the state frame offset, the cycles per transaction (those of the
    // pattern sequencer unless "cyclesPerTransaction" says otherwise) and the recorder
    // fault switches from the description.
    void Configure(const nlohmann::json& description, uint64_t engineCyclesPerExchange);
    // The FPGA restarted: registers, recorder states and event flags are gone; the
    // recorder memory and the input streams (outside the FPGA) stay.
    void Reset();

    void WriteRegister(unsigned reg, uint32_t value);
    // The read registers this model answers: 4..7 (recorder status), 16..19 (write
    // addresses); no value for the others.
    std::optional<uint32_t> ReadRegister(unsigned reg) const;
    // A recorder memory read of op 7: `count` words from the address (base | 19-bit
    // address), wrapping within the recorder's area.
    void ReadMemory(uint32_t address, uint32_t* words, std::size_t count) const;

    // Runs the engine on by so many cycles; the events raised meanwhile are latched.
    void Advance(uint64_t cycles);
    // The cycles one transaction of the word protocol lasts.
    uint64_t CyclesPerTransaction() const { return m_CyclesPerTransaction; }
    // Events raised since the last call (for the latch of read register 3).
    uint32_t TakeRaisedEvents();
    // Events active in the last cycle (read register 2).
    uint32_t ActiveEvents() const { return m_ActiveEvents; }

    // Control for tests and the pattern engine.
    void SetFrontendInput(unsigned channel, const InputStream& stream);
    void SetSequencerTap(SequencerTap tap) { m_Tap = std::move(tap); }
    // The step for the state stream when the tap gives none.
    void SetCurrentStep(uint32_t step) { m_CurrentStep = step; }
    // Without a tap: the bits each sequencer channel played since the last exchange
    // ('0'/'1', oldest first), laid on the cycles of the next Advance from its first;
    // past their end a channel holds its last bit.
    void FeedSequencerChannels(std::vector<std::string> played);
    // The sequencer channels that some input stream carries (bit k channel k).
    uint32_t SequencerChannelsInUse() const;
    // What the comparator of a front-end module shows on a channel that neither the
    // description nor a test gives a stream: high only 1, low only 0, both (a signal
    // crossing the threshold) 0 and 1 in turn, neither 0. Taken once per exchange.
    void SetComparatorLevels(unsigned channel, bool high, bool low);
    void SetRecorderMemory(uint32_t address, uint32_t value);
    uint32_t RecorderMemory(uint32_t address) const;
    uint64_t Cycle() const { return m_Cycle; }
    // Puts a recorder's status directly (for read-out tests of every situation).
    void SetRecorderStatus(unsigned recorder, uint32_t state, uint32_t triggerPosition, uint32_t writeAddress);

    static nlohmann::json DefaultDescription();

private:
    struct Recorder
    {
        uint32_t control = 0;
        uint32_t post = 0;
        uint32_t eventMask = 0;
        uint32_t state = 0;
        uint32_t triggerPosition = 0;
        uint32_t writeAddress = 0;
        uint32_t wordsToGo = 0; // pre-trigger words in state 1, words to the end in state 3
        uint32_t word = 0;
        unsigned bits = 0;
    };

    bool InputBit(unsigned channel, uint64_t cycle) const;
    // The levels of the given inputs in a cycle (bit n input n).
    uint32_t InputBits(uint64_t cycle, uint32_t channels) const;
    // The inputs that triggers and samplers look at.
    uint32_t ChannelsInUse() const;
    bool SamplerBit(unsigned sampler, uint32_t inputs) const;
    bool StateStreamBit(unsigned position, uint64_t cycle) const;
    uint32_t TriggerEvents(uint32_t inputs, uint32_t previous) const;
    uint32_t DetectorEvents(const std::array<std::array<uint64_t, 12>, 4>& history) const;
    void RebuildSegments();
    void RecordBit(unsigned index, bool bit, uint32_t events);
    bool Idle() const;
    static unsigned AreaOf(uint32_t address);

    // A detector segment with the care bits it compares, as (bits back, value).
    struct Segment
    {
        unsigned firstBlock = 0;
        int sampler = -1;
        std::vector<std::pair<unsigned, bool>> careBits;
    };

    std::array<InputStream, kInputCount> m_Inputs {};
    std::array<InputStream, kInputCount> m_TestInputs {};
    std::array<bool, kInputCount> m_TestInputSet {};
    std::array<bool, kInputCount> m_InputSet {};
    std::array<bool, kInputCount> m_ComparatorHigh {};
    std::array<bool, kInputCount> m_ComparatorLow {};
    SequencerTap m_Tap;
    uint32_t m_CurrentStep = 0;
    std::vector<std::string> m_Played;
    uint64_t m_PlayedFrom = 0;
    unsigned m_StateFrameOffset = 0;
    uint64_t m_CyclesPerTransaction = 64;
    bool m_OverflowFault = false;
    std::optional<uint32_t> m_StateFault;
    bool m_MemoryNeverReady = false;

    uint64_t m_Cycle = 0;
    uint32_t m_SamplerSources = 0; // register 12
    std::array<uint32_t, 8> m_Triggers {};
    uint32_t m_SegmentStarts = 0;
    uint32_t m_BlockSources = 0;
    std::array<uint32_t, 24> m_Values {};
    std::array<uint32_t, 24> m_Masks {};
    std::vector<Segment> m_Segments;
    bool m_SegmentsStale = true;
    uint32_t m_PreviousInputs = 0;
    std::array<std::array<uint64_t, 12>, 4> m_History {};
    uint32_t m_SoftwareEvents = 0;
    uint32_t m_RaisedEvents = 0;
    uint32_t m_ActiveEvents = 0;
    std::array<Recorder, kRecorderCount> m_Recorders {};
    std::array<std::vector<uint32_t>, kRecorderCount> m_Memory;
};

} // namespace VeltraneSimulation
