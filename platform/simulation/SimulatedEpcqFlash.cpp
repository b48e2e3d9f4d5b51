/*
 * Plays a serial flash whose bytes are a memory-mapped image file and whose registers live in the
 * object. The constructor sets the registers, makes a blank file if none exists, maps it through
 * Configure and only then writes the default image, which needs the mapping. Exchange works in
 * place: it copies the command, fills the frame with 0xFF and lets the opcode put its answer over
 * that. Programs and erases change the mapped bytes at once; the write cycle started afterwards
 * only makes the device busy for later commands.
 */
#include "simulation/SimulatedEpcqFlash.h"

#include "simulation/WorldFiles.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <filesystem>
#include <vector>

namespace VeltraneSimulation
{

namespace
{

constexpr std::size_t kPageSize = 256;
constexpr std::size_t kAddressableSize = 16u << 20; // what 24-bit addresses reach

// The image stops at 16 MiB even for bigger devices: capacity code 25 means 32 MiB, but only the
// first half can be addressed.
std::size_t ImageSize(uint8_t capacityCode)
{
    return std::min(SimulatedEpcqFlash::DeviceSize(capacityCode), kAddressableSize);
}

// Appends erased bytes up to the size. All of them are written, none left to a sparse
// file, so the mapping never meets a page that the file system cannot give (a full
// disk is then the error of this step, not a bus error later).
void GrowImage(const std::string& path, std::size_t size)
{
    std::error_code error;
    const auto current = std::filesystem::file_size(path, error);
    // The error is tested first because file_size returns the largest possible value when it
    // fails, which would pass for a file that is big enough.
    if (!error && current >= size)
        return;
    AppendToWorldFile(path, std::string(size - (error ? 0 : current), static_cast<char>(0xFF)));
}

} // namespace

std::size_t SimulatedEpcqFlash::DeviceSize(uint8_t capacityCode)
{
    switch (capacityCode)
    {
    case 22: return 4u << 20;
    case 23: return 8u << 20;
    case 24: return 16u << 20;
    case 25: return 32u << 20;
    case 32: return 64u << 20;
    default: return 2u << 20;
    }
}

SimulatedEpcqFlash::SimulatedEpcqFlash(std::string imagePath, const HardwareConfiguration& configuration)
    : m_ImagePath(std::move(imagePath))
{
    PowerUp(configuration);
    // Looked up before the file is made, since afterwards a new image could not be told from an
    // old one.
    const bool existed = std::filesystem::exists(m_ImagePath);
    if (!existed)
    {
        // Made under another name and renamed, so another process never maps half a file.
        WriteWorldFile(m_ImagePath, std::string(ImageSize(configuration.flashCapacityCode), static_cast<char>(0xFF)));
    }
    Configure(configuration);
    if (!existed)
        WriteDefaultImage(configuration);
}

void SimulatedEpcqFlash::PowerUp(const HardwareConfiguration& configuration)
{
    // Bits 0 and 1 are dropped here because ComposeStatus adds them from the write cycle and the
    // write enable.
    m_Status = configuration.flashStatusRegister & 0xFC;
    m_WriteEnable = false;
    m_ConfigurationRegister[0] = 0xFF;
    m_ConfigurationRegister[1] = 0xFF;
    m_WriteCycle.Clear();
}

void SimulatedEpcqFlash::Map(std::size_t size)
{
    // The file must reach the full size before it is mapped. A smaller size maps only the start of
    // the file and leaves the rest in place.
    GrowImage(m_ImagePath, size);
    try
    {
        m_File = boost::interprocess::file_mapping(m_ImagePath.c_str(), boost::interprocess::read_write);
        // Replacing the region unmaps the old one, so pointers taken from Data() earlier are no
        // longer valid.
        m_Region = boost::interprocess::mapped_region(m_File, boost::interprocess::read_write, 0, size);
    }
    catch (const boost::interprocess::interprocess_exception& error)
    {
        throw std::runtime_error(CannotWrite(m_ImagePath, error.get_native_error()));
    }
    m_Size = size;
}

void SimulatedEpcqFlash::Configure(const HardwareConfiguration& configuration)
{
    // Mapped first: an image that cannot grow (a full disk) leaves the flash as it was.
    const std::size_t size = ImageSize(configuration.flashCapacityCode);
    if (size != m_Size)
        Map(size);
    m_CapacityCode = configuration.flashCapacityCode;
    m_BusyStuck = configuration.faults.flashBusyStuck;
    m_Timing = configuration.timing;
}

uint8_t* SimulatedEpcqFlash::Data()
{
    return static_cast<uint8_t*>(m_Region.get_address());
}

bool SimulatedEpcqFlash::IsConfigurationErased() const
{
    const auto* begin = static_cast<const uint8_t*>(m_Region.get_address());
    // The smallest image is 2 MiB (0x200000), so this range always lies inside the mapping.
    return std::all_of(begin, begin + kIdentificationAddress, [](uint8_t b) { return b == 0xFF; });
}

void SimulatedEpcqFlash::WriteDefaultImage(const HardwareConfiguration& configuration)
{
    uint8_t* data = Data();
    std::memset(data, 0xFF, m_Size);
    // A short stand-in for a configuration image: enough for the FPGA to start.
    const char header[] = "simulated configuration image";
    // The text makes IsConfigurationErased return false; sizeof includes its terminating zero.
    std::memcpy(data, header, sizeof header);
    uint8_t* block = data + kIdentificationAddress;
    block[0] = static_cast<uint8_t>(configuration.boardId >> 8);
    block[1] = static_cast<uint8_t>(configuration.boardId & 0xFF);
    block[2] = configuration.boardVersionMajor;
    block[3] = configuration.boardVersionMinor;
    // Four bytes go before the serial and one zero after it, so the longest serial ends exactly at
    // the end of the sector.
    const std::size_t length = std::min<std::size_t>(configuration.boardSerial.size(), kSectorSize - 5);
    std::memcpy(block + 4, configuration.boardSerial.data(), length);
    block[4 + length] = 0;
}

uint8_t SimulatedEpcqFlash::StatusRegister() const
{
    return ComposeStatus(m_BusyStuck || m_WriteCycle.IsBusy());
}

uint8_t SimulatedEpcqFlash::ComposeStatus(bool busy) const
{
    return static_cast<uint8_t>(m_Status | (m_WriteEnable ? 0x02 : 0) | (busy ? 0x01 : 0));
}

void SimulatedEpcqFlash::StartWriteCycle(long length)
{
    m_WriteEnable = false;
    m_WriteCycle.Start(length, m_Timing.timeBased);
}

void SimulatedEpcqFlash::PageProgram(uint32_t address, const uint8_t* data, std::size_t count)
{
    // A page takes at most 256 bytes: of a longer frame the last 256 are programmed.
    if (count > kPageSize)
    {
        data += count - kPageSize;
        count = kPageSize;
    }
    uint8_t* memory = Data();
    // With address 0x1FE and four bytes, the page is 0x100 and the bytes land at 0x1FE, 0x1FF,
    // 0x100 and 0x101.
    const std::size_t page = (address % m_Size) & ~(kPageSize - 1);
    for (std::size_t i = 0; i < count; ++i)
        memory[page + (address + i) % kPageSize] &= data[i];
}

void SimulatedEpcqFlash::Exchange(uint8_t* frame, std::size_t length)
{
    if (length == 0)
        return;
    if (m_CapacityCode == 0)
    {
        // No flash on the wires: nothing drives the answer.
        std::memset(frame, 0, length);
        return;
    }
    const uint8_t opcode = frame[0];
    // The address is sent high byte first: 01 02 03 gives 0x010203. Shorter frames get 0, which no
    // command uses, as each one that needs an address checks the length or starts at byte 4.
    const uint32_t address = length >= 4 ? (uint32_t(frame[1]) << 16 | uint32_t(frame[2]) << 8 | frame[3]) : 0;
    if (opcode == 0x05)
    {
        // Only this command polls the write cycle; the others and StatusRegister look at it
        // through IsBusy. One status value fills the whole answer.
        const uint8_t status = ComposeStatus(m_BusyStuck || m_WriteCycle.Poll());
        frame[0] = 0xFF;
        std::memset(frame + 1, status, length - 1);
        return;
    }
    const bool busy = m_BusyStuck || m_WriteCycle.IsBusy();
    // The frame is both input and output, so the command is copied before the answer bytes
    // overwrite it.
    std::vector<uint8_t> command(frame, frame + length);
    std::memset(frame, 0xFF, length);
    // A command refused here leaves the write enable as it was.
    if (busy)
        return;

    switch (opcode)
    {
    case 0x06: m_WriteEnable = true; break;
    case 0x04: m_WriteEnable = false; break;
    case 0x9F:
        if (length >= 4)
            frame[3] = m_CapacityCode;
        break;
    case 0x03:
        // Reading runs on from the end to the start: in a 2 MiB image, 0x1FFFFF is followed by 0.
        for (std::size_t i = 4; i < length; ++i)
            frame[i] = Data()[(address + (i - 4)) % m_Size];
        break;
    case 0xB5:
        if (length >= 2)
            frame[1] = m_ConfigurationRegister[0];
        if (length >= 3)
            frame[2] = m_ConfigurationRegister[1];
        break;
    case 0x01:
        // Protected() is not asked here, so a status write can lift the protection that blocks
        // erases and programs.
        if (m_WriteEnable && length >= 2)
        {
            m_Status = command[1] & 0xFC;
            StartWriteCycle(m_Timing.flashStatusWrite);
        }
        break;
    case 0xB1:
        if (m_WriteEnable && length >= 3)
        {
            m_ConfigurationRegister[0] = command[1];
            m_ConfigurationRegister[1] = command[2];
            StartWriteCycle(m_Timing.flashStatusWrite);
        }
        break;
    case 0xC7:
        if (m_WriteEnable && !Protected())
        {
            std::memset(Data(), 0xFF, m_Size);
            StartWriteCycle(m_Timing.flashBulkErase);
        }
        // Cleared also when protection refused the erase, so each attempt needs its own write
        // enable.
        m_WriteEnable = false;
        break;
    case 0xD8:
        if (m_WriteEnable && !Protected() && length >= 4)
        {
            // The address is rounded down to its sector: 0x012345 erases 0x010000 to 0x01FFFF.
            std::memset(Data() + ((address % m_Size) & ~(kSectorSize - 1)), 0xFF, kSectorSize);
            StartWriteCycle(m_Timing.flashSectorErase);
        }
        m_WriteEnable = false;
        break;
    case 0x02:
        // The shortest program frame is the opcode, three address bytes and one data byte.
        if (m_WriteEnable && !Protected() && length >= 5)
        {
            PageProgram(address, command.data() + 4, length - 4);
            StartWriteCycle(m_Timing.flashPageProgram);
        }
        m_WriteEnable = false;
        break;
    default: break; // not a command of this device: ignored
    }
}

} // namespace VeltraneSimulation
