#pragma once

#include "ScpiRequestItem.h"

namespace VeltraneInstrument
{

// Marks the end of one program message unit (a ';' or the end of the message).
class ScpiCommandEnd : public ScpiRequestItem
{
public:
    unsigned int GetSize() const override { return 0; }
};

} // namespace VeltraneInstrument
