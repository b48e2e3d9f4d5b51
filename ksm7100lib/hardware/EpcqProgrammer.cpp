/*
 * Programs, verifies and dumps the configuration flash, with the flash address equal to the file
 * offset and every data byte bit-reversed between file and flash. The flash must be in programming
 * mode beforehand; RequireStopped guards the operations that reach it. The sector range is shared
 * state: once set, it limits Program and Verify, but not Dump, until it is changed. Program erases
 * before it writes, and ProgramAndVerify then reads the flash back over the same range.
 */
#include "hardware/EpcqProgrammer.h"

#include "common/FileIoException.h"
#include "common/HardwareException.h"
#include "hardware/EpcqAccess.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <vector>

namespace VeltraneKsm7100
{

using VeltraneInstrument::FileIoException;
using VeltraneInstrument::HardwareException;

namespace
{

const std::string kNothingInRange = "The file holds no data for the selected sector range";

// Closes the file on each way out, exceptions included; unique_ptr does not call it for a null
// pointer, so a failed open needs no closing.
struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File OpenForReading(const std::string& fileName)
{
    File file(std::fopen(fileName.c_str(), "rb"));
    if (!file)
        throw FileIoException("Cannot open file for reading");
    return file;
}

// Reads the sector at the file position; the byte count read (a sector or less).
std::size_t ReadSector(std::FILE* file, std::vector<uint8_t>& buffer)
{
    return std::fread(buffer.data(), 1, buffer.size(), file);
}

void ThrowNotSectorGranular()
{
    throw FileIoException("Cannot access file in sector granularity");
}

// Swaps the nibbles, then the bit pairs, then neighbouring bits: 0x12 becomes 0x21, then 0x84,
// then 0x48. Applied twice it gives the byte back, so the same function serves both directions.
uint8_t ReverseByte(uint8_t byte)
{
    byte = static_cast<uint8_t>((byte & 0xF0) >> 4 | (byte & 0x0F) << 4);
    byte = static_cast<uint8_t>((byte & 0xCC) >> 2 | (byte & 0x33) << 2);
    return static_cast<uint8_t>((byte & 0xAA) >> 1 | (byte & 0x55) << 1);
}

void PrintSectorLine(const char* action, uint32_t address)
{
    std::cout << action << " sector " << address / EpcqProgrammer::kSectorSize << " (address " << address << ".."
              << address + EpcqProgrammer::kSectorSize << ")..." << std::endl;
}

} // namespace

EpcqProgrammer::EpcqProgrammer(std::shared_ptr<EpcqAccess> access) : m_Access(std::move(access))
{
}

// Both ends are inclusive. Nothing is checked here: the upper end is clamped to the device when it
// is used, and Program and Verify test the lower one.
void EpcqProgrammer::SetSectorRange(uint32_t firstSector, uint32_t lastSector)
{
    m_FirstSector = firstSector;
    m_LastSector = lastSector;
}

void EpcqProgrammer::ResetSectorRange()
{
    SetSectorRange(0, 0xFFFFFFFF);
}

uint32_t EpcqProgrammer::SectorCount()
{
    return m_Access->GetDeviceSize() / kSectorSize;
}

uint32_t EpcqProgrammer::LastSectorOnDevice(uint32_t sectorCount) const
{
    // A 2 MiB device has 32 sectors, so the open end 0xFFFFFFFF becomes 31. GetDeviceSize throws
    // for unknown codes, so the count is at least 32 and the subtraction cannot wrap.
    return std::min(m_LastSector, sectorCount - 1);
}

void EpcqProgrammer::EnterProgrammingMode()
{
    m_Access->EnterProgrammingMode();
}

void EpcqProgrammer::EnterRegisterMode()
{
    m_Access->EnterRegisterMode();
}

void EpcqProgrammer::RestartFpga()
{
    EnterProgrammingMode();
    EnterRegisterMode();
}

void EpcqProgrammer::RequireStopped()
{
    if (!m_Access->IsProgrammingMode())
        throw HardwareException("Cannot continue operation because FPGA is not stopped");
}

void EpcqProgrammer::RequireDevice(uint8_t lowestCode, uint8_t highestCode)
{
    RequireStopped();
    const uint8_t code = m_Access->ReadDeviceId();
    // Both limits are inclusive; code 0, a missing answer, falls below 21 and is refused.
    if (code < lowestCode || code > highestCode)
        throw HardwareException("The detected configuration device is not supported by this operation");
}

uint8_t EpcqProgrammer::ReadDeviceId()
{
    RequireStopped();
    return m_Access->ReadDeviceId();
}

uint32_t EpcqProgrammer::GetDeviceSize()
{
    RequireStopped();
    return m_Access->GetDeviceSize();
}

uint8_t EpcqProgrammer::ReadStatus()
{
    RequireStopped();
    return m_Access->ReadStatus();
}

void EpcqProgrammer::Read(uint32_t address, uint32_t count, uint8_t* output)
{
    RequireStopped();
    m_Access->Read(address, count, output);
}

void EpcqProgrammer::SetBlockProtection()
{
    RequireStopped();
    m_Access->SetBlockProtection();
}

void EpcqProgrammer::ClearBlockProtection()
{
    RequireStopped();
    m_Access->ClearBlockProtection();
}

void EpcqProgrammer::WriteDefaultConfiguration()
{
    RequireStopped();
    RequireDevice(21, 21);
    m_Access->WriteDefaultConfiguration();
}

void EpcqProgrammer::ReverseBits(uint8_t* buffer, uint32_t start, uint32_t count)
{
    std::transform(buffer + start, buffer + start + count, buffer + start, ReverseByte);
}

void EpcqProgrammer::Dump(const std::string& fileName)
{
    // Checked before the open, because mode "wb" empties an existing file.
    RequireDevice(21, 24);
    File file(std::fopen(fileName.c_str(), "wb"));
    if (!file)
        throw FileIoException("Cannot open file for writing");
    RequireStopped();
    const uint32_t size = m_Access->GetDeviceSize();
    uint8_t chunk[EpcqAccess::kPageSize];
    for (uint32_t offset = 0; offset < size; offset += EpcqAccess::kPageSize)
    {
        const uint32_t count = std::min(EpcqAccess::kPageSize, size - offset);
        m_Access->Read(offset, count, chunk);
        // A dump thus has the bit order that Program and Verify expect of a file.
        ReverseBits(chunk, 0, count);
        if (std::fwrite(chunk, 1, count, file.get()) < count)
            throw FileIoException("Cannot write to file");
    }
    // Buffered bytes may fail only when flushed, and FileCloser drops the result of fclose, so a
    // full disk has to show here.
    if (std::fflush(file.get()) != 0)
        throw FileIoException("Cannot write to file");
}

bool EpcqProgrammer::Verify(const std::string& fileName)
{
    RequireStopped();
    RequireDevice(21, 24);
    const File file = OpenForReading(fileName);
    const uint32_t lastSector = LastSectorOnDevice(SectorCount());

    std::vector<uint8_t> fileData(kSectorSize);
    std::vector<uint8_t> flashData(kSectorSize);
    uint32_t address = m_FirstSector * kSectorSize;
    std::size_t count = 0;
    // The range test guards the product above, which can wrap for a huge first sector. If it
    // fails, count stays 0 and the call ends as nothing in range.
    if (m_FirstSector <= lastSector && std::fseek(file.get(), static_cast<long>(address), SEEK_SET) == 0)
        count = ReadSector(file.get(), fileData);
    bool result = true;
    unsigned compared = 0;
    while (result && count == kSectorSize && address / kSectorSize <= lastSector)
    {
        if (m_Verbose)
            PrintSectorLine("Verifying", address);
        ReverseBits(fileData.data(), 0, kSectorSize);
        m_Access->Read(address, kSectorSize, flashData.data());
        const auto difference = std::mismatch(fileData.begin(), fileData.end(), flashData.begin());
        if (difference.first != fileData.end())
        {
            if (m_Verbose)
                std::cerr << "Mismatch detected at address " << address + (difference.first - fileData.begin())
                          << ", expected 0x" << std::hex << unsigned(*difference.first) << " but read 0x"
                          << unsigned(*difference.second) << std::dec << std::endl;
            result = false;
        }
        ++compared;
        count = ReadSector(file.get(), fileData);
        address += kSectorSize;
    }
    // Here count belongs to the latest read, made ahead of the loop test: 0 at the end of the
    // file, otherwise a full or partial sector. With an open range, a matching file of 2.5 sectors
    // leaves 32768 and throws.
    if (count != 0 && count != kSectorSize)
        ThrowNotSectorGranular();
    if (compared == 0)
    {
        std::cerr << kNothingInRange << std::endl;
        return false;
    }
    return result;
}

void EpcqProgrammer::Program(const std::string& fileName)
{
    RequireStopped();
    RequireDevice(21, 24);
    const File file = OpenForReading(fileName);
    // The file and range checks come before the first erase, so a file refused by them leaves the
    // flash as it was.
    if (std::fseek(file.get(), 0, SEEK_END) != 0)
        ThrowNotSectorGranular();
    const long fileSize = std::ftell(file.get());
    if (fileSize < 0 || fileSize % kSectorSize != 0)
        ThrowNotSectorGranular();
    const uint32_t sectorCount = SectorCount();
    const uint32_t lastSector = LastSectorOnDevice(sectorCount);
    const uint32_t fileSectors = static_cast<uint32_t>(fileSize / kSectorSize);
    // An empty file passes the size test with 0 sectors and is refused here, which also keeps
    // fileSectors - 1 below from wrapping.
    if (m_FirstSector > lastSector || m_FirstSector >= fileSectors)
        throw FileIoException(kNothingInRange);

    m_Access->ClearBlockProtection();
    // A bulk erase clears everything, so it is taken only when the range covers the whole device.
    if (m_FirstSector == 0 && lastSector == sectorCount - 1)
    {
        if (m_Verbose)
            std::cout << "Bulk erasing complete device..." << std::endl;
        m_Access->BulkErase();
    }
    else
    {
        for (uint32_t sector = m_FirstSector; sector <= lastSector; ++sector)
        {
            if (m_Verbose)
                std::cout << "Erasing sector " << sector << "..." << std::endl;
            m_Access->EraseSector(sector * kSectorSize);
        }
    }

    // Sectors of the range beyond the end of the file stay erased.
    std::vector<uint8_t> data(kSectorSize);
    if (std::fseek(file.get(), static_cast<long>(m_FirstSector * kSectorSize), SEEK_SET) != 0)
        ThrowNotSectorGranular();
    for (uint32_t sector = m_FirstSector; sector <= std::min(lastSector, fileSectors - 1); ++sector)
    {
        if (ReadSector(file.get(), data) != kSectorSize)
            ThrowNotSectorGranular();
        const uint32_t address = sector * kSectorSize;
        if (m_Verbose)
            PrintSectorLine("Writing", address);
        ReverseBits(data.data(), 0, kSectorSize);
        // Blank pages can be skipped because the range was just erased; 0xFF stays 0xFF with its
        // bits reversed, so the blank test still fits.
        m_Access->WritePages(address, kSectorSize, data.data(), !m_WriteBlankPages);
    }
}

void EpcqProgrammer::ProgramAndVerify(const std::string& fileName)
{
    // An exception from Program ends the call before anything is compared.
    Program(fileName);
    if (!Verify(fileName))
        throw HardwareException("Data mismatch of flashed data detected");
}

} // namespace VeltraneKsm7100
