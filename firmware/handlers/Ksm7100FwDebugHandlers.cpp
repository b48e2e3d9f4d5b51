#include "Ksm7100FwDebugHandlers.h"

#include "SlaveFrame.h"

namespace VeltraneKsm7100
{

Ksm7100FwDebugHandlers::Ksm7100FwDebugHandlers(const Ksm7100FwHandlerContext& context)
    : Ksm7100FwHandlerGroup(context, CommandTable())
{
}

Ksm7100FwHandlerGroup::Commands Ksm7100FwDebugHandlers::CommandTable()
{
    using Group = Ksm7100FwDebugHandlers;
    return {
        {"DEBug:SLAVe:RESet", &Group::HandleSlaveReset, kHidden},
        {"DEBug:SLAVe:IDN?", &Group::HandleSlaveIdnQuery, kHidden},
    };
}

void Ksm7100FwDebugHandlers::HandleSlaveReset(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    SlaveFrame frame;
    frame.Reset();
}

void Ksm7100FwDebugHandlers::HandleSlaveIdnQuery(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    const std::string reply = WithHardwareMutex([](Ksm7100&) { return SlaveFrame().Identify(); });
    dispatcher.AddStringResponse(reply);
}

} // namespace VeltraneKsm7100
