#pragma once

#include "InstrumentException.h"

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

// Expects the action to throw an Exception with the message.
template <typename Exception, typename Action>
void ExpectThrowWithMessage(Action action, const std::string& message)
{
    try
    {
        action();
        ADD_FAILURE() << "no exception, expected: " << message;
    }
    catch (const Exception& exception)
    {
        EXPECT_EQ(message, exception.GetMessage());
    }
}

} // namespace Ksm7100Test
