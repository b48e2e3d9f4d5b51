#pragma once

#include "hardware/FrontendOutputLocation.h"
#include "hardware/IResettable.h"
#include "hardware/Ksm7100HardwareComponent.h"

#include <boost/signals2/connection.hpp>

#include <array>
#include <cstdint>
#include <memory>

namespace VeltraneKsm7100
{

class CentralFpga;
class IClockSource;

// Chooses the FPGA source of each of the fourteen module outputs (output number
// o = connector + 2 x slot): sequencer channel c (selector c), sequencer trigger t
// (12 + t), the divided clock (16), the fixed test source B (17) or nothing (31). The
// 5-bit selectors lie one after another in a 96-bit field, bit 5o + i of the field
// being bit (5o + i) mod 32 of register 1002 + (5o + i) / 32; all three registers are
// written from their shadows after every change, and again after every clock change.
class OutputChannelMux : public Ksm7100HardwareComponent, public IResettable
{
public:
    // The kinds of target, as GetTargetKind reports and SetMuxTarget takes them.
    enum TargetKind
    {
        kSequencerChannel = 0,
        kSequencerTrigger = 1,
        kDividedClock = 2,
        kFixedSourceB = 3,
        kOff = 4,
    };

    static constexpr unsigned kOutputs = 14;

    // A clock module is required.
    OutputChannelMux(std::shared_ptr<CentralFpga> fpga, std::shared_ptr<IClockSource> clockModule);
    ~OutputChannelMux() override;

    // All outputs back to sequencer channel 0 in the bookkeeping; writes nothing.
    void Reset() override;

    void RouteSequencerChannel(unsigned int channel, const FrontendOutputLocation& location);
    void RouteSequencerTrigger(unsigned int trigger, const FrontendOutputLocation& location);
    void RouteDividedClock(const FrontendOutputLocation& location);
    void RouteFixedSourceB(const FrontendOutputLocation& location);
    void RouteOff(const FrontendOutputLocation& location);
    // Restores a routing saved with the two getters.
    void SetMuxTarget(const FrontendOutputLocation& location, int kind, int index);
    int GetTargetKind(const FrontendOutputLocation& location);
    int GetTargetIndex(const FrontendOutputLocation& location);

    void OnClockChanged();

    // The output number of an assigned location: InvalidOperationException "Connector
    // is not assigned", or ArgumentOutOfRangeException "Invalid front-end/output index"
    // above 13.
    static unsigned OutputNumber(const FrontendOutputLocation& location);

private:
    static void RequireAssigned(const FrontendOutputLocation& location);
    void Route(const FrontendOutputLocation& location, uint32_t selector, int kind, int index);
    void SetSelector(uint32_t selector, unsigned output);
    void WriteSelectorRegisters();

    std::shared_ptr<CentralFpga> m_Fpga;
    std::shared_ptr<IClockSource> m_ClockModule;
    std::array<int, kOutputs> m_Kinds {};
    std::array<int, kOutputs> m_Indices {};
    std::array<uint32_t, 3> m_SelectorShadows {};
    boost::signals2::connection m_ChangedHandle;
};

} // namespace VeltraneKsm7100
