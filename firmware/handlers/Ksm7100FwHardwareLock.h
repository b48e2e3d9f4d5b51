#pragma once

#include <mutex>

namespace VeltraneKsm7100
{

// The HardwareMutex held for a scope: taken when the lock is made, released when it
// goes out of scope, also by an exception. The one way the handler groups hold it
// beyond a single piece of work (WithHardwareMutex is built on it).
class Ksm7100FwHardwareLock
{
public:
    explicit Ksm7100FwHardwareLock(std::recursive_mutex& mutex);

    Ksm7100FwHardwareLock(const Ksm7100FwHardwareLock&) = delete;
    Ksm7100FwHardwareLock& operator=(const Ksm7100FwHardwareLock&) = delete;

    // Lets the threads that wait for the mutex in between two pieces of a long piece of
    // work: releases it, yields once and takes it again.
    void LetOthersIn();

private:
    std::unique_lock<std::recursive_mutex> m_Lock;
};

} // namespace VeltraneKsm7100
