#pragma once

#include "common/HardwareVersionType.h"
#include "hardware/Crc32.h"
#include "hardware/IResettable.h"
#include "hardware/Ksm7100HardwareComponent.h"
#include "hardware/ModuleProbingData.h"
#include "hardware/SupportedFpga.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VeltraneKsm7100
{

class EpcqProgrammer;
class IoAccess;

// The word protocol of the central FPGA. A transaction is one word transfer: word 0 is
// the command (operation in bits 0-7, register, channel or address above), the reply
// replaces the words, and bits 0-2 of reply word 0 are the status (3 done, 5 busy,
// 6 error). Through it run the FPGA's registers (separate read and write spaces), the
// SPI channels to the clock module (0), the front-end slots (1 to 7) and the board's
// temperature sensor (8), and the CRC-protected memory blocks of the pattern engine.
// The constructor brings the FPGA up: modules stopped, board identification read from
// the configuration flash, FPGA restarted and echo-tested, board and configware
// checked (skipped in minimal mode). No lock of its own: callers serialise
// multi-transfer operations.
class CentralFpga : public Ksm7100HardwareComponent, public IResettable
{
public:
    CentralFpga(std::shared_ptr<IoAccess> ioAccess, std::shared_ptr<EpcqProgrammer> programmer, bool minimalMode);
    ~CentralFpga() override = default;

    // Modules stopped, FPGA restarted and echo-tested, modules started unless in
    // minimal mode; the identification is kept.
    void Reset() override;

    // Transactions.
    void Transact(uint32_t* words, int count);
    void TransferWords(uint32_t* words, int count);
    // Registers 0 to 255.
    uint32_t ReadRegister(int reg);
    // Registers 0 to 255, 1000 to 1255 (ready wait after both) and 2000 to 2255.
    void WriteRegister(int reg, uint32_t value);
    uint32_t ReadStatus();
    void Nop();
    void WaitReady(uint32_t timeoutMs);
    void WaitReadyDefault();
    void AbortTransfer();
    void SelectSpiChannel(int channel, uint32_t word);
    uint32_t ReadModuleStatus();
    uint32_t ReadDesignId();
    // One word to the SPI device of a channel and its answer (status in bits 0-2):
    // select and send, ready wait, answer from register 9, status poll.
    uint32_t ExchangeSpiWord(int channel, uint32_t word);
    void TransmitWithCrc(uint32_t* words, int count, int crcStartIndex);
    void ReceiveWithCrc(uint32_t* words, int count, int crcStartIndex);
    void HoldSystemClock();
    void ReleaseSystemClock();
    double WaitForTemperatureSensor();

    // Bring-up, module start and stop.
    void Initialize();
    void ReadBoardIdentification();
    void WaitForPowerUp();
    void CheckSupportedFpga();
    static std::vector<SupportedFpga> BuildSupportedFpgaTable();
    void Restart();
    void SetFrontendEnable(int slot, bool on);
    void SetRegister9Bit7(bool on);
    void SetRegister8Bit0(bool on);
    void SetRegister8Bit1(bool on);
    void PulseRegister9Bit7();
    void PulseRegister8Bit1();
    void StopModules();
    void StopModulesIgnoringErrors();
    void StartModules();
    void StartModulesIfEnabled();

    // Module probing, before any module object exists.
    ModuleProbingData ProbeModule(int channel);
    bool SendModuleCommand(int channel, uint32_t command);
    bool ReadModuleWord(int channel, uint32_t& result);

    uint16_t GetBoardId() const { return m_BoardId; }
    VeltraneInstrument::HardwareVersionType GetBoardVersion() const { return m_BoardVersion; }
    std::string GetBoardSerialNumber() const { return m_BoardSerialNumber; }
    bool IsMemoryTestConfigware() const { return m_MemoryTestConfigware; }

    // A temperature reading: bits 1-13 as a 13-bit two's-complement number of
    // 0.0625 degrees Celsius.
    static double DecodeTemperature(uint32_t reading);

    static constexpr uint32_t kDefaultTimeoutMs = 3000;

private:
    // Polls until the interface is not busy; false when it stays busy past the time-out.
    bool PollUntilNotBusy(uint32_t timeoutMs);
    void SetShadowBit(uint32_t& shadow, int reg, int bit, bool on);

    bool m_MinimalMode;
    std::shared_ptr<IoAccess> m_IoAccess;
    std::shared_ptr<EpcqProgrammer> m_Programmer;
    std::string m_BoardSerialNumber;
    uint16_t m_BoardId = 0;
    VeltraneInstrument::HardwareVersionType m_BoardVersion;
    bool m_MemoryTestConfigware = false;
    uint32_t m_Register8Shadow = 0;
    uint32_t m_Register9Shadow = 0;
    Crc32 m_Crc;

public:
    // Whether the block transfers compare CRCs; true after construction and reset.
    bool m_CrcCheckEnabled = true;
};

} // namespace VeltraneKsm7100
