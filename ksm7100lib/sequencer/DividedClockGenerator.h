#pragma once

#include "hardware/IResettable.h"
#include "hardware/Ksm7100SubInstrument.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>

namespace VeltraneKsm7100
{

class CentralFpga;
class IClockSource;

// A clock output of the central FPGA at the data rate divided by an even number from 2
// to 256. The FPGA runs at the data rate times the clock module's divider, so its
// counter (register 1005, 8 bits) is (clock divider x divider) / 2 - 1, set again after
// every clock change. It exists only with a clock module.
class DividedClockGenerator : public Ksm7100SubInstrument, public IResettable
{
public:
    // Divider 2; attaches the clock-changed handler (priority 1); writes no register.
    DividedClockGenerator(std::shared_ptr<CentralFpga> fpga, std::shared_ptr<IClockSource> clockHw);
    ~DividedClockGenerator() override;

    DividedClockGenerator(const DividedClockGenerator&) = delete;
    DividedClockGenerator& operator=(const DividedClockGenerator&) = delete;

    // Divider 2; writes nothing (the next clock change programs it).
    void Reset() override;

    // An even divider 2..256, stored and applied.
    void SetDivider(uint32_t divider);
    uint32_t GetDivider() const { return m_Divider; }
    // Writes the counter for the stored divider and the current clock; a counter above
    // 255 is refused and the register keeps its value.
    void ApplyDivider();

private:
    std::shared_ptr<CentralFpga> m_Fpga;
    std::shared_ptr<IClockSource> m_ClockHw;
    boost::signals2::connection m_ChangedConnection;
    uint32_t m_Divider = 2;
};

} // namespace VeltraneKsm7100
