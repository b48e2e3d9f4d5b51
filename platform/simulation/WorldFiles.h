#pragma once

#include <string>

namespace VeltraneSimulation
{

// Writes a file of the simulated world whole: under a name of its own beside it (never
// through a link planted there), then renamed into place, so that no reader meets half
// of it and a write that fails (a full file system) leaves nothing behind. Throws
// std::runtime_error "Cannot write <path>: <reason>".
void WriteWorldFile(const std::string& path, const std::string& content);

// Appends to a file of the world all of the content or, when that fails, nothing (the
// file is cut back to its former size). Throws like WriteWorldFile.
void AppendToWorldFile(const std::string& path, const std::string& content);

// "Cannot write <path>: <reason of the error number>".
std::string CannotWrite(const std::string& path, int error);

} // namespace VeltraneSimulation
