#include "Ksm7100Firmware.h"

#include "common/Logger.h"
#include "connectionlib/network/SocketConnectionManager.h"
#include "connectionlib/serial/SerialConnection.h"
#include "connectionlib/vxi11/Vxi11Server.h"
#include "FatalErrors.h"
#include "firmware/handlers/Ksm7100FwAllHandlerGroups.h"
#include "firmware/handlers/Ksm7100FwHandlerContext.h"
#include "firmware/handlers/Ksm7100FwHardwareLock.h"
#include "firmware/services/EventManager.h"
#include "firmware/services/FirmwareVersion.h"
#include "firmware/services/HardwareMutex.h"
#include "firmware/services/InstrumentDisplay.h"
#include "firmware/services/Ksm7100FwBackgroundTasks.h"
#include "firmware/services/SourceManager.h"
#include "ksm7100lib/board/CpuBoard.h"
#include "ksm7100lib/ksm7100/Ksm7100.h"
#include "scpilib/ScpiDispatcher.h"
#include "scpilib/ScpiRequestDataScheduler.h"
#include "scpilib/ScpiResponseDataScheduler.h"
#include "scpilib/ScpiSchedulerCoupling.h"
#include "StatusFiles.h"
#include "SystemErrorDisplay.h"

#include <thread>

namespace VeltraneKsm7100
{

using namespace VeltraneInstrument;

Ksm7100Firmware::Ksm7100Firmware() = default;

// The members go in reverse declaration order: the handler groups first, the
// instrument last.
Ksm7100Firmware::~Ksm7100Firmware() = default;

void Ksm7100Firmware::Run()
{
    InitHardware();
    CreateScpiComponents();
    WriteSystemInformation();
    RunMainThread();
}

void Ksm7100Firmware::InitHardware()
{
    const Ksm7100FwHardwareLock lock(HardwareMutex);
    m_Instrument = std::make_shared<Ksm7100>();
    m_SerialNumber = static_cast<ISerialNumber&>(*m_Instrument).GetSerialNumber();
    Logger::Info("Build timestamp is " + GetBuildTimestamp());
    Logger::Info("Serial number is " + m_SerialNumber);
    m_EventManager = std::make_shared<EventManager>(m_Instrument);
    m_SourceManager = std::make_shared<SourceManager>(m_Instrument, m_EventManager);
    m_Display = std::make_shared<InstrumentDisplay>(m_Instrument->Get<Display>());
}

// The handler groups are made in their fixed order (MakeAllHandlerGroups), which is the
// order in which their headers are registered and in which the end of a transaction
// and *RST run their hooks.
void Ksm7100Firmware::CreateScpiComponents()
{
    m_Settings = FirmwareSettings::Read();
    m_RequestScheduler = std::make_shared<ScpiRequestDataScheduler>(m_Settings.requestScheduler);
    m_ResponseScheduler = std::make_shared<ScpiResponseDataScheduler>(m_Settings.responseEnqueueWaitMs);
    CoupleSchedulers(m_RequestScheduler, *m_ResponseScheduler);
    m_Dispatcher = std::make_shared<ScpiDispatcher>();
    // While an answer waits for its reader, another thread serves the other
    // clients, but never while the waiting handler may hold the hardware: the
    // thread that would take over finds it free (a thread that holds it makes
    // the recursive mutex refuse everyone else), so the waiting one does not.
    CoupleDispatcher(m_Dispatcher, m_RequestScheduler, *m_ResponseScheduler, [] {
        if (!HardwareMutex.try_lock())
            return false;
        HardwareMutex.unlock();
        return true;
    });
    m_BackgroundTasks = std::make_shared<Ksm7100FwBackgroundTasks>(m_Instrument, m_Display);
    Ksm7100FwHandlerContext context {m_Instrument, m_Dispatcher, m_EventManager, m_SourceManager,
                                     m_Display, m_BackgroundTasks, HardwareMutex};
    m_HandlerGroups = MakeAllHandlerGroups(context);
}

// A failure is logged and start-up goes on: the files written before it stay.
void Ksm7100Firmware::WriteSystemInformation()
{
    try
    {
        UpdateStatusFiles(m_Instrument);
    }
    catch (const std::exception& error)
    {
        Logger::Error(std::string("Failed to write the status files: ") + error.what());
    }
    catch (...)
    {
        Logger::Error("Failed to write the status files: unknown exception");
    }
}

// The threads are never joined: the process ends by a signal. Should the loop ever
// return (or an exception leave here), the joinable threads end the process through
// the run-time library's termination.
void Ksm7100Firmware::RunMainThread()
{
    std::thread dispatcherThread([this] { RunServiceThreadBody("dispatcher", [this] { RunDispatcherThread(); }); });
    std::thread tcpThread([this] { RunServiceThreadBody("TCP", [this] { RunTcpThread(); }); });
    std::thread vxi11Thread([this] { RunServiceThreadBody("VXI-11", [this] { RunVxi11Thread(); }); });
    std::thread serialThread([this] { RunServiceThreadBody("serial", [this] { RunSerialThread(); }); });
    m_BackgroundTasks->Run();
    Logger::Warning("Unexpected end of main loop");
}

void Ksm7100Firmware::RunDispatcherThread()
{
    m_Dispatcher->Run(m_RequestScheduler, m_ResponseScheduler);
}

void Ksm7100Firmware::RunTcpThread()
{
    SocketConnectionManager& manager = SocketConnectionManager::GetInstance();
    manager.SetPort(m_Settings.tcpPort);
    manager.SetListenAddress(m_Settings.listenAddress);
    manager.Run(m_RequestScheduler, m_ResponseScheduler);
}

void Ksm7100Firmware::RunVxi11Thread()
{
    bool enabled = false;
    {
        const Ksm7100FwHardwareLock lock(HardwareMutex);
        enabled = m_Instrument->Get<CpuBoard>()->GetSystemVersion() >= "1.01";
    }
    if (enabled)
    {
        Vxi11Server::SetListenAddress(m_Settings.listenAddress);
        Vxi11Server::Run(Vxi11Server::DebugFlag(), m_RequestScheduler, m_ResponseScheduler);
    }
}

void Ksm7100Firmware::RunSerialThread()
{
    SerialConnection connection;
    connection.Run(m_RequestScheduler, m_ResponseScheduler);
}

} // namespace VeltraneKsm7100
