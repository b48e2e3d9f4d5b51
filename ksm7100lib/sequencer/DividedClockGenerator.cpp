/*
 * Programs the FPGA counter behind a divided clock output. SetDivider and the clock-changed
 * handler both end in ApplyDivider, which combines the stored divider with the clock module's
 * current one; Reset alters the stored value only.
 */
#include "sequencer/DividedClockGenerator.h"

#include "common/ArgumentOutOfRangeException.h"
#include "common/InvalidOperationException.h"
#include "hardware/CentralFpga.h"
#include "hardware/IClockSource.h"

namespace VeltraneKsm7100
{

namespace
{

constexpr int kCountRegister = 1005;
constexpr uint32_t kMaxCount = 255;

} // namespace

DividedClockGenerator::DividedClockGenerator(std::shared_ptr<CentralFpga> fpga, std::shared_ptr<IClockSource> clockHw)
    : m_Fpga(std::move(fpga)), m_ClockHw(std::move(clockHw))
{
    m_ChangedConnection = m_ClockHw->RegisterClockChangedHandler(1, [this] { ApplyDivider(); });
}

DividedClockGenerator::~DividedClockGenerator()
{
    // The handler captures this, so it has to be detached before the object is gone.
    m_ClockHw->UnregisterClockChangedHandler(m_ChangedConnection);
}

void DividedClockGenerator::Reset()
{
    m_Divider = 2;
}

void DividedClockGenerator::SetDivider(uint32_t divider)
{
    if (divider % 2 != 0)
        throw VeltraneInstrument::ArgumentOutOfRangeException("Invalid clock divider (must be an even number)");
    if (divider < 2 || divider > 256)
        throw VeltraneInstrument::ArgumentOutOfRangeException("Invalid clock divider (must be in the range 2 to 256)");
    m_Divider = divider;
    ApplyDivider();
}

void DividedClockGenerator::ApplyDivider()
{
    // Clock divider 4 and divider 6 give 4 * 6 / 2 - 1 = 11; with divider 256 the same clock gives
    // 511, which is above the limit and refused.
    const uint32_t value = (m_ClockHw->GetDivider() * m_Divider) / 2 - 1;
    if (value > kMaxCount)
        throw VeltraneInstrument::InvalidOperationException(
            "Cannot set clock divider: the requested divider is not achievable with the current reference clock "
            "frequency");
    m_Fpga->WriteRegister(kCountRegister, value);
}

} // namespace VeltraneKsm7100
