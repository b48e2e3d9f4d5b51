#pragma once

#include <memory>
#include <string>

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
class Ksm7100FwAnalyzerHandlers;
class Ksm7100FwBackgroundTasks;
class Ksm7100FwCalibrationHandlers;
class Ksm7100FwClockHandlers;
class Ksm7100FwCommonHandlers;
class Ksm7100FwDebugHandlers;
class Ksm7100FwDiagnosticHandlers;
class Ksm7100FwEventHandlers;
class Ksm7100FwGeneratorHandlers;
class Ksm7100FwNetworkHandlers;
class Ksm7100FwRecorderHandlers;
class Ksm7100FwRelayHandlers;
class Ksm7100FwSequencerHandlers;
class Ksm7100FwSolidStateSwitchHandlers;
class Ksm7100FwTriggerHandlers;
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
    std::shared_ptr<Ksm7100FwAnalyzerHandlers> m_AnalyzerHandlers;
    std::shared_ptr<Ksm7100FwCalibrationHandlers> m_CalibrationHandlers;
    std::shared_ptr<Ksm7100FwClockHandlers> m_ClockHandlers;
    std::shared_ptr<Ksm7100FwCommonHandlers> m_CommonHandlers;
    std::shared_ptr<Ksm7100FwDebugHandlers> m_DebugHandlers;
    std::shared_ptr<Ksm7100FwDiagnosticHandlers> m_DiagnosticHandlers;
    std::shared_ptr<Ksm7100FwEventHandlers> m_EventHandlers;
    std::shared_ptr<Ksm7100FwGeneratorHandlers> m_GeneratorHandlers;
    std::shared_ptr<Ksm7100FwNetworkHandlers> m_NetworkHandlers;
    std::shared_ptr<Ksm7100FwRecorderHandlers> m_RecorderHandlers;
    std::shared_ptr<Ksm7100FwRelayHandlers> m_RelayHandlers;
    std::shared_ptr<Ksm7100FwSolidStateSwitchHandlers> m_SolidStateSwitchHandlers;
    std::shared_ptr<Ksm7100FwSequencerHandlers> m_SequencerHandlers;
    std::shared_ptr<Ksm7100FwTriggerHandlers> m_TriggerHandlers;
};

} // namespace VeltraneKsm7100
