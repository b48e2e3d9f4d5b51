#include "Ksm7100FwAnalyzerHandlers.h"

#include "AnalyzerInputThresholdCal.h"
#include "EventManager.h"
#include "Ksm7100FwMinMaxArgument.h"
#include "analyzer/AnalyzerInput.h"
#include "analyzer/AnalyzerModule.h"
#include "ksm7100/Ksm7100.h"
#include "SourceManager.h"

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

Ksm7100FwAnalyzerHandlers::Ksm7100FwAnalyzerHandlers(const Ksm7100FwHandlerContext& context)
    : Ksm7100FwHandlerGroup(context, MakeCommands())
{
}

const Ksm7100FwKeywordTable<bool>& Ksm7100FwAnalyzerHandlers::Modes()
{
    static const Ksm7100FwKeywordTable<bool> modes {{"DIFFerential", true}, {"SINGle", false}};
    return modes;
}

Ksm7100FwHandlerGroup::Commands Ksm7100FwAnalyzerHandlers::MakeCommands()
{
    // A query that reads one value of analyzer input n under the mutex and answers it
    // with the dispatcher's answer for its type.
    const auto query = [](auto read, auto answer) -> Handler {
        return [read, answer](Ksm7100FwHandlerGroup& group, Dispatcher& dispatcher) {
            const int n = dispatcher.GetSuffix(0);
            dispatcher.FinishCommand();
            const auto value = static_cast<Group&>(group).WithHardwareMutex(
                [&](Ksm7100& instrument) { return read(*instrument.GetAnalyzerInput(n)); });
            (dispatcher.*answer)(value);
        };
    };
    const auto floatAnswer = &Dispatcher::AddFloatResponse;
    const auto boolAnswer = &Dispatcher::AddBoolResponse;
    const auto stringAnswer = &Dispatcher::AddStringResponse;
    const auto input = [](Ksm7100& instrument, int n) { return instrument.GetAnalyzerInput(n); };
    const auto locate = [](Ksm7100& instrument, int n) { return instrument.GetAnalyzerInput(n)->GetLocation(); };

    return {
        {"ANAlyzer:COUNt?",
         [](Ksm7100FwHandlerGroup& group, Dispatcher& dispatcher) {
             dispatcher.FinishCommand();
             const unsigned int count = static_cast<Group&>(group).WithHardwareMutex(
                 [](Ksm7100& instrument) { return instrument.GetAnalyzerInputCount(); });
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
                 [&](Ksm7100& instrument) { return instrument.GetAnalyzerInput(n)->IsDifferential(); });
             dispatcher.AddKeywordResponse(Modes().Name(differential));
         }},
        {"ANAlyzer#:SLOT?", SlotQuery(0, locate)},
        {"ANAlyzer#:CONNector?", ConnectorQuery(0, locate)},
        {"ANAlyzer#:TEMPerature?", query([](AnalyzerInput& input) { return input.GetTemperature(); }, floatAnswer)},
        {"ANAlyzer#:TYPE?", &Group::HandleTypeQuery},
        {"ANAlyzer#:SERial?", query([](AnalyzerInput& input) { return input.GetSerialNumber(); }, stringAnswer)},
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

void Ksm7100FwAnalyzerHandlers::HandleIdentifierQuery(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    dispatcher.FinishCommand();
    WithHardwareMutex([&](Ksm7100& instrument) { instrument.GetAnalyzerInput(n); });
    dispatcher.AddStringResponse(SourceManager::FormatAnalyzerId(static_cast<unsigned>(n)));
}

void Ksm7100FwAnalyzerHandlers::HandleTerminated(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    const bool on = dispatcher.GetBoolArgument();
    dispatcher.FinishCommand();
    WithClockCheck([&](Ksm7100& instrument) {
        const std::shared_ptr<AnalyzerInput> input = instrument.GetAnalyzerInput(n);
        if (on)
            input->EnableTermination();
        else
            input->DisableTermination();
    });
}

void Ksm7100FwAnalyzerHandlers::HandleThreshold(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    const double volts = dispatcher.GetFloatArgument();
    dispatcher.FinishCommand();
    WithClockCheck([&](Ksm7100& instrument) { instrument.GetAnalyzerInput(n)->SetThreshold(volts); });
}

void Ksm7100FwAnalyzerHandlers::HandleThresholdQuery(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    const Ksm7100FwMinMaxArgument limit = Ksm7100FwMinMaxArgument::Fetch(dispatcher);
    dispatcher.FinishCommand();
    const double volts = WithHardwareMutex([&](Ksm7100& instrument) {
        const std::shared_ptr<AnalyzerInput> input = instrument.GetAnalyzerInput(n);
        return limit.Select([&] { return input->GetThreshold(); }, kMinimumThreshold, kMaximumThreshold);
    });
    dispatcher.AddFloatResponse(volts);
}

void Ksm7100FwAnalyzerHandlers::HandleMode(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    const VeltraneInstrument::ScpiRawKeyword keyword = dispatcher.GetKeywordArgument();
    dispatcher.FinishCommand();
    const bool differential = Modes().Match(keyword);
    WithClockCheck([&](Ksm7100& instrument) {
        const std::shared_ptr<AnalyzerInput> input = instrument.GetAnalyzerInput(n);
        if (differential)
            input->SetDifferential();
        else
            input->SetSingleEnded();
    });
}

void Ksm7100FwAnalyzerHandlers::HandleTypeQuery(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    dispatcher.FinishCommand();
    const std::string product = WithHardwareMutex([&](Ksm7100& instrument) {
        return instrument.GetAnalyzerModule(ModuleIndexOfChannel(n))->GetProductNumber();
    });
    dispatcher.AddStringResponse(product);
}

} // namespace VeltraneKsm7100
