// The pattern recorders: capture sizes, run control, the read window, memory reads in
// blocks and the sequencer-state decoder, on the simulated FPGA's recorder model.
#include "BoardBench.h"
#include "board/EventSignals.h"
#include "capture/PatternRecorder.h"
#include "capture/PatternSamplerHardware.h"
#include "ClockedFpga.h"
#include "sequencer/Sequencer.h"
#include "ThrownMessage.h"

#include <gmock/gmock.h>

#include <set>

using namespace VeltraneKsm7100;
using Ksm7100Test::BoardBench;
using Ksm7100Test::ThrownMessage;
using testing::ElementsAre;

namespace
{

// These are the state numbers the recorder hardware reports. The enum is unscoped so that they
// pass as plain int to the simulation and compare directly with GetState. 5 is the first value
// without a meaning, and a later test uses it as such.
enum
{
    Stopped = 0,
    PreData = 1,
    WaitTrigger = 2,
    PostData = 3,
    Done = 4
};

// Tests either let the simulated recorder run or force its state, trigger and address through
// Capture(). They then check the register writes, which TakeWrites returns and forgets, so that
// each comparison sees what was written since the last one.
class PatternRecorderTest : public BoardBench
{
protected:
    PatternRecorderTest()
    {
        // 64 bit times pass at each exchange, with or without a clock.
        Describe({{"patternEngine", {{"mode", "polls"}}}});
        // Drops the writes made so far. m_Recorder is built before this body runs, so its
        // construction is covered too.
        TakeWrites();
    }

    VeltraneSimulation::SimulatedCaptureUnits& Capture() { return Sim().Capture(); }
    // The recorder as if it had run to the state, stopped there when `stopped`.
    void Leave(PatternRecorder& recorder, int state, bool stopped, uint32_t trigger, uint32_t address)
    {
        // The state has to be set before Stop, because Stop remembers the state it finds and the
        // read window depends on it. Afterwards the hardware reports Stopped, while trigger and
        // address stay as they were, which the second call restores.
        Capture().SetRecorderStatus(static_cast<unsigned>(recorder.GetIndex()), state, trigger, address);
        if (stopped)
        {
            recorder.Stop();
            Capture().SetRecorderStatus(static_cast<unsigned>(recorder.GetIndex()), Stopped, trigger, address);
        }
    }
    // Recorder words from the address of recorder 0's area on: 16-bit samples, two a word.
    void StoreSamples(const std::vector<uint16_t>& samples, uint32_t address)
    {
        // The earlier sample goes into the high half of the word, and an odd last sample is
        // followed by 16 zero bits. Three samples A, B, C at address 100 give word 100 as A and B
        // and word 101 as C and zero.
        for (std::size_t k = 0; k < samples.size(); k += 2)
            Capture().SetRecorderMemory(address + static_cast<uint32_t>(k / 2),
                                        uint32_t(samples[k]) << 16 | (k + 1 < samples.size() ? samples[k + 1] : 0));
    }

