#pragma once

#include "Ksm7100FwHandlerGroup.h"
#include "Ksm7100FwKeywordTable.h"

namespace VeltraneKsm7100
{

class GeneratorOutput;

// The GENerator commands. The suffix counts generator outputs over the instrument (two
// a module); TYPE?, DELay and DELay? address the module of output n, n / 2. The level
// commands (OFFSet, AMPLitude, AMPLitude:PAMfour, VTERm, TERMination) only store their
// value as pending on the output: the end of the transaction programs the pending
// levels of every output, each output in one level set, and the queries answer the
// applied values, so a level shows only once its transaction has ended. Enable,
// routing, encoding and delay commands act at once.
class Ksm7100FwGeneratorHandlers : public Ksm7100FwHandlerGroup
{
public:
    explicit Ksm7100FwGeneratorHandlers(const Ksm7100FwHandlerContext& context);

    // End of a transaction: ApplyGeneratorSettings when a level command ran.
    void ApplyPendingSettings() override;
    // Under the mutex, after the clock check: every output's pending levels, modules in
    // index order; the first failure ends the loop and leaves.
    void ApplyGeneratorSettings();
    // Every output forgets its pending levels.
    void ClearPending() override;
    // *RST: nothing pending, output i plays sequencer channel i.
    void ResetSettings() override;

    bool IsPending() const { return m_Pending; }

private:
    static Commands MakeCommands();
    static const Ksm7100FwKeywordTable<int>& TerminationSchemes();
    static const Ksm7100FwKeywordTable<int>& Modes();
    static const Ksm7100FwKeywordTable<int>& Encodings();

    // OFFSet, AMPLitude and VTERm: one float (with the unit, when one is named) stored
    // as pending with the output's setter.
    static Handler PendingLevel(const char* unit, void (GeneratorOutput::*store)(double));
    void HandlePam4Amplitudes(Dispatcher& dispatcher);
    void HandlePam4AmplitudesQuery(Dispatcher& dispatcher);
    void HandleTermination(Dispatcher& dispatcher);
    void HandleMode(Dispatcher& dispatcher);
    void HandleChannel(Dispatcher& dispatcher);
    void HandleEncoding(Dispatcher& dispatcher);
    void HandleDelay(Dispatcher& dispatcher);
    void HandleDelayQuery(Dispatcher& dispatcher);

    // The level commands' common end: under the mutex and the clock check, the store on
    // output n, then the pending mark.
    template <typename Store>
    void StorePending(int n, Store store);

    bool m_Pending = false;
    // A level may have been stored on an output since the last ClearPending (also
    // when the store failed or *RST took back the pending mark): only then do the
    // outputs need clearing at the end of a transaction.
    bool m_LevelsStored = false;
};

} // namespace VeltraneKsm7100
