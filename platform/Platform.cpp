/*
 * Holds the process-wide warning handler in an atomic pointer, so it can be set while another
 * thread warns.
 */
#include "Platform.h"

#include <atomic>
#include <iostream>

namespace VeltraneInstrument
{

namespace
{

std::atomic<Platform::WarningHandler> g_WarningHandler {nullptr};

} // namespace

void Platform::SetWarningHandler(WarningHandler handler)
{
    g_WarningHandler.store(handler);
}

void Platform::Warn(const std::string& text)
{
    // Loaded once, so the pointer tested is the pointer called.
    const WarningHandler handler = g_WarningHandler.load();
    if (handler != nullptr)
        handler(text);
    else
        std::cerr << "WARNING: " << text << std::endl;
}

} // namespace VeltraneInstrument
