#pragma once

#include "hardware/IResettable.h"
#include "hardware/Ksm7100SubInstrument.h"
#include "platform/WaitClock.h"

#include <cstdint>
#include <memory>

namespace VeltraneKsm7100
{

class CentralFpga;

// The self-synchronising bit-error counter on one selectable FPGA input. The FPGA
// counts compared bits and bit errors in two 48-bit counters and can step its
// comparison phase. Once enabled, the counter steps the phase until the error ratio
// of an interval (at least 5 ms) is at most the search threshold (0.001), then tracks
// the ratio and searches again whenever an interval exceeds the tracking threshold
// (0.01), counting the re-synchronisations after the first lock. The first lock
// zeroes the hardware counters, so the counts then cover the locked time only.
//
// Register 11 written: the source select (bits 5-7, kept in a shadow) with the
// one-write commands 1 reset bits, 2 reset errors, 4 phase forward, 8 phase back,
// 16 latch the counts into registers 10 to 12.
class ErrorCounter : public Ksm7100SubInstrument, public IResettable
{
public:
    explicit ErrorCounter(std::shared_ptr<CentralFpga> fpga);
    ~ErrorCounter() override = default;

    // Back to the constructed state; writes nothing.
    void Reset() override;
    void Enable();
    void Disable();
    bool IsEnabled() const { return m_Enabled; }
    bool IsSynchronizing() const { return m_Searching; }
    void SetSource(int source);
    int GetSource() const { return m_Source; }

    void ResetCounters();
    void ResetBitCounter();
    void ResetErrorCounter();
    // +1 or -1.
    void StepPhase(int direction);
    // Latches and reads the hardware counts.
    void ReadCounters(uint64_t& bits, uint64_t& errors);
    // 0 while disabled.
    uint64_t GetBitCount();
    uint64_t GetErrorCount();
    void GetCounts(uint64_t& bits, uint64_t& errors);

    // One measurement and synchronisation step; nothing within 4 ms of the last one.
    void Update();
    // Runs the synchronisation until locked: false after 2500 ms or when disabled.
    bool Synchronize();
    // 0 before the first lock.
    int GetResyncCount() const;
    void SetTrackingThreshold(double threshold) { m_TrackingThreshold = threshold; }
    void SetSearchThreshold(double threshold) { m_SearchThreshold = threshold; }
    bool IsRatioAboveThreshold() const;

    // The last interval's figures.
    uint64_t GetIntervalBitCount() const { return m_IntervalBits; }
    uint64_t GetIntervalErrorCount() const { return m_IntervalErrors; }
    double GetIntervalRatio() const { return m_IntervalRatio; }

private:
    void WriteControl(uint32_t commands);
    bool Sample();
    void StepPhaseAndRebase();
    bool SynchronizationStep();

    std::shared_ptr<CentralFpga> m_Fpga;
    uint32_t m_ControlShadow = 0;
    int m_Source = 0;
    bool m_Enabled = false;
    bool m_Synchronized = false;
    double m_TrackingThreshold = 0.01;
    double m_SearchThreshold = 0.001;
    int m_ResyncCount = 0;
    bool m_Searching = false;
    uint64_t m_LastBits = 0;
    uint64_t m_LastErrors = 0;
    uint64_t m_IntervalBits = 0;
    uint64_t m_IntervalErrors = 0;
    double m_IntervalRatio = 0.0;
    VeltraneInstrument::WaitClock::TimePoint m_LastSample {};
};

} // namespace VeltraneKsm7100
