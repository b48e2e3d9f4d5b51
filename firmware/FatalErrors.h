#pragma once

#include <functional>

namespace VeltraneKsm7100
{

// Runs the body and returns 0 when it returns. An exception that leaves it is the end
// of the process: its kind gives a system-error code (0 to 12), a CRITICAL line, the
// code on the front panel and the crash flag "1"; the result is the exit status, 1 for
// the program's and the standard exceptions, 2 for anything else. Each of these steps
// is guarded on its own, so a failing log or panel never keeps the crash flag and the
// status from following.
int RunWithFatalErrorHandling(const std::function<void()>& body);

// The body of a service thread: an exception that leaves it is logged at CRITICAL
// with its text and the thread's name, and the process is aborted.
void RunServiceThreadBody(const char* threadName, const std::function<void()>& body);

} // namespace VeltraneKsm7100
