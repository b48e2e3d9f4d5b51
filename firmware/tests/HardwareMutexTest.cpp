#include "firmware/services/HardwareMutex.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{

// An operation that holds the lock may call others that take it again.
TEST(HardwareMutex, IsTakenAgainByItsHolderAndKeepsOthersOut)
{
    const std::lock_guard<std::recursive_mutex> outer(VeltraneKsm7100::HardwareMutex);
    EXPECT_TRUE(VeltraneKsm7100::HardwareMutex.try_lock());
    VeltraneKsm7100::HardwareMutex.unlock();
    bool otherGotIt = true;
    std::thread other([&] {
        otherGotIt = VeltraneKsm7100::HardwareMutex.try_lock();
        if (otherGotIt)
            VeltraneKsm7100::HardwareMutex.unlock();
    });
    other.join();
    EXPECT_FALSE(otherGotIt);
}

} // namespace
