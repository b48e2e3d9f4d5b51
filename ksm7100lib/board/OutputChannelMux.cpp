/*
 * Routes an FPGA source to each module output by turning the request into a 5-bit selector,
 * merging it into the shadows and writing the registers. The public routing methods check their
 * own argument and then meet in Route, which also records kind and index for the getters. The
 * shadows and this record must stay in step, since a clock change rewrites the registers from the
 * shadows while callers save and restore routings from the record.
 */
#include "board/OutputChannelMux.h"

#include "common/ArgumentOutOfRangeException.h"
#include "common/InternalCodeException.h"
#include "common/InvalidOperationException.h"
#include "hardware/CentralFpga.h"
#include "hardware/IClockSource.h"

namespace VeltraneKsm7100
{

using VeltraneInstrument::ArgumentOutOfRangeException;

namespace
{

constexpr int kFirstSelectorRegister = 1002;
// Trigger selectors follow the twelve channel selectors 0 to 11, so trigger 3 is selector 15.
constexpr uint32_t kFirstTriggerSelector = 12;

} // namespace

OutputChannelMux::OutputChannelMux(std::shared_ptr<CentralFpga> fpga, std::shared_ptr<IClockSource> clockModule)
    : m_Fpga(std::move(fpga)), m_ClockModule(std::move(clockModule))
{
    if (!m_ClockModule)
        throw VeltraneInstrument::InternalCodeException("The output channel mux needs a clock module");
    m_ChangedHandle = m_ClockModule->RegisterClockChangedHandler(1, [this] { OnClockChanged(); });
}

OutputChannelMux::~OutputChannelMux()
{
    // The handler captured `this` and must not outlive the object.
    m_ClockModule->UnregisterClockChangedHandler(m_ChangedHandle);
}

// Kind 0, index 0 and selector 0 all mean sequencer channel 0, so the three arrays agree. The
// hardware keeps its old routing until the next write, which then carries the cleared selectors of
// all outputs, not just the one being routed.
void OutputChannelMux::Reset()
{
    m_Kinds.fill(0);
    m_Indices.fill(0);
    m_SelectorShadows.fill(0);
}

void OutputChannelMux::RequireAssigned(const FrontendOutputLocation& location)
{
    if (!location.m_Assigned)
        throw VeltraneInstrument::InvalidOperationException("Connector is not assigned");
}

unsigned OutputChannelMux::OutputNumber(const FrontendOutputLocation& location)
{
    RequireAssigned(location);
    // In 64 bits, so no slot number wraps onto a valid output.
    const uint64_t output = uint64_t {location.m_Connector} + 2 * uint64_t {location.m_Slot};
    if (output >= kOutputs)
        throw ArgumentOutOfRangeException("Invalid front-end/output index");
    return static_cast<unsigned>(output);
}

void OutputChannelMux::RouteSequencerChannel(unsigned int channel, const FrontendOutputLocation& location)
{
    // Tested ahead of the channel so that an unassigned connector is reported as such even when
    // the channel is out of range too.
    RequireAssigned(location);
    if (channel > 11)
        throw ArgumentOutOfRangeException("Invalid sequencer channel index");
    Route(location, channel, kSequencerChannel, static_cast<int>(channel));
}

void OutputChannelMux::RouteSequencerTrigger(unsigned int trigger, const FrontendOutputLocation& location)
{
    RequireAssigned(location);
    if (trigger > 3)
        throw ArgumentOutOfRangeException("Invalid sequencer trigger index");
    Route(location, kFirstTriggerSelector + trigger, kSequencerTrigger, static_cast<int>(trigger));
}

void OutputChannelMux::RouteDividedClock(const FrontendOutputLocation& location)
{
    Route(location, 16, kDividedClock, 0);
}

void OutputChannelMux::RouteFixedSourceB(const FrontendOutputLocation& location)
{
    Route(location, 17, kFixedSourceB, 0);
}

void OutputChannelMux::RouteOff(const FrontendOutputLocation& location)
{
    Route(location, 31, kOff, 0);
}

// A negative index becomes a huge unsigned number and fails the range test of the channel or
// trigger method. The other kinds ignore the index and record 0.
void OutputChannelMux::SetMuxTarget(const FrontendOutputLocation& location, int kind, int index)
{
    switch (kind)
    {
    case kSequencerChannel: RouteSequencerChannel(static_cast<unsigned>(index), location); break;
    case kSequencerTrigger: RouteSequencerTrigger(static_cast<unsigned>(index), location); break;
    case kDividedClock: RouteDividedClock(location); break;
    case kFixedSourceB: RouteFixedSourceB(location); break;
    case kOff: RouteOff(location); break;
    default: throw ArgumentOutOfRangeException("Invalid mux target");
    }
}

int OutputChannelMux::GetTargetKind(const FrontendOutputLocation& location)
{
    return m_Kinds[OutputNumber(location)];
}

int OutputChannelMux::GetTargetIndex(const FrontendOutputLocation& location)
{
    return m_Indices[OutputNumber(location)];
}

void OutputChannelMux::Route(const FrontendOutputLocation& location, uint32_t selector, int kind, int index)
{
    // Throws on a bad location before a shadow or the record has changed.
    const unsigned output = OutputNumber(location);
    SetSelector(selector, output);
    m_Kinds[output] = kind;
    m_Indices[output] = index;
}

// Goes bit by bit because a selector can straddle two registers. Output 6 owns field bits 30 to
// 34: selector 17 (10001) sets bit 30 of the first shadow and bit 2 of the second, and clears the
// three bits between.
void OutputChannelMux::SetSelector(uint32_t selector, unsigned output)
{
    for (unsigned i = 0; i < 5; ++i)
    {
        const unsigned bit = 5 * output + i;
        // Outputs up to 13 end at field bit 69, which lies in the third shadow, so the test guards
        // against a larger output number.
        if (bit / 32 >= m_SelectorShadows.size())
            throw ArgumentOutOfRangeException("Invalid register index for output channel mux");
        uint32_t& shadow = m_SelectorShadows[bit / 32];
        if (selector & (1u << i))
            shadow |= 1u << (bit % 32);
        else
            shadow &= ~(1u << (bit % 32));
    }
    WriteSelectorRegisters();
}

void OutputChannelMux::WriteSelectorRegisters()
{
    for (std::size_t i = 0; i < m_SelectorShadows.size(); ++i)
        m_Fpga->WriteRegister(kFirstSelectorRegister + static_cast<int>(i), m_SelectorShadows[i]);
}

void OutputChannelMux::OnClockChanged()
{
    WriteSelectorRegisters();
}

} // namespace VeltraneKsm7100
