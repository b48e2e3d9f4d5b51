/*
 * Answers the common commands, the error and self-test queries and CONFiguration?, and does the
 * work at the end of each transaction. The command table binds every header to a handler, and the
 * constructor hooks EndOfTransactionHandler into the dispatcher, so settings that other groups
 * stored are programmed after the commands that stored them. Both tests follow one path: a
 * hardware reset and the test under the HardwareMutex, the texts gathered in a caller's vector,
 * then ResetInstrument once that lock is released. Logging and answering come last, from the same
 * result and vector.
 */
#include "Ksm7100FwCommonHandlers.h"

#include "common/finally.h"
#include "common/Logger.h"
#include "firmware/services/EventManager.h"
#include "firmware/services/FirmwareVersion.h"
#include "firmware/services/InstrumentDisplay.h"
#include "firmware/services/Ksm7100FwBackgroundTasks.h"
#include "firmware/services/SourceManager.h"
#include "Ksm7100FwHandlerGroups.h"
#include "ksm7100lib/analyzer/AnalyzerModule.h"
#include "ksm7100lib/board/FpgaBoard.h"
#include "ksm7100lib/clock/ClockModule.h"
#include "ksm7100lib/generator/GeneratorModule.h"
#include "ksm7100lib/ksm7100/Ksm7100.h"
#include "ksm7100lib/ksm7100/Ksm7100LoopbackTest.h"
#include "ksm7100lib/relay/RelayModule.h"
#include "ksm7100lib/solidstate/SolidStateSwitchModule.h"
#include "ksm7100lib/trigger/TriggerModule.h"
#include "scpilib/ScpiDispatcher.h"

#include <cstdio>
#include <map>

