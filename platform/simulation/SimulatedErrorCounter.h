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
// The bits are those of the stream of the selected pattern sampler, which the central
// FPGA's capture side compares word-wide with the bits the sequencer plays on the
// checker's `channel`, delayed by the checker phase (`Delay`): the data line up at
// the phase `windowStart` (modulo `period`), the delay of the data path. It counts the
// bit times in which its input carries a signal (`Count`). `neverLocks` is a checker
// that has lost its pattern: half the bits are errors at every phase.
//
// With `receiving` set the data path is not asked: every latch adds `bitsPerLatch`
// bits, none of them in error inside a window of `windowLength` phases from
// `windowStart`, the share `errorRatio` outside it.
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
        unsigned channel = 0;
    };
    // The most bit times the checker can delay the expected bits by.
    static constexpr int kMostPeriod = 64;

    static constexpr uint64_t kCounterMask = (uint64_t {1} << 48) - 1;

    void Configure(const Settings& settings) { m_Settings = settings; }
    const Settings& GetSettings() const { return m_Settings; }
    // Counters, latches and phase back to zero (the FPGA restarted).
    void Reset();

    void WriteControl(uint32_t value);
    // Whether the counter compares what its sampler delivers (not `receiving`).
    bool ComparesData() const { return !m_Settings.receiving; }
    // The bit times by which the expected bits lag the data at the present phase.
    unsigned Delay() const;
    // Adds compared bits and errors (expected values carry their fractions over).
    void Count(double bits, double errors) { Add(bits, errors); }
    uint32_t ReadRegister(unsigned reg) const;

    // Inspection and control for tests.
    int Phase() const { return m_Phase; }
    unsigned Source() const { return m_Source; }
    void SetLiveCounts(uint64_t bits, uint64_t errors);
    uint64_t LiveBits() const { return m_Bits; }
    uint64_t LiveErrors() const { return m_Errors; }
    // The share of errors of a latch while `receiving`.
    double CurrentRatio() const;

private:
    // The forced counts of a latch while `receiving`.
    void AddLatchBits();
    void Add(double bits, double errors);

    Settings m_Settings;
    double m_BitFraction = 0;
    double m_ErrorFraction = 0;
    uint64_t m_Bits = 0;
    uint64_t m_Errors = 0;
    uint64_t m_LatchedBits = 0;
    uint64_t m_LatchedErrors = 0;
    unsigned m_Source = 0;
    int m_Phase = 0;
};

} // namespace VeltraneSimulation
