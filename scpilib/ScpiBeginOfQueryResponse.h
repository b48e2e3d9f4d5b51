#pragma once

#include "ScpiResponseItem.h"

namespace VeltraneInstrument
{

// Comes first in the answer of every query.
class ScpiBeginOfQueryResponse : public ScpiResponseItem
{
public:
    uint32_t GetSize() const override { return 0; }
};

} // namespace VeltraneInstrument
