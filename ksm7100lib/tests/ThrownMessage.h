#pragma once

#include "common/InstrumentException.h"

#include <gtest/gtest.h>

#include <string>

namespace Ksm7100Test
{

// The message of the instrument exception the action throws; "" when it throws none.
template <typename Action>
std::string ThrownMessage(Action action)
{
    try
    {
        action();
    }
    catch (const VeltraneInstrument::InstrumentException& exception)
    {
        return exception.GetMessage();
    }
    return "";
}

} // namespace Ksm7100Test
