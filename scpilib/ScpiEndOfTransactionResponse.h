#pragma once

#include "ScpiResponseItem.h"

namespace VeltraneInstrument
{

// Ends the answers of every transaction (request message).
class ScpiEndOfTransactionResponse : public ScpiResponseItem
{
public:
    uint32_t GetSize() const override { return 0; }
};

} // namespace VeltraneInstrument
