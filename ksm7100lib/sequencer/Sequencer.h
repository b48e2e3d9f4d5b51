#pragma once

#include "hardware/IResettable.h"
#include "hardware/ISelftestable.h"
#include "hardware/Ksm7100SubInstrument.h"
#include "sequencer/SequencerInstruction.h"

#include <boost/signals2/connection.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace VeltraneKsm7100
{

class CentralFpga;
class IClockSource;
class OutputChannelMux;

// The sequencer's status word (the central FPGA's status read): bits 2..5 the state
// code, bits 6..14 the current step, bits 15..23 the pattern step.
struct SequencerStatus
{
    int state = 0;
    int currentStep = 0;
    int patternStep = 0;
};

// One named pattern of pattern memory: its first word (the same in every bank), its
// size in bytes and the number of bits the automatic program plays.
struct SequencerPatternEntry
{
    std::string name;
    uint32_t address = 0;
    uint32_t size = 0;
    uint32_t bitLength = 0;
};

// The pattern sequencer of the central FPGA: twelve banks of pattern memory (one per
// sequencer channel, 0x80000 words each, a pattern occupying the same words in every
// bank), 512 program entries, four trigger lines, a start condition and run control.
// It keeps the table of named patterns, turns programs into sequence memory entries,
// makes up a program for a single pattern, and stops while the clock changes and
// restarts afterwards. It exists only with a clock module. No lock of its own: callers
// hold the HardwareMutex. Registers and memory layout: README.
class Sequencer : public Ksm7100SubInstrument, public IResettable, public ISelftestable
{
public:
    static constexpr uint32_t kChannelCount = 12;
    static constexpr uint32_t kTriggerCount = 4;
    // Bytes of one bank; a pattern must end below it.
    static constexpr uint32_t kBankBytes = 0x200000;
    // Data words of one pattern write command.
    static constexpr uint32_t kMaxBlockWords = 1022;
    // Largest trigger pulse, in clock cycles.
    static constexpr uint32_t kMaxPulseCycles = 0x100000;

    // Whether a program exists and whether sequence memory holds it.
    enum SequenceState
    {
        NoSequence = 0,
        SequencePending = 1,
        SequenceDownloaded = 2
    };

    // Attaches the clock-change handlers (priority 1); writes no register.
    Sequencer(std::shared_ptr<CentralFpga> fpga, std::shared_ptr<IClockSource> clockHw,
              std::shared_ptr<OutputChannelMux> outputChannelMux);
    ~Sequencer() override;

    Sequencer(const Sequencer&) = delete;
    Sequencer& operator=(const Sequencer&) = delete;

    // Defaults again (the FPGA restart before it cleared the registers); writes only
    // the pulse register (1 us) and register 1007 (0xFF).
    void Reset() override;
    // A 1 MiB pattern download, a two-step program, a start and a stop; one message
    // per failed part.
    bool SelfTest(std::vector<std::string>& errors) override;

    // Run control and status.
    void Start();
    void Stop();
    // Writes the program to sequence memory when it is not there yet, making one up
    // for a single pattern when none was given.
    void PrepareRun();
    // One status read. State codes 0..3 are taken as they are, 8 becomes 4, 9 5,
    // 11 6, 12 7 and every other code 8.
    SequencerStatus ReadStatus();
    // The state of ReadStatus; 0 is stopped.
    int GetState();
    bool IsIdle();
    int GetCurrentAddress();
    int GetPatternStep();
    // The decoding of ReadStatus, for a status word already read.
    static SequencerStatus DecodeStatus(uint32_t word);

    // Start condition.
    void SetTriggeredCondition();
    void SetImmediateCondition();
    bool IsTriggeredCondition() const { return m_TriggeredCondition; }
    void SetConditionLevels(bool rising, bool falling, bool high, bool low);
    void GetConditionLevels(bool& rising, bool& falling, bool& high, bool& low) const;
    // Front-end inputs 0..13 (bit n for input n).
    void SetConditionSourceMask(uint32_t mask);
    uint32_t GetConditionSourceMask() const;

    // Sequencer trigger lines 0..3.
    void SetStartTriggers(uint32_t trigger, const std::vector<int>& events);
    std::vector<int> GetStartTriggers(uint32_t trigger) const;
    void SetTriggerOutputLevel(uint32_t trigger, bool polarity);
    bool GetTriggerOutputLevel(uint32_t trigger) const;
    void SetTriggerOutputPulseMode(uint32_t trigger, bool pulse);
    bool GetTriggerOutputPulseMode(uint32_t trigger) const;
    // The same as the pulse mode (bit trigger + 4 of register 1007).
    void SetTriggerOutputEnable(uint32_t trigger, bool enable) { SetTriggerOutputPulseMode(trigger, enable); }
    bool GetTriggerOutputEnable(uint32_t trigger) const { return GetTriggerOutputPulseMode(trigger); }
    // A refused length keeps the previous one.
    void SetTriggerPulseLength(double seconds);
    // Programs the stored length as cycles of the current clock; forced, a length
    // that does not fit is written as the nearest cycle count in 1..0x100000.
    void ApplyTriggerPulseLength(bool force);
    double GetTriggerPulseLength() const { return m_TriggerPulseLength; }
    double GetTriggerPulseDuration() const;
    double GetCyclePeriod() const;
    double GetMaxTriggerPulseLength() const;
    uint32_t GetUsedTriggerMask() const { return m_UsedTriggerMask; }

    // Patterns.
    void AllocatePattern(const std::string& name, uint32_t size, uint32_t bitLength);
    // length bytes of data at byte offset of the pattern, on one channel; nothing
    // changes when the sequencer is not stopped or the channel is not 0..11.
    void DownloadPatternPart(const std::string& name, uint32_t channel, uint32_t offset, uint32_t length,
                             const uint8_t* data);
    void DownloadPatternPart(const std::string& name, uint32_t channel, uint32_t offset,
                             const std::vector<uint8_t>& data);
    void DownloadPattern(const std::string& name, uint32_t channel, uint32_t length, const uint8_t* data);
    // Returns the number of words written.
    uint32_t WritePatternMemory(uint32_t wordAddress, uint32_t length, uint32_t channel, const uint8_t* data);
    uint32_t GetNextFreePatternAddress() const;
    bool IsMemoryAvailable(uint32_t wordAddress, uint32_t size) const;
    // True when the words of the range hold no other pattern's words; an empty range
    // is always free. The second form leaves the pattern of that name out.
    bool IsRangeFree(uint32_t wordAddress, uint32_t size) const;
    bool IsRangeFree(uint32_t wordAddress, uint32_t size, const std::string& ownName) const;
    void DeleteAllPatterns();
    void ClearPatternTable();
    const std::map<std::string, SequencerPatternEntry>& GetPatterns() const { return m_Patterns; }

    // Program.
    void SetSequence(const std::string& text);
    void SetInstructions(const SequencerProgram& program);
    std::string GetSequence() const { return m_SequenceText; }
    void ClearSequence();
    void DownloadSequence(SequencerProgram program, bool validateOnly);
    void WriteSequenceEntry(uint32_t index, uint32_t low, uint32_t high);
    static int FindLabel(const std::string& label, const SequencerProgram& program);
    std::string GetStepLabel(int step) const;
    std::string GetStepPatternName(int step) const;
    void BuildAutoSequence();
    const SequencerProgram& GetInstructions() const { return m_Instructions; }
    int GetSequenceState() const { return m_SequenceState; }

    // Clock-change handlers.
    void OnClockAboutToChange();
    void OnClockChanged();
    void RewriteRegisters();

private:
    static void CheckTrigger(uint32_t trigger, const char* message);
    void WriteControl();
    void WriteCondition();
    void WriteTriggerShadow();
    void SetTriggerBit(unsigned int bit, bool on);
    // The refusals of a pattern write: not stopped, and (for data) the channel.
    void CheckPatternWrite(uint32_t length, uint32_t channel);
    uint32_t WritePatternBlocks(uint32_t wordAddress, uint32_t length, uint32_t channel, const uint8_t* data);
    bool RangeFree(uint32_t wordAddress, uint32_t size, const std::string* ownName) const;
    double ClockFrequency() const;

    std::shared_ptr<IClockSource> m_ClockHw;
    std::shared_ptr<CentralFpga> m_Fpga;
    std::shared_ptr<OutputChannelMux> m_OutputChannelMux;
    uint32_t m_ControlShadow = 0;
    uint32_t m_ConditionShadow = 0;
    uint32_t m_DividerShadow = 0;
    uint32_t m_TriggerShadow = 0;
    uint32_t m_PulseShadow = 0;
    std::array<std::vector<int>, kTriggerCount> m_TriggerEvents;
    SequencerProgram m_Instructions;
    std::string m_SequenceText;
    int m_SequenceState = NoSequence;
    std::map<std::string, SequencerPatternEntry> m_Patterns;
    std::map<int, std::string> m_StepPatternNames;
    bool m_TriggeredCondition = false;
    bool m_ConditionRising = false;
    bool m_ConditionFalling = false;
    bool m_ConditionHigh = false;
    bool m_ConditionLow = false;
    double m_TriggerPulseLength = 1e-6;
    uint32_t m_TriggerPulseCycles = 1;
    std::array<bool, kTriggerCount> m_TriggerPolarity {{true, true, true, true}};
    std::array<bool, kTriggerCount> m_TriggerPulseMode {{true, true, true, true}};
    uint32_t m_UsedTriggerMask = 0;
    bool m_RestartFlag = false;
    boost::signals2::connection m_AboutToChangeConnection;
    boost::signals2::connection m_ChangedConnection;
    // One pattern write command: command word, channel mask, data words.
    std::vector<uint32_t> m_BlockBuffer;
};

} // namespace VeltraneKsm7100
