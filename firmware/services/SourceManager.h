#pragma once

#include <memory>

namespace VeltraneKsm7100
{

class EventManager;
class Ksm7100;

// Parses and resolves the source identifiers of the recorders, the error counter and
// the trigger outputs, and keeps their assignments.
class SourceManager
{
public:
    SourceManager(std::shared_ptr<Ksm7100> instrument, std::shared_ptr<EventManager> eventManager);
    virtual ~SourceManager();

    // Every assignment back to its default (under the HardwareMutex).
    void Reset();

private:
    std::shared_ptr<Ksm7100> m_Instrument;
    std::shared_ptr<EventManager> m_EventManager;
};

} // namespace VeltraneKsm7100
