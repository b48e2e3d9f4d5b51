#pragma once

namespace VeltraneKsm7100
{

// The hardware steps a module's delay calibration sweeps with: the delay line with its
// load (update) bit, held low while the sweep runs, the transmitter taps of the module's
// backplane links, and the module's PRBS error checker. A checker without modes ignores
// the mode.
class IDelayCalHardware
{
public:
    virtual ~IDelayCalHardware() = default;

    virtual void SetDelayLine(double seconds) = 0;
    virtual void SetDelayLineLoad(bool on) = 0;
    virtual void SetTransmitterTap(int tap) = 0;
    virtual void SelectErrorCounterMode(unsigned mode) = 0;
    virtual void SetErrorCounterRun(bool on) = 0;
    virtual void ReadErrorCounter(bool& anyBits, bool& anyErrors) = 0;
};

} // namespace VeltraneKsm7100
