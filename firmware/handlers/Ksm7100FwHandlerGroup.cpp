#include "Ksm7100FwHandlerGroup.h"

#include "ScpiDispatcher.h"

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
    m_Context.groups->Add(*this);
}

Ksm7100FwHandlerGroup::~Ksm7100FwHandlerGroup()
{
    m_Context.groups->Remove(*this);
}

void Ksm7100FwHandlerGroup::RegisterCommands(const Commands& commands)
{
    for (const Command& command : commands)
    {
        VeltraneInstrument::ScpiCommandHandler handler = [this, handle = command.handler](Dispatcher& dispatcher) {
            handle(*this, dispatcher);
        };
        if (command.hidden)
            m_Context.dispatcher->RegisterHandler(command.header, handler, kHiddenFlag);
        else
            m_Context.dispatcher->RegisterHandler(command.header, handler);
    }
}

} // namespace VeltraneKsm7100
