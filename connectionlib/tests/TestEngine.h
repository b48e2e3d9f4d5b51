#pragma once

#include <memory>
#include <string>

namespace VeltraneInstrument
{
class ScpiDispatcher;
class ScpiRequestDataScheduler;
class ScpiResponseDataScheduler;
} // namespace VeltraneInstrument

namespace Ksm7100Test
{

// The SCPI engine of a connection test: both schedulers and a dispatcher that
// runs on a thread of its own for the rest of the process, with a few handlers:
//   *IDN?              "VELTRANE,KSM-7100,TEST,1.20" (a quoted string)
//   :ECHO? <string>    the string back
//   :DATA? <n>         a string of n letters 'x' (a large response)
//   :SLEep <ms>        holds the dispatcher for that long
//   :FAIL              files error 3000 "Test failure"
//   :SOURces?          the number of live source identifiers
//   :SYSTem:ERRor?, :SYSTem:ERRor:COUNt?, :SYSTem:HELP:HEADers?
class TestEngine
{
public:
    static TestEngine& Instance();

    static constexpr const char* Identification = "VELTRANE,KSM-7100,TEST,1.20";

    std::shared_ptr<VeltraneInstrument::ScpiRequestDataScheduler> requests;
    std::shared_ptr<VeltraneInstrument::ScpiResponseDataScheduler> responses;
    std::shared_ptr<VeltraneInstrument::ScpiDispatcher> dispatcher;

private:
    TestEngine();
};

} // namespace Ksm7100Test
