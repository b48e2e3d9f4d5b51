#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace VeltraneSimulation
{

// How long the simulated devices stay busy, per operation: in status polls (the
// default: deterministic and fast) or, with "mode": "time", in microseconds.
struct TimingConfiguration
{
    bool timeBased = false;
    long boot = 0;                  // FPGA start after 'r': exchanges (or us) answered with 0
    long registerWrite = 0;         // FPGA busy after a register write (ops 1 and 9)
    long spiSend = 0;               // FPGA busy after an SPI send (op 2)
    long block = 0;                 // FPGA busy after a memory block (ops 3, 5, 7)
    long cpldCommand = 0;           // CPLD busy after a user-flash or temperature command
    long temperatureConversion = 0; // not-ready readings before a sensor's conversion ends
    long flashStatusWrite = 0;      // flash write in progress after a status/configuration write
    long flashPageProgram = 0;
    long flashSectorErase = 0;
    long flashBulkErase = 0;
    long pllLock = 0;               // clock module PLL unlocked after a restart of its acquisition
    long frequencyGate = 0;         // clock module meter not ready after a clock change (polls: meter reads)
    long levelUpdate = 0;           // generator level update pending after its strobe (while clocked)
    long relaySwitch = 0;           // relay contacts between the paths after the driver switched
};

// One supply rail of a module: the rail is good while all bits of `mask` are set in
// CPLD register `reg`; it reports that in status flag bit `goodBit`.
struct RailConfiguration
{
    unsigned reg = 0;
    uint32_t mask = 0;
    unsigned goodBit = 0;
};

// How time passes for the FPGA's pattern sequencer ("patternEngine").
struct PatternEngineConfiguration
{
    bool timeBased = true;           // "mode": "time" (elapsed time at the data rate) or "polls"
    uint64_t startCycles = 16;       // cycles in state 1 after a start
    uint64_t cyclesPerExchange = 64; // polls mode: cycles per data-device exchange
    double slowdown = 1;             // time mode: the data rate is divided by this
};

// A module in the clock position or in a front-end slot.
struct ModuleConfiguration
{
    std::string kind;
    uint16_t productId = 0;
    uint16_t hardwareId = 0;
    uint16_t configwareId = 0;
    std::optional<uint32_t> serial; // no value: an unset serial number
    std::vector<uint16_t> calibration;
    double temperature = 30.0;
    unsigned temperatureCommand = 4; // the CPLD word that starts a temperature conversion
    std::vector<RailConfiguration> rails;
    uint32_t statusFlags = 0; // further status flag bits that always read 1
    // Fault switches of this module.
    std::optional<long> commandBusy; // in place of the timing's cpldCommand; -1: busy for ever
    bool invalidAccess = false;      // every answer has status 6
    bool railsNeverGood = false;
    bool temperatureNeverReady = false;

    nlohmann::json source; // the description entry it was read from

    // The 512 words of the module's user flash.
    std::vector<uint16_t> UserFlash() const;
};

// Fault switches of the instrument.
struct FaultConfiguration
{
    std::vector<std::string> missingDevices; // device nodes that do not exist
    bool kernelModuleMissing = false;        // insmod loads nothing
    bool controlWriteFails = false;
    bool dataShortWrite = false;
    bool dataShortRead = false;
    bool fpgaNeverBoots = false;
    bool echoWrong = false;
    std::optional<uint32_t> fpgaStatus; // every FPGA reply carries this status
    bool clockLost = false;             // busy for ever after a register write
    bool crcCorruption = false;         // block data corrupted on the wire
    bool boardTemperatureNeverReady = false;
    bool displayNeverReady = false;
    bool flashBusyStuck = false;
    std::optional<uint32_t> sequencerState; // the sequencer reports this state code, its execution frozen
    bool shellFails = false;                // no shell starts: RunShellCommand gets no value
};

// What the simulated hardware is, read from the instrument description.
struct HardwareConfiguration
{
    // FPGA board (the identification block of a new flash image is made from these).
    uint16_t boardId = 52101;
    uint8_t boardVersionMajor = 1;
    uint8_t boardVersionMinor = 1;
    std::string boardSerial = "DE654321";
    uint32_t configwareRevision = 48;
    double boardTemperature = 35.0;
    // Configuration flash.
    uint8_t flashCapacityCode = 21;
    uint8_t flashStatusRegister = 0; // at power-up: the protection bits 2-5
    // Modules: index 0 the clock position, 1..7 the front-end slots 0..6.
    std::array<std::optional<ModuleConfiguration>, 8> modules;
    TimingConfiguration timing;
    PatternEngineConfiguration patternEngine;
    FaultConfiguration faults;

    // Reads a description; what it leaves out is taken from the default instrument.
    // Values of the wrong type are taken from the default too.
    static HardwareConfiguration FromDescription(const nlohmann::json& description);

    // The description sections of the default instrument ("fpga", "flash",
    // "identity", "clockModule", "slots", "timing", "patternEngine", "faults").
    static nlohmann::json DefaultDescription();
    // A complete module entry of a kind ("clock", "generator", "trigger", "analyzer",
    // "relay", "solidStateSwitch") with the default identification of that kind.
    static nlohmann::json DefaultModule(const std::string& kind);
};

} // namespace VeltraneSimulation
