#pragma once

#include "simulation/BusyPeriod.h"
#include "simulation/HardwareConfiguration.h"
#include "simulation/SimulatedBackplane.h"
#include "simulation/SimulatedTemperatureSensor.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace VeltraneSimulation
{

// The CPLD of a simulated module, as its SPI channel of the central FPGA sees it.
//
// A word in is (data << 4) | register; the word 0 is "no command". The answer to an
// exchange is shifted out while the word comes in, so it shows the CPLD as it was
// before the word: (output << 3) | status, with status 3 valid, 5 busy, 6 invalid
// access, and output the status flags (high bits) OR-ed with the read latch (low
// bits). A command's result therefore comes with the next exchange, and the read
// latch keeps its value across exchanges of the word 0.
//
// This generic CPLD knows the user flash (register 1: data (a << 8) | 1 selects word
// a, data 2 reads it into the latch), the temperature command, the supply rails of its
// description (enable bits in a register, a good flag in the status) and stores every
// other register. Module kinds with registers of their own derive from it and
// override HandleCommand and StatusFlags.
//
// A module is plugged into its place, SPI channel 0 (the clock module) or 1..7 (front-end
// slot channel - 1), and sees the central FPGA only through the backplane it is given
// there.
class SimulatedModuleCpld
{
public:
    SimulatedModuleCpld(ModuleConfiguration configuration, const SimulatedBackplane& backplane, unsigned channel);
    virtual ~SimulatedModuleCpld() = default;

    // One SPI exchange: the answer to the word.
    uint32_t Exchange(uint32_t word, const TimingConfiguration& timing);
    // Power removed (the slot was disabled): registers, latch and busy state cleared.
    virtual void PowerDown();

    const ModuleConfiguration& Configuration() const { return m_Configuration; }
    // A changed description of the module; a kind with state of its own keeps it.
    virtual void SetConfiguration(ModuleConfiguration configuration);
    // The simulation directory, for a kind that keeps a state file there ("": none).
    virtual void SetStateDirectory(const std::string& /*root*/) {}
    // The value last written to a CPLD register (0..15).
    uint32_t Register(unsigned reg) const { return m_Registers.at(reg & 0xF); }
    std::vector<uint16_t>& UserFlash() { return m_UserFlash; }
    unsigned Channel() const { return m_Channel; }

protected:
    const SimulatedBackplane& Backplane() const { return m_Backplane; }
    // The front-end slot (0..6) of a module in one.
    unsigned Slot() const { return m_Channel - 1; }

    // Time passing for the module: called at every exchange once its answer is made,
    // before the word is carried out.
    virtual void AfterAnswer(const TimingConfiguration& /*timing*/) {}
    // A command word other than 0, met while the CPLD was not busy. Returns false for
    // an access the CPLD does not know (the next answer has status 6).
    virtual bool HandleCommand(unsigned reg, uint32_t data, const TimingConfiguration& timing);
    // The status flags, the high bits of every answer.
    virtual uint32_t StatusFlags() const;
    // Whether the exchange of this word is answered with status 6 (a fault of the kind);
    // asked before the answer is made.
    virtual bool RefusesExchange(uint32_t /*word*/) const { return false; }

    void SetLatch(uint32_t value) { m_Latch = value; }
    // A kind's state file ("": none), written whole under a name of its own and renamed,
    // only when the text changed.
    void SetStateFilePath(const std::string& path);
    void WriteStateFile(const std::string& text);
    // Busy for the configured time of a command (or the module's own fault setting).
    void StartCommandBusy(const TimingConfiguration& timing);

    ModuleConfiguration m_Configuration;
    std::array<uint32_t, 16> m_Registers {};

private:
    const SimulatedBackplane& m_Backplane;
    unsigned m_Channel;
    std::vector<uint16_t> m_UserFlash;
    unsigned m_SelectedAddress = 0;
    uint32_t m_Latch = 0;
    bool m_InvalidAccess = false;
    BusyPeriod m_Busy;
    SimulatedTemperatureSensor m_Temperature;
    std::string m_StatePath;
    std::string m_WrittenState;
};

} // namespace VeltraneSimulation
