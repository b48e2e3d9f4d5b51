/*
 * Keeps a table of event rows and programs the hardware from it. ResetEvents builds the rows from
 * what the instrument reports, DefineEvent claims a free one, and the source, pattern and level
 * setters store their value and then call ApplyEvent, which leaves the hardware alone until the
 * row is complete for its type. FindRow turns a name into its row for getters and setters, and the
 * row's bit is what gets strobed, read or masked. Deleting only marks a row undefined, so the
 * table keeps its size between resets.
 */
#include "EventManager.h"

#include "common/ArgumentOutOfRangeException.h"
#include "common/InvalidOperationException.h"
#include "HardwareMutex.h"
#include "ksm7100lib/analyzer/AnalyzerInput.h"
#include "ksm7100lib/board/EventSignals.h"
#include "ksm7100lib/capture/EdgeLevelTrigger.h"
#include "ksm7100lib/capture/PatternDetector.h"
#include "ksm7100lib/capture/PatternDetectorHw.h"
#include "ksm7100lib/capture/PatternSampler.h"
#include "ksm7100lib/ksm7100/Ksm7100.h"
#include "ksm7100lib/trigger/TriggerInput.h"
#include "SourceManager.h"

#include <mutex>

namespace VeltraneKsm7100
{

using VeltraneInstrument::ArgumentOutOfRangeException;
using VeltraneInstrument::InvalidOperationException;

namespace
{

using MutexLock = std::lock_guard<std::recursive_mutex>;

// Indexed by manual row. The built-in "manual" is defined first and so takes the first row, bit
// 30, which leaves 29, 28 and 27 for further manual events.
constexpr int kManualBits[] = {30, 29, 28, 27};
constexpr int kImmediateBit = 31;
// The rows share bit 31, so they are only places for names. The built-in "immediate" uses one, and
// 31 remain.
constexpr int kImmediateRows = 32;

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// Runs the action; when it throws, the field is emptied and the exception goes on.
template <typename Action>
void ClearingOnFailure(std::string& field, Action action)
{
    try
    {
        action();
    }
    catch (...)
    {
        // An emptied field makes the row incomplete, so the next ApplyEvent returns early instead
        // of failing again on the same bad value.
        field.clear();
        throw;
    }
}

} // namespace

// Reset asks the instrument for its detectors and triggers, so the pointer must already be valid
// here.
EventManager::EventManager(std::shared_ptr<Ksm7100> instrument) : m_Instrument(std::move(instrument))
{
    Reset();
}

EventManager::~EventManager() = default;

void EventManager::Reset()
{
    m_Unlocked = false;
    // The rows must exist before the built-in events can claim theirs.
    ResetEvents();
    DefineBuiltinEvents();
}

void EventManager::ResetEvents()
{
    // References to rows obtained earlier end here. The new rows start undefined and deletable, by
    // the defaults of Row.
    m_Events.clear();
    const MutexLock lock(HardwareMutex);
    const auto add = [this](unsigned type, int resource, int bit) {
        Row row;
        row.type = type;
        row.resourceIndex = resource;
        row.eventBit = bit;
        m_Events.push_back(row);
    };
    for (unsigned d = 0; d < m_Instrument->Count<PatternDetector>(); ++d)
        add(Pattern, static_cast<int>(d), m_Instrument->Get<PatternDetector>(d)->GetEventSourceIndex());
    for (unsigned t = 0; t < m_Instrument->Count<EdgeLevelTrigger>(); ++t)
        add(Level, static_cast<int>(t), m_Instrument->Get<EdgeLevelTrigger>(t)->GetEventSourceIndex());
    // The count must match the number of entries in kManualBits, which m indexes.
    for (int m = 0; m < 4; ++m)
        add(Manual, m, kManualBits[m]);
    for (int i = 0; i < kImmediateRows; ++i)
        add(Immediate, 0, kImmediateBit);
}

void EventManager::DefineBuiltinEvents()
{
    DefineEvent("manual", Manual);
    DefineEvent("immediate", Immediate);
    // SetDeletable finds only defined rows and silently does nothing otherwise, so it has to
    // follow DefineEvent.
    SetDeletable("manual", false);
    SetDeletable("immediate", false);
}

// Quotation marks and line breaks are refused because names appear between quotes in this class's
// error messages.
void EventManager::ValidateEventName(const std::string& name)
{
    if (name.find_first_of("\"'\r\n") != std::string::npos)
        throw ArgumentOutOfRangeException("Invalid event identifier");
}

void EventManager::SetDeletable(const std::string& name, bool deletable)
{
    for (Row& row : m_Events)
        if (row.defined && row.name == name)
        {
            row.deletable = deletable;
            return;
        }
}

// The defined flag has to be tested along with the name, because a deleted row keeps its old name
// until it is used again.
EventManager::Row& EventManager::FindRow(const std::string& name)
{
    for (Row& row : m_Events)
        if (row.defined && row.name == name)
            return row;
    throw ArgumentOutOfRangeException("The event " + Quoted(name) + " is not defined");
}

const EventManager::Row& EventManager::FindRow(const std::string& name) const
{
    // The other overload changes nothing itself, so dropping const here merely shares the search.
    return const_cast<EventManager*>(this)->FindRow(name);
}

bool EventManager::CanTake(const Row& row) const
{
    if (row.type != Pattern)
        return true;
    // A detector whose first block has no source field would never see data.
    const unsigned detector = static_cast<unsigned>(row.resourceIndex);
    // Length 1 asks about the first block only, since the pattern is not known yet.
    // ApplyPatternEvent checks the real length later.
    return PatternDetectorHw::FitsSourceBlocks(detector, 1) && m_Instrument->Get<PatternDetector>(detector)->IsAvailable();
}

// An event that already has this type keeps its row; a new name, or a change of type, takes the
// first free row that CanTake accepts. If "a" is a Level event and is defined again as Pattern,
// the pattern row is claimed first and the level row is given up at the end, so when no pattern
// row is free the old event remains untouched. Defining "manual" as anything but Manual throws.
void EventManager::DefineEvent(const std::string& name, unsigned type)
{
    Row* target = nullptr;
    {
        // Held from the search to the programming, because CanTake and ApplyEvent both reach the
        // hardware. The mutex is recursive, so the locks taken again further down do not block.
        const MutexLock lock(HardwareMutex);
        ValidateEventName(name);
        Row* current = nullptr;
        for (Row& row : m_Events)
            if (row.defined && row.name == name)
            {
                current = &row;
                break;
            }
        if (current && current->type == type)
            target = current; // a redefinition keeps its row
        else
        {
            // A built-in event cannot move: its row is what makes it always exist.
            if (current && !current->deletable)
                throw InvalidOperationException("The event " + Quoted(name) + " cannot be deleted");
            for (Row& row : m_Events)
                if (row.type == type && !row.defined && CanTake(row))
                {
                    target = &row;
                    break;
                }
        }
        if (!target)
            throw ArgumentOutOfRangeException("Not enough hardware resources available to define new event");
        target->defined = true;
        target->name = name;
        try
        {
            // For a redefinition with the same type this programs the source, pattern and levels
            // the row already holds once more.
            ApplyEvent(*target);
        }
        catch (...)
        {
            if (current && current != target)
            {
                current->defined = false;
                ReleaseEventResources(*current);
            }
            throw;
        }
    }
    // After a change of type two rows bear the name for a moment. The new one is excluded by its
    // address and the old one is recognised by its other type; for a new name or an unchanged type
    // nothing matches.
    for (Row& row : m_Events)
        if (&row != target && row.defined && row.name == name && row.type != type)
        {
            row.defined = false;
            ReleaseEventResources(row);
            break;
        }
}

void EventManager::DeleteEvent(const std::string& name)
{
    Row& row = FindRow(name);
    if (!row.deletable)
        throw InvalidOperationException("The event " + Quoted(name) + " cannot be deleted");
    row.defined = false;
    ReleaseEventResources(row);
}

void EventManager::DeleteAllEvents()
{
    // Built-in events are passed over silently, where DeleteEvent would throw.
    for (Row& row : m_Events)
        if (row.defined && row.deletable)
        {
            row.defined = false;
            ReleaseEventResources(row);
        }
}

int EventManager::GetDefinedEventCount() const
{
    int count = 0;
    for (const Row& row : m_Events)
        if (row.defined)
            ++count;
    return count;
}

// The index counts defined rows in table order: patterns, levels, manual, immediate. After a reset
// 0 is "manual" and 1 is "immediate"; defining a level event then makes that one 0 and moves both
// up, so an index is good only until the next change.
std::string EventManager::GetEventIdentifier(unsigned index) const
{
    unsigned seen = 0;
    for (const Row& row : m_Events)
        if (row.defined && seen++ == index)
            return row.name;
    throw ArgumentOutOfRangeException("There is no event with index " + std::to_string(index));
}

void EventManager::GetDefinedEventNames(std::vector<std::string>& names) const
{
    names.clear();
    for (const Row& row : m_Events)
        if (row.defined)
            names.push_back(row.name);
}

bool EventManager::HasEvent(const std::string& name) const
{
    for (const Row& row : m_Events)
        if (row.name == name)
            return true;
    return false;
}

unsigned EventManager::GetEventType(const std::string& name) const
{
    return FindRow(name).type;
}

std::string EventManager::GetEventSource(const std::string& name) const
{
    return FindRow(name).source;
}

std::string EventManager::GetEventPattern(const std::string& name) const
{
    return FindRow(name).pattern;
}

void EventManager::GetEventLevels(const std::string& name, bool& rising, bool& falling, bool& high, bool& low) const
{
    const Row& row = FindRow(name);
    rising = row.rising;
    falling = row.falling;
    high = row.high;
    low = row.low;
}

int EventManager::GetEventBits(const std::string& name) const
{
    return FindRow(name).eventBit;
}

unsigned int EventManager::GetEventMask(const std::vector<std::string>& names) const
{
    unsigned int mask = 0;
    for (const std::string& name : names)
    {
        const int bit = GetEventBits(name);
        // Shifting by a negative count or by 32 and more is undefined, hence the test. "manual"
        // and "immediate" together give bits 30 and 31, 0xC0000000; a repeated name changes
        // nothing, and an empty list gives 0.
        if (bit >= 0 && bit < 32)
            mask |= 1u << bit;
    }
    return mask;
}

// The value is stored before it is applied, so source and pattern may arrive in either order: for
// a pattern event the first waits in the row and the second triggers the programming. A source
// that is refused is emptied again by ApplyEvent.
void EventManager::SetEventSource(const std::string& name, const std::string& source)
{
    Row& row = FindRow(name);
    row.source = source;
    ApplyEvent(row);
}

void EventManager::SetEventPattern(const std::string& name, const std::string& pattern)
{
    Row& row = FindRow(name);
    row.pattern = pattern;
    ApplyEvent(row);
}

void EventManager::SetEventLevels(const std::string& name, bool rising, bool falling, bool high, bool low)
{
    Row& row = FindRow(name);
    row.rising = rising;
    row.falling = falling;
    row.high = high;
    row.low = low;
    // Without a source this programs nothing; the levels stay in the row and take effect when
    // SetEventSource applies it.
    ApplyEvent(row);
}

void EventManager::StrobeEvent(const std::string& name)
{
    const MutexLock lock(HardwareMutex);
    m_Instrument->Get<EventSignals>()->TriggerEvent(static_cast<unsigned>(FindRow(name).eventBit));
}

bool EventManager::ReadLatchedState(const std::string& name)
{
    const MutexLock lock(HardwareMutex);
    // Reading also clears the latch, and it does so by bit, not by name. Immediate events share
    // bit 31, so reading one clears it for the others too.
    return m_Instrument->Get<EventSignals>()->ReadAndClearEvent(static_cast<unsigned>(FindRow(name).eventBit));
}

bool EventManager::ReadCurrentState(const std::string& name)
{
    const MutexLock lock(HardwareMutex);
    return m_Instrument->Get<EventSignals>()->GetEventState(static_cast<unsigned>(FindRow(name).eventBit));
}

void EventManager::ApplyEvent(Row& row)
{
    if (!row.defined)
        return;
    switch (row.type)
    {
    case Level: ApplyEdgeLevelEvent(row); break;
    case Pattern: ApplyPatternEvent(row); break;
    // These events have only their bit and no generator to set up.
    case Manual:
    case Immediate: break;
    default: throw ArgumentOutOfRangeException("Unknown event type");
    }
}

void EventManager::ApplyEdgeLevelEvent(Row& row)
{
    if (row.source.empty())
        return;
    ClearingOnFailure(row.source, [&] {
        const MutexLock lock(HardwareMutex);
        std::shared_ptr<EdgeLevelTrigger> trigger =
            m_Instrument->Get<EdgeLevelTrigger>(static_cast<unsigned>(row.resourceIndex));
        trigger->Configure(row.rising, row.falling, row.high, row.low);
        std::shared_ptr<TriggerInput> triggerInput;
        std::shared_ptr<AnalyzerInput> analyzerInput;
        const bool isTrigger = SourceManager::LookupTriggerInput(m_Instrument, row.source, triggerInput);
        const bool isAnalyzer = SourceManager::LookupAnalyzerInput(m_Instrument, row.source, analyzerInput);
        FrontendInputLocation location;
        // A name that fits both kinds of input counts as a trigger input. An analyzer input named
        // while the manager is locked gets the same error as an unknown source.
        if (isTrigger)
        {
            location = triggerInput->GetInputLocation();
            triggerInput->SetLedDisabled(false);
        }
        else if (isAnalyzer && m_Unlocked)
            location = analyzerInput->GetLocation();
        else
            throw ArgumentOutOfRangeException("The source identifier " + Quoted(row.source) +
                                              " that is needed for edge-/level-event " + Quoted(row.name) +
                                              " is not defined");
        trigger->SetInputs({location});
    });
}

void EventManager::ApplyPatternEvent(Row& row)
{
    // A detector needs both values, so the first one to be set simply waits for the other.
    if (row.source.empty() || row.pattern.empty())
        return;
    const MutexLock lock(HardwareMutex);
    const unsigned number = static_cast<unsigned>(row.resourceIndex);
    std::shared_ptr<PatternDetector> detector = m_Instrument->Get<PatternDetector>(number);
    // Pattern and source are guarded separately: a refused pattern empties only the pattern, a
    // refused source only the source, and the accepted value need not be sent again.
    ClearingOnFailure(row.pattern, [&] {
        // Each character of the pattern counts as one bit. The room runs from the detector's own
        // block to kLastBlockWithSource, so it shrinks by one block per detector number, and the
        // detector with that last number has a single block.
        const uint32_t length = static_cast<uint32_t>(row.pattern.size());
        // Blocks beyond the last with a source field see no data: a segment may not
        // reach them.
        if (!PatternDetectorHw::FitsSourceBlocks(number, length))
            throw ArgumentOutOfRangeException(
                "Detector pattern is too long, maximum length is " +
                std::to_string((PatternDetectorHw::kLastBlockWithSource + 1 - number) * PatternDetectorHw::kBitsPerBlock) +
                " bits");
        detector->DefineSegment(length);
        detector->SetPattern(row.pattern);
    });
    ClearingOnFailure(row.source, [&] {
        std::shared_ptr<PatternSampler> sampler;
        if (!SourceManager::LookupPatternSampler(m_Instrument, row.source, sampler))
            throw ArgumentOutOfRangeException("The source identifier " + Quoted(row.source) +
                                              " that is needed for pattern-event " + Quoted(row.name) +
                                              " is not defined");
        // The detector is given the sampler's index; the source name is used only for the lookup.
        detector->SetSourceChannel(static_cast<uint32_t>(sampler->GetIndex()));
    });
}

// Only a pattern detector holds something to hand back, its segment. Callers clear the defined
// flag first, so the row is already free when this runs.
void EventManager::ReleaseEventResources(Row& row)
{
    switch (row.type)
    {
    case Pattern:
    {
        const MutexLock lock(HardwareMutex);
        m_Instrument->Get<PatternDetector>(static_cast<unsigned>(row.resourceIndex))->ReleaseSegment();
        break;
    }
    case Level:
    case Manual:
    case Immediate: break;
    default: throw ArgumentOutOfRangeException("Unknown event type");
    }
}

} // namespace VeltraneKsm7100
