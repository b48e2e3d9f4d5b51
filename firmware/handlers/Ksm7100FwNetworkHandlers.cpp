/*
 * Answers the stored and current addresses of the LAN interfaces, and writes, resets and applies
 * their configuration. MakeCommands binds each command text either to a member handler or to a
 * small reader built by InterfaceQuery. Handlers take the interface number and arguments from the
 * dispatcher, call FinishCommand, and only then touch the configuration. Changes are written first
 * and applied afterwards by a separate call, so a write that throws is not followed by an apply.
 */
#include "Ksm7100FwNetworkHandlers.h"

#include "common/ArgumentOutOfRangeException.h"
#include "common/InterfaceAddresses.h"
#include "common/NetworkConfiguration.h"
#include "firmware/services/InstrumentDisplay.h"

#include <string>

namespace VeltraneKsm7100
{

namespace
{

using Group = Ksm7100FwNetworkHandlers;
using Dispatcher = Ksm7100FwHandlerGroup::Dispatcher;
using VeltraneInstrument::ArgumentOutOfRangeException;

// The interface number is the suffix of INTerface#.
constexpr int kInterfaceSuffix = 1;
constexpr unsigned int kResetDisplayLine = 1;

// A query of one interface: its number, FinishCommand, the text read for it answered
// as a string. Reads take no lock (the files are replaced whole).
Ksm7100FwHandlerGroup::Handler InterfaceQuery(std::string (*read)(int))
{
    // The function pointer is captured by value, so the handler stays usable after InterfaceQuery
    // has returned.
    return [read](Ksm7100FwHandlerGroup&, Dispatcher& dispatcher) {
        const int number = dispatcher.GetSuffix(kInterfaceSuffix);
        dispatcher.FinishCommand();
        // The text is read completely before a response is added, so a read that throws adds no
        // answer.
        const std::string text = read(number);
        dispatcher.AddStringResponse(text);
    };
}

} // namespace

Ksm7100FwNetworkHandlers::Ksm7100FwNetworkHandlers(const Ksm7100FwHandlerContext& context)
    : Ksm7100FwHandlerGroup(context, MakeCommands())
{
}

Ksm7100FwHandlerGroup::Commands Ksm7100FwNetworkHandlers::MakeCommands()
{
    return {
        {"NETWork:RESet", &Group::HandleReset},
        {"NETWork:INTerface#:CONFigure", &Group::HandleConfigure},
        {"NETWork:INTerface#:CONFigure:MODE?", &Group::HandleConfigureModeQuery},
        {"NETWork:INTerface#:CONFigure:IP?", InterfaceQuery(&VeltraneInstrument::GetConfiguredAddress)},
        {"NETWork:INTerface#:CONFigure:SUBNetmask?", InterfaceQuery(&VeltraneInstrument::GetConfiguredSubnetMask)},
        {"NETWork:INTerface#:CONFigure:GATeway?", InterfaceQuery(&VeltraneInstrument::GetConfiguredGateway)},
        {"NETWork:INTerface#:IP?", InterfaceQuery(&VeltraneInstrument::GetInterfaceAddressOrZero)},
        {"NETWork:IP?", &Group::HandleIpQuery},
    };
}

const Ksm7100FwKeywordTable<bool>& Ksm7100FwNetworkHandlers::Modes()
{
    // One table serves both directions: HandleConfigure matches the argument against it, and
    // HandleConfigureModeQuery looks up the keyword for the stored mode, false giving "STATic".
    static const Ksm7100FwKeywordTable<bool> modes {{"STATic", false}, {"DHCP", true}};
    return modes;
}

void Ksm7100FwNetworkHandlers::HandleReset(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    // The mutex covers the display message only and is released again before the network functions
    // run.
    WithHardwareMutex([this](Ksm7100&) { m_Context.display->ShowTemporary(kResetDisplayLine, "LAN Reset"); });
    // As the LAN-reset button does it: the network functions serialise on their own lock.
    VeltraneInstrument::ResetNetworkDefaults();
    // The defaults must be written by the preceding call before this one, which puts the stored
    // configuration into effect.
    VeltraneInstrument::ApplyNetworkConfiguration();
}

void Ksm7100FwNetworkHandlers::HandleConfigure(Dispatcher& dispatcher)
{
    const int number = dispatcher.GetSuffix(kInterfaceSuffix);
    // The keyword decides which arguments follow, so it is matched before FinishCommand.
    const bool dhcp = Modes().Match(dispatcher.GetKeywordArgument());
    std::string address;
    std::string mask;
    std::string gateway;
    // A static setup takes two or three strings: address with prefix and gateway, or address, mask
    // and gateway. For DHCP none is fetched, so a surplus one is left for FinishCommand.
    bool withMask = false;
    if (!dhcp)
    {
        address = dispatcher.GetShortStringArgument();
        const std::string second = dispatcher.GetShortStringArgument();
        // The meaning of the second string is known only once it is clear whether a third follows:
        // with a third it is the mask, without one it is the gateway.
        withMask = dispatcher.HasShortStringArgument();
        if (withMask)
        {
            mask = second;
            gateway = dispatcher.GetShortStringArgument();
        }
        else
            gateway = second;
    }
    dispatcher.FinishCommand();

    // The character tests, the write and the apply run in one hold of the mutex. Each failed test
    // throws before a writer is reached.
    WithHardwareMutex([&](Ksm7100&) {
        if (dhcp)
            VeltraneInstrument::WriteDhcpNetworkConfig(number);
        else
        {
            // The character tests first, in this order; the writers then check the
            // octets, the prefix and the interface number before anything is written.
            if (!VeltraneInstrument::IsPlainAddress(gateway))
                throw ArgumentOutOfRangeException("Invalid gateway");
            if (withMask)
            {
                if (!VeltraneInstrument::IsPlainAddress(address))
                    throw ArgumentOutOfRangeException("Invalid IP");
                if (!VeltraneInstrument::IsPlainAddress(mask))
                    throw ArgumentOutOfRangeException("Invalid subnet mask");
                VeltraneInstrument::SetStaticNetworkConfig(number, address, mask, gateway);
            }
            else
            {
                if (!VeltraneInstrument::IsAddressWithSuffix(address))
                    throw ArgumentOutOfRangeException("Invalid IP/subnet");
                VeltraneInstrument::WriteStaticNetworkConfig(number, address, gateway);
            }
        }
        // Reached only when the chosen writer has returned, for DHCP and static setups alike.
        VeltraneInstrument::ApplyNetworkConfiguration();
    });
}

void Ksm7100FwNetworkHandlers::HandleConfigureModeQuery(Dispatcher& dispatcher)
{
    const int number = dispatcher.GetSuffix(kInterfaceSuffix);
    dispatcher.FinishCommand();
    // This reads the stored mode without the hardware mutex, like the queries built by
    // InterfaceQuery.
    const bool dhcp = VeltraneInstrument::IsDhcpConfigured(number);
    dispatcher.AddKeywordResponse(Modes().Name(dhcp));
}

void Ksm7100FwNetworkHandlers::HandleIpQuery(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    // Interface 2 (eth0) is asked first.
    bool found = false;
    std::string address;
    // Interface 1 is asked only when interface 2 reports no address; when neither has one, the
    // all-zero address is answered instead of an error.
    VeltraneInstrument::GetInterfaceAddress(2, found, address);
    if (!found)
        VeltraneInstrument::GetInterfaceAddress(1, found, address);
    dispatcher.AddStringResponse(found ? address : std::string("0.0.0.0"));
}

} // namespace VeltraneKsm7100
