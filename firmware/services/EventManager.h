#pragma once

#include "IEventBits.h"
#include "IThresholdCalEvents.h"

#include <memory>
#include <string>
#include <vector>

namespace VeltraneKsm7100
{

class Ksm7100;

// The named events of the instrument's 32 event-signal bits. Each row of the table is
// one hardware event generator: the pattern detectors, the edge/level triggers, four
// software-raised manual bits (30, 29, 28, 27) and 32 immediate slots (all bit 31). A
// user defines an event by name and type; the manager binds it to a free row of that
// type and programs the generator from the event's source, pattern and levels. The
// built-in events "manual" and "immediate" always exist.
//
// Operations that touch the hardware take the HardwareMutex; the others rely on the
// caller holding it.
class EventManager : public IThresholdCalEvents, public IEventBits
{
public:
    enum Type : unsigned
    {
        Level = 0,
        Pattern = 1,
        Manual = 2,
        Immediate = 3
    };

    explicit EventManager(std::shared_ptr<Ksm7100> instrument);
    ~EventManager() override;

    // A fresh table with the built-in events; locked again.
    void Reset();

    // Defines the event, or redefines it with another type (it then moves to a row of
    // that type). A built-in event keeps its type.
    void DefineEvent(const std::string& name, unsigned type) override;
    void DeleteEvent(const std::string& name) override;
    void DeleteAllEvents();
    int GetDefinedEventCount() const;
    std::string GetEventIdentifier(unsigned index) const;
    void GetDefinedEventNames(std::vector<std::string>& names) const;
    bool HasEvent(const std::string& name) const override;
    unsigned GetEventType(const std::string& name) const;
    std::string GetEventSource(const std::string& name) const;
    std::string GetEventPattern(const std::string& name) const;
    void GetEventLevels(const std::string& name, bool& rising, bool& falling, bool& high, bool& low) const;
    int GetEventBits(const std::string& name) const override;
    // The bits of the events ORed into one mask; a bit of 32 or more adds nothing.
    unsigned int GetEventMask(const std::vector<std::string>& names) const;
    void SetEventSource(const std::string& name, const std::string& source) override;
    void SetEventPattern(const std::string& name, const std::string& pattern);
    void SetEventLevels(const std::string& name, bool rising, bool falling, bool high, bool low) override;
    void StrobeEvent(const std::string& name);
    bool ReadLatchedState(const std::string& name) override;
    bool ReadCurrentState(const std::string& name);
    // Analyzer inputs are accepted as edge/level sources only while unlocked.
    void Unlock() override { m_Unlocked = true; }
    void Lock() override { m_Unlocked = false; }
    bool IsUnlocked() const override { return m_Unlocked; }

private:
    struct Row
    {
        std::string name;
        bool defined = false;
        bool deletable = true;
        unsigned type = Level;
        std::string source;
        std::string pattern;
        bool rising = false;
        bool falling = false;
        bool high = false;
        bool low = false;
        int resourceIndex = 0;
        int eventBit = 0;
    };

    void ResetEvents();
    void DefineBuiltinEvents();
    static void ValidateEventName(const std::string& name);
    void SetDeletable(const std::string& name, bool deletable);
    // The first defined row of the name; the not-defined error otherwise.
    Row& FindRow(const std::string& name);
    const Row& FindRow(const std::string& name) const;
    // Whether the row's generator can take the event.
    bool CanTake(const Row& row) const;
    void ApplyEvent(Row& row);
    void ApplyEdgeLevelEvent(Row& row);
    void ApplyPatternEvent(Row& row);
    void ReleaseEventResources(Row& row);

    std::shared_ptr<Ksm7100> m_Instrument;
    std::vector<Row> m_Events;
    bool m_Unlocked = false;
};

} // namespace VeltraneKsm7100
