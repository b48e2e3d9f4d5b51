#pragma once

#include "hardware/Ksm7100HardwareComponent.h"

#include <cstdint>
#include <memory>
#include <string>

namespace VeltraneKsm7100
{

class EpcqAccess;

// Moves whole configuration images between raw programming-data files and the FPGA's
// configuration flash, in 64 KiB sectors: byte k of a file belongs to flash address
// k, with its bit order reversed in the flash. Every flash operation requires the
// FPGA to be stopped (the driver in programming mode). Program and Verify work on the
// sector range (default: all), bounded to the device.
class EpcqProgrammer : public Ksm7100HardwareComponent
{
public:
    explicit EpcqProgrammer(std::shared_ptr<EpcqAccess> access);
    ~EpcqProgrammer() override = default;

    void SetSectorRange(uint32_t firstSector, uint32_t lastSector);
    void ResetSectorRange();
    uint32_t GetFirstSector() const { return m_FirstSector; }
    uint32_t GetLastSector() const { return m_LastSector; }
    uint32_t SectorCount();

    void EnterProgrammingMode();
    void EnterRegisterMode();
    void RestartFpga();

    void RequireStopped();
    void RequireDevice(uint8_t lowestCode, uint8_t highestCode);

    uint8_t ReadDeviceId();
    uint32_t GetDeviceSize();
    uint8_t ReadStatus();
    void Read(uint32_t address, uint32_t count, uint8_t* output);
    void SetBlockProtection();
    void ClearBlockProtection();
    void WriteDefaultConfiguration();

    // Writes the whole device into the file.
    void Dump(const std::string& fileName);
    // True when the sectors of the range equal the file; false at the first
    // difference, and when the file holds no sector of the range.
    bool Verify(const std::string& fileName);
    // Erases the range and writes the file into it. The file is checked first: one that
    // is not a whole number of sectors, or holds no sector of the range, is refused
    // before anything is erased.
    void Program(const std::string& fileName);
    void ProgramAndVerify(const std::string& fileName);

    // Reverses the bit order of count bytes from buffer[start] on.
    static void ReverseBits(uint8_t* buffer, uint32_t start, uint32_t count);

    static constexpr uint32_t kSectorSize = 0x10000;

    // Also write pages whose bytes are all 0xFF.
    bool m_WriteBlankPages = false;
    bool& m_ProgramBlankPages = m_WriteBlankPages;
    // Progress lines on standard output, the mismatch line on standard error.
    bool m_Verbose = false;

private:
    // The last sector of the range that lies on the device.
    uint32_t LastSectorOnDevice(uint32_t sectorCount) const;

    std::shared_ptr<EpcqAccess> m_Access;
    uint32_t m_FirstSector = 0;
    uint32_t m_LastSector = 0xFFFFFFFF;
};

} // namespace VeltraneKsm7100
