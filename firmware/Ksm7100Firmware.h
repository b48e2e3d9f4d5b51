#pragma once

#include "FirmwareSettings.h"

#include <memory>
#include <string>
#include <vector>

namespace VeltraneInstrument
{
class ScpiDispatcher;
class ScpiRequestDataScheduler;
class ScpiResponseDataScheduler;
} // namespace VeltraneInstrument

namespace VeltraneKsm7100
{

class EventManager;
class InstrumentDisplay;
class Ksm7100;
class Ksm7100FwBackgroundTasks;
class Ksm7100FwHandlerGroup;
class SourceManager;

// The firmware service: builds the instrument, wires the SCPI engine and its handler
// groups, publishes the status files, starts the service threads and then runs the
// background tasks on the calling thread for the rest of the process's life.
class Ksm7100Firmware
{
public:
    Ksm7100Firmware();
    virtual ~Ksm7100Firmware();

    Ksm7100Firmware(const Ksm7100Firmware&) = delete;
    Ksm7100Firmware& operator=(const Ksm7100Firmware&) = delete;

    // InitHardware, CreateScpiComponents, WriteSystemInformation, RunMainThread.
    void Run();

private:
    void InitHardware();
    void CreateScpiComponents();
    void WriteSystemInformation();
    void RunMainThread();

    void RunDispatcherThread();
    void RunTcpThread();
    void RunVxi11Thread();
    void RunSerialThread();

    std::shared_ptr<Ksm7100> m_Instrument;
    std::shared_ptr<InstrumentDisplay> m_Display;
    std::string m_SerialNumber;
    std::shared_ptr<Ksm7100FwBackgroundTasks> m_BackgroundTasks;
    std::shared_ptr<VeltraneInstrument::ScpiRequestDataScheduler> m_RequestScheduler;
    std::shared_ptr<VeltraneInstrument::ScpiResponseDataScheduler> m_ResponseScheduler;
    std::shared_ptr<VeltraneInstrument::ScpiDispatcher> m_Dispatcher;
    std::shared_ptr<EventManager> m_EventManager;
    std::shared_ptr<SourceManager> m_SourceManager;
    // The fourteen handler groups, in the order they were made.
    std::vector<std::shared_ptr<Ksm7100FwHandlerGroup>> m_HandlerGroups;
    // The TCP port and the engine's waits of this start (read by CreateScpiComponents).
    FirmwareSettings m_Settings;
};

} // namespace VeltraneKsm7100
