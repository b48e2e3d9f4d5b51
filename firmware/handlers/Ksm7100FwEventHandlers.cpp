/*
 * Serves the EVENts commands by passing event names and settings to the event manager held in
 * m_Context. Each handler fetches its arguments, calls FinishCommand and then calls the manager
 * inside a wrapper; queries add their response after the wrapper has returned. Commands that
 * change or strobe an event go through WithClockCheck, while queries use WithHardwareMutex and so
 * answer without a clock check. The instrument given to the callbacks is unused, since the manager
 * does the work.
 */
#include "Ksm7100FwEventHandlers.h"

#include "firmware/services/EventManager.h"
#include "Ksm7100FwKeywordTable.h"

#include <array>
#include <string>
#include <vector>

namespace VeltraneKsm7100
{

namespace
{

using Group = Ksm7100FwEventHandlers;
using Dispatcher = Ksm7100FwHandlerGroup::Dispatcher;

// This limit applies to the pattern text of EVENts:PATTern alone. Event names and sources are
// fetched with GetShortStringArgument, which is not given this value.
constexpr unsigned int kMaxPatternLength = 768;

// Used by HandleType to turn a keyword into the manager's type value. HandleTypeQuery has its own
// table for the way back, so a new type has to be added to both.
const Ksm7100FwKeywordTable<unsigned>& EventTypes()
{
    static const Ksm7100FwKeywordTable<unsigned> table {{"MANual", EventManager::Manual},
                                                         {"IMMediate", EventManager::Immediate},
                                                         {"LEVel", EventManager::Level},
                                                         {"PATTern", EventManager::Pattern}};
    return table;
}

// The four level flags in the order rising, falling, high, low.
using Levels = std::array<bool, 4>;

// GetEventLevels writes its four results into the array elements. The position in the array is the
// flag number that the command table passes to levelSetter and levelQuery, so the order here,
// there and in SetEventLevels must stay the same.
Levels ReadLevels(const EventManager& events, const std::string& name)
{
    // The braces start all four flags as false, so no element is ever read uninitialised.
    Levels levels {};
    events.GetEventLevels(name, levels[0], levels[1], levels[2], levels[3]);
    return levels;
}

} // namespace

Ksm7100FwEventHandlers::Ksm7100FwEventHandlers(const Ksm7100FwHandlerContext& context)
    : Ksm7100FwHandlerGroup(context, MakeCommands())
{
}

// None of these rows is hidden. The four level flags share two factories, and the number in a row
// selects the flag: 0 rising, 1 falling, 2 high, 3 low.
Ksm7100FwHandlerGroup::Commands Ksm7100FwEventHandlers::MakeCommands()
{
    // One level flag: the setter replaces it and writes all four back; the query
    // answers it.
    const auto levelSetter = [](std::size_t flag) -> Handler {
        return [flag](Ksm7100FwHandlerGroup& group, Dispatcher& dispatcher) {
            const std::string name = dispatcher.GetShortStringArgument();
            const bool value = dispatcher.GetBoolArgument();
            dispatcher.FinishCommand();
            auto& self = static_cast<Group&>(group);
            self.WithClockCheck([&](Ksm7100&) {
                EventManager& events = *self.m_Context.eventManager;
                // The manager takes the four flags together, so the current ones are read first to
                // keep the other three. With rising and low set, HIGH ON turns {1,0,0,1} into
                // {1,0,1,1}. The read and the write sit in one callback so that they form a single
                // step.
                Levels levels = ReadLevels(events, name);
                levels[flag] = value;
                events.SetEventLevels(name, levels[0], levels[1], levels[2], levels[3]);
            });
        };
    };
    const auto levelQuery = [](std::size_t flag) -> Handler {
        return [flag](Ksm7100FwHandlerGroup& group, Dispatcher& dispatcher) {
            const std::string name = dispatcher.GetShortStringArgument();
            dispatcher.FinishCommand();
            auto& self = static_cast<Group&>(group);
            // The array is a temporary that dies inside the callback. This works because the
            // callback returns the chosen flag by value, not a reference into the array.
            const bool value = self.WithHardwareMutex(
                [&](Ksm7100&) { return ReadLevels(*self.m_Context.eventManager, name)[flag]; });
            dispatcher.AddBoolResponse(value);
        };
    };
    return {
        {"EVENts:COUNt?", &Group::HandleCount},
        {"EVENts:IDENtifier?", &Group::HandleIdentifier},
        {"EVENts:CLEar", &Group::HandleClear},
        {"EVENts:BIT?", &Group::HandleBit},
        {"EVENts:MASK?", &Group::HandleMask},
        {"EVENts:TYPE", &Group::HandleType},
        {"EVENts:TYPE?", &Group::HandleTypeQuery},
        {"EVENts:PATTern", &Group::HandlePattern},
        {"EVENts:SOURce", &Group::HandleSource},
        {"EVENts:SOURce?", &Group::HandleSourceQuery},
        {"EVENts:LEVels:RISing", levelSetter(0)},
        {"EVENts:LEVels:FALLing", levelSetter(1)},
        {"EVENts:LEVels:HIGH", levelSetter(2)},
        {"EVENts:LEVels:LOW", levelSetter(3)},
        {"EVENts:LEVels:RISing?", levelQuery(0)},
        {"EVENts:LEVels:FALLing?", levelQuery(1)},
        {"EVENts:LEVels:HIGH?", levelQuery(2)},
        {"EVENts:LEVels:LOW?", levelQuery(3)},
        {"EVENts:STRobe", &Group::HandleStrobe},
        {"EVENts:STATe:CURRent?", &Group::HandleCurrentState},
        {"EVENts:STATe:LATChed?", &Group::HandleLatchedState},
    };
}

void Ksm7100FwEventHandlers::HandleCount(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    const int count = WithHardwareMutex([&](Ksm7100&) { return m_Context.eventManager->GetDefinedEventCount(); });
    dispatcher.AddIntResponse(count);
}

// Together with EVENts:COUNt? this lets a client list the defined events without knowing their
// names.
void Ksm7100FwEventHandlers::HandleIdentifier(Dispatcher& dispatcher)
{
    const unsigned int index = dispatcher.GetUnsignedArgument();
    dispatcher.FinishCommand();
    const std::string name =
        WithHardwareMutex([&](Ksm7100&) { return m_Context.eventManager->GetEventIdentifier(index); });
    dispatcher.AddStringResponse(name);
}

void Ksm7100FwEventHandlers::HandleClear(Dispatcher& dispatcher)
{
    // Whether a name was sent is remembered separately from the name itself. An empty quoted name
    // therefore still means one event and goes to DeleteEvent; only a command with no argument
    // deletes all events.
    const bool named = dispatcher.HasShortStringArgument();
    const std::string name = named ? dispatcher.GetShortStringArgument() : std::string();
    dispatcher.FinishCommand();
    WithClockCheck([&](Ksm7100&) {
        if (named)
            m_Context.eventManager->DeleteEvent(name);
        else
            m_Context.eventManager->DeleteAllEvents();
    });
}

void Ksm7100FwEventHandlers::HandleBit(Dispatcher& dispatcher)
{
    const std::string name = dispatcher.GetShortStringArgument();
    dispatcher.FinishCommand();
    const int bit = WithHardwareMutex([&](Ksm7100&) { return m_Context.eventManager->GetEventBits(name); });
    dispatcher.AddIntResponse(bit);
}

void Ksm7100FwEventHandlers::HandleMask(Dispatcher& dispatcher)
{
    // The first name is fetched without asking whether it is there, which makes one name
    // mandatory. The loop then takes further names until none is left, keeping their order and
    // passing repeated names on as they are.
    std::vector<std::string> names {dispatcher.GetShortStringArgument()};
    while (dispatcher.HasShortStringArgument())
        names.push_back(dispatcher.GetShortStringArgument());
    dispatcher.FinishCommand();
    const unsigned int mask =
        WithHardwareMutex([&](Ksm7100&) { return m_Context.eventManager->GetEventMask(names); });
    dispatcher.AddUintResponse(mask);
}

void Ksm7100FwEventHandlers::HandleType(Dispatcher& dispatcher)
{
    const std::string name = dispatcher.GetShortStringArgument();
    const VeltraneInstrument::ScpiRawKeyword keyword = dispatcher.GetKeywordArgument();
    dispatcher.FinishCommand();
    // The keyword is matched after FinishCommand and before the clock check. A surplus argument is
    // thus reported ahead of an unknown keyword, and an unknown keyword never reaches the event
    // manager.
    const unsigned type = EventTypes().Match(keyword);
    WithClockCheck([&](Ksm7100&) { m_Context.eventManager->DefineEvent(name, type); });
}

void Ksm7100FwEventHandlers::HandleTypeQuery(Dispatcher& dispatcher)
{
    const std::string name = dispatcher.GetShortStringArgument();
    dispatcher.FinishCommand();
    const unsigned type = WithHardwareMutex([&](Ksm7100&) { return m_Context.eventManager->GetEventType(name); });
    // Name goes from value to keyword, the reverse of Match in HandleType. The table is built
    // once, on the first query.
    static const Ksm7100FwKeywordTable<unsigned> answers {{"LEVel", EventManager::Level},
                                                          {"PATTern", EventManager::Pattern},
                                                          {"MANual", EventManager::Manual},
                                                          {"IMMediate", EventManager::Immediate}};
    dispatcher.AddKeywordResponse(answers.Name(type));
}

// The pattern is handed over as text; apart from the length limit this handler does not look at
// its contents.
void Ksm7100FwEventHandlers::HandlePattern(Dispatcher& dispatcher)
{
    const std::string name = dispatcher.GetShortStringArgument();
    const std::string pattern = dispatcher.GetShortStringArgumentMaxLength(kMaxPatternLength);
    dispatcher.FinishCommand();
    WithClockCheck([&](Ksm7100&) { m_Context.eventManager->SetEventPattern(name, pattern); });
}

// Both arguments are strings, so the compiler cannot catch a swap: the event name comes first,
// then its source.
void Ksm7100FwEventHandlers::HandleSource(Dispatcher& dispatcher)
{
    const std::string name = dispatcher.GetShortStringArgument();
    const std::string source = dispatcher.GetShortStringArgument();
    dispatcher.FinishCommand();
    WithClockCheck([&](Ksm7100&) { m_Context.eventManager->SetEventSource(name, source); });
}

void Ksm7100FwEventHandlers::HandleSourceQuery(Dispatcher& dispatcher)
{
    const std::string name = dispatcher.GetShortStringArgument();
    dispatcher.FinishCommand();
    const std::string source =
        WithHardwareMutex([&](Ksm7100&) { return m_Context.eventManager->GetEventSource(name); });
    dispatcher.AddStringResponse(source);
}

// A strobe acts on the event, so it passes the clock check like the programming commands, and it
// gives no answer.
void Ksm7100FwEventHandlers::HandleStrobe(Dispatcher& dispatcher)
{
    const std::string name = dispatcher.GetShortStringArgument();
    dispatcher.FinishCommand();
    WithClockCheck([&](Ksm7100&) { m_Context.eventManager->StrobeEvent(name); });
}

// Differs from HandleLatchedState only in the manager call. Both report one event as a bool.
void Ksm7100FwEventHandlers::HandleCurrentState(Dispatcher& dispatcher)
{
    const std::string name = dispatcher.GetShortStringArgument();
    dispatcher.FinishCommand();
    const bool state = WithHardwareMutex([&](Ksm7100&) { return m_Context.eventManager->ReadCurrentState(name); });
    dispatcher.AddBoolResponse(state);
}

void Ksm7100FwEventHandlers::HandleLatchedState(Dispatcher& dispatcher)
{
    const std::string name = dispatcher.GetShortStringArgument();
    dispatcher.FinishCommand();
    const bool state = WithHardwareMutex([&](Ksm7100&) { return m_Context.eventManager->ReadLatchedState(name); });
    dispatcher.AddBoolResponse(state);
}

} // namespace VeltraneKsm7100
