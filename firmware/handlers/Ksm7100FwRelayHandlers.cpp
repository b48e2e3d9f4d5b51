/*
 * Controls the relay switches and answers queries about them. MakeCommands builds most queries
 * from shared pieces that look up the switch by its suffix, read one property and name the
 * dispatcher function that answers it; the path commands have handlers of their own. Arguments are
 * parsed and FinishCommand is called before the hardware mutex is taken, and answers are added
 * after it is released.
 */
#include "Ksm7100FwRelayHandlers.h"

#include "ksm7100lib/ksm7100/Ksm7100.h"
#include "ksm7100lib/relay/RelayModule.h"
#include "ksm7100lib/relay/RelayModuleSwitch.h"

#include <cstdint>
#include <string>

namespace VeltraneKsm7100
{

namespace
{

using Group = Ksm7100FwRelayHandlers;
using Dispatcher = Ksm7100FwHandlerGroup::Dispatcher;

const Ksm7100FwKeywordTable<bool>& MaxKeyword()
{
    // A table with a single entry makes every other keyword throw error 1006; Match never returns
    // false here.
    static const Ksm7100FwKeywordTable<bool> keywords {{"MAX", true}};
    return keywords;
}

} // namespace

Ksm7100FwRelayHandlers::Ksm7100FwRelayHandlers(const Ksm7100FwHandlerContext& context)
    : Ksm7100FwHandlerGroup(context, MakeCommands())
{
}

const Ksm7100FwKeywordTable<int>& Ksm7100FwRelayHandlers::RelayTypes()
{
    // Used only for answering: RTYPE? turns the number from GetRelayType into one of these
    // keywords.
    static const Ksm7100FwKeywordTable<int> types {{"STANdard", 0}, {"TELerel", 1}};
    return types;
}

Ksm7100FwHandlerGroup::Commands Ksm7100FwRelayHandlers::MakeCommands()
{
    // A query of relay switch #.
    const auto query = [](auto read, auto answer) {
        // The zero is the position of the suffix in the command. The two callables say what to
        // read from the switch and how to add it to the answer, so a new simple query needs just
        // one table line.
        return ComponentQuery(
            0, [](Ksm7100& instrument, int n) { return instrument.Get<RelayModuleSwitch>(static_cast<unsigned int>(n)); },
            read, answer);
    };
    // SLOT? and CONNector? share this lookup and each takes its own part of the connector
    // location.
    const auto locate = [](Ksm7100& instrument, int n) {
        return instrument.Get<RelayModuleSwitch>(static_cast<unsigned int>(n))->GetConnectorLocation();
    };

    return {
        {"RELay:COUNt?",
         [](Ksm7100FwHandlerGroup& group, Dispatcher& dispatcher) {
             dispatcher.FinishCommand();
             // The handler receives the base class, so it is cast to reach this class's view of
             // WithHardwareMutex. The cast holds because this table is passed only to the
             // constructor of this class.
             const unsigned int count = static_cast<Group&>(group).WithHardwareMutex(
                 [](Ksm7100& instrument) { return instrument.Count<RelayModuleSwitch>(); });
             dispatcher.AddUintResponse(count);
         }},
        {"RELay#:SLOT?", SlotQuery(0, locate)},
        {"RELay#:CONNector?", ConnectorQuery(0, locate)},
        {"RELay#:TEMPerature?", query([](RelayModuleSwitch& s) { return s.GetTemperature(); },
                                      &Dispatcher::AddFloatResponse)},
        {"RELay#:TYPE?",
         [](Ksm7100FwHandlerGroup& group, Dispatcher& dispatcher) {
             const int n = dispatcher.GetSuffix(0);
             dispatcher.FinishCommand();
             const std::string product = static_cast<Group&>(group).WithHardwareMutex([&](Ksm7100& instrument) {
                 // The product number is read from the module, not the switch, so the switch
                 // number is first converted to its module's index. Both switches of a module give
                 // the same answer.
                 return instrument.Get<RelayModule>(ModuleIndexOfChannel(n))->GetProductNumber();
             });
             dispatcher.AddStringResponse(product);
         }},
        {"RELay#:SERial?", query([](RelayModuleSwitch& s) { return s.GetSerialNumber(); },
                                 &Dispatcher::AddStringResponse)},
        {"RELay#:PATH", &Group::HandlePath},
        {"RELay#:PATH:SYNChronous", &Group::HandlePathSynchronous},
        {"RELay#:PATH?", &Group::HandlePathQuery},
        {"RELay#:RTYPE?", query([](RelayModuleSwitch& s) { return RelayTypes().Name(s.GetRelayType()); },
                                &Dispatcher::AddKeywordResponse),
         kHidden},
        {"RELay#:BANDwidth?", query([](RelayModuleSwitch& s) { return static_cast<double>(s.GetBandwidth()); },
                                    &Dispatcher::AddFloatResponse),
         kHidden},
    };
}

void Ksm7100FwRelayHandlers::HandlePath(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    // The path is parsed before FinishCommand and the lock, so a bad argument moves no relay.
    const int path = PathArgument(dispatcher);
    dispatcher.FinishCommand();
    WithHardwareMutex(
        [&](Ksm7100& instrument) { instrument.Get<RelayModuleSwitch>(static_cast<unsigned int>(n))->SetPath(path); });
}

void Ksm7100FwRelayHandlers::HandlePathSynchronous(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    const int path = PathArgument(dispatcher);
    dispatcher.FinishCommand();
    WithHardwareMutex([&](Ksm7100& instrument) {
        // The same steps as HandlePath up to this call, which selects the synchronous setting.
        instrument.Get<RelayModuleSwitch>(static_cast<unsigned int>(n))->SetPathSynchronous(path);
    });
}

void Ksm7100FwRelayHandlers::HandlePathQuery(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(0);
    bool found = false;
    const VeltraneInstrument::ScpiRawKeyword keyword = dispatcher.GetOptionalKeywordArgument(found);
    dispatcher.FinishCommand();
    // Match runs only when a keyword was given, and it throws for anything but MAX before the
    // mutex is taken.
    const bool maximum = found && MaxKeyword().Match(keyword);
    const int path = WithHardwareMutex([&](Ksm7100& instrument) {
        const std::shared_ptr<RelayModuleSwitch> relay = instrument.Get<RelayModuleSwitch>(static_cast<unsigned int>(n));
        // Only the value asked for is read: the highest path with MAX, the present one without a
        // keyword.
        return maximum ? relay->GetMaxPath() : relay->GetPath();
    });
    dispatcher.AddUintResponse(static_cast<unsigned int>(path));
}

} // namespace VeltraneKsm7100
