#include "simulation/SimulatedCaptureUnits.h"

#include <algorithm>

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

void SimulatedCaptureUnits::Configure(const nlohmann::json& description, uint64_t engineCyclesPerExchange)
{
    m_Inputs.fill(InputStream {});
    m_InputSet.fill(false);
    const auto section = [&description](const char* name) {
        return description.is_object() && description.contains(name) && description[name].is_object()
                   ? description[name]
                   : nlohmann::json::object();
    };
    const nlohmann::json inputs = section("frontendInputs");
    for (const auto& [key, entry] : inputs.items())
    {
        unsigned channel = kInputCount;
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
    if (engine.contains("cyclesPerTransaction") && engine["cyclesPerTransaction"].is_number_unsigned())
        m_CyclesPerTransaction = engine["cyclesPerTransaction"].get<uint64_t>();
    else
        m_CyclesPerTransaction = engineCyclesPerExchange;
    const nlohmann::json faults = section("faults");
    m_OverflowFault = faults.value("recorderOverflow", false);
    m_MemoryNeverReady = faults.value("recorderMemoryNeverReady", false);
    m_StateFault.reset();
    if (faults.contains("recorderState") && faults["recorderState"].is_number_unsigned())
        m_StateFault = faults["recorderState"].get<uint32_t>() & 0x7;
}

void SimulatedCaptureUnits::Reset()
{
    m_SamplerSources = 0;
    m_Triggers.fill(0);
    m_SegmentStarts = 0;
    m_BlockSources = 0;
    m_Values.fill(0);
    m_Masks.fill(0);
    m_SegmentsStale = true;
    m_PreviousInputs = 0;
    m_History = {};
    m_SoftwareEvents = 0;
    m_RaisedEvents = 0;
    m_ActiveEvents = 0;
    m_Recorders.fill(Recorder {});
}

void SimulatedCaptureUnits::SetFrontendInput(unsigned channel, const InputStream& stream)
{
    if (channel >= kInputCount)
        return;
    m_TestInputs[channel] = stream;
    m_TestInputSet[channel] = true;
}

void SimulatedCaptureUnits::SetComparatorLevels(unsigned channel, bool high, bool low)
{
    if (channel >= kInputCount)
        return;
    m_ComparatorHigh[channel] = high;
    m_ComparatorLow[channel] = low;
}

void SimulatedCaptureUnits::FeedSequencerChannels(std::vector<std::string> played)
{
    m_Played = std::move(played);
    m_PlayedFrom = m_Cycle;
}

uint32_t SimulatedCaptureUnits::SequencerChannelsInUse() const
{
    uint32_t channels = 0;
    for (unsigned channel = 0; channel < kInputCount; ++channel)
    {
        const InputStream& stream = m_TestInputSet[channel] ? m_TestInputs[channel] : m_Inputs[channel];
        if (stream.sequencerChannel && *stream.sequencerChannel < 32)
            channels |= 1u << *stream.sequencerChannel;
    }
    return channels;
}

void SimulatedCaptureUnits::WriteRegister(unsigned reg, uint32_t value)
{
    if (reg == 3)
        m_SoftwareEvents |= value;
    else if (reg == 12)
        m_SamplerSources = value;
    else if (reg >= 16 && reg < 16 + 3 * kRecorderCount)
    {
        Recorder& recorder = m_Recorders[(reg - 16) / 3];
        switch ((reg - 16) % 3)
        {
        case 0:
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
}

unsigned SimulatedCaptureUnits::AreaOf(uint32_t address)
{
    return ((address >> 23) & 1) * 2 + ((address >> 19) & 1);
}

void SimulatedCaptureUnits::SetRecorderMemory(uint32_t address, uint32_t value)
{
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
    const std::vector<uint32_t>& area = m_Memory[AreaOf(address)];
    for (std::size_t i = 0; i < count; ++i)
        words[i] = area.empty() ? 0 : area[(address + i) & (kAreaWords - 1)];
}

bool SimulatedCaptureUnits::InputBit(unsigned channel, uint64_t cycle) const
{
    if (!m_TestInputSet[channel] && !m_InputSet[channel])
        return m_ComparatorHigh[channel] && (!m_ComparatorLow[channel] || (cycle & 1) != 0);
    const InputStream& stream = m_TestInputSet[channel] ? m_TestInputs[channel] : m_Inputs[channel];
    if (stream.sequencerChannel)
    {
        const unsigned k = *stream.sequencerChannel;
        if (m_Tap.channelBits)
            return k < 32 && ((m_Tap.channelBits(cycle) >> k) & 1) != 0;
        if (k >= m_Played.size() || m_Played[k].empty())
            return false;
        const std::string& bits = m_Played[k];
        const uint64_t index = cycle - m_PlayedFrom;
        return (index < bits.size() ? bits[index] : bits.back()) == '1';
    }
    if (!stream.pattern.empty())
        return stream.pattern[cycle % stream.pattern.size()] == '1';
    return stream.level != 0;
}

uint32_t SimulatedCaptureUnits::InputBits(uint64_t cycle, uint32_t channels) const
{
    uint32_t bits = 0;
    for (unsigned channel = 0; channel < kInputCount; ++channel)
        if ((channels >> channel) & 1 && InputBit(channel, cycle))
            bits |= 1u << channel;
    return bits;
}

uint32_t SimulatedCaptureUnits::ChannelsInUse() const
{
    uint32_t channels = 0;
    for (uint32_t reg : m_Triggers)
        channels |= reg & 0x3FFF;
    for (unsigned sampler = 0; sampler < 4; ++sampler)
    {
        const uint32_t field = (m_SamplerSources >> (4 * sampler)) & 0xF;
        if (field != 0 && field <= kInputCount)
            channels |= 1u << (field - 1);
    }
    return channels;
}

bool SimulatedCaptureUnits::SamplerBit(unsigned sampler, uint32_t inputs) const
{
    const uint32_t field = (m_SamplerSources >> (4 * sampler)) & 0xF;
    return field != 0 && field <= kInputCount && ((inputs >> (field - 1)) & 1) != 0;
}

bool SimulatedCaptureUnits::StateStreamBit(unsigned position, uint64_t cycle) const
{
    // Bits of a frame in time order: step bits 8 7 6, 0, 5 4 3, 0, 2 1 0, marker 0 1 1 1 1;
    // the frame carries the step of its first cycle.
    static constexpr int kFrame[16] = {8, 7, 6, -1, 5, 4, 3, -1, 2, 1, 0, -1, -2, -2, -2, -2};
    const int bit = kFrame[position % 16];
    if (bit == -2)
        return true;
    if (bit == -1)
        return false;
    const uint32_t step = m_Tap.step ? m_Tap.step(cycle - position % 16) : m_CurrentStep;
    return ((step >> bit) & 1) != 0;
}

uint32_t SimulatedCaptureUnits::TriggerEvents(uint32_t inputs, uint32_t previous) const
{
    uint32_t events = 0;
    for (unsigned n = 0; n < m_Triggers.size(); ++n)
    {
        const uint32_t reg = m_Triggers[n];
        const uint32_t watched = reg & 0x3FFF;
        const bool active = ((reg >> 14) & 1 && (inputs & ~previous & watched)) ||
                            ((reg >> 15) & 1 && (~inputs & previous & watched)) ||
                            ((reg >> 16) & 1 && (inputs & watched)) || ((reg >> 17) & 1 && (~inputs & watched));
        if (active)
            events |= 1u << n;
    }
    return events;
}

void SimulatedCaptureUnits::RebuildSegments()
{
    m_Segments.clear();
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
            const unsigned word = 3 * first + q / 16;
            const unsigned shift = 16 * (word % 2) + q % 16;
            if ((m_Masks[word / 2] >> shift) & 1)
                segment.careBits.emplace_back(capacity - 1 - q, ((m_Values[word / 2] >> shift) & 1) != 0);
        }
        if (segment.sampler >= 0 && !segment.careBits.empty())
            m_Segments.push_back(std::move(segment));
        first = end;
    }
    m_SegmentsStale = false;
}

uint32_t SimulatedCaptureUnits::DetectorEvents(const std::array<std::array<uint64_t, 12>, 4>& history) const
{
    uint32_t events = 0;
    for (const Segment& segment : m_Segments)
    {
        const std::array<uint64_t, 12>& bits = history[static_cast<unsigned>(segment.sampler)];
        const bool match = std::all_of(segment.careBits.begin(), segment.careBits.end(), [&bits](const auto& care) {
            return (((bits[care.first / 64] >> (care.first % 64)) & 1) != 0) == care.second;
        });
        if (match)
            events |= 1u << (8 + segment.firstBlock);
    }
    return events;
}

void SimulatedCaptureUnits::RecordBit(unsigned index, bool bit, uint32_t events)
{
    Recorder& r = m_Recorders[index];
    if (r.state == WaitTrigger && (events & r.eventMask) != 0)
    {
        r.triggerPosition = r.writeAddress;
        r.state = PostData;
        r.wordsToGo = r.post + 1;
    }
    r.word = r.word << 1 | uint32_t(bit);
    if (++r.bits < 32)
        return;
    std::vector<uint32_t>& area = m_Memory[index];
    if (area.empty())
        area.assign(kAreaWords, 0);
    area[r.writeAddress] = r.word;
    r.writeAddress = (r.writeAddress + 1) & (kAreaWords - 1);
    r.word = 0;
    r.bits = 0;
    if (r.state == PreData && --r.wordsToGo == 0)
        r.state = WaitTrigger;
    else if (r.state == PostData && --r.wordsToGo == 0)
        r.state = Done;
}

bool SimulatedCaptureUnits::Idle() const
{
    const bool recording = std::any_of(m_Recorders.begin(), m_Recorders.end(),
                                       [](const Recorder& r) { return r.state >= PreData && r.state <= PostData; });
    const bool triggers = std::any_of(m_Triggers.begin(), m_Triggers.end(), [](uint32_t reg) { return reg != 0; });
    return !recording && !triggers && m_Segments.empty() && m_SoftwareEvents == 0;
}

void SimulatedCaptureUnits::Advance(uint64_t cycles)
{
    if (m_SegmentsStale)
        RebuildSegments();
    if (Idle())
    {
        m_Cycle += cycles;
        m_ActiveEvents = 0;
        return;
    }
    const bool triggers = std::any_of(m_Triggers.begin(), m_Triggers.end(), [](uint32_t reg) { return reg != 0; });
    const uint32_t channels = ChannelsInUse();
    for (uint64_t n = 0; n < cycles; ++n, ++m_Cycle)
    {
        const uint32_t inputs = InputBits(m_Cycle, channels);
        uint32_t events = m_SoftwareEvents;
        m_SoftwareEvents = 0;
        if (triggers)
            events |= TriggerEvents(inputs, m_PreviousInputs);
        if (!m_Segments.empty())
        {
            for (unsigned s = 0; s < 4; ++s)
            {
                std::array<uint64_t, 12>& h = m_History[s];
                for (unsigned w = h.size() - 1; w > 0; --w)
                    h[w] = h[w] << 1 | h[w - 1] >> 63;
                h[0] = h[0] << 1 | uint64_t(SamplerBit(s, inputs));
            }
            events |= DetectorEvents(m_History);
        }
        m_PreviousInputs = inputs;
        m_RaisedEvents |= events;
        m_ActiveEvents = events;
        for (unsigned i = 0; i < kRecorderCount; ++i)
        {
            Recorder& r = m_Recorders[i];
            if (r.state < PreData || r.state > PostData)
                continue;
            const uint32_t source = (r.control >> 2) & 0x7;
            // A state recording begins at frame position stateFrameOffset.
            const uint64_t recorded = static_cast<uint64_t>(r.writeAddress) * 32 + r.bits;
            const bool bit = source == kStateSource
                                 ? StateStreamBit(static_cast<unsigned>((recorded + m_StateFrameOffset) % 16), m_Cycle)
                                 : source < 4 && SamplerBit(source, inputs);
            RecordBit(i, bit, events);
        }
    }
}

uint32_t SimulatedCaptureUnits::TakeRaisedEvents()
{
    const uint32_t raised = m_RaisedEvents;
    m_RaisedEvents = 0;
    return raised;
}

} // namespace VeltraneSimulation