    PatternRecorder m_Recorder {0, m_Fpga};
};

TEST_F(PatternRecorderTest, SizesAreWholeWordsWithinTheArea)
{
    // Sizes are rounded up to 32-bit words: 100 bits need 4 words and 33 bits need 2. Register 16
    // holds the pre-trigger words from bit 5 up, above the source and control bits, and register
    // 17 the post-trigger words.
    m_Recorder.SetCaptureBufferBits(100, 33);
    EXPECT_EQ(TakeWrites(), (std::vector<Write> {{16, 4u << 5}, {17, 2}}));
    m_Recorder.SetCaptureBufferBits(0, 0);
    EXPECT_EQ(TakeWrites(), (std::vector<Write> {{16, 0}, {17, 0}}));
    m_Recorder.SetCaptureBufferSamples(100, 200); // 1600 and 3200 bits
    EXPECT_EQ(TakeWrites(), (std::vector<Write> {{16, 50u << 5}, {17, 100}}));
    // 0x40000 + 0x3FFFF is 0x7FFFF words, the largest total accepted in an area of 0x80000. One
    // word more, as tried below, is refused.
    m_Recorder.SetCaptureBuffer(0x40000, 0x3FFFF);
    EXPECT_EQ(TakeWrites(), (std::vector<Write> {{16, 0x40000u << 5}, {17, 0x3FFFF}}));

    // Refused before anything is written: more than the area, or sizes that overflow
    // 32 bits when counted in bits.
    const char* const kTooBig = "Requested capture buffer exceeds available pattern recorder memory";
    EXPECT_EQ(ThrownMessage([&] { m_Recorder.SetCaptureBuffer(0x40000, 0x40000); }), kTooBig);
    EXPECT_EQ(ThrownMessage([&] { m_Recorder.SetCaptureBuffer(0x100000, 0); }), kTooBig);
    // 268435456 samples of 16 bits are exactly 2^32 bits, which would wrap to 0 in 32 bits and
    // look like an empty buffer.
    EXPECT_EQ(ThrownMessage([&] { m_Recorder.SetCaptureBufferSamples(268435456, 0); }), kTooBig);
    // Rounding up adds 31 before the division by 32, and in 32 bits 0xFFFFFFFF + 31 wraps to 30,
    // which would come out as 0 words.
    EXPECT_EQ(ThrownMessage([&] { m_Recorder.SetCaptureBufferBits(0xFFFFFFFF, 0); }), kTooBig);
    EXPECT_TRUE(TakeWrites().empty());
}

TEST_F(PatternRecorderTest, SetupWritesSourceAndEventMask)
{
    // The source sits in register 16 from bit 2 up. Values 0 to 3 are sampler channels, and 4
    // selects the sequencer states. That is why SetSourceChannel(4) is refused below and the state
    // mode has its own call.
    m_Recorder.SetSourceChannel(3);
    m_Recorder.RecordSequencerStates();
    EXPECT_TRUE(m_Recorder.IsRecordingSequencerStates());
    m_Recorder.SetEventSignals({3, 30});
    EXPECT_EQ(TakeWrites(), (std::vector<Write> {{16, 3u << 2}, {16, 4u << 2}, {18, (1u << 3) | (1u << 30)}}));
    EXPECT_EQ(ThrownMessage([&] { m_Recorder.SetSourceChannel(4); }), "Invalid pattern recorder source channel");
    // One index past 31 refuses the whole list, so no mask is written even though signal 1 is
    // valid. GetEventSignals nevertheless returns the list that was passed in.
    EXPECT_EQ(ThrownMessage([&] { m_Recorder.SetEventSignals({1, 32}); }), "Invalid event signal index");
    EXPECT_THAT(m_Recorder.GetEventSignals(), ElementsAre(1, 32));
    EXPECT_TRUE(TakeWrites().empty());
    EXPECT_EQ(ThrownMessage([] {
                  PatternRecorder(4, nullptr).GetMemoryBase();
              }),
              "Invalid recorder index");
}

TEST_F(PatternRecorderTest, StartIsRefusedWhileRunningAndStopRemembersTheState)
{
    m_Recorder.SetCaptureBufferBits(32, 32);
    m_Recorder.Start();
    // The refusal comes from the state the hardware reports, so each of the three running states
    // is forced in turn. The writes are dropped before the attempt so that the check after it
    // shows that Start wrote nothing.
    for (int state : {PreData, WaitTrigger, PostData})
    {
        Capture().SetRecorderStatus(0, state, 0, 0);
        TakeWrites();
        EXPECT_EQ(ThrownMessage([&] { m_Recorder.Start(); }), "Pattern recorder is already running");
        EXPECT_TRUE(TakeWrites().empty());
    }
    m_Recorder.Stop();
    // Bit 1 of register 16 stops and bit 0 starts. Both writes must carry the pre-trigger size of
    // one word (1 << 5) along, since it shares the register.
    EXPECT_EQ(TakeWrites(), (std::vector<Write> {{16, (1u << 5) | 2}}));
    EXPECT_EQ(m_Recorder.GetState(), Stopped);
    EXPECT_TRUE(m_Recorder.IsFinished());
    m_Recorder.Start();
    EXPECT_EQ(TakeWrites(), (std::vector<Write> {{16, (1u << 5) | 1}}));
    EXPECT_FALSE(m_Recorder.IsFinished());
}

// The address is one past the last recorded word, and arithmetic on it wraps at 0x80000. With a
// trigger the window begins 4 words before it: trigger 1000 and address 1003 give start 996 and
// length 7. Without one it is the last 4 words before the address, so address 2 gives start
// 0x7FFFE. Across the wrap, 0x10 - 0x7FFEC gives 0x24.
TEST_F(PatternRecorderTest, ReadWindowFollowsWhereTheCaptureEnded)
{
    struct Case
    {
        const char* what;
        int state;
        bool stopped;
        uint32_t trigger;
        uint32_t address;
        uint32_t start;
        uint32_t length;
    };
    // 4 pre-trigger and 2 post-trigger words.
    for (const Case& c : {
             Case {"done", Done, false, 1000, 1003, 996, 7},
             Case {"done, then stopped", Done, true, 1000, 1003, 996, 7},
             Case {"stopped waiting", WaitTrigger, true, 0, 10, 6, 4},
             Case {"stopped waiting near the start", WaitTrigger, true, 0, 2, 0x80000 - 2, 4},
             Case {"stopped before any pre-trigger word", PreData, true, 0, 0, 0, 0},
             Case {"stopped in the pre-trigger data", PreData, true, 0, 3, 0, 3},
             Case {"stopped after the trigger, across the wrap", PostData, true, 0x7FFF0, 0x10, 0x7FFEC, 0x24},
             Case {"stopped after the trigger", PostData, true, 100, 102, 96, 6},
             Case {"running", PostData, false, 100, 102, 0, 0},
         })
    {
        SCOPED_TRACE(c.what);
        m_Recorder.SetCaptureBufferBits(4 * 32, 2 * 32);
        // Start is refused while a running state is reported, so whatever the previous case left
        // is cleared first.
        Capture().SetRecorderStatus(0, Stopped, 0, 0);
        m_Recorder.Start();
        Leave(m_Recorder, c.state, c.stopped, c.trigger, c.address);
        // The odd starting values show that GetReadWindow sets both results itself, also in the
        // running case, where both must become 0.
        uint32_t start = 0xDEAD;
        uint32_t length = 0xDEAD;
        m_Recorder.GetReadWindow(start, length);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(length, c.length);
        // While the recorder is running GetRecordedLength throws instead of answering, so that
        // case is left out here. Otherwise the length is in bytes, 28 for 7 words.
        if (c.state != PostData || c.stopped)
        {
            EXPECT_EQ(m_Recorder.GetRecordedLength(), 4 * c.length);
        }
    }
    // Relies on the "running" case being the last in the table, because it needs the recorder
    // still in PostData. A new case belongs before it.
    EXPECT_EQ(ThrownMessage([&] { m_Recorder.GetRecordedLength(); }),
              "Pattern recorder must be finished before pattern can be read");
}

TEST_F(PatternRecorderTest, MemoryIsReadInBlocksThatWrapWithinTheArea)
{
    // Recorder 1 owns the words from 0x80000 on. The data starts two words before the end of that
    // area, so the third word (i = 2) lies at its beginning again.
    PatternRecorder recorder1(1, m_Fpga);
    for (uint32_t i = 0; i < 1030; ++i)
        Capture().SetRecorderMemory(0x80000 | ((0x7FFFE + i) & 0x7FFFF), 0xA0000000u + i);
    Capture().SetRecorderMemory(0x7FFFE, 0x11111111); // recorder 0's area is not read
    TakeWrites();
    std::vector<uint8_t> bytes;
    recorder1.ReadPatternWhenStopped(0x7FFFE, 1025, bytes);
    ASSERT_EQ(bytes.size(), 4u * 1025);
    // The indices sit around the critical places: 0 to 2 cross the end of the area, 1021 and 1022
    // the border between the two blocks, and 1024 is the last word. Bytes come out high byte
    // first.
    for (uint32_t i : {0u, 1u, 2u, 1021u, 1022u, 1024u})
    {
        SCOPED_TRACE(i);
        EXPECT_THAT(std::vector<uint8_t>(bytes.begin() + 4 * i, bytes.begin() + 4 * i + 4),
                    ElementsAre(0xA0, 0, (i >> 8) & 0xFF, i & 0xFF));
    }
    std::vector<std::vector<uint32_t>> reads;
    // A memory read is recognised by 7 in the low byte of its first word, with the start address
    // above it.
    for (const std::vector<uint32_t>& words : m_Trace.SentWords())
        if ((words[0] & 0xFF) == 7)
            reads.push_back(words);
    ASSERT_EQ(reads.size(), 2u);
    // The first block takes 1022 words from 0x7FFFE, so the second starts at (0x7FFFE + 0x3FE) &
    // 0x7FFFF = 0x3FC. The area bit 0x80000 has to be put back after the wrap, or the read would
    // move into recorder 0's memory.
    EXPECT_EQ(reads[0][0], (0xFFFFEu << 8) | 7);
    EXPECT_EQ(reads[1][0], ((0x80000u | 0x3FC) << 8) | 7);
    // A block of n words is sent as the header, n - 1 ones and two zeros, n + 2 words in total.
    // The 1022 words of the first block make 1024, and the 3 left for the second make 5.
    ASSERT_EQ(reads[0].size(), 1024u);
    EXPECT_EQ(std::count(reads[0].begin() + 1, reads[0].begin() + 1022, 1u), 1021);
    EXPECT_THAT(std::vector<uint32_t>(reads[0].begin() + 1022, reads[0].end()), ElementsAre(0, 0));
    ASSERT_EQ(reads[1].size(), 5u);
    EXPECT_THAT(reads[1], ElementsAre(reads[1][0], 1, 1, 0, 0));

    Describe({{"faults", {{"crcCorruption", true}}}});
    // Any error text will do here; what matters is that corrupted data is not returned as a good
    // read.
    EXPECT_NE(ThrownMessage([&] { recorder1.ReadPatternWhenStopped(0, 4, bytes); }), "");
    // The corruption is switched off in the same patch, as it could otherwise fail the read before
    // the wait for the memory does.
    Describe({{"faults", {{"crcCorruption", false}, {"recorderMemoryNeverReady", true}}}});
    EXPECT_EQ(ThrownMessage([&] { recorder1.ReadPatternWhenStopped(0, 4, bytes); }),
              "Pattern recorder memory does not become ready");
}

TEST_F(PatternRecorderTest, PatternReadsCheckGranularityStateAndOverflow)
{
    m_Recorder.SetCaptureBufferBits(32, 32);
    m_Recorder.Start();
    std::vector<uint8_t> bytes {1, 2, 3};
    m_Recorder.ReadPattern(bytes, 0, 0); // at once, even while running
    EXPECT_THAT(bytes, ElementsAre(1, 2, 3));
    // Offsets and lengths count bytes and must be multiples of a 4-byte word, which 2 is not. The
    // recorder has been started by now, so the message also shows that granularity is checked
    // before the state.
    EXPECT_EQ(ThrownMessage([&] { m_Recorder.ReadPattern(bytes, 2, 4); }),
              "Recorder data can only be accessed within its granularity");
    Capture().SetRecorderStatus(0, PostData, 0, 0);
    EXPECT_EQ(ThrownMessage([&] { m_Recorder.ReadPattern(bytes, 0, 4); }), "Recorder is busy and cannot be read");
    EXPECT_EQ(ThrownMessage([&] { m_Recorder.ReadPatternWhenStopped(0, 1, bytes); }),
              "Pattern recorder must be stopped or finished before pattern can be read");
    // With one pre-trigger word and the trigger at 5 the window starts at word 4, so the value
    // stored there must be the first four bytes read.
    Capture().SetRecorderStatus(0, Done, 5, 7);
    Capture().SetRecorderMemory(4, 0xA0000001);
    m_Recorder.ReadAllPattern(bytes);
    EXPECT_THAT(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), ElementsAre(0xA0, 0, 0, 1));
    EXPECT_EQ(ThrownMessage([&] { m_Recorder.GetRecordedStateCount(); }),
              "Cannot access recorded pattern as sequencer states");
    EXPECT_EQ(ThrownMessage([&] { m_Recorder.GetSequencerStateWidth(); }),
              "Cannot access recorded pattern as sequencer states");

