/*
 * Plays the pattern engine's output through the capture side in runs of up to Output::kBits bit
 * times. Advance makes the input bits, lets the samplers take them, compares a sampler's bits when
 * a checker is set, finds the events and then feeds the recorders; the order matters, because the
 * later stages read what the earlier ones left in member arrays. Input tails, sampler history,
 * open pulses and half-filled words carry the state from run to run. After Pass or SkipWaiting the
 * next Advance drops the carried input and sampler state. m_Cycle is the common time base.
 */
#include "simulation/SimulatedCaptureUnits.h"

#include "simulation/DescriptionReader.h"
#include "simulation/SimulatedBitWords.h"
#include "simulation/SimulatedFpgaWords.h"

#include <algorithm>
#include <cmath>

namespace VeltraneSimulation
{

namespace
{

constexpr uint32_t kStartPulse = 1u << 0;
constexpr uint32_t kStopPulse = 1u << 1;
constexpr uint32_t kStateSource = 4;
constexpr unsigned kBlockCount = 16;
constexpr unsigned kBitsPerBlock = 48;
constexpr unsigned kLastBlockWithSource = 10;

// The values go straight into bits 0 to 2 of the status register, and their order counts as well:
// the range from PreData to PostData is tested to tell that a recorder takes bits.
enum RecorderState : uint32_t
{
    Stopped = 0,
    PreData = 1,
    WaitTrigger = 2,
    PostData = 3,
    Done = 4
};

} // namespace

nlohmann::json SimulatedCaptureUnits::DefaultDescription()
{
    return {{"frontendInputs", nlohmann::json::object()},
            {"patternEngine", {{"stateFrameOffset", 0}}}};
}

// Replaces the configured inputs as a whole, so an input left out of the description goes back to
// its feed. Streams set through SetFrontendInput are kept and still win over the ones read here.
void SimulatedCaptureUnits::Configure(const nlohmann::json& description)
{
    m_Inputs.fill(InputStream {});
    m_InputSet.fill(false);
    const auto section = [&description](const char* name) { return DescriptionReader::Section(description, name); };
    const nlohmann::json inputs = section("frontendInputs");
    for (const auto& [key, entry] : inputs.items())
    {
        unsigned channel = kInputCount;
        // The keys are channel numbers as text. One that is no number, or too large for stoul,
        // throws and is skipped alone, so the other entries are still read.
        try
        {
            channel = static_cast<unsigned>(std::stoul(key));
        }
        catch (const std::exception&)
        {
            continue;
        }
        if (channel >= kInputCount || !entry.is_object())
            continue;
        InputStream stream;
        if (entry.contains("level") && entry["level"].is_number_integer())
            stream.level = entry["level"].get<int>() != 0 ? 1 : 0;
        if (entry.contains("pattern") && entry["pattern"].is_string())
            stream.pattern = entry["pattern"].get<std::string>();
        if (entry.contains("sequencerChannel") && entry["sequencerChannel"].is_number_unsigned())
            stream.sequencerChannel = entry["sequencerChannel"].get<unsigned>();
        m_Inputs[channel] = stream;
        m_InputSet[channel] = true;
    }
    const nlohmann::json engine = section("patternEngine");
    if (engine.contains("stateFrameOffset") && engine["stateFrameOffset"].is_number_unsigned())
        m_StateFrameOffset = engine["stateFrameOffset"].get<unsigned>() % 16;
    else
        m_StateFrameOffset = 0;
    const nlohmann::json faults = section("faults");
    m_OverflowFault = faults.value("recorderOverflow", false);
    m_MemoryNeverReady = faults.value("recorderMemoryNeverReady", false);
    m_StateFault.reset();
    if (faults.contains("recorderState") && faults["recorderState"].is_number_unsigned())
        m_StateFault = faults["recorderState"].get<uint32_t>() & 0x7;
}

// Clears registers, events, samplers and recorders. The feeds and input streams, their noise
// generators, the checker, the recorder memory and m_Cycle are kept, so patterns go on at the same
// phase.
void SimulatedCaptureUnits::Reset()
{
    m_SamplerSources = 0;
    m_Triggers.fill(0);
    m_SegmentStarts = 0;
    m_BlockSources = 0;
    m_Values.fill(0);
    m_Masks.fill(0);
    m_SegmentsStale = true;
    m_InputTails.fill(0);
    m_FilledInputs = 0;
    m_SoftwareEvents = 0;
    m_RaisedEvents = 0;
    m_ActiveEvents = 0;
    m_SamplerRegisters.fill(0);
    m_SamplerPhase.fill(0);
    m_SamplerBits.fill(0);
    m_SamplerPacked.fill(false);
    m_Pulses.fill(Pulse {});
    m_ExpectedPulse = Pulse {};
    m_Resumed = false;
    // After a restart the zeros in the history count as real bits, so a detector that looks for
    // zeros can match from the first cycle. Resume sets this to 0 instead, because there the bits
    // before are unknown.
    m_HistoryBits.fill(kHistoryBits);
    for (auto& words : m_SamplerWords)
        words.fill(0);
    m_Recorders.fill(Recorder {});
}

bool SimulatedCaptureUnits::Feed::operator==(const Feed& other) const
{
    return kind == other.kind && level == other.level && pattern == other.pattern && index == other.index &&
           invert == other.invert && halfPeriod == other.halfPeriod && flipZero == other.flipZero &&
           flipOne == other.flipOne && dropout == other.dropout && dropoutLevel == other.dropoutLevel &&
           dropoutNoise == other.dropoutNoise && seed == other.seed && pam4 == other.pam4 &&
           symbolReads == other.symbolReads;
}

void SimulatedCaptureUnits::SetFeed(unsigned channel, const Feed& feed)
{
    if (channel >= kInputCount)
        return;
    // Just a new seed restarts the random sequence, at the next fill. Setting the same feed again
    // leaves the sequence, the clock phase and the test source where they were, so repeated
    // updates do not disturb the signal.
    if (m_Feeds[channel].seed != feed.seed)
        m_Noise[channel].seeded = false;
    // The gap to the next flip was drawn at the old chances: a new one is drawn at the
    // new chances (the gaps have no memory).
    if (m_Feeds[channel].flipZero != feed.flipZero || m_Feeds[channel].flipOne != feed.flipOne)
        m_Noise[channel].toNextFlip = 0;
    m_Feeds[channel] = feed;
}

void SimulatedCaptureUnits::SetFrontendInput(unsigned channel, const InputStream& stream)
{
    if (channel >= kInputCount)
        return;
    m_TestInputs[channel] = stream;
    m_TestInputSet[channel] = true;
}

uint32_t SimulatedCaptureUnits::SequencerChannelsInUse() const
{
    uint32_t channels = 0;
    for (unsigned channel = 0; channel < kInputCount; ++channel)
    {
        const InputStream* stream = StreamOf(channel);
        if (stream != nullptr && stream->sequencerChannel && *stream->sequencerChannel < SimulatedPatternEngine::kChannels)
            channels |= 1u << *stream->sequencerChannel;
        else if (stream == nullptr && m_Feeds[channel].kind == Feed::Kind::kChannel &&
                 m_Feeds[channel].index < SimulatedPatternEngine::kChannels)
            channels |= 1u << m_Feeds[channel].index;
    }
    return channels;
}

// Takes a write into the model's copy; nothing is played here. Samplers, triggers, detectors and
// software events take effect with the next Advance, while a recorder's start or stop changes its
// state at once.
void SimulatedCaptureUnits::WriteRegister(unsigned reg, uint32_t value)
{
    if (reg == FpgaWords::kEvents)
        m_SoftwareEvents |= value;
    else if (reg == FpgaWords::kSamplerSources)
        m_SamplerSources = value;
    else if (reg >= FpgaWords::kSamplerWindowLate && reg <= FpgaWords::kSamplerModes)
        m_SamplerRegisters[reg - FpgaWords::kSamplerWindowLate] = value;
    else if (reg >= 16 && reg < 16 + 3 * kRecorderCount)
    {
        Recorder& recorder = m_Recorders[(reg - 16) / 3];
        switch ((reg - 16) % 3)
        {
        case 0:
            // The pulses are not stored, so they act once. Stop wins when both are set. A write
            // with neither changes the source and the pre-trigger field, but a recording in
            // progress keeps its state and the word count it started with.
            recorder.control = value & ~(kStartPulse | kStopPulse);
            if (value & kStopPulse)
                recorder.state = Stopped;
            else if (value & kStartPulse)
            {
                const uint32_t pre = (recorder.control >> 5) & 0x7FFFF;
                recorder.state = pre > 0 ? PreData : WaitTrigger;
                recorder.wordsToGo = pre;
                recorder.writeAddress = 0;
                recorder.triggerPosition = 0;
                recorder.word = 0;
                recorder.bits = 0;
            }
            break;
        case 1: recorder.post = value & 0x1FFFFF; break;
        default: recorder.eventMask = value; break;
        }
    }
    else if (reg >= 64 && reg < 72)
        m_Triggers[reg - 64] = value;
    else if (reg == 96 || reg == 97 || (reg >= 128 && reg < 152) || (reg >= 160 && reg < 184))
    {
        if (reg == 96)
            m_SegmentStarts = value;
        else if (reg == 97)
            m_BlockSources = value;
        else if (reg < 160)
            m_Values[reg - 128] = value;
        else
            m_Masks[reg - 160] = value;
        m_SegmentsStale = true;
    }
}

std::optional<uint32_t> SimulatedCaptureUnits::ReadRegister(unsigned reg) const
{
    if (reg >= 4 && reg < 4 + kRecorderCount)
    {
        // Packs the status: state in bits 0 to 2, trigger position from bit 3, overflow in bit 27,
        // memory ready in bit 28. Done with trigger position 5 gives 4 + 40 = 44, plus bit 28
        // while the memory is ready.
        const Recorder& recorder = m_Recorders[reg - 4];
        const uint32_t state = m_StateFault ? *m_StateFault : recorder.state;
        return state | (recorder.triggerPosition & 0x7FFFF) << 3 | uint32_t(m_OverflowFault) << 27 |
               uint32_t(!m_MemoryNeverReady) << 28;
    }
    if (reg >= 16 && reg < 16 + kRecorderCount)
        return m_Recorders[reg - 16].writeAddress;
    return std::nullopt;
}

void SimulatedCaptureUnits::SetRecorderStatus(unsigned recorder, uint32_t state, uint32_t triggerPosition,
                                             uint32_t writeAddress)
{
    Recorder& r = m_Recorders.at(recorder);
    r.state = state;
    r.triggerPosition = triggerPosition & (kAreaWords - 1);
    r.writeAddress = writeAddress & (kAreaWords - 1);
    r.wordsToGo = UINT32_MAX; // it stays in the state put
}

unsigned SimulatedCaptureUnits::AreaOf(uint32_t address)
{
    return ((address >> 23) & 1) * 2 + ((address >> 19) & 1);
}

void SimulatedCaptureUnits::SetRecorderMemory(uint32_t address, uint32_t value)
{
    // An area takes memory at its first write; until then it is empty and the readers give 0 for
    // it. The mask keeps the index inside the area and needs kAreaWords to be a power of two.
    std::vector<uint32_t>& area = m_Memory[AreaOf(address)];
    if (area.empty())
        area.assign(kAreaWords, 0);
    area[address & (kAreaWords - 1)] = value;
}

uint32_t SimulatedCaptureUnits::RecorderMemory(uint32_t address) const
{
    const std::vector<uint32_t>& area = m_Memory[AreaOf(address)];
    return area.empty() ? 0 : area[address & (kAreaWords - 1)];
}

void SimulatedCaptureUnits::ReadMemory(uint32_t address, uint32_t* words, std::size_t count) const
{
    // The area is picked once, from the start address. A read over its end goes on at its first
    // word, as the recorders' write address does, and not in the next area.
    const std::vector<uint32_t>& area = m_Memory[AreaOf(address)];
    for (std::size_t i = 0; i < count; ++i)
        words[i] = area.empty() ? 0 : area[(address + i) & (kAreaWords - 1)];
}


// Decides what drives an input: a stream set by SetFrontendInput first, then one from the
// description. nullptr means that neither is there and the feed applies; callers rely on that to
// tell the cases apart.
const SimulatedCaptureUnits::InputStream* SimulatedCaptureUnits::StreamOf(unsigned channel) const
{
    if (m_TestInputSet[channel])
        return &m_TestInputs[channel];
    return m_InputSet[channel] ? &m_Inputs[channel] : nullptr;
}

// Tells the pattern engine what the next run will read: sequencer channels, the checker's own
// among them, trigger lines for feeds without a stream, and the step when an active recorder takes
// the state source. It goes by the state at the call, so later changes are not covered.
void SimulatedCaptureUnits::Request(SimulatedPatternEngine::Output& output) const
{
    output.channels = SequencerChannelsInUse();
    if (Checking())
        output.channels |= 1u << m_Checker.channel;
    output.lines = false;
    for (unsigned channel = 0; channel < kInputCount; ++channel)
        if (StreamOf(channel) == nullptr && m_Feeds[channel].kind == Feed::Kind::kTriggerLine)
            output.lines = true;
    output.steps = std::any_of(m_Recorders.begin(), m_Recorders.end(), [](const Recorder& r) {
        return r.state >= PreData && r.state <= PostData && ((r.control >> 2) & 0x7) == kStateSource;
    });
}

// Inputs outside this mask are not filled in a run, so their words are stale and a reader of
// m_InputWords has to stay within it. A trigger register counts by its channel bits 0 to 13 even
// when it selects no edge or level.
uint32_t SimulatedCaptureUnits::ChannelsInUse() const
{
    uint32_t channels = 0;
    for (uint32_t reg : m_Triggers)
        channels |= reg & 0x3FFF;
    for (unsigned sampler = 0; sampler < 4; ++sampler)
        if (const unsigned input = SamplerInput(sampler))
            channels |= 1u << (input - 1);
    return channels;
}

// The result is the input number plus 1, with 0 for none, so callers subtract 1. Sources of 0x30
// give sampler 1 the field 3, which is input 2. A field past kInputCount counts as none.
unsigned SimulatedCaptureUnits::SamplerInput(unsigned sampler) const
{
    const uint32_t field = (m_SamplerSources >> (4 * sampler)) & 0xF;
    return field <= kInputCount ? field : 0;
}

double SimulatedCaptureUnits::SamplerRate(unsigned sampler) const
{
    const uint32_t modes = m_SamplerRegisters[3];
    if ((modes >> (12 + sampler)) & 1)
    {
        // PWM: one bit per rate period, 30.4 clocks of 300 MHz / 2^exponent.
        return 3e8 / std::ldexp(30.4, static_cast<int>(modes & 0x1F));
    }
    // NRZ: the sample positions lie s x (k + 0.5) - 1 apart by s clocks of the sample
    // clock (300 MHz / 2^exponent, 600 MHz at double rate), so the rate is clock / s.
    std::vector<int> positions;
    for (int p = 0; p < 80; ++p)
    {
        const bool set = p < 16 ? (m_SamplerRegisters[2] >> (15 - p)) & 1
                       : p < 48 ? (m_SamplerRegisters[1] >> (31 - (p - 16))) & 1
                                : (m_SamplerRegisters[0] >> (31 - (p - 48))) & 1;
        if (set)
            positions.push_back(p);
    }
    if (positions.size() < 2)
        return 0;
    // The mean over the whole span evens out the rounding of single positions: set at 4, 12 and 20
    // it is (20 - 4) / 2 = 8 clocks, at 300 MHz a rate of 37.5 Mbit/s.
    const double samples = static_cast<double>(positions.back() - positions.front()) / (positions.size() - 1);
    const bool doubleRate = ((m_SamplerRegisters[2] >> 21) & 1) != 0;
    const double clock = doubleRate ? 6e8 : std::ldexp(3e8, -static_cast<int>((m_SamplerRegisters[2] >> 16) & 0x1F));
    return clock / samples;
}

// Within 5 % of the data rate the sampler is taken to follow the data bit for bit: at 100 Mbit/s,
// 104 is in step and 106 is not. Without a data rate, and in PWM mode, it is never in step.
bool SimulatedCaptureUnits::SamplerInStep(unsigned sampler) const
{
    if ((m_SamplerRegisters[3] >> (12 + sampler)) & 1)
        return false;
    const double rate = SamplerRate(sampler);
    return m_DataRate > 0 && rate > 0 && std::abs(rate / m_DataRate - 1) <= 0.05;
}

// Writes the input's level for every bit time of the run and, in m_SignalWords, whether there is a
// signal at all, which decides what the checker counts. Whole words are written, so 100 cycles
// fill 2 words; what lies past the run's end is for the readers to mask.
void SimulatedCaptureUnits::FillInput(unsigned channel, const SimulatedPatternEngine::Output& output, unsigned cycles)
{
    uint64_t* words = m_InputWords[channel].data();
    const unsigned count = (cycles + 63) / 64;
    const InputStream* stream = StreamOf(channel);
    if (stream == nullptr)
    {
        FillFeed(channel, output, cycles);
        return;
    }
    const bool steady = !stream->sequencerChannel && stream->pattern.empty();
    std::fill_n(m_SignalWords[channel].begin(), count, steady ? 0 : ~uint64_t {0});
    if (stream->sequencerChannel)
    {
        const unsigned k = *stream->sequencerChannel;
        if (k < SimulatedPatternEngine::kChannels)
            std::copy_n(output.bits[k].begin(), count, words);
        else
            std::fill_n(words, count, 0);
    }
    else if (!stream->pattern.empty())
    {
        std::fill_n(words, count, 0);
        const std::string& pattern = stream->pattern;
        // Indexed by the running cycle, so the pattern goes on over run borders: with `1101` and
        // m_Cycle 6 the first bit is character 2, a 0.
        for (unsigned i = 0; i < cycles; ++i)
            if (pattern[(m_Cycle + i) % pattern.size()] == '1')
                words[i / 64] |= uint64_t {1} << (i % 64);
    }
    else
        std::fill_n(words, count, stream->level != 0 ? ~uint64_t {0} : 0);
}

void SimulatedCaptureUnits::FillFeed(unsigned channel, const SimulatedPatternEngine::Output& output, unsigned cycles)
{
    const Feed& feed = m_Feeds[channel];
    FeedNoise& noise = m_Noise[channel];
    if (!noise.seeded)
    {
        noise.random.seed(feed.seed * 0x9E3779B97F4A7C15ull + channel);
        noise.toNextFlip = 0;
        noise.seeded = true;
    }
    uint64_t* words = m_InputWords[channel].data();
    const unsigned count = (cycles + 63) / 64;
    const uint64_t invert = feed.invert ? ~uint64_t {0} : 0;
    std::fill_n(m_SignalWords[channel].begin(), count, feed.kind == Feed::Kind::kSteady ? 0 : ~uint64_t {0});
    switch (feed.kind)
    {
    case Feed::Kind::kSteady: std::fill_n(words, count, feed.level ? ~uint64_t {0} : 0); break;
    case Feed::Kind::kPattern:
        std::fill_n(words, count, 0);
        if (!feed.pattern.empty())
            for (unsigned i = 0; i < cycles; ++i)
                if (feed.pattern[(m_Cycle + i) % feed.pattern.size()] == '1')
                    words[i / 64] |= uint64_t {1} << (i % 64);
        break;
    case Feed::Kind::kChannel:
    case Feed::Kind::kTriggerLine:
    {
        const auto& source = feed.kind == Feed::Kind::kChannel
                                 ? output.bits[std::min(feed.index, SimulatedPatternEngine::kChannels - 1)]
                                 : output.lineBits[std::min(feed.index, SimulatedPatternEngine::kTriggerLines - 1)];
        if (feed.kind == Feed::Kind::kChannel && feed.pam4)
            FillSymbols(channel, source, cycles);
        else
            for (unsigned w = 0; w < count; ++w)
                words[w] = source[w] ^ invert;
        break;
    }
    case Feed::Kind::kDividedClock:
        std::fill_n(words, count, 0);
        // Each odd half period is high. The phase is kept over the runs, so a fractional half
        // period holds on average: with 2.5, bits 0 to 2 are low, 3 and 4 high, 5 to 7 low. The
        // lower limit of 1 prevents a division by 0.
        for (unsigned i = 0; i < cycles; ++i, ++noise.phase)
            if (static_cast<uint64_t>(std::floor(static_cast<double>(noise.phase) / std::max(feed.halfPeriod, 1.0))) % 2)
                words[i / 64] |= uint64_t {1} << (i % 64);
        for (unsigned w = 0; w < count; ++w)
            words[w] ^= invert;
        break;
    case Feed::Kind::kTestSource:
        std::fill_n(words, count, 0);
        for (unsigned i = 0; i < cycles; ++i)
        {
            // PRBS-7: x^7 + x^6 + 1.
            const uint32_t bit = ((noise.prbs >> 6) ^ (noise.prbs >> 5)) & 1;
            // From any value but 0 the seven bits of state run through 127 states before
            // repeating; at 0 the source would stay low for good.
            noise.prbs = ((noise.prbs << 1) | bit) & 0x7F;
            if (bit)
                words[i / 64] |= uint64_t {1} << (i % 64);
        }
        for (unsigned w = 0; w < count; ++w)
            words[w] ^= invert;
        break;
    case Feed::Kind::kNoise:
        for (unsigned w = 0; w < count; ++w)
            words[w] = noise.random();
        break;
    }
    AddNoise(channel, cycles);
}

void SimulatedCaptureUnits::FillSymbols(unsigned channel, const std::array<uint64_t, kWords>& source, unsigned cycles)
{
    const Feed& feed = m_Feeds[channel];
    FeedNoise& noise = m_Noise[channel];
    uint64_t* words = m_InputWords[channel].data();
    const unsigned count = (cycles + 63) / 64;
    // The source behind the 64 bits before the run, so that a symbol may begin there.
    std::array<uint64_t, kWords + 1>& bits = m_Scratch;
    bits[0] = noise.lastBits;
    std::copy_n(source.begin(), count, bits.begin() + 1);
    if (cycles % 64 != 0)
        bits[count] &= BitWords::LowMask(cycles % 64);
    // A cycle whose count since the restart is odd carries the symbol of its own bit
    // (the second) and the one before; an even one still the symbol of the two before.
    const uint64_t odd = m_Cycle % 2 == 0 ? 0xAAAAAAAAAAAAAAAAull : 0x5555555555555555ull;
    const auto all = [](bool reads) { return reads ? ~uint64_t {0} : 0; };
    const uint64_t r0 = all(feed.symbolReads[0]), r1 = all(feed.symbolReads[1]);
    const uint64_t r2 = all(feed.symbolReads[2]), r3 = all(feed.symbolReads[3]);
    for (unsigned w = 0; w < count; ++w)
    {
        // Example with an even m_Cycle and the run's bits 0 and 1 being 1 and 0: bit time 1 takes
        // them as first and second, and bit time 2, looking one further back, takes the same pair.
        // So each symbol lasts two bit times, starting with its second bit, and reads as
        // symbolReads[first + 2 x second], here r1.
        const uint64_t at = 64 + 64 * uint64_t {w};
        const uint64_t now = bits[w + 1];
        const uint64_t back1 = BitWords::Read64(bits.data(), count + 1, at - 1);
        const uint64_t back2 = BitWords::Read64(bits.data(), count + 1, at - 2);
        const uint64_t first = (back1 & odd) | (back2 & ~odd);
        const uint64_t second = (now & odd) | (back1 & ~odd);
        words[w] = (~first & ~second & r0) | (first & ~second & r1) | (~first & second & r2) | (first & second & r3);
    }
    noise.lastBits = BitWords::Read64(bits.data(), count + 1, cycles);
}

void SimulatedCaptureUnits::AddNoise(unsigned channel, unsigned cycles)
{
    const Feed& feed = m_Feeds[channel];
    FeedNoise& noise = m_Noise[channel];
    uint64_t* words = m_InputWords[channel].data();
    const unsigned count = (cycles + 63) / 64;
    const double most = std::max(feed.flipZero, feed.flipOne);
    if (most > 0 && feed.kind != Feed::Kind::kNoise)
    {
        // Candidates for a flip come at the larger rate (the gaps between them drawn
        // geometrically, so a clean line costs nothing per bit); each is taken with the
        // share its bit's own chance has of that rate.
        std::geometric_distribution<uint64_t> gap(std::min(most, 1.0));
        // With chances of 0.01 for a zero and 0.002 for a one, a candidate comes about every 100
        // bits; on a zero it flips for certain, on a one in a fifth of the cases.
        std::uniform_real_distribution<double> share(0.0, 1.0);
        uint64_t at = noise.toNextFlip;
        while (at < cycles)
        {
            const bool one = BitWords::Bit(words, at);
            if (share(noise.random) * most < (one ? feed.flipOne : feed.flipZero))
                words[at / 64] ^= uint64_t {1} << (at % 64);
            at += 1 + gap(noise.random);
        }
        // The rest of the gap goes on into the next run, so the length of the runs does not change
        // the error rate: a candidate at 1000 in a run of 640 comes at 360 of the next.
        noise.toNextFlip = at - cycles;
    }
    if (feed.dropout > 0)
    {
        std::uniform_real_distribution<double> share(0.0, 1.0);
        // Drops 64 bit times at once, after the flips. The signal mark goes too, so the checker
        // neither counts these bits nor takes them for errors.
        for (unsigned w = 0; w < count; ++w)
            if (share(noise.random) < feed.dropout)
            {
                words[w] = feed.dropoutNoise ? noise.random() : feed.dropoutLevel ? ~uint64_t {0} : 0;
                m_SignalWords[channel][w] = 0;
            }
    }
}

void SimulatedCaptureUnits::FillSampler(unsigned sampler, unsigned cycles)
{
    auto& words = m_SamplerWords[sampler];
    // The history: the last kHistoryBits bits put out before this run.
    std::array<uint64_t, kHistoryWords> history {};
    // Bit n of the old array becomes bit 0, n being the number of bits in the last run, so
    // detectors can look back over run borders with plain offsets. For a PWM sampler n is the
    // count of decoded bits and not of cycles.
    for (unsigned w = 0; w < kHistoryWords; ++w)
        history[w] = BitWords::Read64(words.data(), words.size(), uint64_t {m_SamplerBits[sampler]} + 64 * w);
    std::copy(history.begin(), history.end(), words.begin());
    // Counts how many history bits are real, up to the full length. After Resume it grows from 0
    // run by run, which keeps detectors from matching on the cleared part.
    m_HistoryBits[sampler] = std::min(kHistoryBits, m_HistoryBits[sampler] + m_SamplerBits[sampler]);
    uint64_t* out = words.data() + kHistoryWords;
    std::fill_n(out, kWords, 0);
    m_SamplerBits[sampler] = cycles;
    m_SamplerPacked[sampler] = false;
    const unsigned input = SamplerInput(sampler);
    if (input == 0)
        return;
    const uint64_t* in = m_InputWords[input - 1].data();
    const unsigned count = (cycles + 63) / 64;
    // A test stream stands for the sampled bits themselves; a comparator's bits are
    // sampled as the registers say.
    if (StreamOf(input - 1) != nullptr || SamplerInStep(sampler))
    {
        std::copy_n(in, count, out);
    }
    else if (DecodesPulses(sampler))
    {
        // From here on the output holds one bit per pulse, packed from bit 0, and m_SamplerTimes
        // the cycle of each. Readers have to look at m_SamplerPacked before they take an offset as
        // a bit time.
        m_SamplerPacked[sampler] = true;
        m_SamplerBits[sampler] = DecodePulses(sampler, in, cycles, LastBit(input - 1),
                                              m_Pulses[sampler], out, m_SamplerTimes[sampler]);
        return;
    }
    else
    {
        // Out of step: it takes a bit every data rate / its own rate bit times, one a bit
        // time, and slips against the data (by a word when it has drifted that far), so
        // bits come repeated or lost.
        const double rate = SamplerRate(sampler);
        // Input bits per output bit. At 1.25 one input bit is lost for four taken; at 0.8 about
        // one output bit in five is a repeat. A step of 0 means no rate, and the output stays 0.
        const double step = rate > 0 && m_DataRate > 0 ? m_DataRate / rate : 0;
        double& offset = m_SamplerPhase[sampler];
        for (unsigned i = 0; step > 0 && i < cycles; ++i)
        {
            // The drift stays within the word before the bit (-64, 0], however far the
            // two rates lie apart, so the bit taken lies in this run or in the last 64
            // bits before it.
            offset = std::fmod(offset + step - 1, 64.0);
            if (offset > 0)
                offset -= 64;
            const long at = static_cast<long>(i) + static_cast<long>(std::floor(offset));
            const bool bit = at >= 0 ? BitWords::Bit(in, static_cast<uint64_t>(at))
                                     : ((m_InputTails[input - 1] >> (64 + at)) & 1) != 0;
            if (bit)
                out[i / 64] |= uint64_t {1} << (i % 64);
        }
    }
    // Bits past the run's end stay 0, so the next run's history lines up.
    if (cycles % 64 != 0)
        out[count - 1] &= BitWords::LowMask(cycles % 64);
}

// Turns the pulses of a stream into bits: one longer than half the sampler's bit time is a 1, or a
// 0 in inverted mode. It returns the number of bits and puts the cycle of each closing edge into
// `times`, in rising order, which the searches in it need. `pulse` carries an open pulse into the
// next run. The checker decodes the expected stream with it too, so both sides are treated alike.
unsigned SimulatedCaptureUnits::DecodePulses(unsigned sampler, const uint64_t* in, unsigned cycles, bool before,
                                             Pulse& pulse, uint64_t* out, std::vector<unsigned>& times) const
{
    times.clear();
    const uint32_t modes = m_SamplerRegisters[3];
    const bool rising = ((modes >> 10) & 1) != 0;
    const bool inverted = ((modes >> 11) & 1) != 0;
    const double rate = SamplerRate(sampler);
    // Half the sampler's bit time, in bit times of the data.
    const double half = rate > 0 && m_DataRate > 0 ? m_DataRate / rate / 2 : 0;
    uint64_t last = before ? 1 : 0;
    unsigned bits = 0;
    for (unsigned w = 0; w < (cycles + 63) / 64 && half > 0; ++w)
    {
        const uint64_t inRun = 64 * w + 64 > cycles ? BitWords::LowMask(cycles - 64 * w) : ~uint64_t {0};
        const uint64_t now = in[w] & inRun;
        const uint64_t previous = now << 1 | last;
        last = now >> 63;
        const uint64_t up = now & ~previous;
        // Masked to the run, as the bits past its end were cleared and would look like a falling
        // edge there. Rising edges need no mask, since `now` has no bits there.
        const uint64_t down = ~now & previous & inRun;
        const uint64_t opening = rising ? up : down;
        const uint64_t closing = rising ? down : up;
        for (uint64_t edges = up | down; edges != 0; edges &= edges - 1)
        {
            const unsigned bit = static_cast<unsigned>(__builtin_ctzll(edges));
            // Counted from m_Cycle and not from the run's start, so the length of a pulse that
            // spans runs comes out right.
            const uint64_t at = m_Cycle + 64 * w + bit;
            if ((opening >> bit) & 1)
            {
                pulse.open = true;
                pulse.start = at;
            }
            else if (((closing >> bit) & 1) && pulse.open)
            {
                // With a half of 30, a pulse of 40 gives a 1 and one of 20 or 30 a 0. A closing
                // edge without a seen opening does not get here, as its length is unknown.
                pulse.open = false;
                if ((static_cast<double>(at - pulse.start) > half) != inverted)
                    out[bits / 64] |= uint64_t {1} << (bits % 64);
                times.push_back(64 * w + bit);
                ++bits;
            }
        }
    }
    return bits;
}

// Counts the sampler's bits before cycle `at`, which turns a cycle into an offset in the sampler's
// words. With pulses closing at 10, 40 and 90, cycle 40 gives 1 and cycle 41 gives 2.
unsigned SimulatedCaptureUnits::SamplerBitsBefore(unsigned sampler, unsigned at) const
{
    if (!m_SamplerPacked[sampler])
        return std::min(at, m_SamplerBits[sampler]);
    const std::vector<unsigned>& times = m_SamplerTimes[sampler];
    return static_cast<unsigned>(std::lower_bound(times.begin(), times.end(), at) - times.begin());
}

// Fills m_EventWords, one bit per cycle: events 0 to 7 from the trigger registers, 8 to 23 from
// the pattern detectors, numbered by their first block, and software events on any of the 32. For
// an event not set in m_EventsInRun the words may be old, so readers check that mask first.
void SimulatedCaptureUnits::FillEvents(unsigned cycles)
{
    const unsigned count = (cycles + 63) / 64;
    m_EventsInRun = 0;
    const uint64_t lastMask = BitWords::LowMask(cycles % 64 == 0 ? 64 : cycles % 64);
    const auto keep = [&](unsigned event) {
        auto& words = m_EventWords[event];
        words[count - 1] &= lastMask;
        if (std::any_of(words.begin(), words.begin() + count, [](uint64_t w) { return w != 0; }))
            m_EventsInRun |= 1u << event;
    };
    for (unsigned n = 0; n < m_Triggers.size(); ++n)
    {
        const uint32_t reg = m_Triggers[n];
        auto& events = m_EventWords[n];
        std::fill_n(events.begin(), count, 0);
        if ((reg & 0x3C000) == 0)
            continue;
        for (unsigned channel = 0; channel < kInputCount; ++channel)
        {
            if (((reg >> channel) & 1) == 0)
                continue;
            const uint64_t* in = m_InputWords[channel].data();
            uint64_t before = LastBit(channel) ? 1 : 0;
            for (unsigned w = 0; w < count; ++w)
            {
                const uint64_t now = in[w];
                // Example, with the earliest bit on the right: 0110 after a 0 gives previous 1100,
                // so the rising edge is 0010 and the falling edge 1000.
                const uint64_t previous = now << 1 | before;
                before = now >> 63;
                uint64_t active = 0;
                if ((reg >> 14) & 1)
                    active |= now & ~previous;
                if ((reg >> 15) & 1)
                    active |= ~now & previous;
                if ((reg >> 16) & 1)
                    active |= now;
                if ((reg >> 17) & 1)
                    active |= ~now;
                events[w] |= active;
            }
        }
        keep(n);
    }
    for (unsigned block = 0; block < kBlockCount; ++block)
        std::fill_n(m_EventWords[8 + block].begin(), count, 0);
    for (const Segment& segment : m_Segments)
    {
        // Every care bit narrows the cycles where the segment matches, 64 at once.
        auto& events = m_EventWords[8 + segment.firstBlock];
        const auto sampler = static_cast<unsigned>(segment.sampler);
        const auto& bits = m_SamplerWords[sampler];
        const unsigned sampled = m_SamplerBits[sampler];
        // A window that reaches back before the bits sampled since time passed unseen
        // does not match: the first bit whose window lies in them.
        const unsigned history = m_HistoryBits[sampler];
        // A window of reach 100 with 40 known bits can match from bit 60 on, where it begins at
        // the oldest known one.
        const unsigned from = segment.reach > history ? segment.reach - history : 0;
        for (unsigned w = 0; w < (sampled + 63) / 64; ++w)
        {
            uint64_t match = 64 * w + 64 > sampled ? BitWords::LowMask(sampled - 64 * w) : ~uint64_t {0};
            if (64 * w < from)
                match &= ~BitWords::LowMask(from - 64 * w);
            for (const auto& [back, value] : segment.careBits)
            {
                // Bit i of `seen` is the sampler's bit `back` places before bit i. A segment over
                // all 16 blocks looks back up to 767 bits, so kHistoryBits must not be smaller, or
                // the offset would go below 0.
                const uint64_t seen = BitWords::Read64(bits.data(), bits.size(), kHistoryBits + 64 * w - back);
                match &= value ? seen : ~seen;
                if (match == 0)
                    break;
            }
            if (!m_SamplerPacked[sampler])
                events[w] |= match;
            else
                // A PWM sampler's bit raises the event in the cycle it was decoded in.
                for (; match != 0; match &= match - 1)
                {
                    const unsigned at = m_SamplerTimes[sampler][64 * w + static_cast<unsigned>(__builtin_ctzll(match))];
                    events[at / 64] |= uint64_t {1} << (at % 64);
                }
        }
        keep(8 + segment.firstBlock);
    }
    if (m_SoftwareEvents != 0)
    {
        // Events raised by software come with the run's first cycle.
        for (unsigned event = 0; event < 32; ++event)
            if ((m_SoftwareEvents >> event) & 1)
            {
                if (((m_EventsInRun >> event) & 1) == 0)
                    std::fill_n(m_EventWords[event].begin(), count, 0);
                m_EventWords[event][0] |= 1;
                m_EventsInRun |= 1u << event;
            }
        m_SoftwareEvents = 0;
    }
    // Just the last cycle counts for the active events, the state at the end of the run;
    // m_RaisedEvents also keeps the short ones until they are taken.
    m_ActiveEvents = 0;
    for (unsigned event = 0; event < 32; ++event)
        if (((m_EventsInRun >> event) & 1) && BitWords::Bit(m_EventWords[event].data(), cycles - 1))
            m_ActiveEvents |= 1u << event;
    m_RaisedEvents |= m_EventsInRun;
}

void SimulatedCaptureUnits::RebuildSegments()
{
    m_Segments.clear();
    // Block 0 starts a segment whatever the register says. Starts of 0x0011 give two segments,
    // blocks 0 to 3 and 4 to 15.
    const uint32_t starts = m_SegmentStarts | 1;
    for (unsigned first = 0; first < kBlockCount;)
    {
        unsigned end = first + 1;
        while (end < kBlockCount && ((starts >> end) & 1) == 0)
            ++end;
        Segment segment;
        segment.firstBlock = first;
        if (first <= kLastBlockWithSource)
        {
            // Block 10 has only the two low bits of its field.
            const uint32_t field = (m_BlockSources >> (3 * first)) & (first == kLastBlockWithSource ? 0x3 : 0x7);
            segment.sampler = field < 4 ? static_cast<int>(field) : -1;
        }
        const unsigned capacity = kBitsPerBlock * (end - first);
        for (unsigned q = 0; q < capacity; ++q)
        {
            // Three 16-bit halves per block, two to a register: block 1 with q = 20 is half 3 + 1
            // = 4, so register 2, bit 4. q counts in time order, so q = 0 lies capacity - 1 bits
            // back and the last one is the newest bit.
            const unsigned word = 3 * first + q / 16;
            const unsigned shift = 16 * (word % 2) + q % 16;
            if ((m_Masks[word / 2] >> shift) & 1)
            {
                segment.careBits.emplace_back(capacity - 1 - q, ((m_Values[word / 2] >> shift) & 1) != 0);
                segment.reach = std::max(segment.reach, capacity - 1 - q);
            }
        }
        // A segment without care bits would match at every bit, so it is left out.
        if (segment.sampler >= 0 && !segment.careBits.empty())
            m_Segments.push_back(std::move(segment));
        first = end;
    }
    m_SegmentsStale = false;
}

// Adds `count` stream bits from `at` on to the recorder's current word and writes full words to
// its ring. The end of a part is noticed here, as a word is completed; once the last post-trigger
// word is written, the remaining bits are ignored.
void SimulatedCaptureUnits::Append(unsigned index, const uint64_t* stream, std::size_t words, uint64_t at,
                                   uint64_t count)
{
    Recorder& r = m_Recorders[index];
    std::vector<uint32_t>& area = m_Memory[index];
    if (area.empty())
        area.assign(kAreaWords, 0);
    while (count > 0)
    {
        const unsigned n = static_cast<unsigned>(std::min<uint64_t>(32 - r.bits, count));
        // The earliest bit of a word in its bit 31.
        const uint32_t bits = BitWords::Reverse32(static_cast<uint32_t>(BitWords::Read64(stream, words, at))) >> (32 - n);
        r.word = n == 32 ? bits : (r.word << n) | bits;
        r.bits += n;
        at += n;
        count -= n;
        if (r.bits < 32)
            continue;
        area[r.writeAddress] = r.word;
        r.writeAddress = (r.writeAddress + 1) & (kAreaWords - 1);
        r.word = 0;
        r.bits = 0;
        // Counted down before the test, so a 0 here would wrap round to 2^32 - 1. RunRecorder sees
        // to it that bits come in these two states with at least 1 word to go.
        if (r.state == PreData && --r.wordsToGo == 0)
            r.state = WaitTrigger;
        else if (r.state == PostData && --r.wordsToGo == 0)
        {
            r.state = Done;
            return;
        }
    }
}

void SimulatedCaptureUnits::RunRecorder(unsigned index, const SimulatedPatternEngine::Output& output, unsigned cycles)
{
    Recorder& r = m_Recorders[index];
    const uint32_t source = (r.control >> 2) & 0x7;
    const uint64_t* stream = nullptr;
    std::size_t words = kWords;
    bool packed = false;
    if (source == kStateSource)
    {
        // One frame of 16 bit times per step, in time order step bits 8 7 6, 0, 5 4 3,
        // 0, 2 1 0, then the marker 0 1 1 1 1; a frame carries the step of its first
        // bit time. A recording starts at frame position stateFrameOffset.
        static constexpr int kFrame[16] = {8, 7, 6, -1, 5, 4, 3, -1, 2, 1, 0, -1, -2, -2, -2, -2};
        std::fill(m_Scratch.begin(), m_Scratch.end(), 0);
        // The frame position follows from the bits recorded, so frames stay whole over runs and
        // over the ring's wrap (a word is two frames). In the table -1 is a fixed 0 and -2 a fixed
        // 1; step 0x101 gives 1000 0000 0010 1111.
        const uint64_t recorded = uint64_t {r.writeAddress} * 32 + r.bits;
        for (unsigned i = 0; i < cycles; ++i)
        {
            const unsigned position = static_cast<unsigned>((recorded + i + m_StateFrameOffset) % 16);
            const int bit = kFrame[position];
            if (position == 0)
                m_FrameSteps[index] = output.stepAt[i];
            const unsigned step = m_FrameSteps[index];
            if (bit == -2 || (bit >= 0 && ((step >> bit) & 1)))
                m_Scratch[i / 64] |= uint64_t {1} << (i % 64);
        }
        stream = m_Scratch.data();
        words = m_Scratch.size();
    }
    else if (source < 4)
    {
        stream = m_SamplerWords[source].data() + kHistoryWords;
        packed = m_SamplerPacked[source];
    }
    else
    {
        std::fill(m_Scratch.begin(), m_Scratch.end(), 0);
        stream = m_Scratch.data();
    }
    const uint32_t events = r.eventMask & m_EventsInRun;
    unsigned at = 0;
    // Cuts the run where the state changes: a pass either switches the state or hands one stretch
    // to Append, then looks again. A recorder that is done leaves the rest of the run.
    while (at < cycles && r.state >= PreData && r.state <= PostData)
    {
        uint64_t take = cycles - at;
        if ((r.state == PreData || r.state == PostData) && r.wordsToGo == 0)
        {
            // A status put there directly, with no words to go: that part is over.
            r.state = r.state == PreData ? WaitTrigger : Done;
            continue;
        }
        // Takes bits up to the exact end of the part: 2 words to go with 10 bits in the first
        // leave 54.
        if ((r.state == PreData || r.state == PostData) && !packed)
            take = std::min<uint64_t>(take, uint64_t {r.wordsToGo} * 32 - r.bits);
        else if (r.state == PreData || r.state == PostData)
        {
            // A PWM sampler's bits: up to the cycle of the last bit the part needs.
            const uint64_t wanted = uint64_t {r.wordsToGo} * 32 - r.bits;
            const unsigned first = SamplerBitsBefore(source, at);
            // Ends one past the cycle of the last wanted bit. When the run has too few bits, the
            // whole rest is taken and the part goes on in the next run.
            if (first + wanted <= m_SamplerBits[source])
                take = std::min<uint64_t>(take, m_SamplerTimes[source][first + wanted - 1] + 1 - at);
        }
        else if (events != 0)
        {
            // The first event of the mask from here on triggers; that bit time's bit is
            // the first of the post-trigger words.
            unsigned first = cycles;
            for (unsigned event = 0; event < 32; ++event)
            {
                if (((events >> event) & 1) == 0)
                    continue;
                const uint64_t* e = m_EventWords[event].data();
                for (unsigned w = at / 64; w < (cycles + 63) / 64 && w * 64 < first; ++w)
                {
                    uint64_t bits = e[w];
                    if (w == at / 64)
                        bits &= ~BitWords::LowMask(at % 64);
                    if (bits != 0)
                    {
                        first = std::min(first, w * 64 + static_cast<unsigned>(__builtin_ctzll(bits)));
                        break;
                    }
                }
            }
            if (first == at)
            {
                // The current word just goes on, so the trigger position names the word that gets
                // the trigger's bit, and that word counts among the post + 1: with a post of 0 the
                // recording ends when it is full. No bit is taken in this pass.
                r.triggerPosition = r.writeAddress;
                r.state = PostData;
                r.wordsToGo = r.post + 1;
                continue;
            }
            take = std::min<uint64_t>(take, first - at);
        }
        if (packed)
        {
            const unsigned first = SamplerBitsBefore(source, at);
            Append(index, stream, words, first, SamplerBitsBefore(source, at + static_cast<unsigned>(take)) - first);
        }
        else
            Append(index, stream, words, at, take);
        at += static_cast<unsigned>(take);
    }
}

// Idle and OnlyCounting split one condition by whether a checker is on. In the first case Pass
// loses nothing; in the second the counts have to be carried on by PassCounted.
bool SimulatedCaptureUnits::Idle() const
{
    return !Checking() && OnlyCountingOrIdle();
}

bool SimulatedCaptureUnits::OnlyCounting() const
{
    return Checking() && OnlyCountingOrIdle();
}

bool SimulatedCaptureUnits::OnlyCountingOrIdle() const
{
    const bool recording = std::any_of(m_Recorders.begin(), m_Recorders.end(),
                                       [](const Recorder& r) { return r.state >= PreData && r.state <= PostData; });
    return !recording && !Watching() && m_SoftwareEvents == 0;
}

bool SimulatedCaptureUnits::Checking() const
{
    return m_Checker.sampler >= 0 && m_Checker.sampler < 4 && SamplerInput(static_cast<unsigned>(m_Checker.sampler)) != 0 &&
           m_Checker.channel < SimulatedPatternEngine::kChannels;
}

bool SimulatedCaptureUnits::Checker::operator==(const Checker& other) const
{
    return sampler == other.sampler && channel == other.channel && delay == other.delay && lost == other.lost;
}

void SimulatedCaptureUnits::SetChecker(const Checker& checker)
{
    Checker set = checker;
    // The expected stream keeps 64 bits from before a run. A delay of 63 still leaves one bit, bit
    // 0, for CheckPulses to read as the level before the delayed stream.
    set.delay = std::min(checker.delay, 63u);
    // Another stream or delay: the expected stream's pulse in progress is not the new one's.
    if (set != m_Checker)
        m_ExpectedPulse = Pulse {};
    m_Checker = set;
    m_CheckedInCatchUp = Checked {};
}

SimulatedCaptureUnits::Checked SimulatedCaptureUnits::TakeChecked()
{
    const Checked checked = m_Checked;
    m_Checked = Checked {};
    return checked;
}

// Runs after the samplers and before m_Cycle moves on. Counts go to two sums: m_Checked, which
// TakeChecked hands out and clears, and m_CheckedInCatchUp, from which PassCounted takes the
// shares for time that is not played.
void SimulatedCaptureUnits::Check(const SimulatedPatternEngine::Output& output, unsigned cycles)
{
    const unsigned count = (cycles + 63) / 64;
    const auto sampler = static_cast<unsigned>(m_Checker.sampler);
    const uint64_t* signal = m_SignalWords[SamplerInput(sampler) - 1].data();
    // The bits before the run were played just before it, unless the checker was off or
    // time passed uncompared.
    const bool resumed = m_ExpectedEnd != m_Cycle;
    std::copy_n(output.bits[m_Checker.channel].begin(), count, m_Expected.begin() + 1);
    const auto [bits, errors] = m_SamplerPacked[sampler]
                                    ? CheckPulses(sampler, signal, cycles, resumed)
                                    : CheckBits(m_SamplerWords[sampler].data() + kHistoryWords, signal, cycles);
    // The last 64 bits played, for the delay at the next run.
    m_Expected[0] = BitWords::Read64(m_Expected.data(), count + 1, cycles);
    m_ExpectedEnd = m_Cycle + cycles;
    for (Checked* checked : {&m_Checked, &m_CheckedInCatchUp})
    {
        checked->bits += static_cast<double>(bits);
        checked->errors += static_cast<double>(errors);
        checked->cycles += cycles;
    }
}

std::pair<uint64_t, uint64_t> SimulatedCaptureUnits::CheckBits(const uint64_t* received, const uint64_t* signal,
                                                               unsigned cycles) const
{
    const unsigned count = (cycles + 63) / 64;
    const uint64_t lost = m_Checker.lost ? 0xAAAAAAAAAAAAAAAAull : 0;
    uint64_t bits = 0;
    uint64_t errors = 0;
    for (unsigned w = 0; w < count; ++w)
    {
        // The run's own bits start at 64, so with a delay of 5 received bit 0 meets bit 59, played
        // 5 bit times earlier. With `lost`, every second expected bit is inverted, so about half
        // the bits of a matching stream are errors.
        const uint64_t expected = BitWords::Read64(m_Expected.data(), count + 1, 64 + 64 * w - m_Checker.delay) ^ lost;
        // Bit times without a signal, and those past the run's end, count neither as bits nor as
        // errors.
        const uint64_t counted = signal[w] & (w + 1 == count ? BitWords::LowMask(cycles - 64 * w) : ~uint64_t {0});
        bits += static_cast<uint64_t>(__builtin_popcountll(counted));
        errors += static_cast<uint64_t>(__builtin_popcountll((received[w] ^ expected) & counted));
    }
    return {bits, errors};
}

std::pair<uint64_t, uint64_t> SimulatedCaptureUnits::CheckPulses(unsigned sampler, const uint64_t* signal,
                                                                 unsigned cycles, bool resumed)
{
    // The played bits, delayed, through a decoder of their own.
    const unsigned count = (cycles + 63) / 64;
    for (unsigned w = 0; w < count; ++w)
        m_Delayed[w] = BitWords::Read64(m_Expected.data(), count + 1, 64 + 64 * w - m_Checker.delay);
    std::fill_n(m_ExpectedBits.begin(), count, 0);
    // Resumed, the level before the run is unknown: no edge at its start, no pulse going on.
    if (resumed)
        m_ExpectedPulse = Pulse {};
    const bool before = resumed ? (m_Delayed[0] & 1) != 0 : BitWords::Bit(m_Expected.data(), 63 - m_Checker.delay);
    const unsigned expected = DecodePulses(sampler, m_Delayed.data(), cycles, before, m_ExpectedPulse,
                                           m_ExpectedBits.data(), m_ExpectedTimes);
    // Each expected bit decoded in a bit time with a signal against the bit received in
    // that cycle: missing or different, an error. Both come in time order.
    const uint64_t* received = m_SamplerWords[sampler].data() + kHistoryWords;
    const std::vector<unsigned>& times = m_SamplerTimes[sampler];
    uint64_t bits = 0;
    uint64_t errors = 0;
    std::size_t r = 0;
    for (unsigned e = 0; e < expected; ++e)
    {
        const unsigned at = m_ExpectedTimes[e];
        if (!BitWords::Bit(signal, at))
            continue;
        ++bits;
        while (r < times.size() && times[r] < at)
            ++r;
        const bool value = BitWords::Bit(m_ExpectedBits.data(), e) != (m_Checker.lost && e % 2 == 1);
        if (r == times.size() || times[r] != at || BitWords::Bit(received, r) != value)
            ++errors;
    }
    return {bits, errors};
}

// Moves time on and estimates what the checker would have counted. Without a played run since
// SetChecker there is no sample, and time passes without counts. For 1,000,000 cycles with a
// dropout of 0.1 it adds 900,000 bits; 2 errors in 1000 seen bits then add 1800 errors.
void SimulatedCaptureUnits::PassCounted(uint64_t cycles)
{
    if (m_CheckedInCatchUp.cycles > 0 && Checking())
    {
        const auto sampler = static_cast<unsigned>(m_Checker.sampler);
        const unsigned input = SamplerInput(sampler) - 1;
        const InputStream* stream = StreamOf(input);
        const Feed& feed = m_Feeds[input];
        // Bits that come one a bit time: the share of bit times with a signal is known
        // (all but the dropout's). A PWM sampler's come one a pulse: at the share of
        // bits per cycle seen. The errors among them come at the share seen.
        const double signal = m_SamplerPacked[sampler]
                                  ? m_CheckedInCatchUp.bits / static_cast<double>(m_CheckedInCatchUp.cycles)
                              : stream != nullptr ? (stream->sequencerChannel || !stream->pattern.empty() ? 1.0 : 0.0)
                              : feed.kind == Feed::Kind::kSteady ? 0.0
                                                                 : 1.0 - std::clamp(feed.dropout, 0.0, 1.0);
        const double bits = static_cast<double>(cycles) * signal;
        m_Checked.bits += bits;
        if (m_CheckedInCatchUp.bits > 0)
            m_Checked.errors += bits * m_CheckedInCatchUp.errors / m_CheckedInCatchUp.bits;
    }
    Pass(cycles);
}

bool SimulatedCaptureUnits::Watching() const
{
    const bool triggers = std::any_of(m_Triggers.begin(), m_Triggers.end(), [](uint32_t reg) { return reg != 0; });
    const bool detectors = std::any_of(m_Masks.begin(), m_Masks.end(), [](uint32_t mask) { return mask != 0; });
    return triggers || detectors;
}

// Inputs and samplers are not run for this time, so the flag makes the next Advance start them
// afresh.
void SimulatedCaptureUnits::Pass(uint64_t cycles)
{
    m_Cycle += cycles;
    m_ActiveEvents = 0;
    m_Resumed = true;
}

bool SimulatedCaptureUnits::DecodesPulses(unsigned sampler) const
{
    const unsigned input = SamplerInput(sampler);
    return input != 0 && StreamOf(input - 1) == nullptr && ((m_SamplerRegisters[3] >> (12 + sampler)) & 1) != 0;
}

// Forgets what lies before a gap. Advance calls it after the inputs are filled and before their
// tails are set, since m_FilledInputs = 0 is what makes it set the tails of all inputs in use.
// Recorders go on in their state.
void SimulatedCaptureUnits::Resume()
{
    m_FilledInputs = 0; // no input was looked at just before
    m_Pulses.fill(Pulse {});
    for (auto& words : m_SamplerWords)
        words.fill(0);
    m_SamplerBits.fill(0);
    m_HistoryBits.fill(0);
    m_Resumed = false;
}

// True when at least one recorder waits, none counts words and nothing can raise an event. PWM
// sources are ruled out because SkipWaiting moves the ring by one bit per cycle, while a PWM
// sampler gives one per pulse.
bool SimulatedCaptureUnits::OnlyWaiting() const
{
    if (Watching() || m_SoftwareEvents != 0)
        return false;
    bool waiting = false;
    for (const Recorder& r : m_Recorders)
    {
        if (r.state == PreData || r.state == PostData)
            return false;
        const uint32_t source = (r.control >> 2) & 0x7;
        if (r.state == WaitTrigger && source < 4 && DecodesPulses(source))
            return false;
        waiting = waiting || r.state == WaitTrigger;
    }
    return waiting;
}

// Tells whether the inputs in use repeat when the engine's output does. Whatever has a period or
// chance of its own rules it out: patterns, divided clocks, the test source, noise and samplers
// that slip. A recorder that counts words does too, as it would not be in the same place a period
// later.
bool SimulatedCaptureUnits::FollowsEngine() const
{
    if (m_SoftwareEvents != 0)
        return false;
    for (const Recorder& r : m_Recorders)
        if (r.state == PreData || r.state == PostData)
            return false;
    const uint32_t channels = ChannelsInUse();
    for (unsigned channel = 0; channel < kInputCount; ++channel)
    {
        if (((channels >> channel) & 1) == 0)
            continue;
        if (const InputStream* stream = StreamOf(channel))
        {
            if (!stream->pattern.empty())
                return false;
            continue;
        }
        const Feed& feed = m_Feeds[channel];
        const bool follows = feed.kind == Feed::Kind::kSteady || feed.kind == Feed::Kind::kChannel ||
                             feed.kind == Feed::Kind::kTriggerLine;
        // PAM4 symbols pair the bits by the cycle count: a repeat of odd length differs.
        if (!follows || feed.pam4 || feed.flipZero > 0 || feed.flipOne > 0 || feed.dropout > 0)
            return false;
    }
    for (unsigned sampler = 0; sampler < 4; ++sampler)
    {
        const unsigned input = SamplerInput(sampler);
        if (input != 0 && StreamOf(input - 1) == nullptr && !SamplerInStep(sampler))
            return false;
    }
    return true;
}

bool SimulatedCaptureUnits::WaitingRecorder() const
{
    return std::any_of(m_Recorders.begin(), m_Recorders.end(), [](const Recorder& r) { return r.state == WaitTrigger; });
}

bool SimulatedCaptureUnits::RecorderWaitsFor(uint32_t events) const
{
    return std::any_of(m_Recorders.begin(), m_Recorders.end(),
                       [events](const Recorder& r) { return r.state == WaitTrigger && (r.eventMask & events) != 0; });
}

void SimulatedCaptureUnits::SkipRepeating(uint64_t cycles)
{
    // Whole periods later all is as it was, and the last cycle shows the events of the
    // same place in the period.
    const uint32_t active = m_ActiveEvents;
    const bool resumed = m_Resumed;
    if (Checking())
        PassCounted(cycles);
    else
        Pass(cycles);
    m_ActiveEvents = active;
    m_Resumed = resumed;
}

void SimulatedCaptureUnits::SkipWaiting(uint64_t cycles)
{
    // The ring is written on as the bits come; what they were is overwritten by the
    // round still to come, so only the position moves.
    for (Recorder& r : m_Recorders)
        if (r.state == WaitTrigger)
        {
            // 20 bits in the word and 100 cycles make 120: the address moves on by 3 words and 24
            // bits remain.
            const uint64_t bits = uint64_t {r.bits} + cycles;
            r.writeAddress = static_cast<uint32_t>((r.writeAddress + bits / 32) & (kAreaWords - 1));
            r.bits = static_cast<unsigned>(bits % 32);
        }
    Pass(cycles);
}

// A larger count is cut, so longer times have to come in several calls. While the stages run,
// m_Cycle and the input tails stand for the run's start; they move on at the end, as samplers,
// triggers and pulses need the old values.
void SimulatedCaptureUnits::Advance(const SimulatedPatternEngine::Output& output, unsigned cycles)
{
    cycles = std::min(cycles, SimulatedPatternEngine::Output::kBits);
    if (cycles == 0)
        return;
    if (m_SegmentsStale)
        RebuildSegments();
    const uint32_t channels = ChannelsInUse();
    for (unsigned channel = 0; channel < kInputCount; ++channel)
        if ((channels >> channel) & 1)
            FillInput(channel, output, cycles);
    if (m_Resumed)
        Resume();
    // An input not looked at just before (time passed unseen, or newly in use) comes
    // into the run from the level of its first cycle.
    for (unsigned channel = 0; channel < kInputCount; ++channel)
        if (((channels & ~m_FilledInputs) >> channel) & 1)
            m_InputTails[channel] = (m_InputWords[channel][0] & 1) != 0 ? ~uint64_t {0} : 0;
    for (unsigned sampler = 0; sampler < 4; ++sampler)
        FillSampler(sampler, cycles);
    if (Checking())
        Check(output, cycles);
    FillEvents(cycles);
    for (unsigned i = 0; i < kRecorderCount; ++i)
        if (m_Recorders[i].state >= PreData && m_Recorders[i].state <= PostData)
            RunRecorder(i, output, cycles);
    for (unsigned channel = 0; channel < kInputCount; ++channel)
    {
        if (((channels >> channel) & 1) == 0)
            continue;
        uint64_t& tail = m_InputTails[channel];
        const uint64_t* in = m_InputWords[channel].data();
        // After 10 cycles the tail is the old one moved down by 10 with the new bits on top, in 54
        // to 63, so the newest bit is in bit 63 whatever the run's length.
        tail = cycles >= 64 ? BitWords::Read64(in, kWords, cycles - 64)
                            : tail >> cycles | (in[0] & BitWords::LowMask(cycles)) << (64 - cycles);
    }
    m_FilledInputs = channels;
    m_Cycle += cycles;
}

uint32_t SimulatedCaptureUnits::TakeRaisedEvents()
{
    // Reading clears, so an event is reported once however many runs it came in.
    const uint32_t raised = m_RaisedEvents;
    m_RaisedEvents = 0;
    return raised;
}

} // namespace VeltraneSimulation
