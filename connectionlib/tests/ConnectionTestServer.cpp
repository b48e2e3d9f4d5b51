// The test server that real clients (pyvisa, lxi-tools, pyserial) talk to:
// the test engine behind the connections named on the command line.
//   connection_test_server [--tcp PORT] [--vxi11] [--serial]
// Runs on the simulated instrument (KSM7100_SIMULATION), so TCP listens on
// loopback only. Prints one line per connection once it serves ("tcp PORT",
// "vxi11", "serial"), then "ready", and runs until it is killed or its
// standard input closes.
#include "common/Logger.h"
#include "network/SocketConnectionManager.h"
#include "platform/Platform.h"
#include "platform/simulation/SimulatedPlatform.h"
#include "scpilib/ScpiRequestDataScheduler.h"
#include "scpilib/ScpiResponseDataScheduler.h"
#include "serial/SerialConnection.h"
#include "TestEngine.h"
#include "vxi11/Vxi11Server.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

using namespace VeltraneInstrument;

int main(int argc, char** argv)
{
    Platform::Choose<VeltraneSimulation::SimulatedPlatform>();
    // Opens the log file now, as the firmware does, before any client can use
    // up the descriptors.
    Logger::Info("Connection test server starting");
    Ksm7100Test::TestEngine& engine = Ksm7100Test::TestEngine::Instance();
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (option == "--tcp" && i + 1 < argc)
        {
            SocketConnectionManager& manager = SocketConnectionManager::GetInstance();
            manager.SetPort(static_cast<std::uint16_t>(std::atoi(argv[++i])));
            manager.SetListenAddress("127.0.0.1");
            std::thread([&] { manager.Run(engine.requests, engine.responses); }).detach();
            const std::uint16_t port = manager.WaitUntilListening();
            if (port == 0)
                return 2;
            std::cout << "tcp " << port << std::endl;
        }
        else if (option == "--vxi11")
        {
            Vxi11Server::SetListenAddress("127.0.0.1");
            std::thread([&] { Vxi11Server::Run(Vxi11Server::DebugFlag(), engine.requests, engine.responses); }).detach();
            std::cout << "vxi11" << std::endl;
        }
        else if (option == "--serial")
        {
            std::thread([&] {
                SerialConnection connection;
                // Every attempt to open the device shows in the log.
                connection.SetDebugOutput(true);
                connection.Run(engine.requests, engine.responses);
            }).detach();
            std::cout << "serial" << std::endl;
        }
        else
        {
            std::cerr << "usage: " << argv[0] << " [--tcp PORT] [--vxi11] [--serial]" << std::endl;
            return 2;
        }
    }
    std::cout << "ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line))
    {
    }
    std::cout.flush();
    std::_Exit(0);
}
