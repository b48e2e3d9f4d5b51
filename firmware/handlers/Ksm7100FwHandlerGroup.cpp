/*
 * Turns a group's command table into dispatcher registrations and enters the group in the
 * context's shared list. A command then reaches the group through the pointer its registered
 * handler captured, while the transaction and reset hooks reach it through the list. The static
 * helpers below hold no state and only shape arguments and answers.
 */
#include "Ksm7100FwHandlerGroup.h"

#include "Ksm7100FwHandlerGroups.h"
#include "ksm7100lib/hardware/FrontendConnectorLocation.h"
#include "scpilib/ScpiDispatcher.h"

#include <cstdio>

namespace VeltraneKsm7100
{

namespace
{

// The dispatcher's registration flag of a hidden header.
constexpr int kHiddenFlag = 1;

} // namespace

Ksm7100FwHandlerGroup::Ksm7100FwHandlerGroup(const Ksm7100FwHandlerContext& context, const Commands& commands)
    : m_Context(context)
{
    RegisterCommands(commands);
    // Last, because a constructor that throws runs no destructor: an entry made before a failed
    // registration would stay in the list as a dangling pointer.
    m_Context.groups->Add(*this);
}

Ksm7100FwHandlerGroup::~Ksm7100FwHandlerGroup()
{
    m_Context.groups->Remove(*this);
}

// Public headers through the registration interface, hidden ones through the
// dispatcher's registration with flags.
void Ksm7100FwHandlerGroup::RegisterCommands(const Commands& commands)
{
    VeltraneInstrument::IScpiDispatcher& registration = *m_Context.dispatcher;
    for (const Command& command : commands)
    {
        // The row's handler is copied into the closure, since the table may be a temporary that is
        // gone when a command runs.
        VeltraneInstrument::ScpiCommandHandler handler = [this, handle = command.handler](Dispatcher& dispatcher) {
            handle(*this, dispatcher);
        };
        if (command.hidden)
            m_Context.dispatcher->RegisterHandler(command.header, handler, kHiddenFlag);
        else
            registration.RegisterHandler(command.header, handler);
    }
}

void Ksm7100FwHandlerGroup::CheckClock()
{
    m_Context.clockCheck->CheckClockRunning();
}

int Ksm7100FwHandlerGroup::SlotNumber(const FrontendConnectorLocation& location)
{
    return static_cast<int>(location.GetSlot()) + 1;
}

int Ksm7100FwHandlerGroup::ConnectorNumber(const FrontendConnectorLocation& location)
{
    return static_cast<int>(location.GetConnector()) + 1;
}

std::string Ksm7100FwHandlerGroup::CalibrationDateText(unsigned int year, unsigned int month, unsigned int day)
{
    char text[40];
    // Three 32-bit values of up to 10 digits, two dashes and the terminator take 33 bytes, so the
    // text fits.
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", year, month, day);
    return text;
}

int Ksm7100FwHandlerGroup::PathArgument(Dispatcher& dispatcher)
{
    if (dispatcher.HasBoolArgument())
        return dispatcher.GetBoolArgument() ? 1 : 0;
    return dispatcher.GetIntArgument();
}

} // namespace VeltraneKsm7100
