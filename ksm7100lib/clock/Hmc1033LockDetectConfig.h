#pragma once

#include <cstdint>

namespace VeltraneKsm7100
{

// The lock detector of the clock module's HMC1033 PLL: window count code (3 bits),
// window code (3 bits) and timer code (2 bits). A value.
class Hmc1033LockDetectConfig
{
public:
    // Medium sensitivity: 5, 2, 0.
    Hmc1033LockDetectConfig() = default;
    // 0 relaxed (2, 6, 0), 1 medium (5, 2, 0), 2 strict (6, 1, 0); another value:
    // ArgumentOutOfRangeException "Invalid lock detect sensitivity".
    explicit Hmc1033LockDetectConfig(int sensitivity);
    // The codes as given; the register word keeps their low bits.
    Hmc1033LockDetectConfig(int windowCount, int window, int timer);
    virtual ~Hmc1033LockDetectConfig() = default;

    int GetWindowCount() const { return m_WindowCount; }
    int GetWindow() const { return m_Window; }
    int GetTimer() const { return m_Timer; }

    // PLL register 7: window count in bits 0..2, 0x48, window in bits 7..9, timer in
    // bits 10..11.
    uint32_t GetRegisterValue() const;

private:
    int m_WindowCount = 5;
    int m_Window = 2;
    int m_Timer = 0;
};

} // namespace VeltraneKsm7100
