#pragma once

#include "IScpiCommandDispatcher.h"

#include <string>

namespace VeltraneInstrument
{

// The registration side of the dispatcher: the handler groups register their header
// patterns and one end-of-transaction handler here.
class IScpiDispatcher
{
public:
    virtual ~IScpiDispatcher() = default;

    virtual void RegisterHandler(const std::string& header, const ScpiCommandHandler& handler) = 0;
    virtual void SetEndOfTransactionHandler(const ScpiEndOfTransactionHandler& handler) = 0;
};

} // namespace VeltraneInstrument
