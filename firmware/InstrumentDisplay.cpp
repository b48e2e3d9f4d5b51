/*
 * Holds a shared reference to the display, which keeps it alive meanwhile.
 */
#include "InstrumentDisplay.h"

#include "Display.h"

namespace VeltraneKsm7100
{

InstrumentDisplay::InstrumentDisplay(std::shared_ptr<Display> display) : m_Display(std::move(display))
{
}

InstrumentDisplay::~InstrumentDisplay() = default;

} // namespace VeltraneKsm7100
