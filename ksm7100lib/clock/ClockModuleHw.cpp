#include "ClockModuleHw.h"

#include "InternalCodeException.h"

namespace VeltraneKsm7100
{

namespace
{

constexpr uint32_t kPowerRegister = 2;
constexpr int kMainRailsGoodBit = 25;
constexpr int kNegativeRailGoodBit = 26;

} // namespace

ClockModuleHw::ClockModuleHw(std::shared_ptr<CentralFpga> fpga) : ModuleCpld(0, -1, std::move(fpga))
{
}

void ClockModuleHw::WritePowerBit(uint32_t bit)
{
    m_PowerShadow |= bit;
    WriteRegister(kPowerRegister, m_PowerShadow);
}

bool ClockModuleHw::StatusBit(int bit)
{
    return (ReadStatus() >> bit) & 1;
}

void ClockModuleHw::PowerUp()
{
    PowerOnRail("+3.3V buck converter", [this] { WritePowerBit(0x4); }, [this] { return StatusBit(kMainRailsGoodBit); });
    PowerOnRail("+5V buck converter", [this] { WritePowerBit(0x2); }, [this] { return StatusBit(kMainRailsGoodBit); });
    PowerOnRail("-5V LDO", [this] { WritePowerBit(0x8); }, [this] { return StatusBit(kNegativeRailGoodBit); });
}

boost::signals2::connection ClockModuleHw::Connect(Signal& signal, int priority, std::function<void()> handler)
{
    if (priority != 0 && priority != 1)
        throw VeltraneInstrument::InternalCodeException("Invalid handler priority");
    return signal.connect(priority, std::move(handler), boost::signals2::at_back);
}

boost::signals2::connection ClockModuleHw::RegisterClockAboutToChangeHandler(int priority,
                                                                             std::function<void()> handler)
{
    return Connect(m_ClockAboutToChangeSignal, priority, std::move(handler));
}

boost::signals2::connection ClockModuleHw::RegisterClockChangedHandler(int priority, std::function<void()> handler)
{
    return Connect(m_ClockChangedSignal, priority, std::move(handler));
}

void ClockModuleHw::UnregisterClockAboutToChangeHandler(boost::signals2::connection connection)
{
    connection.disconnect();
}

void ClockModuleHw::UnregisterClockChangedHandler(boost::signals2::connection connection)
{
    connection.disconnect();
}

void ClockModuleHw::EmitClockAboutToChange()
{
    m_ClockAboutToChangeSignal();
}

void ClockModuleHw::EmitClockChanged()
{
    m_ClockChangedSignal();
}

double ClockModuleHw::GetClockFrequency() const
{
    if (m_Bypass)
        return m_InternalReference ? 10e6 : m_ExternalReference;
    return m_PllOutput;
}

} // namespace VeltraneKsm7100
