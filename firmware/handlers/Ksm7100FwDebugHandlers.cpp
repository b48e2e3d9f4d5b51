/*
 * Registers and answers the hidden DEBug commands, which reach past the normal command set into
 * single modules, the process and the USB stick. MakeCommands joins the rows of each part into the
 * table the base class gets. A handler reads its suffix and arguments, finishes the command, and
 * then works on the hardware in a lambda passed to WithHardwareMutex, or to WithClockCheck where
 * the clock has to run. Results are carried out of the lambda and answered after the mutex is
 * released. Handlers keep nothing between commands: what they change stays in the modules
 * themselves.
 */
#include "Ksm7100FwDebugHandlers.h"

#include "common/InvalidOperationException.h"
#include "common/SystemUtilities.h"
#include "common/UniqueIdRegistry.h"
#include "connectionlib/network/SocketConnectionManager.h"
#include "firmware/services/EventManager.h"
#include "firmware/services/SlaveFrame.h"
#include "firmware/services/SourceManager.h"
#include "ksm7100lib/board/ErrorCounter.h"
#include "ksm7100lib/board/FpgaBoard.h"
#include "ksm7100lib/capture/PatternRecorder.h"
#include "ksm7100lib/clock/ClockModule.h"
#include "ksm7100lib/generator/GeneratorModule.h"
#include "ksm7100lib/hardware/CentralFpga.h"
#include "ksm7100lib/ksm7100/Ksm7100.h"
#include "ksm7100lib/relay/RelayModule.h"
#include "ksm7100lib/relay/RelayModuleSwitch.h"
#include "ksm7100lib/sequencer/Sequencer.h"
#include "ksm7100lib/solidstate/SolidStateSwitchModule.h"
#include "ksm7100lib/trigger/TriggerInput.h"
#include "ksm7100lib/trigger/TriggerOutput.h"
#include "platform/WaitClock.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <iterator>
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

// Shared by both PLL commands, so they take their reference frequency in the same unit.
const char* const kPllReferenceUnit = "Hz";

} // namespace

// The table is made before the base class exists, so MakeCommands and its parts cannot use
// m_Context; a row gets at the context only when its command runs.
Ksm7100FwDebugHandlers::Ksm7100FwDebugHandlers(const Ksm7100FwHandlerContext& context)
    : Ksm7100FwHandlerGroup(context, MakeCommands())
{
}

