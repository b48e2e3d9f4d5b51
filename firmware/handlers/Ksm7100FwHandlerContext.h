#pragma once

#include "Ksm7100FwClockCheck.h"

#include <memory>
#include <mutex>

namespace VeltraneInstrument
{
class ScpiDispatcher;
}

namespace VeltraneKsm7100
{

class EventManager;
class InstrumentDisplay;
class Ksm7100;
class Ksm7100FwBackgroundTasks;
class Ksm7100FwHandlerGroups;
class SourceManager;

// An empty list of handler groups (made where the list is known in full, so that the
// context needs no more than its name).
std::shared_ptr<Ksm7100FwHandlerGroups> MakeEmptyHandlerGroups();

// What every SCPI handler group is given: the firmware's shared objects. The firmware
// fills one at start-up and gives it to each group as it makes them; a group keeps its
// own copy.
struct Ksm7100FwHandlerContext
{
    // The root object of the instrument tree.
    std::shared_ptr<Ksm7100> instrument;
    // Where the groups register their headers.
    std::shared_ptr<VeltraneInstrument::ScpiDispatcher> dispatcher;
    std::shared_ptr<EventManager> eventManager;
    std::shared_ptr<SourceManager> sourceManager;
    std::shared_ptr<InstrumentDisplay> display;
    std::shared_ptr<Ksm7100FwBackgroundTasks> backgroundTasks;
    // Held around every access to the instrument or the display (the HardwareMutex).
    std::recursive_mutex& hardwareMutex;
    // Every group made with this context, in the order they were made, for the hooks
    // that the end of a transaction and *RST run over all groups.
    std::shared_ptr<Ksm7100FwHandlerGroups> groups = MakeEmptyHandlerGroups();
    // The clock check the groups run before they touch the hardware, on this
    // instrument under this mutex.
    std::shared_ptr<Ksm7100FwClockCheck> clockCheck = std::make_shared<Ksm7100FwClockCheck>(instrument, hardwareMutex);
};

} // namespace VeltraneKsm7100
