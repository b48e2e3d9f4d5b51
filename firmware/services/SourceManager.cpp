/*
 * Translates textual source identifiers and event names into hardware settings and remembers the
 * text that was applied. A setter resolves its argument to a component or to bit numbers, passes
 * the result to the instrument while holding HardwareMutex, and stores the text last. An exception
 * on the way therefore leaves the remembered text as it was. The getters answer from that stored
 * text and do not query the hardware. The recorder and trigger-output lists are sized once from
 * the component counts, and the index checks rely on those sizes.
 */
#include "SourceManager.h"

#include "common/ArgumentOutOfRangeException.h"
#include "common/InvalidOperationException.h"
#include "HardwareMutex.h"
#include "IEventBits.h"
#include "ksm7100lib/analyzer/AnalyzerInput.h"
#include "ksm7100lib/board/ErrorCounter.h"
#include "ksm7100lib/capture/PatternRecorder.h"
#include "ksm7100lib/capture/PatternSampler.h"
#include "ksm7100lib/ksm7100/Ksm7100.h"
#include "ksm7100lib/sequencer/Sequencer.h"
#include "ksm7100lib/trigger/TriggerInput.h"
#include "ksm7100lib/trigger/TriggerOutput.h"

#include <mutex>
#include <regex>

namespace VeltraneKsm7100
{

using VeltraneInstrument::ArgumentOutOfRangeException;

namespace
{

using MutexLock = std::lock_guard<std::recursive_mutex>;

// MatchIndex reads the number from the first capture group, so an expression passed to it needs
// its digits there.
const char* const kAnalyzerExpression = "^ANALYZER(\\d+)$";
const char* const kTriggerExpression = "^TRIGGER(\\d+)$";
const char* const kInvalidSource = "Invalid source identifier";

} // namespace

const std::string SourceManager::Undefined = "UNDEFINED";
const std::string SourceManager::Sequencer = "SEQUENCER";

// The counts are taken through m_Instrument because the parameter has already been moved from.
// This works because m_Instrument is declared before the vectors and members are initialised in
// declaration order.
SourceManager::SourceManager(std::shared_ptr<Ksm7100> instrument, std::shared_ptr<const IEventBits> eventManager)
    : m_Instrument(std::move(instrument)), m_EventManager(std::move(eventManager)),
      m_RecorderSources(m_Instrument->Count<PatternRecorder>(), Undefined),
      m_RecorderEvents(m_Instrument->Count<PatternRecorder>()),
      m_TriggerOutputEvents(m_Instrument->Count<TriggerOutput>())
{
    Reset();
}

SourceManager::~SourceManager() = default;

void SourceManager::Reset()
{
    const MutexLock lock(HardwareMutex);
    // The condition and error-counter sources go back to an empty string, whereas a recorder
    // source goes back to "UNDEFINED".
    m_ConditionSource.clear();
    for (std::string& source : m_RecorderSources)
        source = Undefined;
    // Only the inner lists are emptied. The outer vector keeps one entry per recorder, which
    // CheckRecorder depends on.
    for (std::vector<std::string>& names : m_RecorderEvents)
        names.clear();
    m_ErrorCounterSource.clear();
    for (std::vector<std::string>& names : m_TriggerOutputEvents)
        names.clear();
}

std::string SourceManager::FormatAnalyzerId(unsigned index)
{
    return "ANALYZER" + std::to_string(index);
}

std::string SourceManager::FormatTriggerId(unsigned index)
{
    return "TRIGGER" + std::to_string(index);
}

bool SourceManager::MatchIndex(const std::string& identifier, const std::string& expression, int& index)
{
    std::smatch match;
    // The match is case-sensitive and covers the whole text: "ANALYZER12" gives 12, while
    // "analyzer1" and "ANALYZER" are refused. The size test covers an expression without a group.
    if (!std::regex_match(identifier, match, std::regex(expression)) || match.size() < 2 || !match[1].matched)
        return false;
    // Leading zeros are accepted, so "ANALYZER01" gives index 1. The expressions above admit no
    // sign, so the index is not negative and the lookups can cast it to unsigned.
    index = std::stoi(match[1].str());
    return true;
}

bool SourceManager::MatchAnalyzerId(const std::string& identifier, int& index)
{
    return MatchIndex(identifier, kAnalyzerExpression, index);
}

bool SourceManager::LookupAnalyzerInput(const std::shared_ptr<Ksm7100>& instrument, const std::string& identifier,
                                        std::shared_ptr<AnalyzerInput>& input)
{
    int index = 0;
    if (!MatchAnalyzerId(identifier, index))
        return false;
    input = instrument->Get<AnalyzerInput>(static_cast<unsigned>(index));
    return true;
}

bool SourceManager::LookupPatternSampler(const std::shared_ptr<Ksm7100>& instrument, const std::string& identifier,
                                         std::shared_ptr<PatternSampler>& sampler)
{
    int index = 0;
    if (!MatchAnalyzerId(identifier, index))
        return false;
    sampler = instrument->Get<PatternSampler>(static_cast<unsigned>(index));
    return true;
}

bool SourceManager::LookupTriggerInput(const std::shared_ptr<Ksm7100>& instrument, const std::string& identifier,
                                       std::shared_ptr<TriggerInput>& input)
{
    int index = 0;
    if (!MatchIndex(identifier, kTriggerExpression, index))
        return false;
    input = instrument->Get<TriggerInput>(static_cast<unsigned>(index));
    return true;
}

void SourceManager::SetConditionSource(const std::string& identifier)
{
    const MutexLock lock(HardwareMutex);
    std::shared_ptr<AnalyzerInput> analyzer;
    std::shared_ptr<TriggerInput> trigger;
    // The two expressions exclude each other, so at most one lookup succeeds. "SEQUENCER" and
    // "UNDEFINED" match neither and end in the invalid-source exception.
    const bool isAnalyzer = LookupAnalyzerInput(m_Instrument, identifier, analyzer);
    const bool isTrigger = LookupTriggerInput(m_Instrument, identifier, trigger);
    FrontendInputLocation location;
    if (isAnalyzer)
        location = analyzer->GetLocation();
    else if (isTrigger)
        location = trigger->GetInputLocation();
    else
        throw ArgumentOutOfRangeException(kInvalidSource);
    if (!location.IsAssigned())
        throw VeltraneInstrument::InvalidOperationException("Connector is not assigned");
    // Each slot takes two neighbouring bits, one per connector: slot 2, connector 1 gives bit 1 +
    // 2 * 2 = 5 and the mask 0x0020. The 16-bit mask has room for slots 0 to 7.
    const uint32_t bit = location.m_Connector + 2 * location.m_Slot;
    // The namespace qualifier is needed because inside this class the plain name Sequencer means
    // the identifier string.
    m_Instrument->Get<VeltraneKsm7100::Sequencer>()->SetConditionSourceMask(static_cast<uint16_t>(1u << bit));
    m_ConditionSource = identifier;
}

void SourceManager::CheckRecorder(unsigned recorder) const
{
    if (recorder >= m_RecorderSources.size())
        throw ArgumentOutOfRangeException("Invalid pattern recorder index");
}

void SourceManager::CheckTriggerOutput(unsigned output) const
{
    if (output >= m_TriggerOutputEvents.size())
        throw ArgumentOutOfRangeException("Invalid trigger output index");
}

// Accepts an analyzer identifier, which selects the sampler's channel, or "SEQUENCER", which
// records the sequencer states. "UNDEFINED" is refused like any unknown text, so within this class
// only Reset brings a recorder's text back to it.
void SourceManager::SetRecorderSource(unsigned recorder, const std::string& identifier)
{
    const MutexLock lock(HardwareMutex);
    CheckRecorder(recorder);
    std::shared_ptr<PatternRecorder> target = m_Instrument->Get<PatternRecorder>(recorder);
    std::shared_ptr<PatternSampler> sampler;
    if (LookupPatternSampler(m_Instrument, identifier, sampler))
        target->SetSourceChannel(static_cast<uint32_t>(sampler->GetIndex()));
    else if (identifier == Sequencer)
        target->RecordSequencerStates();
    else
        throw ArgumentOutOfRangeException(kInvalidSource);
    m_RecorderSources[recorder] = identifier;
}

std::string SourceManager::GetRecorderSource(unsigned recorder) const
{
    CheckRecorder(recorder);
    return m_RecorderSources[recorder];
}

// The result has one entry per name in the same order, duplicates included, and an empty list
// gives an empty result.
std::vector<int> SourceManager::EventBits(const std::vector<std::string>& names) const
{
    std::vector<int> bits;
    for (const std::string& name : names)
        bits.push_back(m_EventManager->GetEventBits(name));
    return bits;
}

void SourceManager::SetRecorderEvents(unsigned recorder, const std::vector<std::string>& names)
{
    CheckRecorder(recorder);
    // Resolved before anything changes: an undefined name keeps the previous list.
    const std::vector<int> bits = EventBits(names);
    const MutexLock lock(HardwareMutex);
    m_Instrument->Get<PatternRecorder>(recorder)->SetEventSignals(bits);
    m_RecorderEvents[recorder] = names;
}

void SourceManager::GetRecorderEvents(unsigned recorder, std::vector<std::string>& names) const
{
    CheckRecorder(recorder);
    // The assignment replaces whatever the caller's vector held.
    names = m_RecorderEvents[recorder];
}

void SourceManager::SetTriggerOutputEvents(unsigned output, const std::vector<std::string>& names)
{
    CheckTriggerOutput(output);
    // As with the recorder events, a name that fails to resolve leaves both the sequencer and the
    // stored list unchanged.
    const std::vector<int> bits = EventBits(names);
    const MutexLock lock(HardwareMutex);
    m_Instrument->Get<VeltraneKsm7100::Sequencer>()->SetStartTriggers(output, bits);
    m_TriggerOutputEvents[output] = names;
}

void SourceManager::GetTriggerOutputEvents(unsigned output, std::vector<std::string>& names) const
{
    CheckTriggerOutput(output);
    names = m_TriggerOutputEvents[output];
}

// Only analyzer identifiers are accepted here; "SEQUENCER", "UNDEFINED" and trigger identifiers
// throw before the counter is touched.
void SourceManager::SetErrorCounterSource(const std::string& identifier)
{
    const MutexLock lock(HardwareMutex);
    std::shared_ptr<PatternSampler> sampler;
    if (!LookupPatternSampler(m_Instrument, identifier, sampler))
        throw ArgumentOutOfRangeException(kInvalidSource);
    m_Instrument->Get<ErrorCounter>()->SetSource(sampler->GetIndex());
    m_ErrorCounterSource = identifier;
}

} // namespace VeltraneKsm7100
