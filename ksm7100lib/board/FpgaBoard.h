#pragma once

#include "common/VersionType.h"
#include "hardware/IProductNumber.h"
#include "hardware/IResettable.h"
#include "hardware/ISerialNumber.h"
#include "hardware/ITemperatureSensor.h"
#include "hardware/Ksm7100SubInstrument.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace VeltraneKsm7100
{

class CentralFpga;
class IClockSource;

// The board that carries the central FPGA. Its identity (board version and serial
// number) is what the central FPGA read from its configuration flash at power-up. It
// holds the FPGA's system clock while the clock module reprograms the clock (register
// 2 = 1 before the change, 0 after it, both at priority 0, so the system clock runs
// again before the priority-1 handlers rewrite their registers).
class FpgaBoard : public Ksm7100SubInstrument,
                  public ITemperatureSensor,
                  public IProductNumber,
                  public ISerialNumber,
                  public IResettable
{
public:
    // The clock module may be empty (an instrument without one).
    FpgaBoard(std::shared_ptr<CentralFpga> fpga, std::shared_ptr<IClockSource> clockModule);
    ~FpgaBoard() override;

    void Reset() override {}
    double GetTemperature() override;
    // "KSM-7100P" for board versions 1.0 and 1.2, else "KSM-7100Q".
    std::string GetProductNumber() override;
    std::string GetSerialNumber() override;

    VeltraneInstrument::VersionType GetHardwareVersion() const;
    uint32_t GetConfigwareRevision();
    // Stops the FPGA's system clock until the next clock change releases it.
    void KillSystemClock();
    std::shared_ptr<CentralFpga> GetCentralFpga() const { return m_Fpga; }

    void OnClockAboutToChange();
    void OnClockChanged();
    // How long the FPGA needs after its clock was released: ceil(5000 / hz) ms, at
    // most 100 (also for a clock of 0 Hz).
    static unsigned ClockSettleMilliseconds(double hz);

private:
    std::shared_ptr<CentralFpga> m_Fpga;
    std::shared_ptr<IClockSource> m_ClockModule;
    boost::signals2::connection m_AboutToChangeHandle;
    boost::signals2::connection m_ChangedHandle;
};

} // namespace VeltraneKsm7100
