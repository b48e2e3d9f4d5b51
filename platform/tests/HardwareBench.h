#pragma once

#include "simulation/SimulatedPlatform.h"
#include "testsupport/SimulationSandbox.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Ksm7100SimulationTest
{

// A simulated instrument of its own in a fresh directory, with the kernel module
// loaded and both devices open, spoken to byte by byte as the kernel module's users do.
class HardwareBench : public testing::Test
{
protected:
    std::string m_Root = Ksm7100Test::SimulationSandbox::MakeTemporaryDirectory() + "/world";
    std::unique_ptr<VeltraneSimulation::SimulatedPlatform> m_Platform;
    std::unique_ptr<VeltraneInstrument::PlatformDevice> m_Control;
    std::unique_ptr<VeltraneInstrument::PlatformDevice> m_Data;

    HardwareBench() { Reopen(); }

    // A new process on the same world: a new platform, the devices opened anew.
    void Reopen()
    {
        m_Data.reset();
        m_Control.reset();
        m_Platform = std::make_unique<VeltraneSimulation::SimulatedPlatform>(m_Root);
        m_Platform->RunShellCommand("insmod /lib/modules/*/extra/ksm7100.ko");
        m_Control = m_Platform->OpenDevice("/dev/ksm7100ctrl");
        m_Data = m_Platform->OpenDevice("/dev/ksm7100data");
        ASSERT_TRUE(m_Control && m_Data);
    }

    VeltraneSimulation::SimulatedHardware& Hardware() { return m_Platform->Hardware(); }

    void Describe(const nlohmann::json& patch) { m_Platform->Description().Update(patch); }

    void Mode(char mode) { ASSERT_EQ(m_Control->Write(&mode, 1), 1); }

    std::vector<uint8_t> ExchangeBytes(std::vector<uint8_t> bytes)
    {
        EXPECT_EQ(m_Data->Write(bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        EXPECT_EQ(m_Data->Read(bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        return bytes;
    }

    std::vector<uint32_t> Transact(const std::vector<uint32_t>& words)
    {
        std::vector<uint8_t> bytes;
        for (uint32_t word : words)
            for (int shift = 24; shift >= 0; shift -= 8)
                bytes.push_back(static_cast<uint8_t>(word >> shift));
        return VeltraneSimulation::TransferRecord::Words(ExchangeBytes(bytes));
    }

    static uint32_t Status(uint32_t word0) { return word0 & 7; }
    uint32_t Poll() { return Status(Transact({0})[0]); }

    // Polls until the FPGA is no longer busy; the number of busy polls.
    int WaitReady()
    {
        int busy = 0;
        while (Poll() == 5 && busy < 1000)
            ++busy;
        return busy;
    }

    uint32_t ReadRegister(unsigned reg)
    {
        const std::vector<uint32_t> reply = Transact({(reg << 8 & 0xFFFF) | 6, 0, 0});
        EXPECT_EQ(Status(reply[0]), 3u) << "read of register " << reg;
        return reply[2];
    }

    void WriteRegister(unsigned reg, uint32_t value)
    {
        const uint32_t command = reg >= 2000 ? ((reg - 2000) << 8 & 0xFFFF) | 8
                                 : reg >= 1000 ? ((reg - 1000) << 8 & 0xFFFF) | 9
                                               : (reg << 8 & 0xFFFF) | 1;
        EXPECT_EQ(Status(Transact({command, value})[0]), 3u) << "write of register " << reg;
        WaitReady();
    }

    // One word to a module CPLD (or the sensor on channel 8); the answer from register 9.
    uint32_t Spi(unsigned channel, uint32_t word)
    {
        EXPECT_EQ(Status(Transact({channel << 8 | 2, word})[0]), 3u);
        WaitReady();
        return ReadRegister(9);
    }

    // Programming mode: polls the flash status until no write is in progress; the
    // number of busy polls.
    int WaitFlashReady()
    {
        int busy = 0;
        while ((ExchangeBytes({0x05, 0})[1] & 1) != 0 && busy < 1000)
            ++busy;
        return busy;
    }

    // Starts the FPGA from the flash and runs the echo test: the exchanges it took.
    int Boot()
    {
        Mode('r');
        int exchanges = 0;
        for (uint32_t v = 1, matches = 0; matches < 5 && exchanges < 1000; v = (v + 1) % 255 + 1)
        {
            Transact({0x701, v << 2});
            matches = ((Transact({0xFE06, 0, 0})[2] >> 2) & 0xFF) == v ? matches + 1 : 0;
            exchanges += 2;
        }
        return exchanges;
    }
};

} // namespace Ksm7100SimulationTest
