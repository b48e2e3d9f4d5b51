#pragma once

#include <memory>
#include <string>
#include <vector>

namespace VeltraneKsm7100
{

class AnalyzerInput;
class IEventBits;
class Ksm7100;
class PatternSampler;
class TriggerInput;

// The source identifiers of the instrument's consumers: "ANALYZER" n (analyzer input n,
// or pattern sampler n), "TRIGGER" n (trigger input n), "SEQUENCER" and "UNDEFINED".
// It parses and resolves them, applies the sequencer condition, the recorder sources
// and event lists, the trigger-output event lists and the error-counter source, and
// keeps each as the text the user gave. Event lists are kept as names and applied as
// bit numbers.
class SourceManager
{
public:
    static const std::string Undefined;
    static const std::string Sequencer;

    SourceManager(std::shared_ptr<Ksm7100> instrument, std::shared_ptr<const IEventBits> eventManager);
    virtual ~SourceManager();

    // Every assignment back to its default (under the HardwareMutex); no hardware.
    void Reset();

    static std::string FormatAnalyzerId(unsigned index);
    static std::string FormatTriggerId(unsigned index);
    // Whether the whole identifier matches the expression and its first group holds
    // digits; only then the index is set. Digits beyond int throw std::out_of_range.
    static bool MatchIndex(const std::string& identifier, const std::string& expression, int& index);
    static bool MatchAnalyzerId(const std::string& identifier, int& index);
    // On a match the component of that index (the root object's getter throws when
    // there is none); false when the identifier is not of the kind.
    static bool LookupAnalyzerInput(const std::shared_ptr<Ksm7100>& instrument, const std::string& identifier,
                                    std::shared_ptr<AnalyzerInput>& input);
    static bool LookupPatternSampler(const std::shared_ptr<Ksm7100>& instrument, const std::string& identifier,
                                     std::shared_ptr<PatternSampler>& sampler);
    static bool LookupTriggerInput(const std::shared_ptr<Ksm7100>& instrument, const std::string& identifier,
                                   std::shared_ptr<TriggerInput>& input);

    void SetConditionSource(const std::string& identifier);
    std::string GetConditionSource() const { return m_ConditionSource; }
    void SetRecorderSource(unsigned recorder, const std::string& identifier);
    std::string GetRecorderSource(unsigned recorder) const;
    // An undefined name fails before anything changes.
    void SetRecorderEvents(unsigned recorder, const std::vector<std::string>& names);
    void GetRecorderEvents(unsigned recorder, std::vector<std::string>& names) const;
    void SetTriggerOutputEvents(unsigned output, const std::vector<std::string>& names);
    void GetTriggerOutputEvents(unsigned output, std::vector<std::string>& names) const;
    void SetErrorCounterSource(const std::string& identifier);
    std::string GetErrorCounterSource() const { return m_ErrorCounterSource; }

private:
    void CheckRecorder(unsigned recorder) const;
    void CheckTriggerOutput(unsigned output) const;
    std::vector<int> EventBits(const std::vector<std::string>& names) const;

    std::shared_ptr<Ksm7100> m_Instrument;
    std::shared_ptr<const IEventBits> m_EventManager;
    std::string m_ConditionSource;
    std::vector<std::string> m_RecorderSources;
    std::vector<std::vector<std::string>> m_RecorderEvents;
    std::string m_ErrorCounterSource;
    std::vector<std::vector<std::string>> m_TriggerOutputEvents;
};

} // namespace VeltraneKsm7100
