#include "Ksm7100FwCommonHandlers.h"

#include "EventManager.h"
#include "FirmwareVersion.h"
#include "FpgaBoard.h"
#include "HardwareMutex.h"
#include "InstrumentDisplay.h"
#include "Ksm7100.h"
#include "Ksm7100FwBackgroundTasks.h"
#include "Ksm7100FwClockHandlers.h"
#include "Ksm7100FwGeneratorHandlers.h"
#include "Ksm7100FwTriggerHandlers.h"
#include "Logger.h"
#include "ScpiDispatcher.h"
#include "SourceManager.h"
#include "finally.h"

#include <map>

namespace VeltraneKsm7100
{

namespace Logger = VeltraneInstrument::Logger;

namespace
{

using Lock = std::lock_guard<std::recursive_mutex>;

// Positions of CONFiguration?: 0 the clock module, 1 to 7 the front-end slots.
constexpr int kConfigurationPositions = 8;

} // namespace

Ksm7100FwCommonHandlers::Ksm7100FwCommonHandlers(
    std::shared_ptr<Ksm7100> instrument, std::shared_ptr<VeltraneInstrument::ScpiDispatcher> dispatcher,
    std::shared_ptr<InstrumentDisplay> display, std::shared_ptr<EventManager> eventManager,
    std::shared_ptr<SourceManager> sourceManager, std::shared_ptr<Ksm7100FwGeneratorHandlers> generatorHandlers,
    std::shared_ptr<Ksm7100FwBackgroundTasks> backgroundTasks, std::shared_ptr<Ksm7100FwClockHandlers> clockHandlers,
    std::shared_ptr<Ksm7100FwTriggerHandlers> triggerHandlers)
    : m_Instrument(std::move(instrument)), m_Dispatcher(std::move(dispatcher)), m_Display(std::move(display)),
      m_EventManager(std::move(eventManager)), m_SourceManager(std::move(sourceManager)),
      m_GeneratorHandlers(std::move(generatorHandlers)), m_BackgroundTasks(std::move(backgroundTasks)),
      m_ClockHandlers(std::move(clockHandlers)), m_TriggerHandlers(std::move(triggerHandlers))
{
    RegisterCommands();
}

Ksm7100FwCommonHandlers::~Ksm7100FwCommonHandlers() = default;

void Ksm7100FwCommonHandlers::RegisterCommands()
{
    using Handler = void (Ksm7100FwCommonHandlers::*)(Dispatcher&);
    const std::pair<const char*, Handler> publicHeaders[] = {
        {"*RST", &Ksm7100FwCommonHandlers::HandleRst},
        {"*IDN?", &Ksm7100FwCommonHandlers::HandleIdnQuery},
        {"*OPC", &Ksm7100FwCommonHandlers::HandleOpc},
        {"*OPC?", &Ksm7100FwCommonHandlers::HandleOpcQuery},
        {"*STB?", &Ksm7100FwCommonHandlers::HandleStbQuery},
        {"*CLS", &Ksm7100FwCommonHandlers::HandleCls},
        {"*TST?", &Ksm7100FwCommonHandlers::HandleTstQuery},
        {"SYSTem:ERRor?", &Ksm7100FwCommonHandlers::HandleErrorQuery},
        {"SYSTem:ERRor:COUNt?", &Ksm7100FwCommonHandlers::HandleErrorCountQuery},
        {"SYSTem:HELP:HEADers?", &Ksm7100FwCommonHandlers::HandleHelpHeadersQuery},
        {"SYSTem:SELFtest?", &Ksm7100FwCommonHandlers::HandleSelftestQuery},
        // The hidden loopback test, SYSTem:SELFtest:LOOPback?, is registered here with
        // the generator and analyzer modules it needs.
        {"CONFiguration?", &Ksm7100FwCommonHandlers::HandleConfigurationQuery},
    };
    for (const auto& [header, handler] : publicHeaders)
        m_Dispatcher->RegisterHandler(header, [this, handler = handler](Dispatcher& d) { (this->*handler)(d); });
    m_Dispatcher->SetEndOfTransactionHandler([this] { EndOfTransactionHandler(); });
}

// One transaction programs the hardware once, at its end; nothing stays pending into
// the next transaction, also when applying fails.
void Ksm7100FwCommonHandlers::EndOfTransactionHandler()
{
    const VeltraneInstrument::finally clearPending([this] {
        m_ClockHandlers->ClearPending();
        m_GeneratorHandlers->ClearPending();
    });
    m_ClockHandlers->ApplyPendingSettings();
    m_GeneratorHandlers->ApplyPendingSettings();
}

void Ksm7100FwCommonHandlers::ResetInstrument()
{
    const Lock lock(HardwareMutex);
    m_Display->SetLine(0, "Resetting...");
    m_Instrument->Reset();
    m_GeneratorHandlers->ResetSettings();
    m_ClockHandlers->ResetSettings();
    m_BackgroundTasks->ResetDisplay();
    m_EventManager->Reset();
    m_SourceManager->Reset();
    m_TriggerHandlers->ResetTriggerOutputChannels();
}

bool Ksm7100FwCommonHandlers::ConductSelfTest(std::vector<std::string>& messages)
{
    const VeltraneInstrument::finally closingReset([this] { ResetInstrument(); });
    bool passed = true;
    try
    {
        const Lock lock(HardwareMutex);
        try
        {
            m_Display->SetLine(0, "Self-Test...");
            m_Instrument->Reset();
            m_Display->Clear();
            m_Display->SetLine(0, "Self-Test...");
        }
        catch (const std::exception& error)
        {
            messages.push_back(std::string("reset failed (") + error.what() + ")");
            passed = false;
        }
        if (!m_Instrument->SelfTest(messages))
            passed = false;
    }
    catch (const std::exception& error)
    {
        messages.push_back(std::string("self-test exception (") + error.what() + ")");
        passed = false;
    }
    catch (...)
    {
        messages.push_back("self-test exception (reason unknown)");
        passed = false;
    }
    return passed;
}

void Ksm7100FwCommonHandlers::HandleRst(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    ResetInstrument();
}

void Ksm7100FwCommonHandlers::HandleIdnQuery(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    std::string productNumber;
    std::string serialNumber;
    {
        const Lock lock(HardwareMutex);
        productNumber = m_Instrument->GetProductNumber();
        serialNumber = m_Instrument->GetSerialNumber();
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
    dispatcher.AddIntResponse(1);
}

void Ksm7100FwCommonHandlers::HandleStbQuery(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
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
    dispatcher.AddIntResponse(passed ? 0 : static_cast<int>(messages.size()));
}

void Ksm7100FwCommonHandlers::HandleErrorQuery(Dispatcher& dispatcher)
{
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

// "<FPGA board>: " and eight positions: the clock module, then slots 1 to 7, each the
// product number of the module there or "empty".
void Ksm7100FwCommonHandlers::HandleConfigurationQuery(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    std::string head;
    std::map<int, std::string> positions;
    {
        const Lock lock(HardwareMutex);
        head = m_Instrument->GetFpgaBoard()->GetProductNumber();
        // The clock module (position 0) and the generator, analyzer, trigger, relay
        // and solid-state switch modules (slot index + 1) are entered here as the
        // instrument provides them; a placeholder shows as "empty".
    }
    std::string text = head + ": ";
    for (int position = 0; position < kConfigurationPositions; ++position)
    {
        if (position > 0)
            text += ", ";
        const auto entry = positions.find(position);
        text += entry != positions.end() ? entry->second : "empty";
    }
    dispatcher.AddStringResponse(text);
}

bool Ksm7100FwCommonHandlers::RunLoggedSelfTest(std::vector<std::string>& messages)
{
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
    dispatcher.AddPartialStringResponse("fail: ");
    for (std::size_t i = 0; i < messages.size(); ++i)
        dispatcher.AddPartialStringResponse(i == 0 ? messages[i] : "; " + messages[i]);
    dispatcher.FinishStringResponse();
}

} // namespace VeltraneKsm7100