// The parts one after the other, in the order of registration, which the listings
// show: each module kind's rows come from its own part.
Ksm7100FwHandlerGroup::Commands Ksm7100FwDebugHandlers::MakeCommands()
{
    Commands commands;
    // A new part has to be named in this list, or its commands are never registered. The plain
    // function pointers require the parts to be static.
    for (Commands (*part)() : {&ProcessRows, &TriggerRows, &ClockRows, &RelayRows, &GeneratorRows, &EventRows,
                               &SolidStateSwitchRows, &SecondFrameRows})
    {
        Commands rows = part();
        // The rows are moved, not copied; `rows` is left with emptied entries and goes away at the
        // end of the turn.
        commands.insert(commands.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    return commands;
}

Ksm7100FwHandlerGroup::Commands Ksm7100FwDebugHandlers::ProcessRows()
{
    // A query of the error counter that reads one value under the mutex, without the
    // clock check, and answers it with the dispatcher's answer for its type.
    const auto counterQuery = [](auto read, auto answer) {
        // `read` is captured by value because the query runs long after ProcessRows has returned.
        // The error counter is looked up at each query, not at registration.
        return AnsweringQuery([read](Ksm7100& instrument) { return read(*instrument.Get<ErrorCounter>()); }, answer);
    };
    const auto floatAnswer = &Dispatcher::AddFloatResponse;
    const auto boolAnswer = &Dispatcher::AddBoolResponse;
    const auto intAnswer = &Dispatcher::AddIntResponse;
    // The bit and error counts are converted to double for the float answer. A double holds whole
    // numbers exactly up to 2^53 (9007199254740992); larger counts come out rounded. The resync
    // count is answered as an integer.
    return {
        {"DEBug:CRCCecks", &Group::HandleCrcChecks, kHidden},
        {"DEBug:CRCCecks?", &Group::HandleCrcChecksQuery, kHidden},
        {"DEBug:ERRorcounter:SOURce", &Group::HandleErrorCounterSource, kHidden},
        {"DEBug:ERRorcounter:SOURce?", &Group::HandleErrorCounterSourceQuery, kHidden},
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
        {"DEBug:BENChmark:PATTern?", &Group::HandleBenchmarkPatternQuery, kHidden},
        {"DEBug:BENChmark:RECorder?", &Group::HandleBenchmarkRecorderQuery, kHidden},
        {"DEBug:SEGFault", &Group::HandleSegmentationFault, kHidden},
        {"DEBug:SLEep", &Group::HandleSleep, kHidden},
        {"DEBug:SLEep?", &Group::HandleSleepQuery, kHidden},
        {"DEBug:USB:AVAilable?", &Group::HandleUsbAvailableQuery, kHidden},
        {"DEBug:USB:WRITe", &Group::HandleUsbWrite, kHidden},
        {"DEBug:USB:READ?", &Group::HandleUsbReadQuery, kHidden},
    };
}

const Ksm7100FwKeywordTable<int>& Ksm7100FwDebugHandlers::ModulatorModes()
{
    // The numbers go unchanged to ClockModule::SetPllModulatorMode. They run 0, 1, 3, 2 down the
    // rows, so a row's place says nothing about its number.
    static const Ksm7100FwKeywordTable<int> modes {{"FIRStorder", 0},
                                                   {"SECondorder", 1},
                                                   {"INBandnoiseoptimization", 3},
                                                   {"OUTofbandnoiseoptimization", 2}};
    return modes;
}

const Ksm7100FwKeywordTable<int>& Ksm7100FwDebugHandlers::TriggerLedModes()
{
    // DEFault is a second keyword for EDGE: both give 4. The numbers hold for the trigger modules
    // only; the generator table gives EDGE the number 2.
    static const Ksm7100FwKeywordTable<int> modes {{"EDGE", 4},  {"DEFault", 4}, {"NEDGe", 5}, {"LEVel", 2},
                                                   {"NLEVel", 3}, {"ON", 1},      {"OFF", 0}};
    return modes;
}

const Ksm7100FwKeywordTable<int>& Ksm7100FwDebugHandlers::GeneratorLedModes()
{
    // Here DEFault stands for STATic (0), not for EDGE as in the trigger table, so the two tables
    // cannot stand in for each other.
    static const Ksm7100FwKeywordTable<int> modes {{"STATic", 0}, {"DEFault", 0}, {"EDGE", 2},
                                                   {"NEDGe", 4},  {"LEVel", 1},   {"NLEVel", 3}};
    return modes;
}

const Ksm7100FwKeywordTable<bool>& Ksm7100FwDebugHandlers::PulseModes()
{
    // Used in both directions: Match for the command, Name for the query. The bool is the one the
    // sequencer calls trigger output enable, so enabled means pulse and disabled means level.
    static const Ksm7100FwKeywordTable<bool> modes {{"PULSe", true}, {"LEVel", false}};
    return modes;
}

// --- CRC checks, error counter ---

void Ksm7100FwDebugHandlers::HandleCrcChecks(Dispatcher& dispatcher)
{
    const bool on = dispatcher.GetBoolArgument();
    dispatcher.FinishCommand();
    // The flag is set in the FPGA object itself and stays until this command changes it again or
    // other code does. The clock check is left out, so it can be switched with the clock stopped.
    WithHardwareMutex([on](Ksm7100& instrument) { instrument.Get<FpgaBoard>()->GetCentralFpga()->m_CrcCheckEnabled = on; });
}

void Ksm7100FwDebugHandlers::HandleCrcChecksQuery(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    const bool on = WithHardwareMutex(
        [](Ksm7100& instrument) { return instrument.Get<FpgaBoard>()->GetCentralFpga()->m_CrcCheckEnabled; });
    dispatcher.AddBoolResponse(on);
}

void Ksm7100FwDebugHandlers::HandleErrorCounterSource(Dispatcher& dispatcher)
{
    const std::string source = dispatcher.GetShortStringArgument();
    dispatcher.FinishCommand();
    // The name is handed on as received; what counts as a source is up to the source manager.
    // Setting goes through the clock check, while the query below reads without it.
    WithClockCheck([&](Ksm7100&) { m_Context.sourceManager->SetErrorCounterSource(source); });
}

void Ksm7100FwDebugHandlers::HandleErrorCounterSourceQuery(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    const std::string source =
        WithHardwareMutex([this](Ksm7100&) { return m_Context.sourceManager->GetErrorCounterSource(); });
    dispatcher.AddStringResponse(source);
}

void Ksm7100FwDebugHandlers::HandleErrorCounterEnable(Dispatcher& dispatcher)
{
    const bool on = dispatcher.GetBoolArgument();
    dispatcher.FinishCommand();
    // Disabling goes through the clock check just as enabling does.
    WithClockCheck([on](Ksm7100& instrument) {
        const std::shared_ptr<ErrorCounter> counter = instrument.Get<ErrorCounter>();
        if (on)
            counter->Enable();
        else
            counter->Disable();
    });
}

void Ksm7100FwDebugHandlers::HandleErrorCounterReset(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    WithClockCheck([](Ksm7100& instrument) { instrument.Get<ErrorCounter>()->ResetCounters(); });
}

void Ksm7100FwDebugHandlers::HandleErrorCounterSynchronize(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    // Holds the mutex for up to 2500 ms; whether it locked is not reported.
    WithClockCheck([](Ksm7100& instrument) { instrument.Get<ErrorCounter>()->Synchronize(); });
}

void Ksm7100FwDebugHandlers::HandleErrorCounterBusyQuery(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    // Goes through the clock check, unlike the ENABle? and COUNters queries, which read with the
    // mutex alone.
    const bool busy = WithClockCheck([](Ksm7100& instrument) { return instrument.Get<ErrorCounter>()->IsSynchronizing(); });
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
    // Counts the ids registered in the whole process. No hardware is involved, so no mutex is
    // taken.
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
    // The restart ends this process as well, so nothing placed after this call could be relied on
    // to run.
    VeltraneInstrument::RunShellCommand("systemctl restart ksm7100fw");
}

void Ksm7100FwDebugHandlers::HandleTransferReceiveQuery(Dispatcher& dispatcher)
{
    // A long block comes in pieces; only their sizes are kept.
    std::size_t total = 0;
    // `partial` is both the loop condition and an output of the read: it starts true so that at
    // least one piece is asked for, and the loop ends with the piece that comes back as not
    // partial.
    for (bool partial = true; partial;)
    {
        // A fresh pointer for each turn: a call that delivers no piece leaves it null and adds
        // nothing, and the previous piece is freed before the next is read. Pieces of 4096, 4096
        // and 100 bytes answer 8292.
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
    // The size announced here and the number of fill bytes below have to be the same count,
    // otherwise the client loses its place in the answer.
    dispatcher.AddBlockDataSizeResponse(count);
    // Every byte is "a": the bytes are made as the client reads them, so a
    // client that reads slowly or not at all holds up neither the dispatcher
    // nor memory.
    dispatcher.AddBlockDataFillResponse(count, 'a');
}

// --- the benchmarks ---

template <typename Prepare>
void Ksm7100FwDebugHandlers::RunBenchmark(Dispatcher& dispatcher, Prepare prepare)
{
    // Runs one benchmark: `prepare` sets up under the mutex and returns a callable that transfers
    // one block, which is then repeated and timed. The mutex is held from the set-up to the last
    // block, so a large count keeps other users of the hardware waiting.
    const unsigned int count = dispatcher.GetUnsignedArgument();
    dispatcher.FinishCommand();
    // Whole blocks only: a count of two and a half blocks runs two, and a count below one block
    // runs none.
    const unsigned int blocks = count / kBenchmarkBlockBytes;
    const auto elapsed = WithHardwareMutex([&](Ksm7100& instrument) {
        // Called before the clock is read, so allocating buffers and looking up modules do not
        // count as transfer time.
        const auto repetition = prepare(instrument);
        const auto start = VeltraneInstrument::WaitClock::Now();
        for (unsigned int block = 0; block < blocks; ++block)
            repetition();
        return VeltraneInstrument::WaitClock::Now() - start;
    });
    // The bytes really transferred, which can be fewer than the client asked for.
    const std::uint64_t bytes = static_cast<std::uint64_t>(blocks) * kBenchmarkBlockBytes;
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    const auto milliseconds = nanoseconds / 1000000;
    // Four answers whose order the client relies on: block size in bytes, bytes transferred, whole
    // milliseconds, and the rate in megabits a second.
    dispatcher.AddIntResponse(static_cast<int>(kBenchmarkBlockBytes));
    dispatcher.AddIntResponse(static_cast<int>(bytes));
    dispatcher.AddIntResponse(static_cast<int>(milliseconds));
    dispatcher.AddFloatResponse(BenchmarkRate(bytes, nanoseconds));
}

double Ksm7100FwDebugHandlers::BenchmarkRate(std::uint64_t bytes, std::int64_t nanoseconds)
{
    // Nothing transferred is a rate of 0, whatever time passed; further down, the time is raised
    // to at least 1 ns, so there is no division by zero.
    if (bytes == 0)
        return 0;
    // The division cuts off: 1999999 ns count as 1 ms. From one millisecond on, the rate therefore
    // agrees with the milliseconds answered beside it.
    const std::int64_t milliseconds = nanoseconds / 1000000;
    // Under a millisecond the whole milliseconds say nothing: the nanoseconds measured
    // stand in, so the rate stays a finite number.
    const double seconds = milliseconds > 0 ? static_cast<double>(milliseconds) / 1000
                                            : static_cast<double>(std::max<std::int64_t>(nanoseconds, 1)) / 1e9;
    // Bytes a second, times 8 for bits, divided by a million. 1000000 bytes in 8000000 ns are
    // 0.008 s and give 1000; 1000 bytes in 500000 ns take the nanosecond path, 0.0005 s, and give
    // 16.
    return static_cast<double>(bytes) / seconds * 8 / 1000000;
}

void Ksm7100FwDebugHandlers::HandleBenchmarkPatternQuery(Dispatcher& dispatcher)
{
    RunBenchmark(dispatcher, [](Ksm7100& instrument) {
        // Held by a shared pointer because the returned lambda uses the buffer after this function
        // has ended; the lambda's copies keep buffer and sequencer alive. Each repetition sends
        // the same block of zeros.
        auto buffer = std::make_shared<std::vector<uint8_t>>(kBenchmarkBlockBytes, 0);
        const std::shared_ptr<Sequencer> sequencer = instrument.Get<Sequencer>();
        // Downloads into the pattern "test" of channel 0, which stays defined.
        return [sequencer, buffer] { sequencer->DownloadPattern("test", 0, kBenchmarkBlockBytes, buffer->data()); };
    });
}

void Ksm7100FwDebugHandlers::HandleBenchmarkRecorderQuery(Dispatcher& dispatcher)
{
    RunBenchmark(dispatcher, [](Ksm7100& instrument) {
        const std::shared_ptr<PatternRecorder> recorder = instrument.Get<PatternRecorder>(0);
        // Starts empty and grows in the first repetition; clearing keeps the capacity, so later
        // blocks of the same size need no new allocation.
        auto buffer = std::make_shared<std::vector<uint8_t>>();
        return [recorder, buffer] {
            // The reader appends: the buffer is emptied for every block, so it never
            // holds more than one.
            buffer->clear();
            // Asks for a quarter of the block's byte count while RunBenchmark counts the full
            // block, so one unit of this length stands for four bytes. The two have to stay in
            // step or the rate is wrong.
            recorder->ReadPatternWhenStopped(0, kBenchmarkBlockBytes / 4, *buffer);
        };
    });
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
    // Blocks the calling thread, so further commands wait, but takes no mutex: other threads can
    // go on using the hardware.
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
    // Added only after the sleep, so the arrival of the answer tells the client that the time is
    // over.
    dispatcher.AddUintResponse(milliseconds);
}

// --- the file on the USB stick ---
//
// The stick is outside input: what stands at the file's name is used only when it is a
// regular file (never a link, a FIFO or a folder), and the stick's presence is looked at
// again by every command.

void Ksm7100FwDebugHandlers::CheckUsbStick()
{
    // The callers run this inside the mutex and ahead of the file access; without it, they would
    // use the path with no stick mounted behind it.
    if (!VeltraneInstrument::IsUsbStickMounted())
        throw VeltraneInstrument::InvalidOperationException("No USB thumb drive connected");
}

void Ksm7100FwDebugHandlers::HandleUsbAvailableQuery(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    // Looks for the file only when a stick is mounted. A missing stick is an ordinary false here,
    // whereas writing and reading throw.
    const bool available = WithHardwareMutex([](Ksm7100&) {
        return VeltraneInstrument::IsUsbStickMounted() && VeltraneInstrument::RegularFileExists(kUsbFilePath);
    });
    dispatcher.AddBoolResponse(available);
}

void Ksm7100FwDebugHandlers::HandleUsbWrite(Dispatcher& dispatcher)
{
    // The same limit bounds the read, so a text accepted here is not too long to be read back.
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
    // Check and read share one lambda and one hold of the mutex. `text` lives outside it, because
    // it is filled by reference and answered once the mutex is free.
    WithHardwareMutex([&](Ksm7100&) {
        CheckUsbStick();
        VeltraneInstrument::ReadRegularFile(kUsbFilePath, kUsbFileMaxBytes, text);
    });
    dispatcher.AddStringResponse(text);
}

// --- trigger modules and the sequencer's trigger lines ---

Ksm7100FwHandlerGroup::Commands Ksm7100FwDebugHandlers::TriggerRows()
{
    // The two LED rows differ only in the lambda that finds the object for the suffix: a trigger
    // input or a trigger output.
    return {
        {"DEBug:TRIGger:INPut#:LED",
         TriggerLedRow([](Ksm7100& instrument, int n) { return instrument.Get<TriggerInput>(n); }), kHidden},
        {"DEBug:TRIGger:OUTPut#:LED",
         TriggerLedRow([](Ksm7100& instrument, int n) { return instrument.Get<TriggerOutput>(n); }), kHidden},
        {"DEBug:TRIGger:OUTPut#:SYNChronous", &Group::HandleTriggerOutputSynchronous, kHidden},
        {"DEBug:TRIGger:OUTPut#:ASYNchronous", &Group::HandleTriggerOutputAsynchronous, kHidden},
        {"DEBug:TRIGger:OUTPut#:PULSemode", &Group::HandleTriggerOutputPulseMode, kHidden},
        {"DEBug:TRIGger:OUTPut#:PULSemode?", &Group::HandleTriggerOutputPulseModeQuery, kHidden},
        {"DEBug:TRIGger:INPut#:ASYNcsource:SET", &Group::HandleTriggerInputAsyncSource, kHidden},
    };
}

void Ksm7100FwDebugHandlers::HandleTriggerOutputSynchronous(Dispatcher& dispatcher)
{
    // The argument of GetSuffix is the place of the numbered keyword in the header, counted from
    // 0: DEBug is 0, TRIGger 1, OUTPut 2. For DEBug:TRIGger:OUTPut3:SYNChronous, n is 3.
    const int n = dispatcher.GetSuffix(2);
    const bool synchronous = dispatcher.GetBoolArgument();
    dispatcher.FinishCommand();
    WithClockCheck([&](Ksm7100& instrument) { instrument.Get<TriggerOutput>(n)->SetSyncData(synchronous); });
}

void Ksm7100FwDebugHandlers::HandleTriggerOutputAsynchronous(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(2);
    static const Ksm7100FwKeywordTable<bool> routings {{"SYNC", false}, {"ASYNc", true}};
    // The keyword sets the clock routing, a setting apart from the sync data that the SYNChronous
    // command switches with a bool.
    const bool asynchronous = routings.Match(dispatcher.GetKeywordArgument());
    dispatcher.FinishCommand();
    WithClockCheck([&](Ksm7100& instrument) { instrument.Get<TriggerOutput>(n)->SetClockRouting(asynchronous); });
}

void Ksm7100FwDebugHandlers::HandleTriggerOutputPulseMode(Dispatcher& dispatcher)
{
    // n is the sequencer's trigger line, not the line routed to trigger output n.
    const int n = dispatcher.GetSuffix(2);
    const VeltraneInstrument::ScpiRawKeyword name = dispatcher.GetKeywordArgument();
    dispatcher.FinishCommand();
    const bool pulse = PulseModes().Match(name);
    WithClockCheck([&](Ksm7100& instrument) { instrument.Get<Sequencer>()->SetTriggerOutputEnable(n, pulse); });
}

void Ksm7100FwDebugHandlers::HandleTriggerOutputPulseModeQuery(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(2);
    dispatcher.FinishCommand();
    // Reads with the mutex alone, so the mode can be asked for while the clock stands still,
    // though setting it needs the clock check.
    const bool pulse =
        WithHardwareMutex([n](Ksm7100& instrument) { return instrument.Get<Sequencer>()->GetTriggerOutputEnable(n); });
    dispatcher.AddKeywordResponse(PulseModes().Name(pulse));
}

void Ksm7100FwDebugHandlers::HandleTriggerInputAsyncSource(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(2);
    dispatcher.FinishCommand();
    // Takes no argument: the command only switches the routing on.
    WithClockCheck([n](Ksm7100& instrument) { instrument.Get<TriggerInput>(n)->EnableClockRouting(); });
}

// --- the clock module's PLL and the FPGA's system clock ---

Ksm7100FwHandlerGroup::Commands Ksm7100FwDebugHandlers::ClockRows()
{
    // These handlers take the mutex without the clock check. After a failed programming, the
    // context's clock check programs the clock again, which would interfere with settings made by
    // hand here.
    return {
        {"DEBug:PLL:INTeger", &Group::HandlePllInteger, kHidden},
        {"DEBug:PLL:FRACtional", &Group::HandlePllFractional, kHidden},
        {"DEBug:PLL:CHARgepump", &Group::HandlePllChargePump, kHidden},
        {"DEBug:PLL:LOCKdetect", &Group::HandlePllLockDetect, kHidden},
        {"DEBug:PLL:MODulator", &Group::HandlePllModulator, kHidden},
        {"DEBug:SYSClock:KILL", &Group::HandleSystemClockKill, kHidden},
    };
}

void Ksm7100FwDebugHandlers::HandlePllInteger(Dispatcher& dispatcher)
{
    // The four arguments are read in the order the client sends them, each by its own statement;
    // as arguments of a single call, their order of evaluation would not be fixed.
    const double reference = dispatcher.GetFloatArgumentWithUnit(kPllReferenceUnit);
    const int r = dispatcher.GetIntArgument();
    const int n = dispatcher.GetIntArgument();
    const int outputDivider = dispatcher.GetIntArgument();
    dispatcher.FinishCommand();
    WithHardwareMutex([&](Ksm7100& instrument) {
        // Integer mode: false, with 0 for the fraction and the modulus. The factors bypass the
        // values stored by the CLOCk commands, and a later clock-defining command programs the
        // clock from those stored values.
        instrument.Get<ClockModule>()->ConfigurePllFactorsDirectly(reference, false, r, n, 0, 0, outputDivider);
    });
}

void Ksm7100FwDebugHandlers::HandlePllFractional(Dispatcher& dispatcher)
{
    const double reference = dispatcher.GetFloatArgumentWithUnit(kPllReferenceUnit);
    const int r = dispatcher.GetIntArgument();
    const int n = dispatcher.GetIntArgument();
    const int fraction = dispatcher.GetIntArgument();
    // The client sends the output divider before the modulus, but ConfigurePllFactorsDirectly
    // takes it after. All are of type int, so a mix-up would compile without a word.
    const int outputDivider = dispatcher.GetIntArgument();
    const int modulus = dispatcher.GetIntArgument();
    dispatcher.FinishCommand();
    WithHardwareMutex([&](Ksm7100& instrument) {
        instrument.Get<ClockModule>()->ConfigurePllFactorsDirectly(reference, true, r, n, fraction, modulus,
                                                                 outputDivider);
    });
}

void Ksm7100FwDebugHandlers::HandlePllChargePump(Dispatcher& dispatcher)
{
    // Current first, then offset, both plain numbers read without a unit.
    const double current = dispatcher.GetFloatArgument();
    const double offset = dispatcher.GetFloatArgument();
    dispatcher.FinishCommand();
    WithHardwareMutex(
        [&](Ksm7100& instrument) { instrument.Get<ClockModule>()->SetChargePumpDirect(current, offset); });
}

void Ksm7100FwDebugHandlers::HandlePllLockDetect(Dispatcher& dispatcher)
{
    // Three values of type int, passed on in the order they are read; the compiler would not
    // notice a swap.
    const int windowCount = dispatcher.GetIntArgument();
    const int window = dispatcher.GetIntArgument();
    const int timer = dispatcher.GetIntArgument();
    dispatcher.FinishCommand();
    WithHardwareMutex(
        [&](Ksm7100& instrument) { instrument.Get<ClockModule>()->SetLockDetectDirect(windowCount, window, timer); });
}

void Ksm7100FwDebugHandlers::HandlePllModulator(Dispatcher& dispatcher)
{
    const VeltraneInstrument::ScpiRawKeyword name = dispatcher.GetKeywordArgument();
    dispatcher.FinishCommand();
    // Matched before the mutex is taken, so a keyword that makes Match throw never reaches the
    // hardware.
    const int mode = ModulatorModes().Match(name);
    WithHardwareMutex([mode](Ksm7100& instrument) { instrument.Get<ClockModule>()->SetPllModulatorMode(mode); });
}

void Ksm7100FwDebugHandlers::HandleSystemClockKill(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    // No clock check in front: the command works whatever state the clock is in.
    WithHardwareMutex([](Ksm7100& instrument) { instrument.Get<FpgaBoard>()->KillSystemClock(); });
}

// --- relay modules ---

Ksm7100FwHandlerGroup::Commands Ksm7100FwDebugHandlers::RelayRows()
{
    // The number in these headers has two meanings: LED:MODE looks up a RelayModule with it, the
    // other three a RelayModuleSwitch.
    return {
        {"DEBug:RELay#:FEEDback", &Group::HandleRelayFeedback, kHidden},
        {"DEBug:RELay#:LED:MODE", &Group::HandleRelayLedMode, kHidden},
        {"DEBug:RELay#:LED:PATH", &Group::HandleRelayPathLeds, kHidden},
        {"DEBug:RELay#:SEQuencer", &Group::HandleRelaySequencer, kHidden},
    };
}

void Ksm7100FwDebugHandlers::HandleRelayFeedback(Dispatcher& dispatcher)
{
    // RELay is the second keyword of the header, hence place 1 where the trigger commands use 2.
    const int n = dispatcher.GetSuffix(1);
    const bool on = dispatcher.GetBoolArgument();
    dispatcher.FinishCommand();
    WithHardwareMutex([&](Ksm7100& instrument) { instrument.Get<RelayModuleSwitch>(n)->SetFeedbackCheck(on); });
}

void Ksm7100FwDebugHandlers::HandleRelayLedMode(Dispatcher& dispatcher)
{
    // The number is the relay module's own index here.
    const int n = dispatcher.GetSuffix(1);
    // Maps each keyword straight to the RelayModule method that sets the mode, so a further mode
    // needs a row and no branch.
    static const Ksm7100FwKeywordTable<void (RelayModule::*)()> modes {{"FEEDback", &RelayModule::SetLedModeFeedback},
                                                                       {"DRIVer", &RelayModule::SetLedModeDriver},
                                                                       {"FIRMware", &RelayModule::SetLedModeFirmware}};
    const auto setMode = modes.Match(dispatcher.GetKeywordArgument());
    dispatcher.FinishCommand();
    // The outer parentheses are needed: a call binds tighter than .*, so the method has to be
    // picked from the module before it is called.
    WithHardwareMutex([&](Ksm7100& instrument) { (*instrument.Get<RelayModule>(n).*setMode)(); });
}

void Ksm7100FwDebugHandlers::HandleRelayPathLeds(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(1);
    // Both states have to be given, as they are set in one call; one LED cannot be changed while
    // leaving the other unmentioned.
    const bool first = dispatcher.GetBoolArgument();
    const bool second = dispatcher.GetBoolArgument();
    dispatcher.FinishCommand();
    WithHardwareMutex([&](Ksm7100& instrument) { instrument.Get<RelayModuleSwitch>(n)->SetPathLeds(first, second); });
}

void Ksm7100FwDebugHandlers::HandleRelaySequencer(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(1);
    const unsigned int channel = dispatcher.GetUnsignedArgument();
    static const Ksm7100FwKeywordTable<bool> controls {{"TOGGle", true}, {"DIRect", false}};
    // TOGGle passes true and DIRect false to the mapping; the keyword follows the channel number
    // in the command.
    const bool toggle = controls.Match(dispatcher.GetKeywordArgument());
    dispatcher.FinishCommand();
    WithClockCheck([&](Ksm7100& instrument) {
        // A channel beyond int stays beyond the last channel.
        const int sequencerChannel = static_cast<int>(std::min<unsigned int>(channel, INT_MAX));
        // Channel 4294967295 arrives as 2147483647. Cast without the limit, it would typically
        // become -1, a number below the first channel instead of beyond the last.
        instrument.Get<RelayModuleSwitch>(n)->MapToSequencerChannel(sequencerChannel, toggle);
    });
}

// --- generator modules ---

Ksm7100FwHandlerGroup::Commands Ksm7100FwDebugHandlers::GeneratorRows()
{
    // HWDebug takes its number as a module index, while the delay dump and the LED command take a
    // channel and convert it with ModuleIndexOfChannel.
    return {
        {"DEBug:GENerator#:HWDebug", &Group::HandleGeneratorHardwareDebug, kHidden},
        {"DEBug:GENerator#:DELay:DUMP?",
         DelayDumpQuery([](Ksm7100& instrument, int n) {
             // The channel is turned into a module index first; the delay is asked of the module
             // as a whole.
             return instrument.Get<GeneratorModule>(ModuleIndexOfChannel(n))->GetDelay();
         }),
         kHidden},
        {"DEBug:GENerator#:LED", &Group::HandleGeneratorLed, kHidden},
    };
}

void Ksm7100FwDebugHandlers::HandleGeneratorHardwareDebug(Dispatcher& dispatcher)
{
    // The number is the generator module's own index here.
    const int n = dispatcher.GetSuffix(1);
    // Eight switches, read in the order of the command and passed on by position. All of them have
    // to be sent: the loop asks for each one and sets no defaults.
    bool steps[8];
    for (bool& step : steps)
        step = dispatcher.GetBoolArgument();
    dispatcher.FinishCommand();
    // The mutex is held for the whole power-up.
    WithHardwareMutex([&](Ksm7100& instrument) {
        instrument.Get<GeneratorModule>(n)->HardwareDebugPowerUp(steps[0], steps[1], steps[2], steps[3], steps[4],
                                                               steps[5], steps[6], steps[7]);
    });
}

void Ksm7100FwDebugHandlers::HandleGeneratorLed(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(1);
    const VeltraneInstrument::ScpiRawKeyword name = dispatcher.GetKeywordArgument();
    dispatcher.FinishCommand();
    WithHardwareMutex([&](Ksm7100& instrument) {
        // The mode is set on the module that the channel belongs to, not on the channel alone.
        const std::shared_ptr<GeneratorModule> module = instrument.Get<GeneratorModule>(ModuleIndexOfChannel(n));
        // Matched after the module is found: if the look-up throws, the keyword is not examined.
        module->SetLedMode(GeneratorLedModes().Match(name));
    });
}

// --- the event manager ---

Ksm7100FwHandlerGroup::Commands Ksm7100FwDebugHandlers::EventRows()
{
    return {
        {"DEBug:EVENt:UNLock", &Group::HandleEventUnlock, kHidden},
    };
}

void Ksm7100FwDebugHandlers::HandleEventUnlock(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    // Only a flag of the event manager, which takes no part of the hardware.
    m_Context.eventManager->Unlock();
}

// --- solid-state switch modules ---

Ksm7100FwHandlerGroup::Commands Ksm7100FwDebugHandlers::SolidStateSwitchRows()
{
    return {
        {"DEBug:SOLidstateswitch#:DELay:DUMP?",
         DelayDumpQuery([](Ksm7100& instrument, int n) {
             // The suffix serves directly as the module index, with no conversion from a channel
             // as for the generators. The dump is the text the module supplies.
             return instrument.Get<SolidStateSwitchModule>(static_cast<unsigned int>(n))->GetDelayText();
         }),
         kHidden},
    };
}

// --- the second frame ---

Ksm7100FwHandlerGroup::Commands Ksm7100FwDebugHandlers::SecondFrameRows()
{
    return {
        {"DEBug:SLAVe:RESet", &Group::HandleSlaveReset, kHidden},
        {"DEBug:SLAVe:IDN?", &Group::HandleSlaveIdnQuery, kHidden},
    };
}

void Ksm7100FwDebugHandlers::HandleSlaveReset(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    // Made for this one command and gone at its end; no link to the second frame is kept between
    // commands.
    SlaveFrame frame;
    frame.Reset();
}

void Ksm7100FwDebugHandlers::HandleSlaveIdnQuery(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    // The temporary SlaveFrame is destroyed before the lambda returns, so its whole life falls
    // inside the hold of the mutex; only the reply text leaves it.
    const std::string reply = WithHardwareMutex([](Ksm7100&) { return SlaveFrame().Identify(); });
    dispatcher.AddStringResponse(reply);
}

} // namespace VeltraneKsm7100