namespace VeltraneKsm7100
{

namespace Logger = VeltraneInstrument::Logger;

namespace
{


// Positions of CONFiguration?: 0 the clock module, 1 to 7 the front-end slots.
constexpr int kConfigurationPositions = 8;

// Enters the product number of each of `count` modules at its position (slot index + 1).
template <typename GetModule>
void EnterModules(std::map<int, std::string>& positions, unsigned int count, GetModule getModule)
{
    // `index` counts the modules of one kind, not the slots; the position comes from the module
    // itself. A module with slot index 2 is entered at position 3, whatever its running number.
    // Two modules that name the same slot would share one entry, the later one staying.
    for (unsigned int index = 0; index < count; ++index)
    {
        const auto module = getModule(index);
        positions[static_cast<int>(module->GetSlotIndex()) + 1] = module->GetProductNumber();
    }
}

} // namespace

Ksm7100FwCommonHandlers::Ksm7100FwCommonHandlers(const Ksm7100FwHandlerContext& context)
    : Ksm7100FwHandlerGroup(context, CommandTable())
{
    // The lambda keeps a bare `this`, so the group has to live for as long as the dispatcher can
    // end a transaction.
    m_Context.dispatcher->SetEndOfTransactionHandler([this] { EndOfTransactionHandler(); });
}

Ksm7100FwCommonHandlers::~Ksm7100FwCommonHandlers() = default;

Ksm7100FwHandlerGroup::Commands Ksm7100FwCommonHandlers::CommandTable()
{
    using Group = Ksm7100FwCommonHandlers;
    // The header ending in ? is an entry of its own: a query and the command of the same name,
    // such as *OPC and *OPC?, have separate handlers. A handler without a row here is never
    // reached.
    return {
        {"*RST", &Group::HandleRst},
        {"*IDN?", &Group::HandleIdnQuery},
        {"*OPC", &Group::HandleOpc},
        {"*OPC?", &Group::HandleOpcQuery},
        {"*STB?", &Group::HandleStbQuery},
        {"*CLS", &Group::HandleCls},
        {"*TST?", &Group::HandleTstQuery},
        {"SYSTem:ERRor?", &Group::HandleErrorQuery},
        {"SYSTem:ERRor:COUNt?", &Group::HandleErrorCountQuery},
        {"SYSTem:HELP:HEADers?", &Group::HandleHelpHeadersQuery},
        {"SYSTem:SELFtest?", &Group::HandleSelftestQuery},
        {"SYSTem:SELFtest:LOOPback?", &Group::HandleSelftestLoopbackQuery, kHidden},
        {"CONFiguration?", &Group::HandleConfigurationQuery},
    };
}

// One transaction programs the hardware once, at its end; nothing stays pending into
// the next transaction, also when applying fails.
void Ksm7100FwCommonHandlers::EndOfTransactionHandler()
{
    // Has to stand before the apply call: its destructor clears the marks also while an exception
    // from ApplyPendingSettings passes through, and that exception still reaches the dispatcher.
    const VeltraneInstrument::finally clearPending([this] { m_Context.groups->ClearPending(); });
    m_Context.groups->ApplyPendingSettings();
}

void Ksm7100FwCommonHandlers::ResetInstrument()
{
    // One lock spans the whole sequence, so no other holder of the mutex sees hardware that is
    // reset beside settings that are not. An exception from one step leaves the steps after it
    // undone.
    const Ksm7100FwHardwareLock lock(m_Context.hardwareMutex);
    m_Context.display->SetLine(0, "Resetting...");
    m_Context.instrument->Reset();
    m_Context.groups->ResetSettings();
    m_Context.backgroundTasks->ResetDisplay();
    m_Context.eventManager->Reset();
    m_Context.sourceManager->Reset();
    // Stays behind the source manager's reset: run earlier, it would program the hardware from the
    // assignments that were valid before the reset.
    m_Context.groups->ReapplyAfterReset();
}

bool Ksm7100FwCommonHandlers::ConductSelfTest(std::vector<std::string>& messages)
{
    // Declared outside the try block, so the closing reset runs after the test's lock is released
    // and takes the mutex itself. The return value is already fixed by then; the reset cannot
    // change it.
    const VeltraneInstrument::finally closingReset([this] { ResetInstrument(); });
    bool passed = true;
    try
    {
        const Ksm7100FwHardwareLock lock(m_Context.hardwareMutex);
        // A reset of its own try block: when it fails, the failure is noted and the components are
        // tested all the same.
        try
        {
            m_Context.display->SetLine(0, "Self-Test...");
            m_Context.instrument->Reset();
            m_Context.display->Clear();
            // Clear has just emptied the display, so the text is written a second time.
            m_Context.display->SetLine(0, "Self-Test...");
        }
        catch (const std::exception& error)
        {
            messages.push_back(std::string("reset failed (") + error.what() + ")");
            passed = false;
        }
        // `passed` is only ever set to false, so components that all pass do not hide a reset that
        // failed before them.
        if (!m_Context.instrument->SelfTest(messages))
            passed = false;
    }
    catch (const std::exception& error)
    {
        messages.push_back(std::string("self-test exception (") + error.what() + ")");
        passed = false;
    }
    catch (...)
    {
        // Takes what is not derived from std::exception, which the handler above would let through
        // to the caller.
        messages.push_back("self-test exception (reason unknown)");
        passed = false;
    }
    return passed;
}

bool Ksm7100FwCommonHandlers::ConductLoopbackTest(unsigned int generatorOutput, unsigned int analyzerInput,
                                                  std::vector<std::string>& messages)
{
    const VeltraneInstrument::finally closingReset([this] { ResetInstrument(); });
    try
    {
        const Ksm7100FwHardwareLock lock(m_Context.hardwareMutex);
        Ksm7100& instrument = *m_Context.instrument;
        m_Context.display->SetLine(0, "Loopback-Test...");
        // Unlike in the self-test, a reset that throws here ends the test: control goes to the
        // outer handlers and the loopback is not run.
        instrument.Reset();
        m_Context.display->Clear();
        m_Context.display->SetLine(0, "Loopback-Test...");

        return Ksm7100LoopbackTest::Run(instrument, generatorOutput, analyzerInput, messages);
    }
    catch (const std::exception& error)
    {
        messages.push_back(error.what());
    }
    catch (...)
    {
        messages.push_back("unknown error");
    }
    return false;
}

void Ksm7100FwCommonHandlers::HandleRst(Dispatcher& dispatcher)
{
    // FinishCommand comes before the work, here and in the handlers below that call it, so an
    // exception from it leaves the instrument untouched.
    dispatcher.FinishCommand();
    ResetInstrument();
}

void Ksm7100FwCommonHandlers::HandleIdnQuery(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    std::string productNumber;
    std::string serialNumber;
    {
        // The inner block ends the lock once both texts are copied; the answer is put together
        // without holding up other users of the hardware.
        const Ksm7100FwHardwareLock lock(m_Context.hardwareMutex);
        productNumber = m_Context.instrument->GetProductNumber();
        serialNumber = m_Context.instrument->GetSerialNumber();
    }
    dispatcher.AddStringResponse("Veltrane," + productNumber + "," + serialNumber + "," + GetFirmwareVersionString());
}

void Ksm7100FwCommonHandlers::HandleOpc(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
}

void Ksm7100FwCommonHandlers::HandleOpcQuery(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    // Answered without waiting: clock settings stored earlier in the same transaction are
    // programmed only at its end.
    dispatcher.AddIntResponse(1);
}

void Ksm7100FwCommonHandlers::HandleStbQuery(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    // A constant; neither queued errors nor waiting answers show in it.
    dispatcher.AddIntResponse(0);
}

// Clears nothing: the error queue keeps its entries until SYSTem:ERRor? reads them.
void Ksm7100FwCommonHandlers::HandleCls(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
}

void Ksm7100FwCommonHandlers::HandleTstQuery(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    std::vector<std::string> messages;
    const bool passed = RunLoggedSelfTest(messages);
    // 0 means passed, otherwise the number of messages: a failed reset and two further messages
    // from the components answer 3.
    dispatcher.AddIntResponse(passed ? 0 : static_cast<int>(messages.size()));
}

void Ksm7100FwCommonHandlers::HandleErrorQuery(Dispatcher& dispatcher)
{
    // The dispatcher takes the error from its queue and adds the answer itself, so nothing is
    // finished or answered here. The error count and the header list work the same way.
    dispatcher.PopError();
}

void Ksm7100FwCommonHandlers::HandleErrorCountQuery(Dispatcher& dispatcher)
{
    dispatcher.GetErrorCount();
}

void Ksm7100FwCommonHandlers::HandleHelpHeadersQuery(Dispatcher& dispatcher)
{
    dispatcher.ListHeaders(false);
}

void Ksm7100FwCommonHandlers::HandleSelftestQuery(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    std::vector<std::string> messages;
    const bool passed = RunLoggedSelfTest(messages);
    AnswerTestResult(dispatcher, passed, messages);
}

void Ksm7100FwCommonHandlers::HandleSelftestLoopbackQuery(Dispatcher& dispatcher)
{
    // The order of the two reads is the order of the command's arguments: generator output first,
    // analyzer input second. Both are unsigned, so a swap would compile unnoticed.
    const unsigned int generatorOutput = dispatcher.GetUnsignedArgument();
    const unsigned int analyzerInput = dispatcher.GetUnsignedArgument();
    dispatcher.FinishCommand();
    std::vector<std::string> messages;
    const bool passed = ConductLoopbackTest(generatorOutput, analyzerInput, messages);
    LogTestResult(passed, messages);
    AnswerTestResult(dispatcher, passed, messages);
}

// "<FPGA board>: " and eight positions: the clock module, then slots 1 to 7, each the
// product number of the module there or "empty".
void Ksm7100FwCommonHandlers::HandleConfigurationQuery(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    std::string head;
    std::map<int, std::string> positions;
    {
        const Ksm7100FwHardwareLock lock(m_Context.hardwareMutex);
        head = m_Context.instrument->Get<FpgaBoard>()->GetProductNumber();
        // The clock module is optional and asked for with Has first; without one, position 0 stays
        // out of the map and is answered as "empty".
        if (m_Context.instrument->Has<ClockModule>())
            positions[0] = m_Context.instrument->Get<ClockModule>()->GetProductNumber();
        Ksm7100& instrument = *m_Context.instrument;
        EnterModules(positions, instrument.Count<GeneratorModule>(),
                     [&](unsigned int index) { return instrument.Get<GeneratorModule>(index); });
        EnterModules(positions, instrument.Count<AnalyzerModule>(),
                     [&](unsigned int index) { return instrument.Get<AnalyzerModule>(index); });
        EnterModules(positions, instrument.Count<TriggerModule>(),
                     [&](unsigned int index) { return instrument.Get<TriggerModule>(index); });
        EnterModules(positions, instrument.Count<RelayModule>(),
                     [&](unsigned int index) { return instrument.Get<RelayModule>(index); });
        EnterModules(positions, instrument.Count<SolidStateSwitchModule>(),
                     [&](unsigned int index) { return instrument.Get<SolidStateSwitchModule>(index); });
    }
    std::string text = head + ": ";
    for (int position = 0; position < kConfigurationPositions; ++position)
    {
        if (position > 0)
            text += ", ";
        // find leaves the map alone; operator[] would insert an empty text for a free slot and the
        // word "empty" would be lost. Board B, clock module C, and modules G and T at slot indexes
        // 0 and 2 give "B: C, G, empty, T, empty, empty, empty, empty".
        const auto entry = positions.find(position);
        text += entry != positions.end() ? entry->second : "empty";
    }
    dispatcher.AddStringResponse(text);
}

bool Ksm7100FwCommonHandlers::RunLoggedSelfTest(std::vector<std::string>& messages)
{
    // Returns after the closing reset, so the log lines follow whatever that reset logs. Messages
    // are appended, which is why the callers pass an empty vector.
    const bool passed = ConductSelfTest(messages);
    LogTestResult(passed, messages);
    return passed;
}

void Ksm7100FwCommonHandlers::LogTestResult(bool passed, const std::vector<std::string>& messages)
{
    if (passed)
    {
        Logger::Info("Self-test passed");
        return;
    }
    Logger::Warning("Self-test failed");
    for (const std::string& message : messages)
        Logger::Warning("Self-test error: " + message);
}

void Ksm7100FwCommonHandlers::AnswerTestResult(Dispatcher& dispatcher, bool passed,
                                               const std::vector<std::string>& messages)
{
    if (passed)
    {
        dispatcher.AddStringResponse("pass");
        return;
    }
    // The answer is one string sent in parts, open until FinishStringResponse. The messages "a"
    // and "b" give "fail: a; b"; the separator goes in front of each message but the first.
    dispatcher.AddPartialStringResponse("fail: ");
    for (std::size_t i = 0; i < messages.size(); ++i)
        dispatcher.AddPartialStringResponse(i == 0 ? messages[i] : "; " + messages[i]);
    dispatcher.FinishStringResponse();
}

} // namespace VeltraneKsm7100
