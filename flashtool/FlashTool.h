#pragma once

namespace VeltraneKsm7100
{

// The whole run of the flash tool for one command line (the words as main gets them):
// shows the help, or builds the driver access and the configuration-flash objects and
// runs the one operation the switches choose. Returns the exit status: 0 done, 1 no
// operation chosen, 2 an exception ended the run, 3 a compare found a difference.
int RunFlashTool(int argc, const char* const argv[]);

} // namespace VeltraneKsm7100
