#pragma once

#include <memory>

namespace VeltraneKsm7100
{

class Ksm7100;

// The named events of the instrument's event-signal bits.
class EventManager
{
public:
    explicit EventManager(std::shared_ptr<Ksm7100> instrument);
    virtual ~EventManager();

    // Back to the built-in events only (under the HardwareMutex).
    void Reset();

private:
    std::shared_ptr<Ksm7100> m_Instrument;
};

} // namespace VeltraneKsm7100
