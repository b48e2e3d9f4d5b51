#pragma once

#include "FirmwareBench.h"

#include "firmware/handlers/Ksm7100FwHandlerContext.h"
#include "firmware/handlers/Ksm7100FwHandlerGroup.h"
#include "firmware/services/EventManager.h"
#include "firmware/services/Ksm7100FwBackgroundTasks.h"
#include "firmware/services/SourceManager.h"
#include "scpilib/ScpiDispatcher.h"
#include "scpilib/ScpiRequestDataScheduler.h"
#include "scpilib/ScpiRequestParser.h"
#include "scpilib/ScpiResponseDataScheduler.h"
#include "scpilib/ScpiResponseFormatter.h"

#include <memory>
#include <string>
#include <vector>

namespace Ksm7100Test
{

// The common errors as SYSTem:ERRor? answers them (HandlerGroupBench::Errors).
inline const std::string ErrorTooManyArguments = "1004,\"SCPI syntax error: too many arguments\"";
inline const std::string ErrorUnknownHeader = "1005,\"SCPI syntax error: unknown header\"";
inline const std::string ErrorInvalidKeyword = "1006,\"SCPI syntax error: invalid keyword\"";
// The message's double quotes are doubled in the error's quoted string.
inline const std::string ErrorSuffixMissing = "4000,\"Index (indicated by \"\"#\"\") in SCPI command missing\"";

// Handler groups as a client meets them: each message goes through the firmware's real
// parser, request scheduler, dispatcher, response scheduler and formatter in the
// test's thread, on the simulated instrument of FirmwareBench. A test makes its groups
// in MakeGroups with the context the firmware would give them (the clock group, when
// made, goes into it for the groups made after it).
class HandlerGroupBench : public FirmwareBench
{
protected:
    using Strings = std::vector<std::string>;

    void SetUp() override;
    void TearDown() override;

    virtual void MakeGroups(VeltraneKsm7100::Ksm7100FwHandlerContext& context) = 0;

    // Sends one message (a line feed is added), runs the dispatcher until its
    // transaction has ended and returns what the client reads.
    std::string Transact(const std::string& message);
    // The same with the message written by a thread of its own while the dispatcher
    // runs, as a connection does: for a message longer than a streaming source may
    // queue ahead of the dispatcher.
    std::string TransactStreamed(const std::string& message);
    // Transact for a message whose end of transaction may file an error (a clock that
    // cannot be programmed): the dispatcher returns only after a transaction that ends
    // without one, which an *OPC sent after the message is; when the message's own end
    // had no error, the *OPC is run after it.
    std::string TransactMayFailAtEnd(const std::string& message);
    // The client's error entries as SYSTem:ERRor? answers them, oldest first (the
    // common group must have been made).
    Strings Errors();
    // One exchange of a table of cases: the message, what the client reads and the
    // error entries it leaves (Errors()).
    struct Case
    {
        const char* command;
        std::string answer;
        Strings errors;
    };
    // Runs the cases in order, each traced with its message.
    void Run(const std::vector<Case>& cases);
    // Whether the test's log holds the line (without its time stamp).
    bool Logged(const std::string& message) const;

private:
    // What the client reads of the transaction that ran.
    std::string ReadAnswer();

protected:

    std::shared_ptr<VeltraneInstrument::ScpiRequestDataScheduler> m_Requests;
    std::shared_ptr<VeltraneInstrument::ScpiResponseDataScheduler> m_Responses;
    std::shared_ptr<VeltraneInstrument::ScpiDispatcher> m_Dispatcher;
    std::shared_ptr<VeltraneInstrument::ScpiRequestParser> m_Parser;
    std::shared_ptr<VeltraneInstrument::ScpiResponseFormatter> m_Formatter;
    int m_Source = 0;

    std::shared_ptr<VeltraneKsm7100::EventManager> m_Events;
    std::shared_ptr<VeltraneKsm7100::SourceManager> m_Sources;
    std::shared_ptr<VeltraneKsm7100::Ksm7100FwBackgroundTasks> m_Tasks;
    std::vector<std::shared_ptr<VeltraneKsm7100::Ksm7100FwHandlerGroup>> m_Groups;
};

} // namespace Ksm7100Test
