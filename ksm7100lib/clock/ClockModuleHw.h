#pragma once

#include "ModuleCpld.h"

#include <boost/signals2.hpp>

#include <functional>
#include <memory>

namespace VeltraneKsm7100
{

// The clock module's hardware (SPI channel 0, named slot 0 in messages). It owns the
// two clock-change signals: components whose hardware depends on the data rate attach
// handlers to them with a priority, 0 running before 1 and each priority in the order
// of registration. The signals are emitted around every reprogramming of the clock.
class ClockModuleHw : public ModuleCpld
{
public:
    using Signal = boost::signals2::signal<void(), boost::signals2::optional_last_value<void>, int>;

    explicit ClockModuleHw(std::shared_ptr<CentralFpga> fpga);
    ~ClockModuleHw() override = default;

    uint32_t GetTemperatureCommand() override { return 4; }
    uint32_t GetDataShift() override { return 0; }
    uint32_t GetDataMask() override { return 0xFFFFFF; }
    // The three supply rails, one after the other.
    void PowerUp() override;

    // A priority other than 0 and 1 throws InternalCodeException and connects nothing.
    boost::signals2::connection RegisterClockAboutToChangeHandler(int priority, std::function<void()> handler);
    boost::signals2::connection RegisterClockChangedHandler(int priority, std::function<void()> handler);
    void UnregisterClockAboutToChangeHandler(boost::signals2::connection connection);
    void UnregisterClockChangedHandler(boost::signals2::connection connection);
    void EmitClockAboutToChange();
    void EmitClockChanged();

    // The clock the FPGA data path receives, in hertz.
    double GetClockFrequency() const;

private:
    static boost::signals2::connection Connect(Signal& signal, int priority, std::function<void()> handler);
    void WritePowerBit(uint32_t bit);
    bool StatusBit(int bit);

    Signal m_ClockAboutToChangeSignal;
    Signal m_ClockChangedSignal;
    uint32_t m_PowerShadow = 0;
    double m_ExternalReference = 10e6;
    bool m_InternalReference = true;
    bool m_Bypass = false;
    double m_PllOutput = 100e6;
};

} // namespace VeltraneKsm7100