    Describe({{"faults", {{"recorderOverflow", true}}}});
    EXPECT_EQ(ThrownMessage([&] { m_Recorder.GetRecordedLength(); }),
              "Pattern recorder memory did overflow (probably the incoming data rate was too high)");
    // State 5 is one past Done. Every call that depends on the state has to pass the error on;
    // WaitFinished, for one, must not poll on until its time-out.
    Describe({{"faults", {{"recorderOverflow", false}, {"recorderState", 5}}}});
    const std::string unknown = "Hardware reported unknown pattern recorder state";
    EXPECT_EQ(ThrownMessage([&] { m_Recorder.GetState(); }), unknown);
    EXPECT_EQ(ThrownMessage([&] { m_Recorder.Start(); }), unknown);
    EXPECT_EQ(ThrownMessage([&] { m_Recorder.IsFinished(); }), unknown);
    EXPECT_EQ(ThrownMessage([&] { m_Recorder.GetRecordedLength(); }), unknown);
    EXPECT_EQ(ThrownMessage([&] { m_Recorder.ReadPattern(bytes, 0, 4); }), unknown);
    EXPECT_EQ(ThrownMessage([&] { m_Recorder.WaitFinished(10); }), unknown);
}

TEST_F(PatternRecorderTest, WaitFinishedNeedsAStartAndEndsWithTheTimeout)
{
    EXPECT_EQ(ThrownMessage([&] { m_Recorder.WaitFinished(100); }), "Pattern recorder was not started yet");
    m_Recorder.SetCaptureBufferBits(32, 32);
    // Without its event the recorder cannot get past waiting for the trigger, so the wait can end
    // in no other way than by the time-out.
    m_Recorder.SetEventSignals({5}); // never raised
    m_Recorder.Start();
    EXPECT_EQ(ThrownMessage([&] { m_Recorder.WaitFinished(100); }),
              "Pattern recorder did not finish within the specified time-out");
}

