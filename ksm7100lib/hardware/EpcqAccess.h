#pragma once

#include "hardware/EpcqBlockProtectionBits.h"
#include "hardware/EpcqConfigurationRegister.h"
#include "hardware/Ksm7100HardwareComponent.h"

#include <cstdint>
#include <memory>

namespace VeltraneKsm7100
{

class IoAccess;

// The serial command set of the FPGA's EPCQ configuration flash, spoken over the data
// device while the driver is in programming mode: every command is one byte transfer
// (chip select held), the answer arriving in the same clock cycles. Addresses are 24
// bits, most significant byte first; sectors are 64 KiB, pages 256 bytes; bytes are
// moved unchanged. Keeps no state: every call asks the flash again. The mode is the
// caller's business (the programmer checks it).
class EpcqAccess : public Ksm7100HardwareComponent
{
public:
    explicit EpcqAccess(std::shared_ptr<IoAccess> ioAccess);
    ~EpcqAccess() override = default;

    void EnterProgrammingMode();
    void EnterRegisterMode();
    bool IsProgrammingMode() const;
    bool IsRegisterMode() const;

    void WriteEnable();
    // The capacity code (21 = 2 MiB ... 25 = 32 MiB, 32 = 64 MiB; 0 = no answer).
    uint8_t ReadDeviceId();
    uint32_t GetDeviceSize();
    uint8_t ReadStatus();
    // Write enable, the status write, then the wait for its write cycle.
    void WriteStatus(uint8_t value);
    void Read(uint32_t address, uint32_t count, uint8_t* output);
    void WaitReady(uint32_t timeoutMs);
    void BulkErase();
    void EraseSector(uint32_t address);
    // Page programs from the address; with skipBlank, pages of only 0xFF are not sent.
    void WritePages(uint32_t address, uint32_t count, const uint8_t* data, bool skipBlank);
    void CheckNotProtected();
    std::shared_ptr<EpcqBlockProtectionBits> ReadBlockProtectionBits();
    void WriteBlockProtectionBits(bool p0, bool p1, bool p2, bool p3);
    void ClearBlockProtection();
    void SetBlockProtection();
    std::shared_ptr<EpcqConfigurationRegister> ReadConfigurationRegister();
    // Write enable, the register write, then the wait for its write cycle.
    void WriteConfigurationRegister(const EpcqConfigurationRegister& configuration);
    void WriteDefaultConfiguration();

    static constexpr uint32_t kSectorSize = 0x10000;
    static constexpr uint32_t kPageSize = 256;
    static constexpr uint32_t kReadyTimeoutMs = 3000;
    static constexpr uint32_t kBulkEraseTimeoutMs = 70000;

private:
    void RequireBlockProtectionSupported();
    void SendAddressCommand(uint8_t opcode, uint32_t address);

    std::shared_ptr<IoAccess> m_IoAccess;
};

} // namespace VeltraneKsm7100
