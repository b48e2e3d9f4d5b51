#pragma once


namespace VeltraneKsm7100
{

// Shows a fatal error on the front panel through a hardware stack of its own (driver,
// central FPGA without its supported-FPGA check, display): line 0 "System Error " and
// the code (or "System Error" alone), line 1 the address of LAN interface 1, else of
// LAN interface 2, else "No Network". Raises whatever the hardware raises.
void ShowSystemError(bool withCode, int code);
void ShowSystemErrorCode(int code);

} // namespace VeltraneKsm7100