TEST_F(PatternRecorderTest, ASamplerStreamIsCapturedBitForBitAroundASoftwareEvent)
{
    // The pattern has 13 bits. 13 is prime and shares no factor with the 32-bit word, so all 13
    // rotations differ, and a lost, repeated or swapped word would break the sequence.
    const std::string pattern = "1101000110111";
    Capture().SetFrontendInput(3, {0, pattern, std::nullopt});
    PatternSamplerHardware samplers(m_Fpga);
    samplers.AssignSource(FrontendInputLocation(1, 1), 2); // channel 3 into sampler 2
    EventSignals events(m_Fpga);
    m_Recorder.SetSourceChannel(2);
    m_Recorder.SetEventSignals({30});
    m_Recorder.SetCaptureBufferBits(1000, 3000);
    m_Recorder.Start();
    // The event must come after the pre-trigger data is complete, or the full 32 words before it
    // would not be there. The empty loop ends because each GetState is an exchange, and simulated
    // time passes with it.
    while (m_Recorder.GetState() != WaitTrigger)
        ;
    events.TriggerEvent(30);
    m_Recorder.WaitFinishedDefault();
    std::vector<uint8_t> bytes;
    m_Recorder.ReadAllPattern(bytes);
    // 1000 bits round up to 32 words and 3000 bits to 94. The word with the trigger comes on top,
    // which makes 127 words or 508 bytes.
    ASSERT_EQ(bytes.size(), 4u * (32 + 94 + 1));
    std::string bits;
    // The highest bit of a byte is the earliest in time.
    for (uint8_t byte : bytes)
        for (int b = 7; b >= 0; --b)
            bits += (byte >> b) & 1 ? '1' : '0';
    // The capture may begin at any bit of the pattern. Searching the doubled pattern finds the
    // first 13 bits wherever they start, and the position found is the phase for the comparison of
    // the whole capture, across the trigger too.
    const std::size_t phase = (pattern + pattern).find(bits.substr(0, pattern.size()));
    ASSERT_NE(phase, std::string::npos);
    for (std::size_t i = 0; i < bits.size(); ++i)
        ASSERT_EQ(bits[i], pattern[(phase + i) % pattern.size()]) << i;
}

