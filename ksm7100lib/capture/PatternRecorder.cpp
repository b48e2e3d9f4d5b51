/*
 * Drives one recorder through FPGA registers and reads its captures back from a ring of memory
 * words. The setters write to the registers at once, while Start copies the sizes and the state
 * mode; read-outs use these copies, so later settings do not shift a held capture. Stop notes the
 * state it interrupted, and ComputeReadWindow derives the range to read from that state, the
 * trigger position and the write address. ReadMemoryWords fetches the range as bytes, and
 * DecodeSample finds the frames in a recorded state stream.
 */
#include "capture/PatternRecorder.h"

#include "common/ArgumentOutOfRangeException.h"
#include "common/HardwareException.h"
#include "common/InternalCodeException.h"
#include "common/InvalidOperationException.h"
#include "common/Timeout.h"
#include "hardware/CentralFpga.h"

#include <algorithm>

namespace VeltraneKsm7100
{

using VeltraneInstrument::ArgumentOutOfRangeException;
using VeltraneInstrument::HardwareException;
using VeltraneInstrument::InvalidOperationException;

namespace
{

constexpr int kRecorderCount = 4;
constexpr uint32_t kStartBit = 1u << 0;
constexpr uint32_t kStopBit = 1u << 1;
constexpr uint32_t kSourceShift = 2;
constexpr uint32_t kSourceMask = 0x7u << kSourceShift;
constexpr uint32_t kStateSource = 4;
constexpr uint32_t kPreShift = 5;
constexpr uint32_t kPreMask = 0x7FFFFu << kPreShift;
constexpr uint32_t kPostMask = 0x1FFFFF;
constexpr uint32_t kOverflowBit = 1u << 27;
constexpr uint32_t kMemoryReadyBit = 1u << 28;
constexpr uint32_t kMemoryReadOperation = 7;
constexpr uint32_t kDefaultWaitMs = 30000;
constexpr uint32_t kMemoryReadyWaitMs = 1000;

enum State
{
    Stopped = 0,
    PreData = 1,
    WaitTrigger = 2,
    PostData = 3,
    Done = 4
};

const char* const kNotStates = "Cannot access recorded pattern as sequencer states";

// Rounds up to whole words: 33 bits take 2 words, 0 bits take none. Testing the remainder instead
// of adding 31 first keeps very large sizes from wrapping.
uint64_t WordsOfBits(uint64_t bits)
{
    return bits / 32 + (bits % 32 != 0 ? 1 : 0);
}

} // namespace

PatternRecorder::PatternRecorder(int index, std::shared_ptr<CentralFpga> fpga) : m_Fpga(std::move(fpga)), m_Index(index)
{
}

void PatternRecorder::Reset()
{
    m_PreSize = m_PostSize = m_StartedPreSize = m_StartedPostSize = 0;
    m_Events.clear();
    m_SourceChannel = 0;
    m_StateMode = m_StartedStateMode = false;
    m_StopState = 0;
    ClearDecoder();
    m_LastStateIndex = 0;
    m_ControlShadow = m_PostShadow = m_EventShadow = 0;
}

int PatternRecorder::ControlRegister() const
{
    if (m_Index < 0 || m_Index >= kRecorderCount)
        throw ArgumentOutOfRangeException("Invalid recorder index");
    return 16 + 3 * m_Index;
}

uint32_t PatternRecorder::ReadStatus()
{
    ControlRegister();
    return m_Fpga->ReadRegister(4 + m_Index);
}

void PatternRecorder::SetSourceChannel(uint32_t channel)
{
    if (channel > 3)
        throw ArgumentOutOfRangeException("Invalid pattern recorder source channel");
    const int reg = ControlRegister();
    m_ControlShadow = (m_ControlShadow & ~kSourceMask) | channel << kSourceShift;
    m_Fpga->WriteRegister(reg, m_ControlShadow);
    m_SourceChannel = static_cast<int>(channel);
    m_StateMode = false;
}

void PatternRecorder::RecordSequencerStates()
{
    const int reg = ControlRegister();
    m_ControlShadow = (m_ControlShadow & ~kSourceMask) | kStateSource << kSourceShift;
    m_Fpga->WriteRegister(reg, m_ControlShadow);
    m_StateMode = true;
    m_SourceChannel = 0;
}

void PatternRecorder::SetEventSignals(const std::vector<int>& events)
{
    m_Events = events;
    uint32_t mask = 0;
    for (int event : m_Events)
    {
        // The shift below is defined only for 0 to 31. Events 0 and 5 give mask 0x21, a repeated
        // event sets the same bit again, and an empty list writes 0.
        if (event < 0 || event >= 32)
            throw ArgumentOutOfRangeException("Invalid event signal index");
        mask |= 1u << event;
    }
    const int reg = ControlRegister() + 2;
    m_EventShadow = mask;
    m_Fpga->WriteRegister(reg, m_EventShadow);
}

// The added 1 in the check is the trigger word, which a finished window holds between the two
// parts. The check also keeps preWords at 0x7FFFF or less, the most its 19-bit field can hold.
void PatternRecorder::SetCaptureBufferWords(uint64_t preWords, uint64_t postWords)
{
    // The pre-trigger field and the ring both span the recorder's own area.
    if (preWords + postWords + 1 > kAreaWords)
        throw ArgumentOutOfRangeException("Requested capture buffer exceeds available pattern recorder memory");
    const int reg = ControlRegister();
    m_ControlShadow = (m_ControlShadow & ~kPreMask) | (static_cast<uint32_t>(preWords) << kPreShift & kPreMask);
    m_PostShadow = (m_PostShadow & ~kPostMask) | (static_cast<uint32_t>(postWords) & kPostMask);
    m_Fpga->WriteRegister(reg, m_ControlShadow);
    m_Fpga->WriteRegister(reg + 1, m_PostShadow);
}

void PatternRecorder::SetCaptureBuffer(uint32_t pre, uint32_t post)
{
    SetCaptureBufferWords(pre, post);
}

void PatternRecorder::SetCaptureBufferBits64(uint64_t pre, uint64_t post)
{
    // The size check in here throws before the two members below change, so a refused request
    // leaves the earlier sizes in force.
    SetCaptureBufferWords(WordsOfBits(pre), WordsOfBits(post));
    // Accepted sizes fit the area, so their bit counts fit 32 bits.
    m_PreSize = static_cast<uint32_t>(pre);
    m_PostSize = static_cast<uint32_t>(post);
}

void PatternRecorder::SetCaptureBufferBits(uint32_t pre, uint32_t post)
{
    SetCaptureBufferBits64(pre, post);
}

void PatternRecorder::SetCaptureBufferSamples(uint32_t pre, uint32_t post)
{
    // Widened before multiplying: 0x10000000 states are 2^32 bits, which would wrap to 0 in 32
    // bits and pass the size check.
    SetCaptureBufferBits64(uint64_t(pre) * 16, uint64_t(post) * 16);
}

void PatternRecorder::ClearDecoder()
{
    m_DecoderWord = 0;
    m_DecoderBits = 0;
    m_SyncPosition = 0;
    m_Synced = false;
}

// A start is accepted only from Stopped or Done. The start bit goes into the written value but not
// into the shadow, so a later control write for a new source or size does not start the recorder
// again.
void PatternRecorder::Start()
{
    m_StartedStateMode = m_StateMode;
    m_StopState = 0;
    ClearDecoder();
    const int state = GetState();
    if (state != Stopped && state != Done)
        throw InvalidOperationException("Pattern recorder is already running");
    m_StartedPreSize = m_PreSize;
    m_StartedPostSize = m_PostSize;
    m_Fpga->WriteRegister(ControlRegister(), m_ControlShadow | kStartBit);
}

void PatternRecorder::Stop()
{
    // Read before the stop pulse, because a stopped recorder no longer tells which phase was cut
    // short. IsFinished and ComputeReadWindow depend on that phase.
    const uint32_t status = ReadStatus();
    m_StopState = static_cast<int>(status & 0x7);
    m_Fpga->WriteRegister(ControlRegister(), m_ControlShadow | kStopBit);
}

int PatternRecorder::StateOf(uint32_t status) const
{
    const int state = static_cast<int>(status & 0x7);
    if (state > Done)
        throw HardwareException("Hardware reported unknown pattern recorder state");
    return state;
}

int PatternRecorder::GetState()
{
    return StateOf(ReadStatus());
}

// Stopped alone is not enough, since a recorder that never ran reports it too. It counts only when
// Stop found the recorder in another state.
bool PatternRecorder::IsFinished()
{
    const int state = GetState();
    return state == Done || (state == Stopped && m_StopState != Stopped);
}

void PatternRecorder::CheckOverflow()
{
    if (ReadStatus() & kOverflowBit)
        throw HardwareException("Pattern recorder memory did overflow (probably the incoming data rate was too high)");
}

void PatternRecorder::WaitFinished(uint32_t timeoutMs)
{
    if (GetState() == Stopped)
        throw InvalidOperationException("Pattern recorder was not started yet");
    VeltraneInstrument::Timeout timeout(timeoutMs);
    while (GetState() != Done)
        timeout.ThrowIfExpired("Pattern recorder did not finish within the specified time-out");
}

void PatternRecorder::WaitFinishedDefault()
{
    WaitFinished(kDefaultWaitMs);
}

void PatternRecorder::WaitMemoryReady()
{
    VeltraneInstrument::Timeout timeout(kMemoryReadyWaitMs);
    while ((ReadStatus() & kMemoryReadyBit) == 0)
        timeout.ThrowHardwareExceptionIfExpired("Pattern recorder memory does not become ready");
}

void PatternRecorder::CheckStateMode() const
{
    if (!m_StartedStateMode)
        throw InvalidOperationException(kNotStates);
}

uint32_t PatternRecorder::GetSequencerStateWidth() const
{
    CheckStateMode();
    return 2;
}

// Gives an inclusive range of word addresses that is not yet wrapped into the area, so first can
// be negative and last can pass the area's end.
void PatternRecorder::ComputeReadWindow(int& first, int& last, bool& empty)
{
    const uint32_t status = ReadStatus();
    const int state = StateOf(status);
    const int trigger = static_cast<int>((status >> 3) & 0x7FFFF);
    const int pre = static_cast<int>(WordsOfBits(m_StartedPreSize));
    const int post = static_cast<int>(WordsOfBits(m_StartedPostSize));
    empty = false;
    if (state == Done || (state == Stopped && m_StopState == Done))
    {
        // With 64 bits before and 96 after the trigger, pre is 2 and post is 3. A trigger at 100
        // then gives 98 to 103, six words including the trigger word.
        first = trigger - pre;
        last = trigger + post;
        return;
    }
    if (state == Stopped && m_StopState != Stopped && m_StopState <= PostData)
    {
        const int address = static_cast<int>(m_Fpga->ReadRegister(16 + m_Index) & 0x7FFFF);
        switch (m_StopState)
        {
        // The first words are still being filled from address 0, so the capture is what lies below
        // the write address, and an address of 0 means that nothing was recorded.
        case PreData:
            first = 0;
            last = address - 1;
            empty = address == 0;
            if (empty)
                first = last = 0;
            return;
        // No trigger has come yet, so the window is the last pre words before the write address.
        case WaitTrigger:
            first = address - pre;
            last = address - 1;
            return;
        default: // stopped while recording post-trigger data; the ring wraps at the area
            first = trigger - pre;
            last = address - 1;
            // The write address may have wrapped since the trigger. With pre 2, a trigger at
            // 0x7FFFE and a write address of 3, first is 0x7FFFC and last goes from 2 to 0x80002,
            // a window of seven words.
            while (last < first)
                last += static_cast<int>(kAreaWords);
            return;
        }
    }
    // Still running, or stopped without Stop having caught it in a run: there is no window.
    first = last = 0;
    empty = true;
}

void PatternRecorder::GetReadWindow(uint32_t& start, uint32_t& length)
{
    int first = 0;
    int last = 0;
    bool empty = false;
    ComputeReadWindow(first, last, empty);
    if (empty)
    {
        start = length = 0;
        return;
    }
    // Taken before first is wrapped, because wrapping moves first alone: -2 becomes 0x7FFFE while
    // last stays where it was.
    length = static_cast<uint32_t>(last - first + 1);
    while (first < 0)
        first += static_cast<int>(kAreaWords);
    start = static_cast<uint32_t>(first);
}

uint32_t PatternRecorder::GetRecordedLength()
{
    if (!IsFinished())
        throw InvalidOperationException("Pattern recorder must be finished before pattern can be read");
    CheckOverflow();
    uint32_t start = 0;
    uint32_t length = 0;
    GetReadWindow(start, length);
    return length * 4;
}

uint32_t PatternRecorder::GetRecordedStateCount()
{
    CheckStateMode();
    return GetRecordedLength() / 2;
}

uint32_t PatternRecorder::GetMemoryBase() const
{
    static constexpr uint32_t kBases[kRecorderCount] = {0, 0x80000, 0x800000, 0x880000};
    if (m_Index < 0 || m_Index >= kRecorderCount)
        throw VeltraneInstrument::InternalCodeException("Invalid recorder index");
    return kBases[m_Index];
}

void PatternRecorder::ReadMemoryWords(uint32_t address, uint32_t count, std::vector<uint8_t>& bytes)
{
    const uint32_t base = GetMemoryBase();
    for (uint32_t done = 0; done < count;)
    {
        const uint32_t n = std::min(count - done, kMaxBlockWords);
        // The buffer holds commands before the transfer and received words after it, so it is
        // filled again for each block. The mask wraps a block's start address into the area, which
        // works because kAreaWords is a power of two. The bases are multiples of it, so the OR
        // equals an addition.
        m_Transfer[0] = ((base | ((address + done) & (kAreaWords - 1))) << 8) | kMemoryReadOperation;
        std::fill(m_Transfer.begin() + 1, m_Transfer.begin() + n, 1u);
        m_Transfer[n] = m_Transfer[n + 1] = 0;
        WaitMemoryReady();
        m_Fpga->WaitReadyDefault();
        m_Fpga->ReceiveWithCrc(m_Transfer.data(), static_cast<int>(n + 2), 2);
        for (uint32_t i = 0; i < n; ++i)
        {
            // The data begins at the third received word, which is why n + 2 words are exchanged
            // and m_Transfer has two entries beyond kMaxBlockWords.
            const uint32_t word = m_Transfer[i + 2];
            bytes.push_back(static_cast<uint8_t>(word >> 24));
            bytes.push_back(static_cast<uint8_t>(word >> 16));
            bytes.push_back(static_cast<uint8_t>(word >> 8));
            bytes.push_back(static_cast<uint8_t>(word));
        }
        done += n;
    }
    m_Fpga->WaitReadyDefault();
    m_Fpga->Nop();
}

void PatternRecorder::ReadPattern(std::vector<uint8_t>& bytes, uint32_t offset, uint32_t count)
{
    if (count == 0)
        return;
    if (offset % 4 != 0 || count % 4 != 0)
        throw InvalidOperationException("Recorder data can only be accessed within its granularity");
    if (!IsFinished())
        throw InvalidOperationException("Recorder is busy and cannot be read");
    CheckOverflow();
    uint32_t start = 0;
    uint32_t length = 0;
    GetReadWindow(start, length);
    bytes.clear();
    bytes.reserve(count);
    ReadMemoryWords(start + offset / 4, count / 4, bytes);
}

void PatternRecorder::ReadPatternBits(std::vector<uint8_t>& bytes, uint32_t offset, uint32_t count)
{
    if (m_StartedStateMode)
        throw InvalidOperationException("Cannot access recorded sequencer states as pattern");
    ReadPattern(bytes, offset, count);
}

void PatternRecorder::ReadAllPattern(std::vector<uint8_t>& bytes)
{
    if (m_StartedStateMode)
        throw InvalidOperationException("Cannot access recorded sequencer states as pattern");
    ReadPattern(bytes, 0, GetRecordedLength());
}

// Keeps the last two samples in one word, the newer in the low half, because a 16-bit frame can
// straddle two samples. The marker 01111 is searched for until it is found, and its alignment then
// holds until ClearDecoder. With the marker in bits 15 to 19 the position is 20, and the state
// comes from bits 20 to 30, leaving out 23 and 27.
bool PatternRecorder::DecodeSample(uint16_t sample, uint16_t& state)
{
    m_DecoderWord = (m_DecoderWord << 16) | sample;
    m_DecoderBits = std::min(m_DecoderBits + 16, 32);
    if (!m_Synced)
    {
        // The marker must lie in bits the decoder has seen: before the second sample
        // the upper half holds no stream bits, and taking its zeros for the marker's
        // leading 0 would fix a wrong alignment for the whole capture.
        for (int j = 16; j <= 31 && j - 1 < m_DecoderBits && !m_Synced; ++j)
            if (((m_DecoderWord >> (j - 5)) & 0x1F) == 0xF)
            {
                m_Synced = true;
                m_SyncPosition = j;
            }
        if (!m_Synced)
            return false;
    }
    // The eleven bits of a frame reach up to s + 10; above bit 21 that would leave the
    // word, so the same alignment is taken one frame later, inside the word.
    const int s = m_SyncPosition > 21 ? m_SyncPosition - 16 : m_SyncPosition;
    static constexpr int kStateBits[9] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
    state = 0;
    for (int bit = 0; bit < 9; ++bit)
        state |= static_cast<uint16_t>(((m_DecoderWord >> (s + kStateBits[bit])) & 1u) << bit);
    return true;
}

void PatternRecorder::ReadSequencerStates(std::vector<uint16_t>& states, uint32_t first, uint32_t count)
{
    CheckStateMode();
    // The decoder carries bits from one call to the next, so a gap would join samples that are not
    // neighbours. After states 0 to 99 the next call must begin at 100, or start over at 0.
    if (first != 0 && static_cast<int64_t>(first) != int64_t(m_LastStateIndex) + 1)
        throw InvalidOperationException("The recorded sequencer state must be read in sequential order");
    std::vector<uint8_t> bytes;
    // A state takes two bytes but the granularity is four, so a non-empty read needs an even first
    // and an even count.
    ReadPattern(bytes, first * 2, count * 2);
    // A read from the start decodes the capture afresh.
    if (first == 0)
        ClearDecoder();
    for (uint32_t k = 0; k < count; ++k)
    {
        uint16_t state = 0;
        // Rejoins the bytes that ReadMemoryWords stored high byte first. Samples that come before
        // the marker is found yield no state, so states can grow by fewer than count.
        if (DecodeSample(static_cast<uint16_t>(bytes[2 * k] << 8 | bytes[2 * k + 1]), state))
            states.push_back(state);
    }
    m_LastStateIndex = static_cast<int>(first + count) - 1;
}

void PatternRecorder::ReadAllSequencerStates(std::vector<uint16_t>& states)
{
    ReadSequencerStates(states, 0, GetRecordedStateCount());
}

// Takes a word address counted from the start of the area, not of the read window, and does not
// test for overflow. The result is appended to bytes, whereas ReadPattern replaces the contents.
void PatternRecorder::ReadPatternWhenStopped(uint32_t address, uint32_t count, std::vector<uint8_t>& bytes)
{
    const int state = GetState();
    if (state != Stopped && state != Done)
        throw InvalidOperationException("Pattern recorder must be stopped or finished before pattern can be read");
    bytes.reserve(bytes.size() + size_t(count) * 4);
    ReadMemoryWords(address, count, bytes);
}

} // namespace VeltraneKsm7100
