/*
 * Carries out the ANAlyzer commands, which read and set the analyzer inputs and the pattern
 * samplers that share their numbers. MakeCommands builds the table from header text to handler;
 * plain queries and most sampler settings come from small generic builders, the others are lambdas
 * or member functions. The handlers written out here take the suffix and arguments first, call
 * FinishCommand, and only then look the component up in a function run under the hardware mutex or
 * after the clock check. Answers are added once that function has returned. The keyword tables
 * work in both directions, so a setting and its query share their words.
 */
#include "Ksm7100FwAnalyzerHandlers.h"

#include "AnalyzerInputThresholdCal.h"
#include "common/ArgumentOutOfRangeException.h"
#include "firmware/services/EventManager.h"
#include "firmware/services/SourceManager.h"
#include "Ksm7100FwMinMaxArgument.h"
#include "ksm7100lib/analyzer/AnalyzerInput.h"
#include "ksm7100lib/analyzer/AnalyzerModule.h"
#include "ksm7100lib/capture/NrzSamplerCommon.h"
#include "ksm7100lib/capture/PatternSampler.h"
#include "ksm7100lib/capture/PwmSamplerCommon.h"
#include "ksm7100lib/ksm7100/Ksm7100.h"

#include <memory>
#include <string>

namespace VeltraneKsm7100
{

namespace
{

using Group = Ksm7100FwAnalyzerHandlers;
using Dispatcher = Ksm7100FwHandlerGroup::Dispatcher;

// THReshold? MIN and MAX, whatever the termination.
constexpr double kMinimumThreshold = -3.5;
constexpr double kMaximumThreshold = 3.5;

} // namespace

// The command table goes to the base class constructor, which runs before this class's own part
// exists; MakeCommands is static and so needs nothing of the object.
Ksm7100FwAnalyzerHandlers::Ksm7100FwAnalyzerHandlers(const Ksm7100FwHandlerContext& context)
    : Ksm7100FwHandlerGroup(context, MakeCommands())
{
}

// True stands for differential to agree with AnalyzerInput::IsDifferential: MODE? hands that
// reading straight to Name, and HandleMode calls SetDifferential on true. Swapping the values
// would turn both directions round.
const Ksm7100FwKeywordTable<bool>& Ksm7100FwAnalyzerHandlers::Modes()
{
    static const Ksm7100FwKeywordTable<bool> modes {{"DIFFerential", true}, {"SINGle", false}};
    return modes;
}

// The values are PatternSampler's own type constants, so a matched keyword goes to SetType, and
// the result of GetType to Name, without translation.
const Ksm7100FwKeywordTable<int>& Ksm7100FwAnalyzerHandlers::SamplerTypes()
{
    // Static, because the rows of SAMPler:MODE keep a reference to this table for as long as their
    // handlers exist.
    static const Ksm7100FwKeywordTable<int> types {{"PWM", PatternSampler::kPwm}, {"NRZ", PatternSampler::kNrz}};
    return types;
}

// True has to mean rising in two places: IsRisingEdge is passed to Name for the query, and the
// setting calls SetRisingEdge when the matched value is true.
const Ksm7100FwKeywordTable<bool>& Ksm7100FwAnalyzerHandlers::Edges()
{
    static const Ksm7100FwKeywordTable<bool> edges {{"RISing", true}, {"FALLing", false}};
    return edges;
}

// Builds the handler for one sampler setting. The steps that differ between settings are the three
// callables; the order of the steps is fixed here, so a new setting gets the same error order and
// input routing by using this builder.
template <typename Fetch, typename Apply, typename Decide>
Ksm7100FwHandlerGroup::Handler Ksm7100FwAnalyzerHandlers::SamplerSetting(bool clockCheck, Fetch fetch, Apply apply,
                                                                         Decide decide)
{
    // Captured by value, since the handler runs long after MakeCommands and its local lambdas are
    // gone.
    return [clockCheck, fetch, apply, decide](Ksm7100FwHandlerGroup& group, Dispatcher& dispatcher) {
        // Suffix positions count the keywords of the header from 0, and ANAlyzer# is the first
        // one. In the CALibration headers the same keyword stands at 1.
        const int n = dispatcher.GetSuffix(0);
        const auto argument = fetch(dispatcher);
        dispatcher.FinishCommand();
        // Decided before the mutex and the clock check, so a keyword that is not in the table ends
        // the command without the hardware being touched.
        const auto value = decide(argument);
        const auto work = [&](Ksm7100& instrument) {
            const std::shared_ptr<AnalyzerInput> input = instrument.Get<AnalyzerInput>(n);
            const std::shared_ptr<PatternSampler> sampler = instrument.Get<PatternSampler>(n);
            // Routing comes before the setting, and with every setting made here, even one that
            // changes a rate only. When apply throws, sampler n is therefore already on input n.
            sampler->AssignInput(input->GetLocation());
            apply(*sampler, value);
        };
        // The cast is unchecked: a handler made here must be run with a Ksm7100FwAnalyzerHandlers
        // group. With clockCheck false, as for SAMPler:MODE, the work is done under the mutex
        // without checking the clock.
        static_cast<Group&>(group).WithHardwareMutexOrClockCheck(clockCheck, work);
    };
}

// Each row pairs a header with its handler, and rows marked kHidden carry that flag as a third
// element. The local helpers below exist to keep the rows short; whatever a row needs later is
// copied into its handler.
Ksm7100FwHandlerGroup::Commands Ksm7100FwAnalyzerHandlers::MakeCommands()
{
    // look finds the component from instrument and suffix, read takes the value from it, and
    // answer is the Dispatcher member that adds the response, so the type read returns must suit
    // answer.
    const auto lookedUpQuery = [](auto look, auto read, auto answer) { return ComponentQuery(0, look, read, answer); };
    const auto input = [](Ksm7100& instrument, int n) { return instrument.Get<AnalyzerInput>(n); };
    // Of analyzer input n, and of pattern sampler n alone (the input not looked up).
    const auto query = [=](auto read, auto answer) { return lookedUpQuery(input, read, answer); };
    const auto samplerQuery = [=](auto read, auto answer) {
        return lookedUpQuery([](Ksm7100& instrument, int n) { return instrument.Get<PatternSampler>(n); }, read, answer);
    };
    const auto floatAnswer = &Dispatcher::AddFloatResponse;
    const auto boolAnswer = &Dispatcher::AddBoolResponse;
    const auto stringAnswer = &Dispatcher::AddStringResponse;
    const auto keywordAnswer = &Dispatcher::AddKeywordResponse;
    const auto keyword = [](Dispatcher& dispatcher) { return dispatcher.GetKeywordArgument(); };
    // Holds the table by reference, so it may be given only tables that outlive the handlers, such
    // as the function-local statics of this class; a temporary would dangle.
    const auto matchIn = [](const auto& table) {
        return [&table](const VeltraneInstrument::ScpiRawKeyword& argument) { return table.Match(argument); };
    };
    const auto number = [](Dispatcher& dispatcher) { return dispatcher.GetFloatArgument(); };
    const auto flag = [](Dispatcher& dispatcher) { return dispatcher.GetBoolArgument(); };
    // A PWM setting of two operations, whenTrue or whenFalse by the value given.
    const auto pwmChoice = [](void (PwmSamplerCommon::*whenTrue)(), void (PwmSamplerCommon::*whenFalse)()) {
        // For SAMPler:PWM:EDGE the value comes from Edges(): RISing gives true and calls
        // SetRisingEdge, FALLing gives false and calls SetFallingEdge. For INVert it is the
        // boolean argument itself.
        return [whenTrue, whenFalse](PatternSampler& sampler, bool value) {
            (sampler.GetPwmSamplerCommon().get()->*(value ? whenTrue : whenFalse))();
        };
    };
    // Slot and connector are both answered from the input's location, so the two rows share this
    // look-up.
    const auto locate = [](Ksm7100& instrument, int n) { return instrument.Get<AnalyzerInput>(n)->GetLocation(); };

    // In the THReshold:AUTO rows the last argument tells the two apart: false for the command,
    // true for the query. Of the SamplerSetting rows, only SAMPler:MODE passes false for the clock
    // check.
    return {
        {"ANAlyzer:COUNt?",
         [](Ksm7100FwHandlerGroup& group, Dispatcher& dispatcher) {
             dispatcher.FinishCommand();
             const unsigned int count = static_cast<Group&>(group).WithHardwareMutex(
                 [](Ksm7100& instrument) { return instrument.Count<AnalyzerInput>(); });
             dispatcher.AddIntResponse(static_cast<int>(count));
         }},
        {"ANAlyzer#:IDENtifier?", &Group::HandleIdentifierQuery},
        {"ANAlyzer#:TERMinated", &Group::HandleTerminated},
        {"ANAlyzer#:TERMinated?", query([](AnalyzerInput& input) { return input.IsTerminated(); }, boolAnswer)},
        {"ANAlyzer#:THReshold", &Group::HandleThreshold},
        {"ANAlyzer#:THReshold?", &Group::HandleThresholdQuery},
        {"ANAlyzer#:THReshold:AUTO", ThresholdAutoRow<AnalyzerInputThresholdCal>(0, input, false)},
        {"ANAlyzer#:THReshold:AUTO?", ThresholdAutoRow<AnalyzerInputThresholdCal>(0, input, true)},
        {"ANAlyzer#:MODE", &Group::HandleMode},
        {"ANAlyzer#:MODE?",
         [](Ksm7100FwHandlerGroup& group, Dispatcher& dispatcher) {
             const int n = dispatcher.GetSuffix(0);
             dispatcher.FinishCommand();
             const bool differential = static_cast<Group&>(group).WithHardwareMutex(
                 [&](Ksm7100& instrument) { return instrument.Get<AnalyzerInput>(n)->IsDifferential(); });
             dispatcher.AddKeywordResponse(Modes().Name(differential));
         }},
        {"ANAlyzer#:SLOT?", SlotQuery(0, locate)},
        {"ANAlyzer#:CONNector?", ConnectorQuery(0, locate)},
        {"ANAlyzer#:TEMPerature?", query([](AnalyzerInput& input) { return input.GetTemperature(); }, floatAnswer)},
        {"ANAlyzer#:TYPE?", &Group::HandleTypeQuery},
        {"ANAlyzer#:SERial?", query([](AnalyzerInput& input) { return input.GetSerialNumber(); }, stringAnswer)},
        {"ANAlyzer#:SAMPler:MODE",
         SamplerSetting(false, keyword, [](PatternSampler& s, int type) { s.SetType(type); }, matchIn(SamplerTypes()))},
        {"ANAlyzer#:SAMPler:MODE?",
         samplerQuery([](PatternSampler& s) { return SamplerTypes().Name(s.GetType()); }, keywordAnswer)},
        {"ANAlyzer#:SAMPler:PWM:RATE",
         SamplerSetting(true, number,
                        [](PatternSampler& s, double rate) { s.GetPwmSamplerCommon()->SetDataRate(rate); })},
        {"ANAlyzer#:SAMPler:PWM:RATE?",
         samplerQuery([](PatternSampler& s) { return s.GetPwmSamplerCommon()->GetDataRate(); }, floatAnswer)},
        {"ANAlyzer#:SAMPler:PWM:EDGE",
         SamplerSetting(true, keyword,
                        pwmChoice(&PwmSamplerCommon::SetRisingEdge, &PwmSamplerCommon::SetFallingEdge),
                        matchIn(Edges()))},
        {"ANAlyzer#:SAMPler:PWM:EDGE?",
         samplerQuery([](PatternSampler& s) { return Edges().Name(s.GetPwmSamplerCommon()->IsRisingEdge()); },
                      keywordAnswer)},
        {"ANAlyzer#:SAMPler:PWM:INVert",
         SamplerSetting(true, flag,
                        pwmChoice(&PwmSamplerCommon::EnableInversion, &PwmSamplerCommon::DisableInversion))},
        {"ANAlyzer#:SAMPler:PWM:INVert?",
         samplerQuery([](PatternSampler& s) { return s.GetPwmSamplerCommon()->IsInverted(); }, boolAnswer)},
        {"ANAlyzer#:SAMPler:NRZ:RATE",
         SamplerSetting(true, number,
                        [](PatternSampler& s, double rate) { s.GetNrzSamplerCommon()->SetDataRate(rate); })},
        {"ANAlyzer#:SAMPler:NRZ:RATE?",
         samplerQuery([](PatternSampler& s) { return s.GetNrzSamplerCommon()->GetDataRate(); }, floatAnswer)},
        {"ANAlyzer#:SAMPler:NRZ:RUNLength:REQuired", &Group::HandleRequiredRunLength},
        {"ANAlyzer#:SAMPler:NRZ:RUNLength:MAXimum?",
         samplerQuery([](PatternSampler& s) { return s.GetNrzSamplerCommon()->GetMaxRunLength(); },
                      &Dispatcher::AddIntResponse)},
        {"ANAlyzer#:CALibration:VALid?", query([](AnalyzerInput& input) { return input.IsCalibrationValid(); },
                                               boolAnswer),
         kHidden},
        {"ANAlyzer#:CALibration:TEMPerature?",
         query([](AnalyzerInput& input) { return input.GetCalibrationTemperature(); }, floatAnswer), kHidden},
        {"ANAlyzer#:CALibration:TEMPerature:DELTa?",
         query([](AnalyzerInput& input) { return TemperatureDelta(input, &AnalyzerInput::GetCalibrationTemperature); },
               floatAnswer),
         kHidden},
        {"ANAlyzer#:CALibration:DATE?",
         query([](AnalyzerInput& input) { return CalibrationDate(&AnalyzerInput::GetCalibrationDate, input); },
               stringAnswer),
         kHidden},
    };
}

// The identifier is formed from the number alone. The look-up's result is dropped; it is made so
// that a failing look-up ends the command before an identifier is answered.
void Ksm7100FwAnalyzerHandlers::HandleIdentifierQuery(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    dispatcher.FinishCommand();
    WithHardwareMutex([&](Ksm7100& instrument) { instrument.Get<AnalyzerInput>(n); });
    dispatcher.AddStringResponse(SourceManager::FormatAnalyzerId(static_cast<unsigned>(n)));
}

void Ksm7100FwAnalyzerHandlers::HandleTerminated(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    const bool on = dispatcher.GetBoolArgument();
    dispatcher.FinishCommand();
    WithClockCheck([&](Ksm7100& instrument) {
        const std::shared_ptr<AnalyzerInput> input = instrument.Get<AnalyzerInput>(n);
        if (on)
            input->EnableTermination();
        else
            input->DisableTermination();
    });
}

// The volts go to SetThreshold as given. The two threshold constants above are not consulted here;
// they serve only the query's MIN and MAX.
void Ksm7100FwAnalyzerHandlers::HandleThreshold(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    const double volts = dispatcher.GetFloatArgument();
    dispatcher.FinishCommand();
    WithClockCheck([&](Ksm7100& instrument) { instrument.Get<AnalyzerInput>(n)->SetThreshold(volts); });
}

// Answers the input's threshold, or one of the fixed limits when the optional argument asks for
// it: MIN gives -3.5 and MAX gives 3.5.
void Ksm7100FwAnalyzerHandlers::HandleThresholdQuery(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    const Ksm7100FwMinMaxArgument limit = Ksm7100FwMinMaxArgument::Fetch(dispatcher);
    dispatcher.FinishCommand();
    const double volts = WithHardwareMutex([&](Ksm7100& instrument) {
        // Looked up even for MIN and MAX, so a limit is not answered for an input whose look-up
        // fails. The reading is passed as a function, which leaves it to Select whether the input
        // is read at all.
        const std::shared_ptr<AnalyzerInput> input = instrument.Get<AnalyzerInput>(n);
        return limit.Select([&] { return input->GetThreshold(); }, kMinimumThreshold, kMaximumThreshold);
    });
    dispatcher.AddFloatResponse(volts);
}

void Ksm7100FwAnalyzerHandlers::HandleMode(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    const VeltraneInstrument::ScpiRawKeyword keyword = dispatcher.GetKeywordArgument();
    dispatcher.FinishCommand();
    // Matched after FinishCommand and before the clock check, the same order as in SamplerSetting:
    // a wrong keyword neither programs the clock nor reaches the input.
    const bool differential = Modes().Match(keyword);
    WithClockCheck([&](Ksm7100& instrument) {
        const std::shared_ptr<AnalyzerInput> input = instrument.Get<AnalyzerInput>(n);
        if (differential)
            input->SetDifferential();
        else
            input->SetSingleEnded();
    });
}

// The product number belongs to the module, so the input number is first turned into a module
// index; both inputs of one module give the same answer.
void Ksm7100FwAnalyzerHandlers::HandleTypeQuery(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    dispatcher.FinishCommand();
    const std::string product = WithHardwareMutex([&](Ksm7100& instrument) {
        return instrument.Get<AnalyzerModule>(ModuleIndexOfChannel(n))->GetProductNumber();
    });
    dispatcher.AddStringResponse(product);
}

// Compares the requested run length with the maximum that sampler n reports at this moment, under
// the mutex but without a clock check or a change of routing.
void Ksm7100FwAnalyzerHandlers::HandleRequiredRunLength(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    const unsigned int required = dispatcher.GetUnsignedArgument();
    dispatcher.FinishCommand();
    WithHardwareMutex([&](Ksm7100& instrument) {
        const int maximum = instrument.Get<PatternSampler>(n)->GetNrzSamplerCommon()->GetMaxRunLength();
        // Widened to long long so that neither side changes its value: as an int, 4294967295 would
        // typically become -1 and pass, and in an unsigned comparison a negative maximum would
        // become huge.
        if (static_cast<long long>(required) > maximum)
            throw VeltraneInstrument::ArgumentOutOfRangeException(
                "The required run length is not achievable (maximum supported run length is " +
                std::to_string(maximum) + " bit)");
    });
}

} // namespace VeltraneKsm7100
