#pragma once

#include "simulation/BusyPeriod.h"
#include "simulation/HardwareConfiguration.h"
#include "simulation/SimulatedBackplane.h"
#include "simulation/SimulatedBoardFunctions.h"
#include "simulation/SimulatedCaptureUnits.h"
#include "simulation/SimulatedFrontEndSignals.h"
#include "simulation/SimulatedModuleCpld.h"
#include "simulation/SimulatedPatternEngine.h"
#include "simulation/SimulatedTemperatureSensor.h"
#include "simulation/SimulatedThresholdInputModule.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace VeltraneSimulation
{

class SimulatedAnalyzerModule;
class SimulatedClockModule;
class SimulatedTriggerModule;

// The central FPGA of the simulated FPGA board, as the word protocol of the data
// device sees it in register mode.
//
// A transaction is n 32-bit words; the reply replaces them word by word. Word 0 is
// the command, its bits 0-7 the operation: 0 status poll, 1/9/8 register write (range
// 0/1000/2000, register in bits 8-15), 6 register read (value in reply word 2), 2 SPI
// send (channel in bits 8-15: 0 the clock module, 1..7 slots 0..6, 8 the board's
// temperature sensor), 3/5/7 memory blocks (address in bits 8-31) whose CRC-32C goes
// to read register 253, 0xFE abort. Reply word 0 is the status in bits 0-2 (3 done,
// 5 busy, 6 error) and the status flags above, as the FPGA stood when the command
// came; the command may then start a busy period, during which other commands are
// ignored. Reads and writes are separate register spaces. The pattern sequencer
// (`PatternEngine`) holds the pattern and sequence memories, runs on at every exchange
// and shows its state in status flags 2..23.
//
// Until it has started, and while it is stopped, every reply word is 0.
//
// The modules it plugs in see it as their backplane.
class SimulatedCentralFpga : public SimulatedBackplane
{
public:
    SimulatedCentralFpga();

    // The simulation directory, where the board functions and the modules keep their
    // files.
    void SetDirectory(const std::string& root);
    const std::string& Directory() const { return m_Root; }
    // Takes the settings that apply at once (configware, temperatures, faults, timing).
    void Configure(const HardwareConfiguration& configuration);
    // Programming mode: the FPGA stops and loses its register state.
    void Stop();
    // Register mode: the FPGA starts from its configuration flash, unless that is
    // erased; modules whose description changed are plugged in anew.
    void Start(const HardwareConfiguration& configuration, bool configurationErased);
    // Power-up of the simulation with an FPGA left running by an earlier run.
    void StartRunning(const HardwareConfiguration& configuration, bool configurationErased);

    void Exchange(uint32_t* words, std::size_t count);

    // Inspection and control for tests.
    bool IsRunning() const { return m_Running; }
    bool IsStarted() const;
    uint32_t WrittenRegister(unsigned reg) const override;
    void SetReadRegister(unsigned reg, uint32_t value);
    // The next `count` replies carry this status (and their commands are ignored).
    void InjectStatus(uint32_t status, unsigned count = 1);
    // Of the echo reads (register 254) to come, the first `after` are right, the next
    // `count` wrong.
    void InjectWrongEcho(unsigned after, unsigned count = 1);
    // The module on an SPI channel (0 the clock module, 1..7 the slots); nullptr if none.
    SimulatedModuleCpld* Module(unsigned channel);
    const SimulatedModuleCpld* Module(unsigned channel) const override;
    // The module in the clock position when it is of the clock kind; nullptr otherwise.
    SimulatedClockModule* ClockModule();
    bool IsSlotEnabled(unsigned slot) const override;
    // The analyzer module in a front-end slot (0..6); nullptr when there is none.
    SimulatedAnalyzerModule* AnalyzerModule(unsigned slot);
    // What the FPGA receives on front-end input n (connector n % 2 of slot n / 2): the
    // comparator output of the analyzer or trigger module there, or low alone while
    // the slot is disabled or no such module sits there (an analyzer also needs its
    // link 0, register 32 bit 1 + 2 x slot).
    SimulatedThresholdInputModule::Levels FrontendInput(unsigned input);
    // The trigger module in a front-end slot (0..6); nullptr when there is none.
    SimulatedTriggerModule* TriggerModule(unsigned slot);
    unsigned OutputSelector(unsigned output) const override;
    // Selector 17, fixed test source B.
    bool RoutesFixedSource(unsigned output) const override;
    bool IsSlotLinkEnabled(unsigned slot) const override;
    unsigned TransmitterTap(unsigned link) const override;
    uint32_t SequenceMemory(uint32_t index, unsigned word) const;
    uint32_t PatternMemory(unsigned channel, uint32_t address) const;
    void SetRecorderMemory(uint32_t address, uint32_t value);
    double ModuleClock() const override;
    // Display, LAN-reset button, event states, bit-error counter and memory test.
    SimulatedBoardFunctions& Board() { return m_Board; }
    // The pattern sequencer: pattern and sequence memory, its registers and run state.
    SimulatedPatternEngine& PatternEngine() { return m_PatternEngine; }
    const SimulatedPatternEngine& PatternEngine() const override { return m_PatternEngine; }
    // Input streams, samplers, triggers, detectors and recorders of the pattern engine.
    SimulatedCaptureUnits& Capture() { return m_Capture; }
    // The signals at the front-end inputs (fixed levels and cables from generator
    // outputs) and what the receiving side makes of them: a view of this FPGA.
    SimulatedFrontEndSignals FrontEnd() const { return SimulatedFrontEndSignals(*this); }

    // The block checksum: CRC-32C over the words, each fed least significant byte
    // first, from the start value 0xCAFEBABE, complemented.
    static uint32_t Crc(const uint32_t* words, std::size_t count);

private:
    void Reset();
    void PlugModules(const HardwareConfiguration& configuration);
    uint32_t ArrivalStatus();
    uint32_t StatusFlags();
    void WriteRegister(unsigned reg, uint32_t value);
    uint32_t ReadRegister(unsigned reg);
    void SendSpi(unsigned channel, uint32_t word);
    void SetSlotEnables(uint32_t value);
    // Memory blocks: words 1 on of the request, or of the reply for a read.
    void Block(uint32_t operation, uint32_t address, uint32_t* words, std::size_t count);
    // The pattern engine and the capture side run on to now; their events reach the
    // latch.
    void CatchUp();
    // What the comparator at front-end input n makes of its signal.
    SimulatedCaptureUnits::Feed FeedOf(unsigned input);

    HardwareConfiguration m_Configuration;
    bool m_Running = false;
    BusyPeriod m_Starting;
    BusyPeriod m_Busy;
    uint32_t m_InjectedStatus = 0;
    unsigned m_InjectedCount = 0;
    unsigned m_RightEchoes = 0;
    unsigned m_WrongEchoes = 0;

    std::map<unsigned, uint32_t> m_WrittenRegisters;
    std::array<uint32_t, 256> m_ReadRegisters {};
    uint32_t m_EventLatch = 0;
    uint32_t m_SpiAnswer = 0;
    uint32_t m_BoardTemperature = 0;
    uint32_t m_BlockCrc = 0;
    SimulatedTemperatureSensor m_TemperatureSensor;

    std::array<std::unique_ptr<SimulatedModuleCpld>, 8> m_Modules;
    SimulatedBoardFunctions m_Board;
    std::string m_Root;
    SimulatedPatternEngine m_PatternEngine;
    SimulatedCaptureUnits m_Capture;
    std::unique_ptr<SimulatedPatternEngine::Output> m_Output;
};

} // namespace VeltraneSimulation
