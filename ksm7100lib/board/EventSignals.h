#pragma once

#include "hardware/IResettable.h"
#include "hardware/Ksm7100SubInstrument.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace VeltraneKsm7100
{

class CentralFpga;

// The central FPGA's 32 event flags: raised by software through register 3, their
// present states in register 2, and the events that occurred since the last look
// latched in register 3 (reading clears it). Latched events not yet asked for are
// kept in a cache, so each is reported once to whoever asks for it.
class EventSignals : public Ksm7100SubInstrument, public IResettable
{
public:
    explicit EventSignals(std::shared_ptr<CentralFpga> fpga);
    ~EventSignals() override = default;

    // Forgets the cache; writes nothing.
    void Reset() override;
    // Raises all the events with one write; an index above 31 throws before anything
    // is written.
    void TriggerEvents(const std::vector<unsigned int>& indices);
    void TriggerEvent(unsigned int index);
    // Whether the event occurred since it was last asked for.
    bool ReadAndClearEvent(unsigned int index);
    bool GetEventState(unsigned int index);

private:
    std::shared_ptr<CentralFpga> m_Fpga;
    uint32_t m_LatchedCache = 0;
};

} // namespace VeltraneKsm7100
