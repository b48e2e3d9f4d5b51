#pragma once

#include "simulation/DescriptionWatch.h"
#include "simulation/HardwareConfiguration.h"
#include "simulation/SimulatedCentralFpga.h"
#include "simulation/SimulatedEpcqFlash.h"
#include "simulation/SimulationDescription.h"
#include "simulation/TransferRecord.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace VeltraneSimulation
{

// The simulated kernel module with everything behind its two devices: the central
// FPGA with the module CPLDs on its SPI channels, and the configuration flash.
//
// The control device takes single bytes: 'p' stops the FPGA and connects the data
// device to the flash (programming mode), 'r' lets the FPGA start from the flash and
// connects the data device to its word protocol (register mode). A write of n bytes
// to the data device is one full-duplex exchange; the device keeps the n answer bytes
// for the next read. In register mode the bytes are 32-bit words, most significant
// byte first; a trailing part of a word is answered with 0.
//
// One object serves every device opened in the process, under one mutex. The
// description is read again whenever its file changed; the flash image is a file that
// all processes share. At the start of a process the FPGA runs (left so by an earlier
// run) in register mode, unless the flash holds no configuration.
class SimulatedHardware
{
public:
    static constexpr std::size_t kMaximumExchange = 4096;

    SimulatedHardware(std::string root, const SimulationDescription& description);

    // The device side (the control and data devices call these).
    ssize_t WriteControl(const void* data, std::size_t count);
    ssize_t Exchange(const void* data, std::size_t count, std::vector<uint8_t>& answer);
    bool IsDeviceMissing(const std::string& systemPath);
    bool DataReadIsShort();

    // Inspection and control for tests and tools. Not locked: use them while no
    // other thread works the devices.
    SimulatedCentralFpga& Fpga() { return m_Fpga; }
    SimulatedEpcqFlash& Flash() { return m_Flash; }
    bool IsProgrammingMode() const { return m_ProgrammingMode; }
    const HardwareConfiguration& Configuration();
    // Rewrites the flash image from the description: a bootable configuration area
    // and the identification block of the description's board.
    void ResetFlashImage();
    // Back to the default instrument as a fresh world has it: the default description
    // (its "network" section kept), the default flash image, the flash and the FPGA
    // as at power-up (running, register mode).
    void RestoreDefaultInstrument();

    // Tracing of every control write and data exchange, for tests that check what
    // went over the wires. Switching it on or off drops what was traced.
    void SetTracing(bool on);
    // The transfers traced since tracing started or was last taken, oldest first.
    std::vector<TransferRecord> TakeTrace();

    static std::string FlashImagePath(const std::string& root);

private:
    void Refresh();
    void ExchangeWords(const uint8_t* data, std::size_t count, uint8_t* answer);

    std::string m_Root;
    const SimulationDescription& m_Description;
    std::mutex m_Mutex;
    struct stat m_DescriptionStat {};
    uint64_t m_DescriptionSaves = 0;
    // Set up before the description is first read, so that no change is missed.
    DescriptionWatch m_DescriptionWatch;
    HardwareConfiguration m_Configuration;
    SimulatedEpcqFlash m_Flash;
    SimulatedCentralFpga m_Fpga;
    bool m_ProgrammingMode = false;
    std::vector<uint32_t> m_Words;
    bool m_Tracing = false;
    std::vector<TransferRecord> m_Trace;
};

} // namespace VeltraneSimulation