// Recorder samples of a state stream: frames of the steps, begun `offset` bits into the
// first frame.
std::vector<uint16_t> StateSamples(const std::vector<uint16_t>& steps, unsigned offset)
{
    std::vector<bool> stream;
    // A frame has 16 bits: the nine state bits from the top in groups of three, each group
    // followed by a 0 (-1), then four ones (-2) as the marker. The zeros keep four ones in a row
    // from arising within the state bits. Step 300 is 100 101 100 in binary and becomes 1000 1010
    // 1000 1111, or 0x8A8F.
    for (uint16_t step : steps)
        for (int bit : {8, 7, 6, -1, 5, 4, 3, -1, 2, 1, 0, -1, -2, -2, -2, -2})
            stream.push_back(bit == -2 || (bit >= 0 && ((step >> bit) & 1)));
    std::vector<uint16_t> samples;
    // The first `offset` bits are skipped and an incomplete sample at the end is dropped. 41 steps
    // thus give 41 samples at offset 0 and 40 at the other offsets, enough to fill the 40-sample
    // window of the test below.
    for (std::size_t i = offset; i + 16 <= stream.size(); i += 16)
    {
        uint16_t sample = 0;
        for (std::size_t b = 0; b < 16; ++b)
            sample = static_cast<uint16_t>(sample << 1 | stream[i + b]);
        samples.push_back(sample);
    }
    return samples;
}

