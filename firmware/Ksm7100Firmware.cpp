#include "Ksm7100Firmware.h"

#include "CpuBoard.h"
#include "EventManager.h"
#include "FatalErrors.h"
#include "HardwareMutex.h"
#include "InstrumentDisplay.h"
#include "Ksm7100.h"
#include "Ksm7100FwAnalyzerHandlers.h"
#include "Ksm7100FwBackgroundTasks.h"
#include "Ksm7100FwCalibrationHandlers.h"
#include "Ksm7100FwClockHandlers.h"
#include "Ksm7100FwCommonHandlers.h"
#include "Ksm7100FwDebugHandlers.h"
#include "Ksm7100FwDiagnosticHandlers.h"
#include "Ksm7100FwEventHandlers.h"
#include "Ksm7100FwGeneratorHandlers.h"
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
#include "SerialConnection.h"
#include "SocketConnectionManager.h"
#include "SourceManager.h"
#include "StatusFiles.h"
#include "SystemErrorDisplay.h"
#include "Vxi11Server.h"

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
    m_Display = std::make_shared<InstrumentDisplay>(m_Instrument->GetDisplay());
}

// The order of the handler groups is the order in which their headers are registered.
void Ksm7100Firmware::CreateScpiComponents()
{
    m_Settings = FirmwareSettings::Read();
    m_RequestScheduler = std::make_shared<ScpiRequestDataScheduler>(m_Settings.requestScheduler);
    m_ResponseScheduler = std::make_shared<ScpiResponseDataScheduler>(m_Settings.responseEnqueueWaitMs);
    CoupleSchedulers(m_RequestScheduler, *m_ResponseScheduler);
    m_Dispatcher = std::make_shared<ScpiDispatcher>();
    m_BackgroundTasks = std::make_shared<Ksm7100FwBackgroundTasks>(m_Instrument, m_Display);
    m_ClockHandlers = std::make_shared<Ksm7100FwClockHandlers>(m_Instrument, m_Dispatcher);
    m_GeneratorHandlers = std::make_shared<Ksm7100FwGeneratorHandlers>(m_Instrument, m_Dispatcher, m_ClockHandlers);
    m_TriggerHandlers = std::make_shared<Ksm7100FwTriggerHandlers>(m_Instrument, m_Dispatcher, m_ClockHandlers,
                                                                   m_SourceManager, m_EventManager);
    m_CommonHandlers = std::make_shared<Ksm7100FwCommonHandlers>(m_Instrument, m_Dispatcher, m_Display,
                                                                 m_EventManager, m_SourceManager, m_GeneratorHandlers,
                                                                 m_BackgroundTasks, m_ClockHandlers, m_TriggerHandlers);
    m_AnalyzerHandlers =
        std::make_shared<Ksm7100FwAnalyzerHandlers>(m_Instrument, m_Dispatcher, m_ClockHandlers, m_EventManager);
    m_CalibrationHandlers = std::make_shared<Ksm7100FwCalibrationHandlers>(m_Instrument, m_Dispatcher, m_ClockHandlers);
    m_DebugHandlers = std::make_shared<Ksm7100FwDebugHandlers>(m_Instrument, m_Dispatcher, m_ClockHandlers,
                                                               m_SourceManager, m_EventManager);
    m_DiagnosticHandlers =
        std::make_shared<Ksm7100FwDiagnosticHandlers>(m_Instrument, m_Dispatcher, m_Display, m_BackgroundTasks);
    m_EventHandlers =
        std::make_shared<Ksm7100FwEventHandlers>(m_Instrument, m_Dispatcher, m_ClockHandlers, m_EventManager);
    m_NetworkHandlers = std::make_shared<Ksm7100FwNetworkHandlers>(m_Instrument, m_Dispatcher, m_Display);
    m_RecorderHandlers =
        std::make_shared<Ksm7100FwRecorderHandlers>(m_Instrument, m_Dispatcher, m_ClockHandlers, m_SourceManager);
    m_RelayHandlers = std::make_shared<Ksm7100FwRelayHandlers>(m_Instrument, m_Dispatcher, m_ClockHandlers);
    m_SolidStateSwitchHandlers =
        std::make_shared<Ksm7100FwSolidStateSwitchHandlers>(m_Instrument, m_Dispatcher, m_ClockHandlers);
    m_SequencerHandlers = std::make_shared<Ksm7100FwSequencerHandlers>(m_Instrument, m_Dispatcher, m_ClockHandlers,
                                                                       m_SourceManager, m_EventManager);
}

void Ksm7100Firmware::WriteSystemInformation()
{
    try
    {
        UpdateStatusFiles(m_Instrument);
    }
    catch (...)
    {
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
    manager.Run(m_RequestScheduler, m_ResponseScheduler);
}

void Ksm7100Firmware::RunVxi11Thread()
{
    bool enabled = false;
    {
        const std::lock_guard<std::recursive_mutex> lock(HardwareMutex);
        enabled = m_Instrument->GetCpuBoard()->GetSystemVersion() >= "1.01";
    }
    if (enabled)
        Vxi11Server::Run(Vxi11Server::DebugFlag(), m_RequestScheduler, m_ResponseScheduler);
}

void Ksm7100Firmware::RunSerialThread()
{
    SerialConnection connection;
    connection.Run(m_RequestScheduler, m_ResponseScheduler);
}

} // namespace VeltraneKsm7100
