#pragma once

#include "ScpiResponseItem.h"

namespace VeltraneInstrument
{

// Ends every command's answer.
class ScpiEndOfCommandResponse : public ScpiResponseItem
{
public:
    uint32_t GetSize() const override { return 0; }
};

} // namespace VeltraneInstrument
