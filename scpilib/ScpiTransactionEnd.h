#pragma once

#include "ScpiRequestItem.h"

namespace VeltraneInstrument
{

// Marks the end of a program message (its terminator).
class ScpiTransactionEnd : public ScpiRequestItem
{
public:
    unsigned int GetSize() const override { return 0; }
};

} // namespace VeltraneInstrument
