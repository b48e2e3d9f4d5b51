#pragma once

#include <memory>
#include <string>
#include <vector>

namespace VeltraneInstrument
{
class IScpiCommandDispatcher;
class ScpiDispatcher;
} // namespace VeltraneInstrument

namespace VeltraneKsm7100
{

class EventManager;
class InstrumentDisplay;
class Ksm7100;
class Ksm7100FwBackgroundTasks;
class Ksm7100FwClockHandlers;
class Ksm7100FwGeneratorHandlers;
class Ksm7100FwTriggerHandlers;
class SourceManager;

// The IEEE 488.2 common commands, the SYSTem commands and CONFiguration?, answered on
// every connection. The group also owns the end-of-transaction handler, which applies
// the clock and generator settings that other groups only store during a transaction,
// the instrument reset behind *RST, and the self-test.
//
// All handlers run on the dispatcher thread; every hardware access holds the
// HardwareMutex.
class Ksm7100FwCommonHandlers
{
public:
    // Registers the headers and installs the end-of-transaction handler.
    Ksm7100FwCommonHandlers(std::shared_ptr<Ksm7100> instrument,
                            std::shared_ptr<VeltraneInstrument::ScpiDispatcher> dispatcher,
                            std::shared_ptr<InstrumentDisplay> display, std::shared_ptr<EventManager> eventManager,
                            std::shared_ptr<SourceManager> sourceManager,
                            std::shared_ptr<Ksm7100FwGeneratorHandlers> generatorHandlers,
                            std::shared_ptr<Ksm7100FwBackgroundTasks> backgroundTasks,
                            std::shared_ptr<Ksm7100FwClockHandlers> clockHandlers,
                            std::shared_ptr<Ksm7100FwTriggerHandlers> triggerHandlers);
    virtual ~Ksm7100FwCommonHandlers();

    Ksm7100FwCommonHandlers(const Ksm7100FwCommonHandlers&) = delete;
    Ksm7100FwCommonHandlers& operator=(const Ksm7100FwCommonHandlers&) = delete;

    // Applies the pending clock settings, then the pending generator settings; both
    // pending flags are cleared however it ends.
    void EndOfTransactionHandler();
    // "Resetting..." on the display, the hardware reset pass, the stored generator and
    // clock settings, the default display, the named events, the source assignments and
    // the trigger-output routing, in this order.
    void ResetInstrument();
    // Resets the hardware and runs every component's self-test; each failure adds a
    // message. Ends with ResetInstrument, whose failure is ignored. Never throws.
    bool ConductSelfTest(std::vector<std::string>& messages);

private:
    using Dispatcher = VeltraneInstrument::IScpiCommandDispatcher;

    void RegisterCommands();

    void HandleRst(Dispatcher& dispatcher);
    void HandleIdnQuery(Dispatcher& dispatcher);
    void HandleOpc(Dispatcher& dispatcher);
    void HandleOpcQuery(Dispatcher& dispatcher);
    void HandleStbQuery(Dispatcher& dispatcher);
    void HandleCls(Dispatcher& dispatcher);
    void HandleTstQuery(Dispatcher& dispatcher);
    void HandleErrorQuery(Dispatcher& dispatcher);
    void HandleErrorCountQuery(Dispatcher& dispatcher);
    void HandleHelpHeadersQuery(Dispatcher& dispatcher);
    void HandleSelftestQuery(Dispatcher& dispatcher);
    void HandleConfigurationQuery(Dispatcher& dispatcher);

    // The self-test with its log lines ("Self-test passed", or "Self-test failed" and
    // one "Self-test error: " line a message).
    bool RunLoggedSelfTest(std::vector<std::string>& messages);
    static void LogTestResult(bool passed, const std::vector<std::string>& messages);
    // "pass", or one string "fail: " with the messages joined by "; ".
    static void AnswerTestResult(Dispatcher& dispatcher, bool passed, const std::vector<std::string>& messages);

    std::shared_ptr<Ksm7100> m_Instrument;
    std::shared_ptr<VeltraneInstrument::ScpiDispatcher> m_Dispatcher;
    std::shared_ptr<InstrumentDisplay> m_Display;
    std::shared_ptr<EventManager> m_EventManager;
    std::shared_ptr<SourceManager> m_SourceManager;
    std::shared_ptr<Ksm7100FwGeneratorHandlers> m_GeneratorHandlers;
    std::shared_ptr<Ksm7100FwBackgroundTasks> m_BackgroundTasks;
    std::shared_ptr<Ksm7100FwClockHandlers> m_ClockHandlers;
    std::shared_ptr<Ksm7100FwTriggerHandlers> m_TriggerHandlers;
};

} // namespace VeltraneKsm7100
