#pragma once

#include <string>
#include <vector>

namespace VeltraneKsm7100
{

class Ksm7100;

// The loopback test, the counterpart of Ksm7100::SelfTest for a generator output that
// the user has cabled into an analyzer input: a fixed 64-bit pattern ("prbs") played
// at 100 MHz on sequencer channel 0 from the output into the input, whose bits and
// bit errors the FPGA board's error counter counts through pattern sampler 0, for
// 2.5 s at 0.5 V and then for 1 s at 0.1 V swing into 50 ohm.
class Ksm7100LoopbackTest
{
public:
    // Runs the test on an instrument whose hardware has just been reset; the caller
    // holds the HardwareMutex throughout (at least 3.5 s) and resets the instrument
    // afterwards. Each failed check adds its message ("unable to synchronize", which
    // ends the test; "detected only N bits, expected around 250M", "detected N
    // errors" and their " at low swing" forms) and makes the result false; the second
    // phase runs also when the first failed. A look-up that finds nothing, or a
    // component's failure, leaves with its exception.
    static bool Run(Ksm7100& instrument, unsigned int generatorOutput, unsigned int analyzerInput,
                    std::vector<std::string>& messages);
};

} // namespace VeltraneKsm7100
