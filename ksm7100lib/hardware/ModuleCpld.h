#pragma once

#include "common/ConfigwareVersionType.h"
#include "common/HardwareVersionType.h"
#include "hardware/IResettable.h"
#include "hardware/Ksm7100HardwareComponent.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace VeltraneKsm7100
{

class CalData;
class CentralFpga;

// Base of the module hardware classes: the word exchange with the CPLD of a plug-in
// module over its SPI channel of the central FPGA. A CPLD word carries the register
// in bits 0-3 and the data above; the answer (central FPGA register 9) carries the
// status in bits 0-2 (3 valid, 5 busy, 6 invalid access) and the data above, and the
// answer to a command comes with the next exchange. The module's 512-word user flash
// holds its identification (words 0-4) and its calibration data (from word 5).
// Messages name "slot N" with N the slot index plus 1 (0 for the clock module).
class ModuleCpld : public Ksm7100HardwareComponent, public IResettable
{
public:
    ModuleCpld(int spiChannel, int slotIndex, std::shared_ptr<CentralFpga> fpga);
    ~ModuleCpld() override = default;

    // The CPLD word that starts a temperature conversion.
    virtual uint32_t GetTemperatureCommand() = 0;
    // Position and mask of the data in a read-back value.
    virtual uint32_t GetDataShift() = 0;
    virtual uint32_t GetDataMask() = 0;
    // Switches the module's supply rails on (with PowerOnRail).
    virtual void PowerUp() {}
    virtual void PowerOnRail(const std::string& name, const std::function<void()>& enable,
                             const std::function<bool()>& isGood);
    virtual void ReadVersions(uint32_t& address);
    virtual void ReadIdentification(uint32_t& address);
    virtual void ReadCalData(uint32_t& /*address*/) {}
    virtual void ReadUserFlash(uint32_t address, uint32_t count, uint16_t* output);
    // The module's set-up after power-up.
    virtual void AfterPowerUp() {}
    void Reset() override { Initialize(); }

    uint32_t Transfer(uint32_t word);
    uint32_t ReadStatus();
    uint32_t ReadData();
    void WriteRegister(uint32_t reg, uint32_t data);
    void CheckReady();
    double GetTemperature();

    void LoadFlashData();
    // Power-up and set-up; the user flash is read once per object.
    void Initialize();
    void EnsureFlashDataLoaded();

    const std::string& GetSerialNumber() const { return m_SerialNumber; }
    const VeltraneInstrument::HardwareVersionType& GetHardwareVersion() const { return m_HardwareVersion; }
    const VeltraneInstrument::ConfigwareVersionType& GetConfigwareVersion() const { return m_ConfigwareVersion; }
    int GetSpiChannel() const { return m_SpiChannel; }
    int GetSlotIndex() const { return m_SlotIndex; }

    static constexpr uint32_t kUserFlashSize = 512;

protected:
    // One calibration blob from the user flash at the address (its length from the
    // high byte of its first word), parsed into the record (with the record's variant
    // flag), the address moved past it. On any failure the WARNING "Could not load cal
    // table for <what> of module in slot N, using default cal data" and the record's
    // defaults; nothing is thrown.
    void ReadCalBlob(uint32_t& address, CalData& record, const std::string& what, bool variant = false);
    // The word of a four-channel threshold DAC: the channel (above 3:
    // InternalCodeException with channelMessage) in bits 16-17, the level
    // (-1e-6..1.000001, else ArgumentOutOfRangeException with levelMessage) as a 12-bit
    // code in bits 4-15, and the command bits.
    static uint32_t ThresholdDacWord(unsigned int channel, double level, uint32_t command,
                                     const char* channelMessage = "Invalid trigger DAC channel index",
                                     const char* levelMessage = "Trigger threshold levels out of range");

    // "CPLD interface on module in slot N" followed by the ending.
    std::string CpldMessage(const std::string& ending) const;
    // " on module in slot N".
    std::string SlotText() const;

    std::shared_ptr<CentralFpga> m_Fpga;
    std::string m_SerialNumber = "?";
    VeltraneInstrument::HardwareVersionType m_HardwareVersion;
    VeltraneInstrument::ConfigwareVersionType m_ConfigwareVersion{0, 0};
    bool m_FlashDataLoaded = false;
    int m_SpiChannel;
    int m_SlotIndex;
};

} // namespace VeltraneKsm7100