TEST_F(PatternRecorderTest, StatesDecodeAtEveryFramePosition)
{
    // 37 is odd and so shares no factor with 512, which makes the 41 values distinct. The search
    // for a state further down therefore has a single possible position.
    std::vector<uint16_t> steps;
    for (uint16_t s = 0; s < 41; ++s)
        steps.push_back(static_cast<uint16_t>((s * 37 + 300) % 512));
    m_Recorder.RecordSequencerStates();
    m_Recorder.SetCaptureBufferSamples(0, 38);
    // A frame is 16 bits long, so these offsets cover each way in which it can lie across the
    // samples.
    for (unsigned offset = 0; offset < 16; ++offset)
    {
        SCOPED_TRACE(offset);
        const std::vector<uint16_t> samples = StateSamples(steps, offset);
        Capture().SetRecorderStatus(0, Stopped, 0, 0);
        m_Recorder.Start();
        // Trigger at word 100: the window is words 100..119, samples 0..39.
        StoreSamples(samples, 100);
        Capture().SetRecorderStatus(0, Done, 100, 120);
        ASSERT_EQ(m_Recorder.GetRecordedStateCount(), 40u);
        std::vector<uint16_t> states;
        m_Recorder.ReadAllSequencerStates(states);
        // Every sample from the one with the first whole marker on yields one state;
        // the states after the first are the steps in order.
        ASSERT_GE(states.size(), 38u);
        // The search uses the second state, as the first may come from a frame that began before
        // the capture. From there on each state must match the next step without a gap.
        const auto first = std::find(steps.begin(), steps.end(), states[1]);
        ASSERT_NE(first, steps.end()) << testing::PrintToString(states);
        EXPECT_TRUE(std::equal(states.begin() + 1, states.end(), first));
        // A second read of the same capture answers the same list.
        std::vector<uint16_t> again;
        m_Recorder.ReadAllSequencerStates(again);
        EXPECT_EQ(again, states);
    }
}

TEST_F(PatternRecorderTest, StatesAreReadInSequentialOrder)
{
    m_Recorder.RecordSequencerStates();
    m_Recorder.SetCaptureBufferSamples(0, 30);
    m_Recorder.Start();
    StoreSamples(StateSamples({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
                               25, 26, 27, 28, 29, 30, 31, 32, 33},
                              0),
                 0);
    // The window is words 0 to 15, or 32 samples, of which the reads below take the first eight.
    Capture().SetRecorderStatus(0, Done, 0, 16);
    std::vector<uint16_t> states;
    m_Recorder.ReadSequencerStates(states, 0, 4);
    // Each call appends its states and continues the decoding where the last one ended, so
    // positions must follow on. Eight samples in two calls give seven states.
    m_Recorder.ReadSequencerStates(states, 4, 4);
    // The first marker is whole only in the second sample.
    EXPECT_THAT(states, ElementsAre(1, 2, 3, 4, 5, 6, 7));
    // Reading from position 0 again starts the decoding afresh. The next position is then 2, which
    // is why 4 is refused.
    m_Recorder.ReadSequencerStates(states, 0, 2);
    EXPECT_EQ(ThrownMessage([&] { m_Recorder.ReadSequencerStates(states, 4, 2); }),
              "The recorded sequencer state must be read in sequential order");
    // Position 2 would be the right one to go on from, but a word holds two samples, so a count of
    // 1 is refused.
    EXPECT_EQ(ThrownMessage([&] { m_Recorder.ReadSequencerStates(states, 2, 1); }),
              "Recorder data can only be accessed within its granularity");
    EXPECT_EQ(ThrownMessage([&] {
                  std::vector<uint8_t> bytes;
                  m_Recorder.ReadPatternBits(bytes, 0, 4);
              }),
              "Cannot access recorded sequencer states as pattern");
}

} // namespace

