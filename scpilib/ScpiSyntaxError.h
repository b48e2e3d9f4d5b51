#pragma once

#include "ScpiRequestItem.h"

namespace VeltraneInstrument
{

// Marks that the message just ended held a syntax error. It also tells whether a
// query header of that message was lost to the error, so that the message is still
// answered with its (empty) response message as a query with an unknown header is.
class ScpiSyntaxError : public ScpiRequestItem
{
public:
    explicit ScpiSyntaxError(bool queryLost = false) : m_QueryLost(queryLost) {}

    unsigned int GetSize() const override { return 0; }

    bool IsQueryLost() const { return m_QueryLost; }

private:
    const bool m_QueryLost;
};

} // namespace VeltraneInstrument
