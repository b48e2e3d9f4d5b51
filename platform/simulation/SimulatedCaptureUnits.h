#pragma once

#include "simulation/SimulatedPatternEngine.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace VeltraneSimulation
{

// The capture side of the central FPGA's pattern engine: the 14 front-end input
// streams, the four pattern samplers, the eight edge/level triggers, the sixteen
// pattern detectors and the four pattern recorders with their memory. It runs in
// cycles of the pattern engine (one bit time), in runs of at most
// SimulatedPatternEngine::Output::kBits cycles, on what the engine put out for them
// (see the README for the registers): word-wide, 64 bit times at once.
//
// An input stream is what the comparator of the analyzer or trigger module at the
// input makes of its signal (a `Feed` the central FPGA sets at every exchange), unless
// the description's "frontendInputs" or a test gives it a constant level, a repeating
// bit pattern or the bits of a sequencer channel: such a test stream stands for the
// sampled bits themselves (the samplers' timing registers do not act on it).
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

    // What a comparator gives an input, one decision per bit time: a steady reading, a
    // repeating pattern of readings, the bits of a sequencer channel or trigger line
    // (inverted when a data 0 reads high), the divided clock (a square wave of
    // `halfPeriod` bit times), the fixed test source (a PRBS-7) or its own noise
    // (random bits: the input sits at its decision point). Noise on the line turns a
    // 0 into a 1 with the chance `flipZero`, a 1 into a 0 with `flipOne`; during a
    // dropout (a share `dropout` of the 64-bit words, at random) the input reads what
    // no signal gives (`dropoutLevel`, or random bits with `dropoutNoise`). The
    // random source is seeded with `seed`, so runs repeat.
    struct Feed
    {
        enum class Kind
        {
            kSteady,
            kPattern,
            kChannel,
            kTriggerLine,
            kDividedClock,
            kTestSource,
            kNoise,
        };
        Kind kind = Kind::kSteady;
        bool level = false;
        std::string pattern;
        unsigned index = 0;
        bool invert = false;
        double halfPeriod = 1;
        double flipZero = 0;
        double flipOne = 0;
        double dropout = 0;
        bool dropoutLevel = false;
        bool dropoutNoise = false;
        uint64_t seed = 1;
        // A channel sent as PAM4: its bits two to a symbol (bits 2k and 2k + 1 of the
        // cycles since the restart, held over cycles 2k + 1 and 2k + 2, once both are
        // there), read as `symbolReads[first bit + 2 x second bit]`.
        bool pam4 = false;
        std::array<bool, 4> symbolReads {};

        bool operator==(const Feed& other) const;
        bool operator!=(const Feed& other) const { return !(*this == other); }
    };

    // The bit-error counter's checker: the stream of `sampler` (-1: none) against the
    // bits played on sequencer channel `channel`, `delay` bit times (below 64) late;
    // `lost` a checker without its pattern (every other bit expected inverted). A PWM
    // sampler's decoded bits are compared with the played bits decoded alike: each
    // expected bit with the bit the sampler decoded in the same cycle.
    struct Checker
    {
        int sampler = -1;
        unsigned channel = 0;
        unsigned delay = 0;
        bool lost = false;

        bool operator==(const Checker& other) const;
        bool operator!=(const Checker& other) const { return !(*this == other); }
    };
    // What the checker compared: the bit times in which its input carried a signal
    // (for a PWM sampler the expected bits decoded in them), the errors among them, and
    // the cycles it looked at for them.
    struct Checked
    {
        double bits = 0;
        double errors = 0;
        uint64_t cycles = 0;
    };

    // Input streams, the state frame offset and the recorder fault switches from the
    // description.
    void Configure(const nlohmann::json& description);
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

    // What the engine must put out for the next run: the sequencer channels that some
    // input carries, the trigger lines, the steps of a state recording.
    void Request(SimulatedPatternEngine::Output& output) const;
    // Runs on by `cycles` (at most Output::kBits) on what the engine put out; the
    // events raised meanwhile are latched.
    void Advance(const SimulatedPatternEngine::Output& output, unsigned cycles);
    // Nothing looks at the inputs: no recorder running, no trigger or detector set, no
    // software event waiting. Cycles then only pass (`Pass`), unseen: the next run starts
    // from what its first cycle shows (no edge into it, no pulse in progress, detectors
    // matching only on bits sampled from then on).
    bool Idle() const;
    void Pass(uint64_t cycles);
    // Only the bit-error counter looks at the inputs: the time beyond what it looked at
    // may pass, counted at the shares of bits and errors it saw (`PassCounted`).
    bool OnlyCounting() const;
    void PassCounted(uint64_t cycles);
    void SetChecker(const Checker& checker);
    // The counts since the last call.
    Checked TakeChecked();

    // Every running recorder waits for its trigger with no event that could come from
    // the inputs: a long wait only fills the ring over and over, so all but its last
    // round of `RingBits()` may pass at once (`SkipWaiting`).
    // (A recorder of a PWM sampler's bits, which come one a pulse, is looked at: its
    // ring's round is not a number of cycles.)
    bool OnlyWaiting() const;
    static constexpr uint64_t RingBits() { return uint64_t {kAreaWords} * 32; }
    void SkipWaiting(uint64_t cycles);
    // What the inputs carry is the engine's output alone (no noise, no dropout, no
    // stream of its own rhythm, samplers in step), no recorder needs its bits and no
    // software event waits: while the engine repeats, so does all it sees, and each
    // period raises the events of the one before (`SkipRepeating`).
    bool FollowsEngine() const;
    // Whole periods pass; a recorder waiting for its trigger keeps its place and its
    // ring's words only when `cycles` is a multiple of its ring (RingBits).
    void SkipRepeating(uint64_t cycles);
    bool WaitingRecorder() const;
    // Whether a recorder waiting for its trigger would take one of these events as it.
    bool RecorderWaitsFor(uint32_t events) const;
    // The events of the last run.
    uint32_t EventsInRun() const { return m_EventsInRun; }
    // Events raised since the last call (for the latch of read register 3).
    uint32_t TakeRaisedEvents();
    // Events active in the last cycle (read register 2).
    uint32_t ActiveEvents() const { return m_ActiveEvents; }

    // Control for tests and the central FPGA.
    void SetFrontendInput(unsigned channel, const InputStream& stream);
    void SetFeed(unsigned channel, const Feed& feed);
    // The data rate (bit times a second) the samplers see.
    void SetDataRate(double bitsPerSecond) { m_DataRate = bitsPerSecond; }
    // The sequencer channels that some input stream carries (bit k channel k).
    uint32_t SequencerChannelsInUse() const;
    // Whether sampler s recovers the bits of its input (NRZ set for the data rate
    // within 5 %); otherwise it samples out of step.
    bool SamplerInStep(unsigned sampler) const;
    void SetRecorderMemory(uint32_t address, uint32_t value);
    uint32_t RecorderMemory(uint32_t address) const;
    uint64_t Cycle() const { return m_Cycle; }
    // Puts a recorder's status directly (for read-out tests of every situation).
    void SetRecorderStatus(unsigned recorder, uint32_t state, uint32_t triggerPosition, uint32_t writeAddress);

    static nlohmann::json DefaultDescription();

private:
    static constexpr unsigned kWords = SimulatedPatternEngine::Output::kWords;
    static constexpr unsigned kHistoryWords = 12; // a detector looks 768 bits back
    static constexpr unsigned kHistoryBits = kHistoryWords * 64;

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

    // A detector segment with the care bits it compares, as (bits back, value).
    struct Segment
    {
        unsigned firstBlock = 0;
        int sampler = -1;
        std::vector<std::pair<unsigned, bool>> careBits;
        unsigned reach = 0; // the furthest care bit back
    };

    // The random side of a feed: its generator and the bits to the next noise flip.
    struct FeedNoise
    {
        std::mt19937_64 random;
        uint64_t toNextFlip = 0;
        bool seeded = false;
        uint64_t phase = 0; // divided clock and test source
        uint32_t prbs = 0x7F;
        uint64_t lastBits = 0; // the 64 bits of the source before the run (PAM4 symbols)
    };

    const InputStream* StreamOf(unsigned channel) const;
    bool Checking() const;
    // Nothing but perhaps the checker looks at the inputs.
    bool OnlyCountingOrIdle() const;
    void Check(const SimulatedPatternEngine::Output& output, unsigned cycles);
    // The compared bits and the errors of a run, word-wide for bits that come one a bit
    // time, pulse by pulse for a PWM sampler's (`resumed`: the bits before the run were
    // not compared).
    std::pair<uint64_t, uint64_t> CheckBits(const uint64_t* received, const uint64_t* signal, unsigned cycles) const;
    std::pair<uint64_t, uint64_t> CheckPulses(unsigned sampler, const uint64_t* signal, unsigned cycles, bool resumed);
    // A trigger or a detector is set up.
    bool Watching() const;
    void FillInput(unsigned channel, const SimulatedPatternEngine::Output& output, unsigned cycles);
    void FillFeed(unsigned channel, const SimulatedPatternEngine::Output& output, unsigned cycles);
    // The comparator's readings of a channel sent as PAM4, word-wide.
    void FillSymbols(unsigned channel, const std::array<uint64_t, kWords>& source, unsigned cycles);
    void AddNoise(unsigned channel, unsigned cycles);
    void FillSampler(unsigned sampler, unsigned cycles);
    // Whether sampler s puts out the bits of a PWM decoder (one a pulse).
    bool DecodesPulses(unsigned sampler) const;
    // After time let pass unseen, the run to come starts from what its first cycle
    // shows: no edge into it, no pulse in progress, no sampler history to match in.
    void Resume();
    bool LastBit(unsigned channel) const { return (m_InputTails[channel] >> 63) != 0; }
    // A PWM decoder's pulse in progress, kept from run to run.
    struct Pulse
    {
        bool open = false;
        uint64_t start = 0; // the cycle of its active edge
    };
    // Decodes `in` as PWM sampler s does: a bit at the end of each pulse that starts at
    // the active edge, 1 when it lasted more than half the sampler's bit time
    // (inverted with register 2003 bit 11); `before` is the level before the run. Its
    // bits come at their own rate, ORed packed into `out` (zeros), with the cycle each
    // was decoded in into `times`; the number of bits.
    unsigned DecodePulses(unsigned sampler, const uint64_t* in, unsigned cycles, bool before, Pulse& pulse,
                          uint64_t* out, std::vector<unsigned>& times) const;
    // The sampler's bits decoded before cycle `at` of the run.
    unsigned SamplerBitsBefore(unsigned sampler, unsigned at) const;
    // The inputs that triggers and samplers look at.
    uint32_t ChannelsInUse() const;
    unsigned SamplerInput(unsigned sampler) const; // 0: none, else channel + 1
    double SamplerRate(unsigned sampler) const;
    void FillEvents(unsigned cycles);
    void RebuildSegments();
    void RunRecorder(unsigned index, const SimulatedPatternEngine::Output& output, unsigned cycles);
    // Appends `count` bits of a stream from bit `at` on to a recorder's words.
    void Append(unsigned index, const uint64_t* stream, std::size_t words, uint64_t at, uint64_t count);
    static unsigned AreaOf(uint32_t address);

    std::array<InputStream, kInputCount> m_Inputs {};
    std::array<InputStream, kInputCount> m_TestInputs {};
    std::array<bool, kInputCount> m_TestInputSet {};
    std::array<bool, kInputCount> m_InputSet {};
    std::array<Feed, kInputCount> m_Feeds {};
    std::array<FeedNoise, kInputCount> m_Noise {};
    unsigned m_StateFrameOffset = 0;
    bool m_OverflowFault = false;
    std::optional<uint32_t> m_StateFault;
    bool m_MemoryNeverReady = false;
    double m_DataRate = 0;

    uint64_t m_Cycle = 0;
    uint32_t m_SamplerSources = 0; // register 12
    std::array<uint32_t, 4> m_SamplerRegisters {}; // 2000..2003
    std::array<uint32_t, 8> m_Triggers {};
    uint32_t m_SegmentStarts = 0;
    uint32_t m_BlockSources = 0;
    std::array<uint32_t, 24> m_Values {};
    std::array<uint32_t, 24> m_Masks {};
    std::vector<Segment> m_Segments;
    bool m_SegmentsStale = true;
    uint32_t m_SoftwareEvents = 0;
    uint32_t m_RaisedEvents = 0;
    uint32_t m_ActiveEvents = 0;
    std::array<unsigned, kRecorderCount> m_FrameSteps {}; // the step of each state recording's frame
    std::array<Recorder, kRecorderCount> m_Recorders {};
    std::array<std::vector<uint32_t>, kRecorderCount> m_Memory;

    // The words of one run: the inputs, the samplers (behind kHistoryWords of the
    // bits before the run), the events of each cycle (bit n event n) and the samplers'
    // out-of-step positions.
    std::array<std::array<uint64_t, kWords>, kInputCount> m_InputWords {};
    std::array<std::array<uint64_t, kHistoryWords + kWords>, 4> m_SamplerWords {};
    std::array<std::array<uint64_t, kWords>, 32> m_EventWords {};
    uint32_t m_EventsInRun = 0;
    std::array<double, 4> m_SamplerPhase {};
    // The bits each sampler put out in the run (one a cycle, or fewer for PWM), and
    // for a PWM sampler the cycle of each; its pulse in progress.
    std::array<unsigned, 4> m_SamplerBits {};
    std::array<bool, 4> m_SamplerPacked {};
    std::array<std::vector<unsigned>, 4> m_SamplerTimes;
    std::array<Pulse, 4> m_Pulses {};
    // Per input the last 64 bits before the run (bit 63 the last), for the edges into
    // it and a sampler that looks back before it; the inputs the last run filled.
    std::array<uint64_t, kInputCount> m_InputTails {};
    uint32_t m_FilledInputs = 0;
    // Time passed unseen since the last run (`Pass`): the inputs' last levels, the
    // pulses in progress and the samplers' history are not those before the next run.
    bool m_Resumed = false;
    // Per sampler, how many bits of its history before the run were sampled (at most
    // kHistoryBits): a detector matches only on those.
    std::array<unsigned, 4> m_HistoryBits {};
    // Per input and word: all ones where the input carried a signal (no steady
    // reading, no dropout).
    std::array<std::array<uint64_t, kWords>, kInputCount> m_SignalWords {};
    Checker m_Checker;
    Checked m_Checked;
    Checked m_CheckedInCatchUp; // the share PassCounted counts at
    std::array<uint64_t, kWords + 1> m_Expected {}; // the word before the run, then the run
    uint64_t m_ExpectedEnd = 0; // the cycle after the last bit in m_Expected
    // A PWM checker's expected stream: the played bits delayed, its decoder's pulse,
    // the bits decoded in the run and the cycle of each.
    std::array<uint64_t, kWords> m_Delayed {};
    Pulse m_ExpectedPulse;
    std::array<uint64_t, kWords> m_ExpectedBits {};
    std::vector<unsigned> m_ExpectedTimes;

    std::array<uint64_t, kWords + 1> m_Scratch {};
};

} // namespace VeltraneSimulation
