/*
 * Passes the message to InstrumentException together with the fixed code 8000.
 */
#include "OperationFailedException.h"

namespace VeltraneInstrument
{

OperationFailedException::OperationFailedException(const std::string& message) : InstrumentException(8000, message) {}

} // namespace VeltraneInstrument
