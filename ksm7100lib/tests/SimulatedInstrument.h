#pragma once

#include "DeviceTrace.h"
#include "hardware/CentralFpga.h"
#include "hardware/EpcqAccess.h"
#include "hardware/EpcqProgrammer.h"
#include "hardware/IoAccess.h"
#include "platform/simulation/SimulatedPlatform.h"
#include "testsupport/TestClock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <utility>
#include <vector>

namespace Ksm7100Test
{

// A test on the process's simulated instrument, put back to the default instrument
// first, on a test clock: the drivers' pauses and time-outs and the simulation's busy
// periods run in virtual time. The driver objects are made on demand through a device
// trace.
class SimulatedInstrument : public testing::Test
{
protected:
    // The test clock's step: each reading of the clock moves it on by so much.
    explicit SimulatedInstrument(TestClock::Duration step = TestClock::kDefaultStep) : m_TestClock(step)
    {
        Hardware().RestoreDefaultInstrument();
    }

    static VeltraneSimulation::SimulatedPlatform& Platform() { return *VeltraneSimulation::SimulatedPlatform::Current(); }
    static VeltraneSimulation::SimulatedHardware& Hardware() { return Platform().Hardware(); }
    // Changes the keys of the description that the patch names.
    static void Describe(const nlohmann::json& patch);
    static void SetFault(const std::string& name, const nlohmann::json& value) { Describe({{"faults", {{name, value}}}}); }

    std::shared_ptr<VeltraneKsm7100::IoAccess> Io();
    std::shared_ptr<VeltraneKsm7100::EpcqAccess> Flash();
    std::shared_ptr<VeltraneKsm7100::EpcqProgrammer> Programmer();
    std::shared_ptr<VeltraneKsm7100::CentralFpga> MakeFpga(bool minimalMode = false);

    // The register writes of the trace, as (register, value), in order.
    std::vector<std::pair<int, uint32_t>> RegisterWrites() const;

    TestClock m_TestClock;
    DeviceTrace m_Trace;

private:
    std::shared_ptr<VeltraneKsm7100::IoAccess> m_Io;
    std::shared_ptr<VeltraneKsm7100::EpcqAccess> m_Flash;
    std::shared_ptr<VeltraneKsm7100::EpcqProgrammer> m_Programmer;
};

} // namespace Ksm7100Test
