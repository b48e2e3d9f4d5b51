#pragma once

#include "Ksm7100FwHandlerContext.h"

#include <functional>
#include <string>
#include <vector>

namespace VeltraneInstrument
{
class IScpiCommandDispatcher;
}

namespace VeltraneKsm7100
{

// A group of SCPI command handlers, and what the firmware asks of every group. A group
// is made once at start-up with the firmware's shared objects and its table of
// commands: the constructor registers the table's headers with the dispatcher in the
// table's order and then joins the context's list of groups, over which the end of
// every transaction and *RST run the hooks below. A hook does nothing unless the group
// keeps settings of its own.
//
// Handlers and hooks run on the dispatcher thread, one at a time.
class Ksm7100FwHandlerGroup
{
public:
    using Dispatcher = VeltraneInstrument::IScpiCommandDispatcher;
    using Handler = std::function<void(Ksm7100FwHandlerGroup&, Dispatcher&)>;

    // One row of a group's table: a header pattern, the member function that handles
    // it, and whether the header is hidden (left out of SYSTem:HELP:HEADers?).
    struct Command
    {
        template <typename Group>
        Command(std::string pattern, void (Group::*member)(Dispatcher&), bool isHidden = false)
            : header(std::move(pattern)), handler(Bind(member)), hidden(isHidden)
        {
        }

        std::string header;
        Handler handler;
        bool hidden;
    };
    using Commands = std::vector<Command>;
    static constexpr bool kHidden = true;

    // What registration throws (a pattern the header tree refuses, a header registered
    // twice) leaves the constructor, and the group joins no list.
    explicit Ksm7100FwHandlerGroup(const Ksm7100FwHandlerContext& context, const Commands& commands = {});
    virtual ~Ksm7100FwHandlerGroup();

    Ksm7100FwHandlerGroup(const Ksm7100FwHandlerGroup&) = delete;
    Ksm7100FwHandlerGroup& operator=(const Ksm7100FwHandlerGroup&) = delete;

    // End of a transaction: programs the settings that its commands stored.
    virtual void ApplyPendingSettings() {}
    // End of a transaction, also when applying failed: forgets them.
    virtual void ClearPending() {}
    // *RST, after the hardware reset: the stored settings back to their defaults.
    virtual void ResetSettings() {}
    // *RST's last step, once the display, the named events and the source assignments
    // are reset: puts back what the group's hardware takes from them.
    virtual void ReapplyAfterReset() {}

protected:
    const Ksm7100FwHandlerContext m_Context;

private:
    // The member function, called on the group once it is whole: when a command runs.
    template <typename Group>
    static Handler Bind(void (Group::*handler)(Dispatcher&))
    {
        return [handler](Ksm7100FwHandlerGroup& group, Dispatcher& dispatcher) {
            (static_cast<Group&>(group).*handler)(dispatcher);
        };
    }

    void RegisterCommands(const Commands& commands);
};

} // namespace VeltraneKsm7100
