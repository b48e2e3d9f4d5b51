/*
 * Maps the C++ type of a part to the words its look-up messages use, at compile time.
 * PartName<T>() resolves to the explicit specialization for T, which returns a string literal that
 * needs no freeing. A type without a specialization falls to the primary template and stops the
 * build. The types serve merely as keys, so forward declarations are enough and no part header has
 * to be included.
 */
#pragma once

#include <type_traits>

namespace VeltraneKsm7100
{

class AnalyzerInput;
class AnalyzerModule;
class ClockModule;
class CpuBoard;
class DebugIo;
class Display;
class DividedClockGenerator;
class EdgeLevelTrigger;
class ErrorCounter;
class EventSignals;
class FpgaBoard;
class GeneratorModule;
class GeneratorOutput;
class LanResetButton;
class Mainframe;
class MemoryTester;
class NrzSamplerCommon;
class PatternDetector;
class PatternRecorder;
class PatternSampler;
class PwmSamplerCommon;
class RelayModule;
class RelayModuleSwitch;
class Sequencer;
class SolidStateSwitchModule;
class SolidStateSwitchModuleDifferentialSwitch;
class TriggerInput;
class TriggerModule;
class TriggerOutput;
class UnsupportedModule;

// The name of each kind of part that the instrument hands out, as its look-up
// messages give it: "No " + name + " found", "No " + name + " with index " + n +
// " found". The pattern recorders have none: a missing one is "The requested
// sub-instrument was not found".
template <class T>
constexpr const char* PartName()
{
    // The condition compares T with itself, so it is false for whatever T, yet it depends on T:
    // the compiler rejects it when PartName is instantiated for an unnamed type, not when it reads
    // the template.
    static_assert(!std::is_same_v<T, T>, "a part that the instrument hands out needs its name below");
    return nullptr;
}

// A specialization must be declared before the first use of PartName for its type, so a new one
// belongs in this list, with its class declared above. constexpr makes these functions inline,
// which lets several source files include the header.
template <> constexpr const char* PartName<Mainframe>() { return "mainframe"; }
template <> constexpr const char* PartName<FpgaBoard>() { return "FPGA board"; }
template <> constexpr const char* PartName<CpuBoard>() { return "CPU board"; }
template <> constexpr const char* PartName<DebugIo>() { return "debug I/O module"; }
template <> constexpr const char* PartName<Display>() { return "display module"; }
template <> constexpr const char* PartName<LanResetButton>() { return "LAN reset module"; }
template <> constexpr const char* PartName<EventSignals>() { return "event signals component"; }
template <> constexpr const char* PartName<ErrorCounter>() { return "error counter"; }
template <> constexpr const char* PartName<MemoryTester>() { return "memory tester"; }
template <> constexpr const char* PartName<ClockModule>() { return "clock module"; }
template <> constexpr const char* PartName<Sequencer>() { return "sequencer"; }
template <> constexpr const char* PartName<DividedClockGenerator>() { return "divided clock generator"; }
template <> constexpr const char* PartName<NrzSamplerCommon>() { return "common NRZ sampler configuration component"; }
template <> constexpr const char* PartName<PwmSamplerCommon>() { return "common PWM sampler configuration component"; }
template <> constexpr const char* PartName<PatternSampler>() { return "pattern sampler"; }
template <> constexpr const char* PartName<PatternDetector>() { return "pattern detector"; }
template <> constexpr const char* PartName<EdgeLevelTrigger>() { return "edge/level trigger"; }
template <> constexpr const char* PartName<GeneratorModule>() { return "generator module"; }
template <> constexpr const char* PartName<GeneratorOutput>() { return "generator output"; }
template <> constexpr const char* PartName<AnalyzerModule>() { return "analyzer module"; }
template <> constexpr const char* PartName<AnalyzerInput>() { return "analyzer input"; }
template <> constexpr const char* PartName<TriggerModule>() { return "trigger module"; }
template <> constexpr const char* PartName<TriggerInput>() { return "trigger input"; }
template <> constexpr const char* PartName<TriggerOutput>() { return "trigger output"; }
template <> constexpr const char* PartName<RelayModule>() { return "relay module"; }
template <> constexpr const char* PartName<RelayModuleSwitch>() { return "relay switch"; }
template <> constexpr const char* PartName<SolidStateSwitchModule>() { return "solid-state switch module"; }
// The text need not follow the class name: index 1 here gives "No solid-state switch with index 1
// found".
template <> constexpr const char* PartName<SolidStateSwitchModuleDifferentialSwitch>() { return "solid-state switch"; }
template <> constexpr const char* PartName<UnsupportedModule>() { return "unsupported module placeholder"; }
// The null entry gets past the static_assert. Message code has to test for it before joining
// strings, because building a std::string from a null pointer is undefined.
template <> constexpr const char* PartName<PatternRecorder>() { return nullptr; }

} // namespace VeltraneKsm7100
