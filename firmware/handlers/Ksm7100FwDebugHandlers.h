#pragma once

#include "Ksm7100FwHandlerGroup.h"
#include "Ksm7100FwKeywordTable.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace VeltraneKsm7100
{

// The hidden DEBug commands, for developers and service staff: the CRC checks of the
// FPGA transfers, the bit-error counter and its source, the clock module's PLL
// programmed directly, the FPGA system clock, the event manager's lock, the module
// hardware the instrument commands keep out of sight (trigger, relay and generator
// LEDs, trigger data paths, the sequencer's trigger line modes, relay feedback and
// sequencer control, a generator's step-by-step power-up, delay-calibration tables),
// and the firmware process itself (its TCP listener and connections, the service, the
// SCPI data path, the speed of pattern downloads and recorder reads, a deliberate
// crash, a pause of the dispatcher and a file on the USB stick).
//
// Numbered headers: INPut# and OUTPut# are trigger inputs and outputs, except that
// OUTPut#:PULSemode is the sequencer's trigger line; RELay# is a relay switch, except
// in RELay#:LED:MODE, a relay module; GENerator# counts generator outputs (the module
// is n / 2), except in GENerator#:HWDebug, a module; SOLidstateswitch# is a module.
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
    // The benchmarks move their bytes in blocks of this size.
    static constexpr unsigned int kBenchmarkBlockBytes = 8192;

    // The rate a benchmark answers, in megabits per second: the bytes over the whole
    // milliseconds measured; under one millisecond over the nanoseconds measured, and 0
    // when nothing was moved, so the answer is always a finite number.
    static double BenchmarkRate(std::uint64_t bytes, std::int64_t nanoseconds);

private:
    static Commands MakeCommands();
    // The parts of the table, in the order MakeCommands joins them: the CRC checks, the
    // error counter and the firmware process (connections, service, data path,
    // benchmarks, crash, pause, USB file); each module kind's rows (trigger, relay,
    // generator, solid-state switch) and the clock module's PLL with the FPGA's system
    // clock between them as they are listed; the event manager; the second frame.
    static Commands ProcessRows();
    static Commands TriggerRows();
    static Commands ClockRows();
    static Commands RelayRows();
    static Commands GeneratorRows();
    static Commands EventRows();
    static Commands SolidStateSwitchRows();
    static Commands SecondFrameRows();

    void HandleCrcChecks(Dispatcher& dispatcher);
    void HandleCrcChecksQuery(Dispatcher& dispatcher);
    void HandleErrorCounterSource(Dispatcher& dispatcher);
    void HandleErrorCounterSourceQuery(Dispatcher& dispatcher);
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
    void HandleBenchmarkPatternQuery(Dispatcher& dispatcher);
    void HandleBenchmarkRecorderQuery(Dispatcher& dispatcher);
    void HandleSegmentationFault(Dispatcher& dispatcher);
    void HandleSleep(Dispatcher& dispatcher);
    void HandleSleepQuery(Dispatcher& dispatcher);
    void HandleUsbAvailableQuery(Dispatcher& dispatcher);
    void HandleUsbWrite(Dispatcher& dispatcher);
    void HandleUsbReadQuery(Dispatcher& dispatcher);
    void HandleTriggerOutputSynchronous(Dispatcher& dispatcher);
    void HandleTriggerOutputAsynchronous(Dispatcher& dispatcher);
    void HandleTriggerOutputPulseMode(Dispatcher& dispatcher);
    void HandleTriggerOutputPulseModeQuery(Dispatcher& dispatcher);
    void HandleTriggerInputAsyncSource(Dispatcher& dispatcher);
    void HandlePllInteger(Dispatcher& dispatcher);
    void HandlePllFractional(Dispatcher& dispatcher);
    void HandlePllChargePump(Dispatcher& dispatcher);
    void HandlePllLockDetect(Dispatcher& dispatcher);
    void HandlePllModulator(Dispatcher& dispatcher);
    void HandleSystemClockKill(Dispatcher& dispatcher);
    void HandleRelayFeedback(Dispatcher& dispatcher);
    void HandleRelayLedMode(Dispatcher& dispatcher);
    void HandleRelayPathLeds(Dispatcher& dispatcher);
    void HandleRelaySequencer(Dispatcher& dispatcher);
    void HandleGeneratorHardwareDebug(Dispatcher& dispatcher);
    void HandleGeneratorLed(Dispatcher& dispatcher);
    void HandleEventUnlock(Dispatcher& dispatcher);
    // DEBug:SLAVe:RESet: "*RST" to the second frame, without the HardwareMutex.
    void HandleSlaveReset(Dispatcher& dispatcher);
    // DEBug:SLAVe:IDN?: the second frame's reply to "*IDN?" under the HardwareMutex
    // (up to the link's 30 s), answered as a string once the mutex is released.
    void HandleSlaveIdnQuery(Dispatcher& dispatcher);

    // A benchmark query: the byte count, FinishCommand, then under the mutex
    // prepare(Ksm7100&) looks up and returns the work on one block, which runs once for
    // every whole block of the count between two readings of the clock; the answer is
    // the block size, the bytes moved, the whole milliseconds and the rate. A failed
    // block ends the command with its error and no answer.
    template <typename Prepare>
    void RunBenchmark(Dispatcher& dispatcher, Prepare prepare);

    // The whole handler of an LED row of trigger inputs or outputs: the keyword is
    // matched under the mutex after look(Ksm7100&, n) found the input or output, which
    // takes the code and leaves the disabled (input) or off (output) state, in which it
    // would show code 0, so that the code takes effect at once.
    template <typename Look>
    static Handler TriggerLedRow(Look look)
    {
        return [look](Ksm7100FwHandlerGroup& group, Dispatcher& dispatcher) {
            const int n = dispatcher.GetSuffix(2);
            const VeltraneInstrument::ScpiRawKeyword name = dispatcher.GetKeywordArgument();
            dispatcher.FinishCommand();
            static_cast<Ksm7100FwDebugHandlers&>(group).WithHardwareMutex([&](Ksm7100& instrument) {
                const auto connector = look(instrument, n);
                connector->SetLedMode(TriggerLedModes().Match(name));
                connector->SetLedDisabled(false);
            });
        };
    }

    // The whole handler of a delay-calibration dump: under the mutex the text that
    // dump(Ksm7100&, n) reads of the module that the header's number n names.
    template <typename Dump>
    static Handler DelayDumpQuery(Dump dump)
    {
        return [dump](Ksm7100FwHandlerGroup& group, Dispatcher& dispatcher) {
            const int n = dispatcher.GetSuffix(1);
            dispatcher.FinishCommand();
            const std::string text = static_cast<Ksm7100FwDebugHandlers&>(group).WithHardwareMutex(
                [&](Ksm7100& instrument) { return dump(instrument, n); });
            dispatcher.AddStringResponse(text);
        };
    }

    // The dispatcher thread sleeps for the milliseconds.
    static void Sleep(unsigned int milliseconds);
    // Without a mounted stick: InvalidOperationException "No USB thumb drive connected".
    static void CheckUsbStick();

    // The delta-sigma modulator modes of DEBug:PLL:MODulator.
    static const Ksm7100FwKeywordTable<int>& ModulatorModes();
    // The LED codes of trigger inputs and outputs, in the order they are tried.
    static const Ksm7100FwKeywordTable<int>& TriggerLedModes();
    // The LED codes of generator modules; 1 to 4 only where the hardware has them.
    static const Ksm7100FwKeywordTable<int>& GeneratorLedModes();
    // DEBug:TRIGger:OUTPut#:PULSemode: true pulses the sequencer's trigger line.
    static const Ksm7100FwKeywordTable<bool>& PulseModes();
};

} // namespace VeltraneKsm7100
