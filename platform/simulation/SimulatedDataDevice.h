#pragma once

#include "Platform.h"

#include <cstdint>
#include <vector>

namespace VeltraneSimulation
{

class SimulatedHardware;

// "/dev/ksm7100data" of the simulated kernel module, one open file of it: each Write
// is one exchange whose answer the next Read returns. A Read without an answer
// waiting fails with EAGAIN, as a non-blocking device does.
class SimulatedDataDevice : public VeltraneInstrument::PlatformDevice
{
public:
    explicit SimulatedDataDevice(SimulatedHardware& hardware) : m_Hardware(hardware) {}

    ssize_t Write(const void* data, std::size_t count) override;
    ssize_t Read(void* data, std::size_t count) override;

private:
    SimulatedHardware& m_Hardware;
    std::vector<uint8_t> m_Answer;
    bool m_AnswerWaiting = false;
};

} // namespace VeltraneSimulation
