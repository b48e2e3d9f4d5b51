/*
 * Maps a sensitivity level to three lock detector codes and packs such codes into one register
 * word.
 */
#include "clock/Hmc1033LockDetectConfig.h"

#include "common/ArgumentOutOfRangeException.h"

namespace VeltraneKsm7100
{

Hmc1033LockDetectConfig::Hmc1033LockDetectConfig(int sensitivity)
{
    switch (sensitivity)
    {
    case 0:
        *this = Hmc1033LockDetectConfig(2, 6, 0);
        break;
    case 1:
        *this = Hmc1033LockDetectConfig(5, 2, 0);
        break;
    case 2:
        *this = Hmc1033LockDetectConfig(6, 1, 0);
        break;
    default:
        throw VeltraneInstrument::ArgumentOutOfRangeException("Invalid lock detect sensitivity");
    }
}

Hmc1033LockDetectConfig::Hmc1033LockDetectConfig(int windowCount, int window, int timer)
    : m_WindowCount(windowCount), m_Window(window), m_Timer(timer)
{
}

uint32_t Hmc1033LockDetectConfig::GetRegisterValue() const
{
    // Masking keeps an oversized code out of the neighbouring fields: a window count of 9 is
    // written as 1. The medium codes 5, 2, 0 give 0x14D.
    const auto bits = [](int code, unsigned mask) { return static_cast<uint32_t>(code) & mask; };
    return bits(m_WindowCount, 7) | 0x48 | (bits(m_Window, 7) << 7) | (bits(m_Timer, 3) << 10);
}

} // namespace VeltraneKsm7100
