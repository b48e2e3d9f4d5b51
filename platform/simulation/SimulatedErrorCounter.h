#pragma once

#include "WaitClock.h"

#include <cstdint>
#include <functional>

namespace VeltraneSimulation
{

// The FPGA's bit-error counter: a 48-bit compared-bit counter and a 48-bit error
// counter, latched into read registers 10 to 12, a source select and a checker phase.
// Writes of register 11: bit 0 zeroes the bits, bit 1 the errors, bit 2 steps the
// phase forward, bit 3 back, bit 4 latches the live counts; bits 5-7 select the
// source. Reads: 10 = latched bits 0-31; 11 = latched bits 32-47 | latched errors
// 0-15 << 16; 12 = latched errors 16-47.
//
// The bits arrive with the time: every write of register 11 first adds what the
// selected source delivered since the previous one (its `Arrival`: bits a second, and
// the share of them in error inside the phase window), then carries out the commands.
// Inside a window of `windowLength` phases from `windowStart` (phases counted modulo
// `period`) the arrival's own share of the bits are errors, outside it `errorRatio`;
// data that cannot be aligned, and a counter that never locks, have `errorRatio` at
// every phase. Counts are expected values: the fractions carry over to the next write.
//
// With `receiving` set the data path is not asked: every latch adds `bitsPerLatch`
// bits, none of them in error inside the window.
class SimulatedErrorCounter
{
public:
    // What the selected source delivers.
    struct Arrival
    {
        // Compared bits a second; 0 while nothing is received.
        double bitRate = 0;
        // Whether some phase lines the data up with the expected pattern.
        bool aligned = false;
        // The share of the bits in error at a phase inside the window.
        double windowErrorShare = 0;
    };
    // What source s (register 11 bits 5-7) delivers now.
    using DataPath = std::function<Arrival(unsigned source)>;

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

    // `path` tells what the sources deliver.
    void WriteControl(uint32_t value, const DataPath& path = {});
    uint32_t ReadRegister(unsigned reg) const;

    // Inspection and control for tests.
    int Phase() const { return m_Phase; }
    unsigned Source() const { return m_Source; }
    void SetLiveCounts(uint64_t bits, uint64_t errors);
    uint64_t LiveBits() const { return m_Bits; }
    uint64_t LiveErrors() const { return m_Errors; }
    // The share of errors at the present phase for data with this share inside the
    // window.
    double CurrentRatio(double windowErrorShare = 0.0) const;

private:
    // The forced counts of a latch while `receiving`.
    void AddLatchBits();
    // What arrived since the previous write.
    void AddArrivedBits(const DataPath& path);
    void Add(double bits, double errors);

    Settings m_Settings;
    VeltraneInstrument::WaitClock::TimePoint m_Since = VeltraneInstrument::WaitClock::Now();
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
