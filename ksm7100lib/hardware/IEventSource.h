#pragma once

namespace VeltraneKsm7100
{

// A component that raises a hardware event: it carries the event-source number (the
// bit of the event-signal registers) given by the implementing class.
class IEventSource
{
public:
    explicit IEventSource(int eventSourceIndex) : m_EventSourceIndex(eventSourceIndex) {}
    virtual ~IEventSource() = default;

    virtual int GetEventSourceIndex() const { return m_EventSourceIndex; }

protected:
    int m_EventSourceIndex;
};

} // namespace VeltraneKsm7100
