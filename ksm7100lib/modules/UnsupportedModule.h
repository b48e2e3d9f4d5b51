#pragma once

#include "hardware/IProductNumber.h"
#include "hardware/Ksm7100SubInstrument.h"
#include "hardware/ModuleProbingData.h"

#include <string>

namespace VeltraneKsm7100
{

// Stands in the instrument tree for a module that the firmware does not drive: an
// identification it does not know, a module over the limit of its class, or a module
// that needs the clock module when there is none. It never touches the hardware; it
// keeps the probed identification as text and the reason, for the listings.
class UnsupportedModule : public Ksm7100SubInstrument, public IProductNumber
{
public:
    enum Reason
    {
        NotSupported = 0,
        TooManyOfItsClass = 1,
        NeedsClockModule = 2,
    };

    // slot: front-end slot 0 to 6, or -1 for the clock module's place.
    UnsupportedModule(int slot, const ModuleProbingData& probingData, int reason);
    ~UnsupportedModule() override = default;

    // The probed product id in decimal.
    std::string GetProductNumber() override { return m_ProductCode; }

    int GetSlot() const { return m_Slot; }
    // "0x" and the probed id in upper-case hexadecimal without leading zeros.
    const std::string& GetHardwareCode() const { return m_HardwareCode; }
    const std::string& GetConfigwareCode() const { return m_ConfigwareCode; }
    int GetReason() const { return m_Reason; }

private:
    int m_Slot;
    std::string m_ProductCode;
    std::string m_HardwareCode;
    std::string m_ConfigwareCode;
    int m_Reason;
};

} // namespace VeltraneKsm7100
