/*
 * Spins for a short while before falling back: one function ends by blocking on the mutex, the
 * other by reporting that the counter did not move.
 */
#include "SchedulerLocking.h"

#include <chrono>
#include <thread>

namespace VeltraneInstrument
{

namespace
{

constexpr int LockAttempts = 200;

// Tells the processor that this is a spin-wait loop.
inline void RelaxProcessor()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    __asm__ __volatile__("yield");
#endif
}

} // namespace

std::unique_lock<std::mutex> LockSpinning(std::mutex& mutex)
{
    for (int attempt = 0; attempt < LockAttempts; ++attempt)
    {
        // try_lock has already taken the mutex, so adopt_lock passes on only the duty to unlock
        // it.
        if (mutex.try_lock())
            return std::unique_lock<std::mutex>(mutex, std::adopt_lock);
        RelaxProcessor();
    }
    return std::unique_lock<std::mutex>(mutex);
}

bool WatchForChange(const std::atomic<uint64_t>& counter, uint64_t seen, int microseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    for (unsigned int round = 1;; ++round)
    {
        if (counter.load(std::memory_order_acquire) != seen)
            return true;
        // The clock is read on every 64th round only, so even a time of 0 looks at the counter 64
        // times.
        if (round % 64 == 0)
        {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::yield();
        }
        RelaxProcessor();
    }
}

} // namespace VeltraneInstrument
