#pragma once

#include <functional>

namespace VeltraneInstrument
{

// Scope guard: runs its function once when it goes out of scope, on a normal exit as
// well as while an exception leaves the scope. An exception thrown by the function is
// dropped; a guard without a function does nothing.
class finally
{
public:
    explicit finally(std::function<void()> function);
    virtual ~finally();

    finally(const finally&) = delete;
    finally& operator=(const finally&) = delete;

private:
    std::function<void()> m_Function;
};

} // namespace VeltraneInstrument
