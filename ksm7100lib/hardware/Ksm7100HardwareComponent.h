#pragma once

#include <list>

namespace VeltraneKsm7100
{

// Base of every low-level hardware access object. Each live instance is listed in a
// process-wide registry (in construction order) that can be counted and printed for
// diagnosis; the registry owns nothing. Not thread-safe: components are created and
// destroyed on one thread.
class Ksm7100HardwareComponent
{
public:
    Ksm7100HardwareComponent();
    virtual ~Ksm7100HardwareComponent();

    Ksm7100HardwareComponent(const Ksm7100HardwareComponent&) = delete;
    Ksm7100HardwareComponent& operator=(const Ksm7100HardwareComponent&) = delete;

    static unsigned GetInstanceCount();
    // "Instances of Ksm7100HardwareComponent:" and one "- <type name>" line per
    // instance, on standard output.
    static void PrintInstances();

private:
    static std::list<Ksm7100HardwareComponent*>& Instances();
};

} // namespace VeltraneKsm7100
