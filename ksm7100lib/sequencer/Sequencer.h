#pragma once

#include "hardware/Ksm7100SubInstrument.h"

#include <cstdint>
#include <memory>

namespace VeltraneKsm7100
{

class CentralFpga;
class ClockModuleHw;
class OutputChannelMux;

// The sequencer's status word (the central FPGA's status read): bits 2..5 the state
// code, bits 6..14 the current step, bits 15..23 the pattern step.
struct SequencerStatus
{
    int state = 0;
    int currentStep = 0;
    int patternStep = 0;
};

// The pattern sequencer of the central FPGA. It exists only with a clock module.
class Sequencer : public Ksm7100SubInstrument
{
public:
    Sequencer(std::shared_ptr<CentralFpga> fpga, std::shared_ptr<ClockModuleHw> clockHw,
              std::shared_ptr<OutputChannelMux> outputChannelMux);
    ~Sequencer() override;

    // One status read. State codes 0..3 are taken as they are, 8 becomes 4, 9 5,
    // 11 6, 12 7 and every other code 8.
    SequencerStatus ReadStatus();
    // The state of ReadStatus; 0 is stopped.
    int GetState();

    // The decoding of ReadStatus, for a status word already read.
    static SequencerStatus DecodeStatus(uint32_t word);

private:
    std::shared_ptr<ClockModuleHw> m_ClockHw;
    std::shared_ptr<CentralFpga> m_Fpga;
    std::shared_ptr<OutputChannelMux> m_OutputChannelMux;
};

} // namespace VeltraneKsm7100
