#pragma once

#include "Ksm7100FwHandlerGroup.h"

#include <string>
#include <vector>

namespace VeltraneKsm7100
{

// The IEEE 488.2 common commands, the SYSTem commands and CONFiguration?, answered on
// every connection. The group also owns the end-of-transaction handler, which applies
// the clock and generator settings that other groups only store during a transaction,
// the instrument reset behind *RST, the self-test and the loopback test.
//
// All handlers run on the dispatcher thread; every hardware access holds the
// HardwareMutex.
class Ksm7100FwCommonHandlers : public Ksm7100FwHandlerGroup
{
public:
    // Registers the headers and installs the end-of-transaction handler.
    explicit Ksm7100FwCommonHandlers(const Ksm7100FwHandlerContext& context);
    ~Ksm7100FwCommonHandlers() override;

    // Applies every group's pending settings (the clock's, then the generator's); the
    // pending settings of every group are cleared however it ends.
    void EndOfTransactionHandler();
    // "Resetting..." on the display, the hardware reset pass, the groups' stored
    // settings (the generator's, then the clock's), the default display, the named
    // events, the source assignments and what the groups' hardware takes from them (the
    // trigger-output routing), in this order.
    void ResetInstrument();
    // Resets the hardware and runs every component's self-test; each failure adds a
    // message. Ends with ResetInstrument, whose failure is ignored. Never throws.
    bool ConductSelfTest(std::vector<std::string>& messages);
    // Resets the hardware and runs the instrument's loopback test
    // (Ksm7100LoopbackTest) from generator output `generatorOutput` into analyzer input
    // `analyzerInput` (cabled together by the user). Each failure adds a message; an
    // exception adds its text alone. Holds the HardwareMutex throughout (at least
    // 3.5 s) and ends with ResetInstrument, whose failure is ignored. Never throws.
    bool ConductLoopbackTest(unsigned int generatorOutput, unsigned int analyzerInput,
                             std::vector<std::string>& messages);

private:
    static Commands CommandTable();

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
    void HandleSelftestLoopbackQuery(Dispatcher& dispatcher);
    void HandleConfigurationQuery(Dispatcher& dispatcher);

    // The self-test with its log lines ("Self-test passed", or "Self-test failed" and
    // one "Self-test error: " line a message).
    bool RunLoggedSelfTest(std::vector<std::string>& messages);
    static void LogTestResult(bool passed, const std::vector<std::string>& messages);
    // "pass", or one string "fail: " with the messages joined by "; ".
    static void AnswerTestResult(Dispatcher& dispatcher, bool passed, const std::vector<std::string>& messages);
};

} // namespace VeltraneKsm7100
