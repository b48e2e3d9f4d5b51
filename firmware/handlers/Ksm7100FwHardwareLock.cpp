/*
 * Wraps a scoped lock on a recursive mutex that can be given up briefly.
 */
#include "Ksm7100FwHardwareLock.h"

#include <thread>

namespace VeltraneKsm7100
{

Ksm7100FwHardwareLock::Ksm7100FwHardwareLock(std::recursive_mutex& mutex) : m_Lock(mutex) {}

void Ksm7100FwHardwareLock::LetOthersIn()
{
    // Gives up one level only: if the thread also holds an outer lock, others keep waiting.
    m_Lock.unlock();
    std::this_thread::yield();
    m_Lock.lock();
}

} // namespace VeltraneKsm7100
