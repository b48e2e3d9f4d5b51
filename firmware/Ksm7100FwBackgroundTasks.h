#pragma once

#include <memory>

namespace VeltraneKsm7100
{

class InstrumentDisplay;
class Ksm7100;

// The work of the main thread once the service runs: a cycle every 100 ms.
class Ksm7100FwBackgroundTasks
{
public:
    Ksm7100FwBackgroundTasks(std::shared_ptr<Ksm7100> instrument, std::shared_ptr<InstrumentDisplay> display);
    virtual ~Ksm7100FwBackgroundTasks();

    // The endless loop; never returns.
    void Run();
    // One cycle of the loop.
    void RunOnce();

private:
    std::shared_ptr<Ksm7100> m_Instrument;
    std::shared_ptr<InstrumentDisplay> m_Display;
};

} // namespace VeltraneKsm7100
