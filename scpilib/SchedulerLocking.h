#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace VeltraneInstrument
{

// How the schedulers' threads meet without paying for sleeping when the wait
// is short. Going to sleep and being woken costs two system calls and the
// wake-up of a processor, far more than the few queue operations that a
// scheduler's mutex guards or than the gap between two requests of a busy
// client.

// Takes the mutex; a thread that finds it held tries again for a few
// microseconds before it sleeps.
std::unique_lock<std::mutex> LockSpinning(std::mutex& mutex);

// Watches the counter for at most the given time and tells whether it moved
// from the value seen; gives the processor to other ready threads meanwhile.
bool WatchForChange(const std::atomic<uint64_t>& counter, uint64_t seen, int microseconds);

} // namespace VeltraneInstrument
