#include "sequencer/Sequencer.h"

#include "hardware/CentralFpga.h"

namespace VeltraneKsm7100
{

namespace
{

int MapStateCode(uint32_t code)
{
    switch (code)
    {
    case 0:
    case 1:
    case 2:
    case 3:
        return static_cast<int>(code);
    case 8:
        return 4;
    case 9:
        return 5;
    case 11:
        return 6;
    case 12:
        return 7;
    default:
        return 8;
    }
}

} // namespace

Sequencer::Sequencer(std::shared_ptr<CentralFpga> fpga, std::shared_ptr<ClockModuleHw> clockHw,
                     std::shared_ptr<OutputChannelMux> outputChannelMux)
    : m_ClockHw(std::move(clockHw)), m_Fpga(std::move(fpga)), m_OutputChannelMux(std::move(outputChannelMux))
{
}

Sequencer::~Sequencer() = default;

SequencerStatus Sequencer::DecodeStatus(uint32_t word)
{
    SequencerStatus status;
    status.state = MapStateCode((word >> 2) & 0xF);
    status.currentStep = static_cast<int>((word >> 6) & 0x1FF);
    status.patternStep = static_cast<int>((word >> 15) & 0x1FF);
    return status;
}

SequencerStatus Sequencer::ReadStatus()
{
    return DecodeStatus(m_Fpga->ReadStatus());
}

int Sequencer::GetState()
{
    return ReadStatus().state;
}

} // namespace VeltraneKsm7100
