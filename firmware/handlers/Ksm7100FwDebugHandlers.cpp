#include "Ksm7100FwDebugHandlers.h"

#include "board/ErrorCounter.h"
#include "board/FpgaBoard.h"
#include "clock/ClockModule.h"
#include "hardware/CentralFpga.h"
#include "InvalidOperationException.h"
#include "ksm7100/Ksm7100.h"
#include "network/SocketConnectionManager.h"
#include "SlaveFrame.h"
#include "SystemUtilities.h"
#include "UniqueIdRegistry.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace VeltraneKsm7100
{

namespace
{

using Group = Ksm7100FwDebugHandlers;
using Dispatcher = Ksm7100FwHandlerGroup::Dispatcher;

const char* const kPllReferenceUnit = "Hz";

} // namespace

Ksm7100FwDebugHandlers::Ksm7100FwDebugHandlers(const Ksm7100FwHandlerContext& context)
    : Ksm7100FwHandlerGroup(context, MakeCommands())
{
}

Ksm7100FwHandlerGroup::Commands Ksm7100FwDebugHandlers::MakeCommands()
{
    // A query of the error counter that reads one value under the mutex, without the
    // clock check, and answers it with the dispatcher's answer for its type.
    const auto counterQuery = [](auto read, auto answer) {
        return AnsweringQuery([read](Ksm7100& instrument) { return read(*instrument.GetErrorCounter()); }, answer);
    };
    const auto floatAnswer = &Dispatcher::AddFloatResponse;
    const auto boolAnswer = &Dispatcher::AddBoolResponse;
    const auto intAnswer = &Dispatcher::AddIntResponse;
    return {
        {"DEBug:CRCCecks", &Group::HandleCrcChecks, kHidden},
        {"DEBug:CRCCecks?", &Group::HandleCrcChecksQuery, kHidden},
        // DEBug:ERRorcounter:SOURce and SOURce? come here, with the error counter's
        // source in the source manager.
        {"DEBug:ERRorcounter:ENABle", &Group::HandleErrorCounterEnable, kHidden},
        {"DEBug:ERRorcounter:ENABle?", counterQuery([](ErrorCounter& c) { return c.IsEnabled(); }, boolAnswer),
         kHidden},
        {"DEBug:ERRorcounter:COUNters:RESet", &Group::HandleErrorCounterReset, kHidden},
        {"DEBug:ERRorcounter:COUNters:BITS?",
         counterQuery([](ErrorCounter& c) { return static_cast<double>(c.GetBitCount()); }, floatAnswer),
         kHidden},
        {"DEBug:ERRorcounter:COUNters:ERRors?",
         counterQuery([](ErrorCounter& c) { return static_cast<double>(c.GetErrorCount()); }, floatAnswer),
         kHidden},
        {"DEBug:ERRorcounter:COUNters:RESYnc?",
         counterQuery([](ErrorCounter& c) { return c.GetResyncCount(); }, intAnswer), kHidden},
        {"DEBug:ERRorcounter:SYNChronize:NOW", &Group::HandleErrorCounterSynchronize, kHidden},
        {"DEBug:ERRorcounter:SYNChronize:BUSY?", &Group::HandleErrorCounterBusyQuery, kHidden},
        {"DEBug:CONNections:KILL", &Group::HandleConnectionsKill, kHidden},
        {"DEBug:CONNections:COUNt?", &Group::HandleConnectionsCountQuery, kHidden},
        {"DEBug:FIRMware:STOP", &Group::HandleFirmwareStop, kHidden},
        {"DEBug:FIRMware:RESTart", &Group::HandleFirmwareRestart, kHidden},
        {"DEBug:TRANsfer:RECeive?", &Group::HandleTransferReceiveQuery, kHidden},
        {"DEBug:TRANsfer:TRANsmit?", &Group::HandleTransferTransmitQuery, kHidden},
        // DEBug:BENChmark:PATTern? and RECorder? come here, with the sequencer's pattern
        // download and the pattern recorders.
        {"DEBug:SEGFault", &Group::HandleSegmentationFault, kHidden},
        {"DEBug:SLEep", &Group::HandleSleep, kHidden},
        {"DEBug:SLEep?", &Group::HandleSleepQuery, kHidden},
        {"DEBug:USB:AVAilable?", &Group::HandleUsbAvailableQuery, kHidden},
        {"DEBug:USB:WRITe", &Group::HandleUsbWrite, kHidden},
        {"DEBug:USB:READ?", &Group::HandleUsbReadQuery, kHidden},
        // The trigger module rows come here (INPut#:LED, OUTPut#:LED, OUTPut#:SYNChronous,
        // OUTPut#:ASYNchronous, OUTPut#:PULSemode and PULSemode?, INPut#:ASYNcsource:SET),
        // with the trigger modules and the sequencer's trigger outputs.
        {"DEBug:PLL:INTeger", &Group::HandlePllInteger, kHidden},
        {"DEBug:PLL:FRACtional", &Group::HandlePllFractional, kHidden},
        {"DEBug:PLL:CHARgepump", &Group::HandlePllChargePump, kHidden},
        {"DEBug:PLL:LOCKdetect", &Group::HandlePllLockDetect, kHidden},
        {"DEBug:PLL:MODulator", &Group::HandlePllModulator, kHidden},
        {"DEBug:SYSClock:KILL", &Group::HandleSystemClockKill, kHidden},
        // The relay and generator module rows come here (RELay#:FEEDback, RELay#:LED:MODE,
        // RELay#:LED:PATH, RELay#:SEQuencer, GENerator#:HWDebug, GENerator#:DELay:DUMP?,
        // GENerator#:LED), then DEBug:EVENt:UNLock with the event manager's lock, then
        // SOLidstateswitch#:DELay:DUMP?.
        {"DEBug:SLAVe:RESet", &Group::HandleSlaveReset, kHidden},
        {"DEBug:SLAVe:IDN?", &Group::HandleSlaveIdnQuery, kHidden},
    };
}

const Ksm7100FwKeywordTable<int>& Ksm7100FwDebugHandlers::ModulatorModes()
{
    static const Ksm7100FwKeywordTable<int> modes {{"FIRStorder", 0},
                                                   {"SECondorder", 1},
                                                   {"INBandnoiseoptimization", 3},
                                                   {"OUTofbandnoiseoptimization", 2}};
    return modes;
}

// --- CRC checks, error counter ---

void Ksm7100FwDebugHandlers::HandleCrcChecks(Dispatcher& dispatcher)
{
    const bool on = dispatcher.GetBoolArgument();
    dispatcher.FinishCommand();
    WithHardwareMutex([on](Ksm7100& instrument) { instrument.GetFpgaBoard()->GetCentralFpga()->m_CrcCheckEnabled = on; });
}

void Ksm7100FwDebugHandlers::HandleCrcChecksQuery(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    const bool on = WithHardwareMutex(
        [](Ksm7100& instrument) { return instrument.GetFpgaBoard()->GetCentralFpga()->m_CrcCheckEnabled; });
    dispatcher.AddBoolResponse(on);
}

void Ksm7100FwDebugHandlers::HandleErrorCounterEnable(Dispatcher& dispatcher)
{
    const bool on = dispatcher.GetBoolArgument();
    dispatcher.FinishCommand();
    WithClockCheck([on](Ksm7100& instrument) {
        const std::shared_ptr<ErrorCounter> counter = instrument.GetErrorCounter();
        if (on)
            counter->Enable();
        else
            counter->Disable();
    });
}

void Ksm7100FwDebugHandlers::HandleErrorCounterReset(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    WithClockCheck([](Ksm7100& instrument) { instrument.GetErrorCounter()->ResetCounters(); });
}

void Ksm7100FwDebugHandlers::HandleErrorCounterSynchronize(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    // Holds the mutex for up to 2500 ms; whether it locked is not reported.
    WithClockCheck([](Ksm7100& instrument) { instrument.GetErrorCounter()->Synchronize(); });
}

void Ksm7100FwDebugHandlers::HandleErrorCounterBusyQuery(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    const bool busy = WithClockCheck([](Ksm7100& instrument) { return instrument.GetErrorCounter()->IsSynchronizing(); });
    dispatcher.AddBoolResponse(busy);
}

// --- the process and its connections ---

void Ksm7100FwDebugHandlers::HandleConnectionsKill(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    // Existing connections, VXI-11 and the serial port go on; a listener that no longer
    // listens ignores it.
    VeltraneInstrument::SocketConnectionManager::GetInstance().Abort();
}

void Ksm7100FwDebugHandlers::HandleConnectionsCountQuery(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    dispatcher.AddIntResponse(VeltraneInstrument::UniqueIdRegistry::GetInstance().Count());
}

void Ksm7100FwDebugHandlers::HandleFirmwareStop(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    // The service manager ends this process while the command runs.
    VeltraneInstrument::RunShellCommand("systemctl stop ksm7100fw");
}

void Ksm7100FwDebugHandlers::HandleFirmwareRestart(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    VeltraneInstrument::RunShellCommand("systemctl restart ksm7100fw");
}

void Ksm7100FwDebugHandlers::HandleTransferReceiveQuery(Dispatcher& dispatcher)
{
    // A long block comes in pieces; only their sizes are kept.
    std::size_t total = 0;
    for (bool partial = true; partial;)
    {
        std::shared_ptr<std::vector<uint8_t>> piece;
        dispatcher.GetBlockDataArgument(piece, partial);
        if (piece)
            total += piece->size();
    }
    dispatcher.FinishCommand();
    dispatcher.AddIntResponse(static_cast<int>(total));
}

void Ksm7100FwDebugHandlers::HandleTransferTransmitQuery(Dispatcher& dispatcher)
{
    const unsigned int count = dispatcher.GetUnsignedArgument();
    dispatcher.FinishCommand();
    dispatcher.AddBlockDataSizeResponse(count);
    // Every full piece is the same, so one buffer serves them all.
    const auto fullPiece = std::make_shared<std::vector<uint8_t>>(kTransmitPieceBytes, 'a');
    for (std::size_t left = count; left > 0;)
    {
        if (left >= kTransmitPieceBytes)
        {
            dispatcher.AddBlockDataResponse(fullPiece);
            left -= kTransmitPieceBytes;
        }
        else
        {
            dispatcher.AddBlockDataResponse(std::make_shared<std::vector<uint8_t>>(left, 'a'));
            left = 0;
        }
    }
}

void Ksm7100FwDebugHandlers::HandleSegmentationFault(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    // Into the process's handling of a segmentation fault (logged, backtrace, exit
    // status 111) without touching invalid memory.
    std::raise(SIGSEGV);
}

void Ksm7100FwDebugHandlers::Sleep(unsigned int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void Ksm7100FwDebugHandlers::HandleSleep(Dispatcher& dispatcher)
{
    const unsigned int milliseconds = dispatcher.GetUnsignedArgument();
    dispatcher.FinishCommand();
    Sleep(milliseconds);
}

void Ksm7100FwDebugHandlers::HandleSleepQuery(Dispatcher& dispatcher)
{
    const unsigned int milliseconds = dispatcher.GetUnsignedArgument();
    dispatcher.FinishCommand();
    Sleep(milliseconds);
    dispatcher.AddUintResponse(milliseconds);
}

// --- the file on the USB stick ---
//
// The stick is outside input: what stands at the file's name is used only when it is a
// regular file (never a link, a FIFO or a folder), and the stick's presence is looked at
// again by every command.

void Ksm7100FwDebugHandlers::CheckUsbStick()
{
    if (!VeltraneInstrument::IsUsbStickMounted())
        throw VeltraneInstrument::InvalidOperationException("No USB thumb drive connected");
}

void Ksm7100FwDebugHandlers::HandleUsbAvailableQuery(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    const bool available = WithHardwareMutex([](Ksm7100&) {
        return VeltraneInstrument::IsUsbStickMounted() && VeltraneInstrument::RegularFileExists(kUsbFilePath);
    });
    dispatcher.AddBoolResponse(available);
}

void Ksm7100FwDebugHandlers::HandleUsbWrite(Dispatcher& dispatcher)
{
    const std::string text = dispatcher.GetShortStringArgumentMaxLength(kUsbFileMaxBytes);
    dispatcher.FinishCommand();
    WithHardwareMutex([&](Ksm7100&) {
        CheckUsbStick();
        VeltraneInstrument::WriteRegularFile(kUsbFilePath, text);
    });
}

void Ksm7100FwDebugHandlers::HandleUsbReadQuery(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    // A missing file answers the empty text; AVAilable? tells the two apart.
    std::string text;
    WithHardwareMutex([&](Ksm7100&) {
        CheckUsbStick();
        VeltraneInstrument::ReadRegularFile(kUsbFilePath, kUsbFileMaxBytes, text);
    });
    dispatcher.AddStringResponse(text);
}

// --- the clock module's PLL and the FPGA's system clock ---

void Ksm7100FwDebugHandlers::HandlePllInteger(Dispatcher& dispatcher)
{
    const double reference = dispatcher.GetFloatArgumentWithUnit(kPllReferenceUnit);
    const int r = dispatcher.GetIntArgument();
    const int n = dispatcher.GetIntArgument();
    const int outputDivider = dispatcher.GetIntArgument();
    dispatcher.FinishCommand();
    WithHardwareMutex([&](Ksm7100& instrument) {
        instrument.GetClockModule()->ConfigurePllFactorsDirectly(reference, false, r, n, 0, 0, outputDivider);
    });
}

void Ksm7100FwDebugHandlers::HandlePllFractional(Dispatcher& dispatcher)
{
    const double reference = dispatcher.GetFloatArgumentWithUnit(kPllReferenceUnit);
    const int r = dispatcher.GetIntArgument();
    const int n = dispatcher.GetIntArgument();
    const int fraction = dispatcher.GetIntArgument();
    const int outputDivider = dispatcher.GetIntArgument();
    const int modulus = dispatcher.GetIntArgument();
    dispatcher.FinishCommand();
    WithHardwareMutex([&](Ksm7100& instrument) {
        instrument.GetClockModule()->ConfigurePllFactorsDirectly(reference, true, r, n, fraction, modulus,
                                                                 outputDivider);
    });
}

void Ksm7100FwDebugHandlers::HandlePllChargePump(Dispatcher& dispatcher)
{
    const double current = dispatcher.GetFloatArgument();
    const double offset = dispatcher.GetFloatArgument();
    dispatcher.FinishCommand();
    WithHardwareMutex(
        [&](Ksm7100& instrument) { instrument.GetClockModule()->SetChargePumpDirect(current, offset); });
}

void Ksm7100FwDebugHandlers::HandlePllLockDetect(Dispatcher& dispatcher)
{
    const int windowCount = dispatcher.GetIntArgument();
    const int window = dispatcher.GetIntArgument();
    const int timer = dispatcher.GetIntArgument();
    dispatcher.FinishCommand();
    WithHardwareMutex(
        [&](Ksm7100& instrument) { instrument.GetClockModule()->SetLockDetectDirect(windowCount, window, timer); });
}

void Ksm7100FwDebugHandlers::HandlePllModulator(Dispatcher& dispatcher)
{
    const VeltraneInstrument::ScpiRawKeyword name = dispatcher.GetKeywordArgument();
    dispatcher.FinishCommand();
    const int mode = ModulatorModes().Match(name);
    WithHardwareMutex([mode](Ksm7100& instrument) { instrument.GetClockModule()->SetPllModulatorMode(mode); });
}

void Ksm7100FwDebugHandlers::HandleSystemClockKill(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    WithHardwareMutex([](Ksm7100& instrument) { instrument.GetFpgaBoard()->KillSystemClock(); });
}

// --- The second frame ---

void Ksm7100FwDebugHandlers::HandleSlaveReset(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    SlaveFrame frame;
    frame.Reset();
}

void Ksm7100FwDebugHandlers::HandleSlaveIdnQuery(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    const std::string reply = WithHardwareMutex([](Ksm7100&) { return SlaveFrame().Identify(); });
    dispatcher.AddStringResponse(reply);
}

} // namespace VeltraneKsm7100
