#pragma once

#include "simulation/BusyPeriod.h"
#include "simulation/HardwareConfiguration.h"

#include <boost/interprocess/file_mapping.hpp>
#include <boost/interprocess/mapped_region.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace VeltraneSimulation
{

// The serial configuration flash of the FPGA board. Its contents live in an image
// file that every process of the simulated instrument maps (the flash tool and the
// firmware share it), byte k of the file being flash address k. Its registers (status,
// write-enable latch, configuration register) and its write cycles belong to the
// process.
//
// One exchange is one command frame with chip select held; the answer has the length
// of the frame. Commands: 06 write enable, 04 write disable, 9F device id (byte 3 the
// capacity code), 05 status (bit 0 write in progress, bit 1 write enable, bits 2-5
// protection), 01 status write, 03 read, B5/B1 configuration register read/write,
// C7 bulk erase, D8 sector erase, 02 page program. Writes and erases need the write
// enable, which they clear; they are refused while any of status bits 2-4 protects
// the device; page programs only clear bits (NOR) and wrap within their 256-byte page.
// While a write cycle runs, every command but 05 is ignored and answered with 0xFF.
class SimulatedEpcqFlash
{
public:
    static constexpr uint32_t kIdentificationAddress = 0x1F0000;
    static constexpr uint32_t kSectorSize = 0x10000;

    // Maps the image file, made with the default contents when missing.
    SimulatedEpcqFlash(std::string imagePath, const HardwareConfiguration& configuration);

    // Takes the capacity code, the fault switches and the timing; the image grows
    // (with erased bytes) when the device got bigger.
    void Configure(const HardwareConfiguration& configuration);
    void Exchange(uint8_t* frame, std::size_t length);
    // The registers as at power-up: the description's status register, no write
    // enable, no write cycle, the configuration register erased.
    void PowerUp(const HardwareConfiguration& configuration);

    // Capacity in bytes of a capacity code (2 MiB for codes outside the table).
    static std::size_t DeviceSize(uint8_t capacityCode);
    std::size_t Size() const { return m_Size; }
    uint8_t* Data();
    // Whether the configuration area (everything below the identification block) is
    // erased, so that the FPGA has nothing to start from.
    bool IsConfigurationErased() const;
    // Rewrites the whole image: a configuration area that is not blank and the
    // identification block of the board.
    void WriteDefaultImage(const HardwareConfiguration& configuration);
    uint8_t StatusRegister() const;

private:
    void Map(std::size_t size);
    uint8_t ComposeStatus(bool busy) const;
    bool Protected() const { return (m_Status & 0x1C) != 0; }
    // Ends a write command: clears the write enable and starts the write cycle.
    void StartWriteCycle(long length);
    void PageProgram(uint32_t address, const uint8_t* data, std::size_t count);

    std::string m_ImagePath;
    boost::interprocess::file_mapping m_File;
    boost::interprocess::mapped_region m_Region;
    std::size_t m_Size = 0;
    uint8_t m_CapacityCode = 21;
    uint8_t m_Status = 0; // protection bits (2-7) as written
    bool m_WriteEnable = false;
    uint8_t m_ConfigurationRegister[2] = {0xFF, 0xFF};
    bool m_BusyStuck = false;
    TimingConfiguration m_Timing;
    BusyPeriod m_WriteCycle;
};

} // namespace VeltraneSimulation
