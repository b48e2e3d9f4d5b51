/*
 * Turns a module and link into a link number, changes that link's bits in the matching shadow and
 * writes the shadow out immediately. Bad addresses throw before a shadow changes. After Reset the
 * registers keep their values, and the next write to one of them drops whatever its shadow has
 * forgotten.
 */
#include "board/TransceiverController.h"

#include "common/ArgumentOutOfRangeException.h"
#include "hardware/CentralFpga.h"

namespace VeltraneKsm7100
{

namespace
{

constexpr unsigned kLinksPerRegister = 7;

} // namespace

TransceiverController::TransceiverController(std::shared_ptr<CentralFpga> fpga) : m_Fpga(std::move(fpga)) {}

void TransceiverController::Reset()
{
    m_EnableShadow = m_AsynchronousShadow = m_AsyncSourceShadow = m_TapShadowLow = m_TapShadowHigh = 0;
}

unsigned TransceiverController::LinkNumber(unsigned int module, unsigned int link)
{
    if (module > 6 || link > 1)
        throw VeltraneInstrument::ArgumentOutOfRangeException("Invalid module address");
    return 2 * module + link;
}

void TransceiverController::SetBit(uint32_t& shadow, int reg, unsigned bit, bool on)
{
    if (on)
        shadow |= 1u << bit;
    else
        shadow &= ~(1u << bit);
    m_Fpga->WriteRegister(reg, shadow);
}

void TransceiverController::ResetLinks()
{
    // Since the bit stays in the shadow, later enable and disable writes carry it too, until Reset
    // clears the shadow.
    SetBit(m_EnableShadow, 32, 0, true);
}

void TransceiverController::EnableLink(unsigned int module, unsigned int link)
{
    // Bit 0 belongs to the link reset, hence the 1: module 3, link 1 is link 7 and uses bit 8.
    SetBit(m_EnableShadow, 32, 1 + LinkNumber(module, link), true);
}

void TransceiverController::DisableLink(unsigned int module, unsigned int link)
{
    SetBit(m_EnableShadow, 32, 1 + LinkNumber(module, link), false);
}

void TransceiverController::SetLinkAsynchronous(unsigned int module, unsigned int link)
{
    SetBit(m_AsynchronousShadow, 33, LinkNumber(module, link), true);
}

void TransceiverController::SetLinkSynchronous(unsigned int module, unsigned int link)
{
    SetBit(m_AsynchronousShadow, 33, LinkNumber(module, link), false);
}

void TransceiverController::SetAsyncSourceLink(unsigned int module, unsigned int link)
{
    m_AsyncSourceShadow = (m_AsyncSourceShadow & ~0xFu) | LinkNumber(module, link);
    m_Fpga->WriteRegister(34, m_AsyncSourceShadow);
}

uint32_t TransceiverController::TapCode(unsigned int tap)
{
    // Taps 0 to 5 code as themselves, but 6 gives 8 and 7 gives 9, because half = 3 sets bit 3.
    // Above 7 just the lowest bit would survive, so SetLinkMode tests the range first.
    uint32_t code = tap & 1;
    const unsigned half = tap / 2;
    if (half >= 1 && half <= 3)
        code |= 1u << half;
    return code;
}

void TransceiverController::SetLinkMode(unsigned int module, unsigned int link, unsigned int tap)
{
    const unsigned k = LinkNumber(module, link);
    if (tap > 7)
        throw VeltraneInstrument::ArgumentOutOfRangeException("Invalid value");
    const bool low = k < kLinksPerRegister;
    uint32_t& shadow = low ? m_TapShadowLow : m_TapShadowHigh;
    // Link 9 is the third in the high register, so its shift is 4 * (9 - 7) = 8; tap 6 there puts
    // code 8 in as 0x800.
    const unsigned shift = 4 * (low ? k : k - kLinksPerRegister);
    shadow = (shadow & ~(0xFu << shift)) | (TapCode(tap) << shift);
    m_Fpga->WriteRegister(low ? 37 : 38, shadow);
}

} // namespace VeltraneKsm7100
