#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace Ksm7100Test
{

// Expects the call to throw an E with exactly this message.
template <class E>
void ExpectThrowWithMessage(const std::function<void()>& call, const std::string& message)
{
    try
    {
        call();
        ADD_FAILURE() << "no exception, expected \"" << message << "\"";
    }
    catch (const E& e)
    {
        EXPECT_EQ(message, e.GetMessage());
    }
}

} // namespace Ksm7100Test
