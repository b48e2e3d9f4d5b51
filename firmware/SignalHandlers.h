#pragma once

namespace VeltraneKsm7100
{

// SIGTERM: INFO line, exit status 115. SIGABRT (INFO), SIGSEGV and SIGILL (CRITICAL):
// their line, the backtrace and the memory usage, exit statuses 106, 111 and 104.
// SIGINT: INFO line, ignored. The handlers are async-signal-safe: they write the log
// through a descriptor of their own, opened here, and end the process with _exit.
// Call once at start-up, before any other thread exists.
void InstallSignalHandlers();

} // namespace VeltraneKsm7100
