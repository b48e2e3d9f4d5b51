/*
 * Reports the FPGA board's identity and temperature and brackets clock changes with writes to
 * register 2. With a clock module present, the constructor registers two handlers on it: the first
 * writes 1 before the change, the second writes 0 afterwards and waits for the clock to settle.
 * Without one, the identity calls still work and no handler runs.
 */
#include "board/FpgaBoard.h"

#include "hardware/CentralFpga.h"
#include "hardware/IClockSource.h"
#include "platform/WaitClock.h"

#include <chrono>
#include <cmath>

namespace VeltraneKsm7100
{

FpgaBoard::FpgaBoard(std::shared_ptr<CentralFpga> fpga, std::shared_ptr<IClockSource> clockModule)
    : m_Fpga(std::move(fpga)), m_ClockModule(std::move(clockModule))
{
    if (!m_ClockModule)
        return;
    m_AboutToChangeHandle = m_ClockModule->RegisterClockAboutToChangeHandler(0, [this] { OnClockAboutToChange(); });
    m_ChangedHandle = m_ClockModule->RegisterClockChangedHandler(0, [this] { OnClockChanged(); });
}

FpgaBoard::~FpgaBoard()
{
    if (!m_ClockModule)
        return;
    // The handlers capture this, so they must be gone before the object is.
    m_ClockModule->UnregisterClockAboutToChangeHandler(m_AboutToChangeHandle);
    m_ClockModule->UnregisterClockChangedHandler(m_ChangedHandle);
}

double FpgaBoard::GetTemperature()
{
    return m_Fpga->WaitForTemperatureSensor();
}

std::string FpgaBoard::GetProductNumber()
{
    const VeltraneInstrument::HardwareVersionType version = m_Fpga->GetBoardVersion();
    // The versions are matched exactly, not as a range: 1.1 gives the Q model although it lies
    // between two P versions.
    const bool withoutTriggerLines = version == VeltraneInstrument::HardwareVersionType(1, 0) ||
                                     version == VeltraneInstrument::HardwareVersionType(1, 2);
    return withoutTriggerLines ? "KSM-7100P" : "KSM-7100Q";
}

std::string FpgaBoard::GetSerialNumber()
{
    return m_Fpga->GetBoardSerialNumber();
}

VeltraneInstrument::VersionType FpgaBoard::GetHardwareVersion() const
{
    return m_Fpga->GetBoardVersion();
}

uint32_t FpgaBoard::GetConfigwareRevision()
{
    return m_Fpga->ReadRegister(255);
}

void FpgaBoard::KillSystemClock()
{
    m_Fpga->WriteRegister(2, 1);
}

void FpgaBoard::OnClockAboutToChange()
{
    m_Fpga->WriteRegister(2, 1);
}

unsigned FpgaBoard::ClockSettleMilliseconds(double hz)
{
    // Five clock periods in milliseconds, rounded up: 1 kHz gives 5 ms, 10 MHz gives 1 ms.
    const double milliseconds = std::ceil(5000.0 / hz);
    // Written as a negation so that NaN also ends at the 100 ms cap, as do 0 Hz and slow clocks
    // such as 30 Hz.
    if (!(milliseconds < 100.0))
        return 100;
    return milliseconds > 0.0 ? static_cast<unsigned>(milliseconds) : 0;
}

void FpgaBoard::OnClockChanged()
{
    m_Fpga->WriteRegister(2, 0);
    const unsigned milliseconds = ClockSettleMilliseconds(m_ClockModule->GetClockFrequency());
    VeltraneInstrument::WaitClock::SleepFor(std::chrono::milliseconds(milliseconds));
}

} // namespace VeltraneKsm7100
