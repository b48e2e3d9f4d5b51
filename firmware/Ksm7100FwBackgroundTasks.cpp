#include "Ksm7100FwBackgroundTasks.h"

#include "InstrumentDisplay.h"
#include "Ksm7100.h"

#include <chrono>
#include <thread>

namespace VeltraneKsm7100
{

Ksm7100FwBackgroundTasks::Ksm7100FwBackgroundTasks(std::shared_ptr<Ksm7100> instrument,
                                                   std::shared_ptr<InstrumentDisplay> display)
    : m_Instrument(std::move(instrument)), m_Display(std::move(display))
{
}

Ksm7100FwBackgroundTasks::~Ksm7100FwBackgroundTasks() = default;

void Ksm7100FwBackgroundTasks::Run()
{
    for (;;)
    {
        RunOnce();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The button, the display and the bit-error figures are looked after here as their
// tasks join the firmware.
void Ksm7100FwBackgroundTasks::RunOnce()
{
}

} // namespace VeltraneKsm7100
