#pragma once

#include <cstdint>

namespace VeltraneSimulation
{

// The FPGA's bit-error counter: a 48-bit compared-bit counter and a 48-bit error
// counter, latched into read registers 10 to 12, a source select and a checker phase.
// Writes of register 11: bit 0 zeroes the bits, bit 1 the errors, bit 2 steps the
// phase forward, bit 3 back, bit 4 latches the live counts; bits 5-7 select the
// source. Reads: 10 = latched bits 0-31; 11 = latched bits 32-47 | latched errors
// 0-15 << 16; 12 = latched errors 16-47.
//
// Time runs with the latches: while the selected source receives a pattern, every
// latch first adds `bitsPerLatch` compared bits, of which the share given by the
// phase are errors: none inside a window of `windowLength` phases from `windowStart`
// (phases counted modulo `period`), `errorRatio` outside. With nothing received no
// bits arrive. A counter that never locks has `errorRatio` at every phase.
class SimulatedErrorCounter
{
public:
    struct Settings
    {
        bool receiving = false;
        uint64_t bitsPerLatch = 1000000;
        int period = 8;
        int windowStart = 5;
        int windowLength = 3;
        double errorRatio = 0.5;
        bool neverLocks = false;
    };

    static constexpr uint64_t kCounterMask = (uint64_t {1} << 48) - 1;

    void Configure(const Settings& settings) { m_Settings = settings; }
    const Settings& GetSettings() const { return m_Settings; }
    // Counters, latches and phase back to zero (the FPGA restarted).
    void Reset();

    void WriteControl(uint32_t value);
    uint32_t ReadRegister(unsigned reg) const;

    // Inspection and control for tests.
    int Phase() const { return m_Phase; }
    unsigned Source() const { return m_Source; }
    void SetLiveCounts(uint64_t bits, uint64_t errors);
    uint64_t LiveBits() const { return m_Bits; }
    uint64_t LiveErrors() const { return m_Errors; }
    // The share of errors at the present phase.
    double CurrentRatio() const;

private:
    void Accumulate();

    Settings m_Settings;
    uint64_t m_Bits = 0;
    uint64_t m_Errors = 0;
    uint64_t m_LatchedBits = 0;
    uint64_t m_LatchedErrors = 0;
    unsigned m_Source = 0;
    int m_Phase = 0;
};

} // namespace VeltraneSimulation
