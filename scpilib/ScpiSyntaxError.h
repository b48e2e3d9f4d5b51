#pragma once

#include "ScpiRequestItem.h"

namespace VeltraneInstrument
{

// Marks that the message just ended held a syntax error.
class ScpiSyntaxError : public ScpiRequestItem
{
public:
    unsigned int GetSize() const override { return 0; }
};

} // namespace VeltraneInstrument
