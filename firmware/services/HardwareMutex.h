#pragma once

#include <mutex>

namespace VeltraneKsm7100
{

// The one lock around every access to the instrument's hardware and object tree, taken
// by the SCPI handlers, the background tasks, the managers and the start-up. Recursive,
// because an operation that holds it calls others that take it again.
extern std::recursive_mutex HardwareMutex;

} // namespace VeltraneKsm7100
