#pragma once

#include "Ksm7100FwHandlerGroup.h"
#include "Ksm7100FwKeywordTable.h"

namespace VeltraneKsm7100
{

// The ANAlyzer commands of the analyzer inputs: termination, input mode, threshold,
// and the identity, location, temperature and calibration queries. "ANAlyzer#"
// counts the inputs of all analyzer modules in slot order, two a module. The set
// commands check the clock first; the queries do not. A failing setter leaves what
// the input stored first (an unreachable threshold is still reported by THReshold?).
class Ksm7100FwAnalyzerHandlers : public Ksm7100FwHandlerGroup
{
public:
    explicit Ksm7100FwAnalyzerHandlers(const Ksm7100FwHandlerContext& context);
    ~Ksm7100FwAnalyzerHandlers() override = default;

    // The input modes as MODE takes and MODE? answers them (true: differential).
    static const Ksm7100FwKeywordTable<bool>& Modes();
    // The sampler types of SAMPler:MODE and the PWM edges (true: rising).
    static const Ksm7100FwKeywordTable<int>& SamplerTypes();
    static const Ksm7100FwKeywordTable<bool>& Edges();

private:
    static Commands MakeCommands();
    // What a sampler setting's argument is taken as: the value fetched.
    struct AsFetched
    {
        template <typename Value>
        Value operator()(Value value) const
        {
            return value;
        }
    };
    // A sampler setting of input n: fetch(dispatcher) reads its argument before
    // FinishCommand, and decide(argument) makes the value of it after FinishCommand (a
    // keyword is matched there, so a surplus argument is 1004 before a wrong keyword is
    // 1006); then, under the mutex and after the clock check where it has one, input n
    // is routed into pattern sampler n and apply(sampler, value) sets it.
    template <typename Fetch, typename Apply, typename Decide = AsFetched>
    static Handler SamplerSetting(bool clockCheck, Fetch fetch, Apply apply, Decide decide = {});

    void HandleTerminated(Dispatcher& dispatcher);
    void HandleThreshold(Dispatcher& dispatcher);
    void HandleThresholdQuery(Dispatcher& dispatcher);
    void HandleMode(Dispatcher& dispatcher);
    void HandleIdentifierQuery(Dispatcher& dispatcher);
    void HandleTypeQuery(Dispatcher& dispatcher);
    void HandleRequiredRunLength(Dispatcher& dispatcher);
};

} // namespace VeltraneKsm7100
