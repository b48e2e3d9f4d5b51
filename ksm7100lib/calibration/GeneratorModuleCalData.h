#pragma once

#include "calibration/CalData.h"

namespace VeltraneKsm7100
{

// The module-level calibration record of a generator module: date and temperature
// only. Blob: header 0x0301 (module index 0) or 0x0302 (index 1), date word,
// temperature float.
class GeneratorModuleCalData : public CalData
{
public:
    GeneratorModuleCalData();
    ~GeneratorModuleCalData() override = default;

    // `variant` false: index 0, true: index 1. An empty blob: OperationFailedException
    // "Invalid generator module cal data size"; another header: "Unrecognized
    // generator module cal data format (header word is 0xABCD)"; fewer than 4 words:
    // "Invalid generator module cal data size (header word is 0xABCD)". A refused blob
    // leaves the record as it was.
    void Parse(const CalWords& words, bool variant) override;
    void SetDefaults() override;
    bool IsValid() override { return m_Parsed && !m_Defaulted; }

private:
    bool m_Parsed = false;
    bool m_Defaulted = false;
};

} // namespace VeltraneKsm7100
