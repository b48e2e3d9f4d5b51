#pragma once

#include "Ksm7100FwHandlerGroup.h"
#include "Ksm7100FwKeywordTable.h"

#include <cstddef>

namespace VeltraneKsm7100
{

// The hidden DEBug commands, for developers and service staff: the CRC checks of the
// FPGA transfers, the bit-error counter, the clock module's PLL programmed directly,
// the FPGA system clock, and the firmware process itself (its TCP listener and
// connections, the service, the SCPI data path, a deliberate crash, a pause of the
// dispatcher and a file on the USB stick).
//
// DEBug:FIRMware:STOP/RESTart, DEBug:SEGFault and DEBug:CONNections:KILL are open to
// every client like every other command (hidden only means unlisted).
class Ksm7100FwDebugHandlers : public Ksm7100FwHandlerGroup
{
public:
    explicit Ksm7100FwDebugHandlers(const Ksm7100FwHandlerContext& context);

    // The USB stick's file that DEBug:USB exchanges.
    static constexpr const char* kUsbFilePath = "/media/usb/debugfile";
    // The largest file DEBug:USB:READ? answers and DEBug:USB:WRITe takes: half of what
    // the response scheduler holds of one client, so the answer is never dropped.
    static constexpr std::size_t kUsbFileMaxBytes = 16 * 1024 * 1024;
    // DEBug:TRANsfer:TRANsmit? adds its block in pieces of this many bytes.
    static constexpr std::size_t kTransmitPieceBytes = 512;

private:
    static Commands MakeCommands();

    void HandleCrcChecks(Dispatcher& dispatcher);
    void HandleCrcChecksQuery(Dispatcher& dispatcher);
    void HandleErrorCounterEnable(Dispatcher& dispatcher);
    void HandleErrorCounterReset(Dispatcher& dispatcher);
    void HandleErrorCounterSynchronize(Dispatcher& dispatcher);
    void HandleErrorCounterBusyQuery(Dispatcher& dispatcher);
    void HandleConnectionsKill(Dispatcher& dispatcher);
    void HandleConnectionsCountQuery(Dispatcher& dispatcher);
    void HandleFirmwareStop(Dispatcher& dispatcher);
    void HandleFirmwareRestart(Dispatcher& dispatcher);
    void HandleTransferReceiveQuery(Dispatcher& dispatcher);
    void HandleTransferTransmitQuery(Dispatcher& dispatcher);
    void HandleSegmentationFault(Dispatcher& dispatcher);
    void HandleSleep(Dispatcher& dispatcher);
    void HandleSleepQuery(Dispatcher& dispatcher);
    void HandleUsbAvailableQuery(Dispatcher& dispatcher);
    void HandleUsbWrite(Dispatcher& dispatcher);
    void HandleUsbReadQuery(Dispatcher& dispatcher);
    void HandlePllInteger(Dispatcher& dispatcher);
    void HandlePllFractional(Dispatcher& dispatcher);
    void HandlePllChargePump(Dispatcher& dispatcher);
    void HandlePllLockDetect(Dispatcher& dispatcher);
    void HandlePllModulator(Dispatcher& dispatcher);
    void HandleSystemClockKill(Dispatcher& dispatcher);
    // DEBug:SLAVe:RESet: "*RST" to the second frame, without the HardwareMutex.
    void HandleSlaveReset(Dispatcher& dispatcher);
    // DEBug:SLAVe:IDN?: the second frame's reply to "*IDN?" under the HardwareMutex
    // (up to the link's 30 s), answered as a string once the mutex is released.
    void HandleSlaveIdnQuery(Dispatcher& dispatcher);

    // The dispatcher thread sleeps for the milliseconds.
    static void Sleep(unsigned int milliseconds);
    // Without a mounted stick: InvalidOperationException "No USB thumb drive connected".
    static void CheckUsbStick();

    // The delta-sigma modulator modes of DEBug:PLL:MODulator.
    static const Ksm7100FwKeywordTable<int>& ModulatorModes();
};

} // namespace VeltraneKsm7100
