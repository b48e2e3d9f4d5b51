/*
 * Measures the bit-error ratio over short intervals and shifts the comparison phase until the
 * ratio is low enough. Update, or Synchronize in a loop, calls Sample to turn two counter readings
 * into an interval ratio, and SynchronizationStep then decides from that ratio. m_Searching
 * selects which threshold applies, while m_Synchronized records that a first lock was reached
 * since Enable. m_LastBits and m_LastErrors are the baseline for the next interval and have to
 * follow each counter reset or phase step.
 */
#include "board/ErrorCounter.h"

#include "common/ArgumentOutOfRangeException.h"
#include "common/Timeout.h"
#include "hardware/CentralFpga.h"

#include <sched.h>

namespace VeltraneKsm7100
{

namespace
{

constexpr int kControlRegister = 11;
constexpr uint32_t kResetBits = 1;
constexpr uint32_t kResetErrors = 2;
constexpr uint32_t kPhaseForward = 4;
constexpr uint32_t kPhaseBack = 8;
constexpr uint32_t kLatch = 16;
// The hardware counters are 48 bits wide and wrap; intervals are taken modulo 2^48.
constexpr uint64_t kCounterMask = (uint64_t {1} << 48) - 1;
constexpr long kMinimumIntervalMs = 5;
constexpr uint32_t kSynchronizeTimeoutMs = 2500;

} // namespace

ErrorCounter::ErrorCounter(std::shared_ptr<CentralFpga> fpga) : m_Fpga(std::move(fpga))
{
    Reset();
}

void ErrorCounter::Reset()
{
    m_Enabled = m_Synchronized = m_Searching = false;
    m_ResyncCount = 0;
    m_ControlShadow = 0;
    m_Source = 0;
    m_LastBits = m_LastErrors = m_IntervalBits = m_IntervalErrors = 0;
    m_IntervalRatio = 0.0;
    m_TrackingThreshold = 0.01;
    m_SearchThreshold = 0.001;
    // Starts the minimum interval here, so Sample yields nothing in the first 5 ms after a reset.
    m_LastSample = VeltraneInstrument::WaitClock::Now();
}

void ErrorCounter::Enable()
{
    // Enabling twice keeps the running counts and the lock.
    if (m_Enabled)
        return;
    ResetCounters();
    m_Synchronized = false;
    m_ResyncCount = 0;
    m_Searching = true;
    m_Enabled = true;
}

void ErrorCounter::Disable()
{
    m_Enabled = false;
}

void ErrorCounter::SetSource(int source)
{
    // Only the low three bits reach the register: source 3 gives 0x60. m_Source keeps the value as
    // passed.
    m_ControlShadow = (static_cast<uint32_t>(source) & 7) << 5;
    WriteControl(0);
    m_Source = source;
}

void ErrorCounter::WriteControl(uint32_t commands)
{
    m_Fpga->WriteRegister(kControlRegister, m_ControlShadow | commands);
}

void ErrorCounter::ResetCounters()
{
    WriteControl(kResetBits | kResetErrors);
    m_ResyncCount = 0;
    // The baselines are zeroed with the hardware; a stale one would make the next difference wrap
    // to a huge count.
    m_LastBits = m_LastErrors = 0;
}

void ErrorCounter::ResetBitCounter()
{
    WriteControl(kResetBits);
    m_LastBits = 0;
}

void ErrorCounter::ResetErrorCounter()
{
    WriteControl(kResetErrors);
    m_LastErrors = 0;
}

void ErrorCounter::StepPhase(int direction)
{
    if (direction != 1 && direction != -1)
        throw VeltraneInstrument::ArgumentOutOfRangeException("Invalid phase update direction");
    WriteControl(direction == 1 ? kPhaseForward : kPhaseBack);
}

void ErrorCounter::ReadCounters(uint64_t& bits, uint64_t& errors)
{
    // Latching first makes the three register reads below belong to the same moment.
    WriteControl(kLatch);
    const uint64_t r10 = m_Fpga->ReadRegister(10);
    const uint64_t r11 = m_Fpga->ReadRegister(11);
    const uint64_t r12 = m_Fpga->ReadRegister(12);
    // Register 11 is split between the counts: its low half is bits 32-47 of the bit count, its
    // high half bits 0-15 of the error count. With r10 = 5, r11 = 0x00020001 and r12 = 0, bits is
    // 2^32 + 5 and errors is 2.
    bits = r10 + ((r11 & 0xFFFF) << 32);
    errors = (r11 >> 16) + (r12 << 16);
}

uint64_t ErrorCounter::GetBitCount()
{
    uint64_t bits = 0, errors = 0;
    GetCounts(bits, errors);
    return bits;
}

uint64_t ErrorCounter::GetErrorCount()
{
    uint64_t bits = 0, errors = 0;
    GetCounts(bits, errors);
    return errors;
}

void ErrorCounter::GetCounts(uint64_t& bits, uint64_t& errors)
{
    bits = errors = 0;
    if (m_Enabled)
        ReadCounters(bits, errors);
}

bool ErrorCounter::Sample()
{
    if (!m_Enabled)
        return false;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(VeltraneInstrument::WaitClock::Now() - m_LastSample);
    if (elapsed.count() < kMinimumIntervalMs)
        return false;
    uint64_t bits = 0, errors = 0;
    ReadCounters(bits, errors);
    // The mask keeps the difference right across a wrap: from 2^48 - 10 to 5 gives 15.
    m_IntervalBits = (bits - m_LastBits) & kCounterMask;
    m_IntervalErrors = (errors - m_LastErrors) & kCounterMask;
    m_LastBits = bits;
    m_LastErrors = errors;
    // An interval without compared bits would divide by zero, so its ratio is set to 0.
    m_IntervalRatio = m_IntervalBits == 0
                          ? 0.0
                          : static_cast<double>(m_IntervalErrors) / static_cast<double>(m_IntervalBits);
    m_LastSample = VeltraneInstrument::WaitClock::Now();
    return true;
}

void ErrorCounter::StepPhaseAndRebase()
{
    m_Searching = true;
    StepPhase(1);
    // Takes a new baseline after the step, so errors made at the old phase do not count against
    // the new one.
    ReadCounters(m_LastBits, m_LastErrors);
}

bool ErrorCounter::SynchronizationStep()
{
    if (m_Searching)
    {
        // With the default thresholds a ratio of 0.005 moves the phase on during a search but is
        // tolerated once tracking.
        if (m_IntervalRatio > m_SearchThreshold)
        {
            StepPhaseAndRebase();
            return true;
        }
        // A later lock only raises the count and leaves the hardware counters running; the first
        // one restarts them.
        if (m_Synchronized)
            ++m_ResyncCount;
        else
        {
            ResetCounters();
            m_ResyncCount = 0;
            m_Synchronized = true;
        }
        m_Searching = false;
        return false;
    }
    if (m_IntervalRatio > m_TrackingThreshold)
    {
        StepPhaseAndRebase();
        return true;
    }
    m_Searching = false;
    return false;
}

void ErrorCounter::Update()
{
    if (m_Enabled && Sample())
        SynchronizationStep();
}

bool ErrorCounter::Synchronize()
{
    if (!m_Enabled)
        return false;
    VeltraneInstrument::Timeout timeout(kSynchronizeTimeoutMs);
    while (true)
    {
        if (!m_Searching && m_Synchronized)
            return true;
        if (Sample())
            SynchronizationStep();
        else
            sched_yield();
        if (timeout.IsExpired() || !m_Enabled)
            return false;
    }
}

int ErrorCounter::GetResyncCount() const
{
    return m_Synchronized ? m_ResyncCount : 0;
}

bool ErrorCounter::IsRatioAboveThreshold() const
{
    return m_IntervalRatio > (m_Searching ? m_SearchThreshold : m_TrackingThreshold);
}

} // namespace VeltraneKsm7100
