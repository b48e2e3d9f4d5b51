/*
 * Calls the stored function from the destructor, where an escaping exception would end the
 * program.
 */
#include "finally.h"

namespace VeltraneInstrument
{

finally::finally(std::function<void()> function) : m_Function(std::move(function)) {}

finally::~finally()
{
    try
    {
        if (m_Function)
            m_Function();
    }
    catch (...)
    {
    }
}

} // namespace VeltraneInstrument
