/*
 * Answers how late a front-end slot sees the FPGA's signals, from a fixed table in seconds that
 * applies only to boards without global trigger lines.
 */
#include "board/Backplane.h"

#include "common/ArgumentOutOfRangeException.h"
#include "hardware/CentralFpga.h"

namespace VeltraneKsm7100
{

namespace
{

constexpr double kSlotDelays[] = {0.0, 360e-12, 560e-12, 1.55e-9, 1.68e-9, 2.04e-9, 2.45e-9};

} // namespace

Backplane::Backplane(std::shared_ptr<CentralFpga> fpga) : m_Fpga(std::move(fpga)) {}

bool Backplane::HasTriggerCapabilities()
{
    return m_Fpga->GetBoardVersion() >= VeltraneInstrument::HardwareVersionType(1, 1);
}

double Backplane::GetSlotDelay(unsigned int slot)
{
    // Checked before the board version, so a bad slot throws on newer boards too.
    if (slot >= std::size(kSlotDelays))
        throw VeltraneInstrument::ArgumentOutOfRangeException("Invalid front-end slot index");
    return HasTriggerCapabilities() ? 0.0 : kSlotDelays[slot];
}

double Backplane::GetMaxSlotDelay()
{
    // The table rises with the slot index, so the last slot has the maximum, 2.45 ns.
    return GetSlotDelay(6);
}

} // namespace VeltraneKsm7100
