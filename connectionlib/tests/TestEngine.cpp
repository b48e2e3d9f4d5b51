/*
 * Builds one working SCPI engine that the connection tests of a process share. Connections put
 * requests into the request scheduler; the dispatcher takes them on its own thread, runs the
 * matching handler and puts the answer into the response scheduler, from which the connection
 * reads it. The schedulers are coupled and the handlers registered before that thread starts.
 * Because the engine is shared, error entries and source identifiers left by one test can be seen
 * by the next.
 */
#include "TestEngine.h"

#include "common/InvalidOperationException.h"
#include "common/UniqueIdRegistry.h"
#include "scpilib/ScpiDispatcher.h"
#include "scpilib/ScpiRequestDataScheduler.h"
#include "scpilib/ScpiResponseDataScheduler.h"
#include "scpilib/ScpiSchedulerCoupling.h"

#include <chrono>
#include <thread>

using namespace VeltraneInstrument;

namespace Ksm7100Test
{


TestEngine& TestEngine::Instance()
{
    // Never destroyed: the dispatcher thread runs until the process ends.
    static TestEngine* engine = new TestEngine();
    return *engine;
}

TestEngine::TestEngine()
{
    ScpiRequestSchedulerSettings settings;
    settings.transactionWaitMs = 2000;
    settings.housekeepingPeriodMs = 100;
    requests = std::make_shared<ScpiRequestDataScheduler>(settings);
    responses = std::make_shared<ScpiResponseDataScheduler>(5000);
    CoupleSchedulers(requests, *responses);
    dispatcher = std::make_shared<ScpiDispatcher>();
    ScpiDispatcher& d = *dispatcher;
    d.RegisterHandler("*IDN?", [](IScpiCommandDispatcher& c) {
        c.FinishCommand();
        c.AddStringResponse(Identification);
    });
    d.RegisterHandler(":ECHO?", [](IScpiCommandDispatcher& c) {
        std::string text;
        // A long string may arrive in pieces. partial stays true while more is to come, so the
        // loop joins the pieces before the command is finished and answered.
        for (bool partial = true; partial;)
        {
            std::string piece;
            c.GetStringArgument(piece, partial);
            text += piece;
        }
        c.FinishCommand();
        c.AddStringResponse(text);
    });
    d.RegisterHandler(":DATA?", [](IScpiCommandDispatcher& c) {
        const unsigned int size = c.GetUnsignedArgument();
        c.FinishCommand();
        c.AddStringResponse(std::string(size, 'x'));
    });
    d.RegisterHandler(":SLEep", [](IScpiCommandDispatcher& c) {
        const unsigned int ms = c.GetUnsignedArgument();
        c.FinishCommand();
        // Sleeps on the dispatcher's only thread, so commands of other connections wait as well.
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    });
    d.RegisterHandler(":FAIL", [](IScpiCommandDispatcher& c) {
        c.FinishCommand();
        // Thrown after FinishCommand, so the command has been taken in full by the time it fails.
        throw InvalidOperationException("Test failure");
    });
    d.RegisterHandler(":SOURces?", [](IScpiCommandDispatcher& c) {
        c.FinishCommand();
        c.AddIntResponse(UniqueIdRegistry::GetInstance().Count());
    });
    d.RegisterHandler(":SYSTem:ERRor?", [](IScpiCommandDispatcher& c) { c.PopError(); });
    d.RegisterHandler(":SYSTem:ERRor:COUNt?", [](IScpiCommandDispatcher& c) { c.GetErrorCount(); });
    d.RegisterHandler(":SYSTem:HELP:HEADers?", [](IScpiCommandDispatcher& c) { c.ListHeaders(false); });
    // The detached thread goes on using this object and its members, which is sound only because
    // Instance never deletes it.
    std::thread([this] { dispatcher->Run(requests, responses); }).detach();
}

} // namespace Ksm7100Test
