/*
 * Defines the one process-wide recursive mutex that the header declares.
 */
#include "HardwareMutex.h"

namespace VeltraneKsm7100
{

std::recursive_mutex HardwareMutex;

} // namespace VeltraneKsm7100
