// The clock group's clock check, which the other groups run before they touch the
// hardware.
#include "firmware/handlers/Ksm7100FwClockHandlers.h"

#include "common/InvalidOperationException.h"
#include "firmware/services/HardwareMutex.h"
#include "FirmwareBench.h"
#include "ksm7100lib/clock/ClockModule.h"
#include "ksm7100lib/ksm7100/Ksm7100.h"
#include "platform/simulation/SimulatedPlatform.h"
#include "scpilib/ScpiDispatcher.h"

#include <memory>
#include <mutex>
#include <string>

namespace Ksm7100Test
{
namespace
{

using namespace VeltraneKsm7100;
using VeltraneInstrument::InvalidOperationException;
using VeltraneSimulation::SimulatedPlatform;

class ClockCheckTest : public FirmwareBench
{
protected:
    void SetUp() override
    {
        FirmwareBench::SetUp();
        m_Context = std::make_unique<Ksm7100FwHandlerContext>(
            Ksm7100FwHandlerContext {m_Instrument, std::make_shared<VeltraneInstrument::ScpiDispatcher>(), nullptr,
                                     nullptr, m_Display, nullptr, HardwareMutex});
        m_Clock = std::make_shared<Ksm7100FwClockHandlers>(*m_Context);
    }

    // The message of the check's failure; "" when it passes.
    std::string Check()
    {
        try
        {
            m_Clock->CheckClockRunning();
        }
        catch (const InvalidOperationException& e)
        {
            return e.GetMessage();
        }
        return "";
    }

    std::unique_ptr<Ksm7100FwHandlerContext> m_Context;
    std::shared_ptr<Ksm7100FwClockHandlers> m_Clock;
};

class ClockCheckWithoutClockModuleTest : public ClockCheckTest
{
protected:
    void Configure() override { Describe({{"clockModule", nullptr}}); }
};

TEST_F(ClockCheckTest, ARunningClockCostsOneStatusReadOfTheClockModule)
{
    auto& hardware = SimulatedPlatform::Current()->Hardware();
    hardware.SetTracing(true);
    hardware.TakeTrace();
    EXPECT_EQ("", Check());
    // The SPI commands among the FPGA transfers: one CPLD exchange, the status word 0
    // to channel 0, the clock module.
    std::vector<std::vector<uint32_t>> commands;
    for (const auto& record : hardware.TakeTrace())
    {
        const std::vector<uint32_t> words = record.RequestWords();
        if (!record.control && words.size() == 2 && (words[0] & 0xFF) == 2)
            commands.push_back(words);
    }
    EXPECT_EQ((std::vector<std::vector<uint32_t>> {{2, 0}}), commands);
}

TEST_F(ClockCheckTest, AClockThatIsNotAppliedIsAppliedAgain)
{
    const std::shared_ptr<ClockModule> clock = m_Instrument->Get<ClockModule>();
    clock->SetDataRate(50e6);
    EXPECT_FALSE(clock->IsLocked());
    EXPECT_EQ("", Check());
    EXPECT_TRUE(clock->IsLocked());
    EXPECT_DOUBLE_EQ(50e6, clock->GetClockFrequency());
}

TEST_F(ClockCheckTest, AClockThatCannotRunFailsTheCheckWithItsReason)
{
    const std::shared_ptr<ClockModule> clock = m_Instrument->Get<ClockModule>();
    clock->SetDataRate(5);
    EXPECT_EQ("Clock is not running properly (Data rate out of range)", Check());
    // Each check tries again.
    EXPECT_EQ("Clock is not running properly (Data rate out of range)", Check());
    clock->SetDataRate(100e6);
    EXPECT_EQ("", Check());
    EXPECT_TRUE(clock->IsLocked());
}

TEST_F(ClockCheckWithoutClockModuleTest, FailsWithTheLookUp)
{
    EXPECT_EQ("Clock is not running properly (No clock module found)", Check());
}

} // namespace
} // namespace Ksm7100Test