namespace
{

// A state recording while the simulated sequencer runs a program, at every frame
// offset of the stream.
class StateRecordingTest : public Ksm7100Test::ClockedFpga
{
protected:
    void SetUp() override
    {
        // The base class comes first because the sequencer is built on m_Fpga and m_Clock.
        ClockedFpga::SetUp();
        Describe({{"patternEngine", {{"mode", "polls"}}}});
        m_Sequencer = std::make_shared<Sequencer>(m_Fpga, m_Clock, nullptr);
        m_Sequencer->Reset();
        // The content of the parts plays no role, as the test looks at the steps and not at the
        // data played.
        for (const char* name : {"p", "q"})
            m_Sequencer->DownloadPatternPart(name, 0, 0, std::vector<uint8_t>(256, 0x5A));
    }

    std::shared_ptr<Sequencer> m_Sequencer;
};

TEST_F(StateRecordingTest, TheDecodedStatesFollowTheStepsOfTheProgram)
{
    // Steps: 0 CLTR, 1 and 2 the plays (long enough to be seen in every frame), 3 the
    // loop, 4 the play after it, 5 the jump back.
    m_Sequencer->SetSequence("CLTR 0\nagain: PLAY p, 640\nPLAY q, 1280\nLOOP 0, 2, again\nPLAY p, 960\nGOTO again");
    for (unsigned offset = 0; offset < 16; ++offset)
    {
        SCOPED_TRACE(offset);
        Describe({{"patternEngine", {{"stateFrameOffset", offset}}}});
        PatternRecorder recorder(0, m_Fpga);
        EventSignals events(m_Fpga);
        recorder.RecordSequencerStates();
        recorder.SetEventSignals({31});
        recorder.SetCaptureBufferSamples(0, 1200);
        recorder.Start();
        // No pre-trigger data is asked for, so the event can follow Start directly. Recording is
        // triggered before the sequencer starts, so that the beginning of the program can fall
        // into the capture.
        events.TriggerEvent(31);
        m_Sequencer->Start();
        recorder.WaitFinishedDefault();
        m_Sequencer->Stop();
        std::vector<uint16_t> states;
        recorder.ReadAllSequencerStates(states);
        // The word with the trigger adds two samples to the 1200 asked for, which leaves room for
        // a sample lost before the first whole marker.
        ASSERT_GE(states.size(), 1200u);
        // The steps in the order they were passed, each once per stay; the one-cycle
        // steps show only now and then.
        std::vector<uint16_t> path;
        // States 0, 3 and 5 are dropped and repeats are merged: 0 1 1 2 3 1 2 2 4 5 1 becomes 1 2
        // 1 2 4 1. Merging hides nothing, because no play in the program is followed by itself.
        for (uint16_t state : states)
            if ((state == 1 || state == 2 || state == 4) && (path.empty() || path.back() != state))
                path.push_back(state);
        ASSERT_GE(path.size(), 6u);
        // Each stay is followed by a step the program can go to: 1 to 2, 2 back to 1
        // through the loop or on to 4, 4 back to 1 through the jump; both ways out of
        // the loop are taken.
        const std::set<std::pair<uint16_t, uint16_t>> moves = {{1, 2}, {2, 1}, {2, 4}, {4, 1}};
        for (std::size_t i = 1; i < path.size(); ++i)
            ASSERT_EQ(moves.count({path[i - 1], path[i]}), 1u) << i << testing::PrintToString(path);
        // Step 4 shows that the loop was left. Step 1 has to occur more often than step 4, because
        // the loop returns to it before it lets the program go on.
        EXPECT_NE(std::count(path.begin(), path.end(), 4), 0);
        EXPECT_GT(std::count(path.begin(), path.end(), 1), std::count(path.begin(), path.end(), 4));
        // GOTO is the last step, number 5. A frame decoded at the wrong bit could give any value
        // up to 511, so the bound is checked on the full list, including the short steps left out
        // of the path.
        for (uint16_t state : states)
            ASSERT_LE(state, 5u);
    }
}

} // namespace
