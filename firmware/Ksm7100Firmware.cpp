#include "Ksm7100Firmware.h"

#include "board/CpuBoard.h"
#include "EventManager.h"
#include "FatalErrors.h"
#include "FirmwareVersion.h"
#include "HardwareMutex.h"
#include "InstrumentDisplay.h"
#include "ksm7100/Ksm7100.h"
#include "Ksm7100FwAnalyzerHandlers.h"
#include "Ksm7100FwBackgroundTasks.h"
#include "Ksm7100FwCalibrationHandlers.h"
#include "Ksm7100FwClockHandlers.h"
#include "Ksm7100FwCommonHandlers.h"
#include "Ksm7100FwDebugHandlers.h"
#include "Ksm7100FwDiagnosticHandlers.h"
#include "Ksm7100FwEventHandlers.h"
#include "Ksm7100FwGeneratorHandlers.h"
#include "Ksm7100FwHandlerContext.h"
#include "Ksm7100FwNetworkHandlers.h"
#include "Ksm7100FwRecorderHandlers.h"
#include "Ksm7100FwRelayHandlers.h"
#include "Ksm7100FwSequencerHandlers.h"
#include "Ksm7100FwSolidStateSwitchHandlers.h"
#include "Ksm7100FwTriggerHandlers.h"
#include "Logger.h"
#include "ScpiDispatcher.h"
#include "ScpiRequestDataScheduler.h"
#include "ScpiResponseDataScheduler.h"
#include "ScpiSchedulerCoupling.h"
#include "serial/SerialConnection.h"
#include "network/SocketConnectionManager.h"
#include "SourceManager.h"
#include "StatusFiles.h"
#include "SystemErrorDisplay.h"
#include "vxi11/Vxi11Server.h"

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
    const std::lock_guard<std::recursive_mutex> lock(HardwareMutex);
    m_Instrument = std::make_shared<Ksm7100>();
    m_SerialNumber = static_cast<ISerialNumber&>(*m_Instrument).GetSerialNumber();
    Logger::Info("Build timestamp is " + GetBuildTimestamp());
    Logger::Info("Serial number is " + m_SerialNumber);
    m_EventManager = std::make_shared<EventManager>(m_Instrument);
    m_SourceManager = std::make_shared<SourceManager>(m_Instrument, m_EventManager);
    m_Display = std::make_shared<InstrumentDisplay>(m_Instrument->Get<Display>());
}

// The handler groups are made in their fixed order, which is the order in which their
// headers are registered and in which the end of a transaction and *RST run their
// hooks. The groups made after the clock group find it in the context, for its clock
// check.
void Ksm7100Firmware::CreateScpiComponents()
{
    m_Settings = FirmwareSettings::Read();
    m_RequestScheduler = std::make_shared<ScpiRequestDataScheduler>(m_Settings.requestScheduler);
    m_ResponseScheduler = std::make_shared<ScpiResponseDataScheduler>(m_Settings.responseEnqueueWaitMs);
    CoupleSchedulers(m_RequestScheduler, *m_ResponseScheduler);
    m_Dispatcher = std::make_shared<ScpiDispatcher>();
    m_BackgroundTasks = std::make_shared<Ksm7100FwBackgroundTasks>(m_Instrument, m_Display);
    Ksm7100FwHandlerContext context {m_Instrument, m_Dispatcher, m_EventManager, m_SourceManager,
                                     m_Display, m_BackgroundTasks, HardwareMutex};
    m_ClockHandlers = std::make_shared<Ksm7100FwClockHandlers>(context);
    context.clockHandlers = m_ClockHandlers;
    m_GeneratorHandlers = std::make_shared<Ksm7100FwGeneratorHandlers>(context);
    m_TriggerHandlers = std::make_shared<Ksm7100FwTriggerHandlers>(context);
    m_CommonHandlers = std::make_shared<Ksm7100FwCommonHandlers>(context);
    m_AnalyzerHandlers = std::make_shared<Ksm7100FwAnalyzerHandlers>(context);
    m_CalibrationHandlers = std::make_shared<Ksm7100FwCalibrationHandlers>(context);
    m_DebugHandlers = std::make_shared<Ksm7100FwDebugHandlers>(context);
    m_DiagnosticHandlers = std::make_shared<Ksm7100FwDiagnosticHandlers>(context);
    m_EventHandlers = std::make_shared<Ksm7100FwEventHandlers>(context);
    m_NetworkHandlers = std::make_shared<Ksm7100FwNetworkHandlers>(context);
    m_RecorderHandlers = std::make_shared<Ksm7100FwRecorderHandlers>(context);
    m_RelayHandlers = std::make_shared<Ksm7100FwRelayHandlers>(context);
    m_SolidStateSwitchHandlers = std::make_shared<Ksm7100FwSolidStateSwitchHandlers>(context);
    m_SequencerHandlers = std::make_shared<Ksm7100FwSequencerHandlers>(context);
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
        const std::lock_guard<std::recursive_mutex> lock(HardwareMutex);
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
