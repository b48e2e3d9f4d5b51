#pragma once

#include <memory>
#include <string>

namespace VeltraneInstrument
{

class IScpiRequestDataSink;
class IScpiResponseDataSource;
class Vxi11ConnectionHandler;

// The VXI-11 device server: the ONC RPC programs DEVICE_CORE and DEVICE_ASYNC
// over UDP and TCP, registered with the portmapper, served one request after
// the other on the calling thread. TCP connections are read without
// blocking, so a client that stops in the middle of a request holds up no
// other; it is closed after a while. A device_read that waits for its answer
// is parked, with its connection, and answered later, so it holds up no other
// connection either.
namespace Vxi11Server
{

constexpr unsigned long DeviceCoreProgram = 0x0607AF;
constexpr unsigned long DeviceAsyncProgram = 0x0607B0;
constexpr unsigned long ProgramVersion = 1;

// The server's debug switch (false; nothing in the firmware sets it).
bool* DebugFlag();

// Creates the connection handler, publishes it and serves for the life of
// the process; returns only after an exception (logged).
void Run(const bool* debugFlag, std::shared_ptr<IScpiRequestDataSink> sink,
         std::shared_ptr<IScpiResponseDataSource> source);

void SetHandler(std::shared_ptr<Vxi11ConnectionHandler> handler);

// The IPv4 address the RPC transports bind to, in dotted form; set before
// Run. Every address ("0.0.0.0") unless told otherwise.
void SetListenAddress(const std::string& address);

// Registers the programs and serves; never returns. A transport that cannot
// be created or a program that cannot be registered ends the process with a
// message on standard error and exit status 1.
[[noreturn]] void RunRpcService();

} // namespace Vxi11Server

} // namespace VeltraneInstrument
