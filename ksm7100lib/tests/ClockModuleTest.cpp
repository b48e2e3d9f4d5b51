// The user-level clock module on the simulated clock module: the clock
// transaction's checks, signals and LEDs, the reset steps and the self-test.
#include "clock/ClockModule.h"

#include "clock/ClockModuleHw.h"
#include "common/ArgumentOutOfRangeException.h"
#include "common/InvalidOperationException.h"
#include "LogText.h"
#include "platform/simulation/SimulatedCentralFpga.h"
#include "platform/simulation/SimulatedClockModule.h"
#include "SimulatedInstrument.h"
#include "ThrownMessage.h"

#include <gmock/gmock.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace VeltraneKsm7100;
using namespace Ksm7100Test;
using VeltraneSimulation::SimulatedClockModule;

namespace
{

// The LED lines of control register 3 (bits 5..8) as a mode: 0 all off, 1 all
// on, 2 only the second on; -1 any other pattern.
int LedMode(uint32_t control)
{
    // Shifting by 5 and masking with 0xF brings bits 5..8 down to 0..3, so a register holding only
    // bit 6 (0x40) gives 0x2 and mode 2. Bits outside the LED lines are ignored.
    switch ((control >> 5) & 0xF)
    {
    case 0x0:
        return 0;
    case 0xF:
        return 1;
    case 0x2:
        return 2;
    default:
        return -1;
    }
}

// Each test gets its own instrument model, hardware layer and user-level module. The counters see
// only the signals sent after SetUp, because the handlers are registered once both resets are
// done.
class ClockModuleTest : public SimulatedInstrument
{
protected:
    void SetUp() override
    {
        m_Fpga = MakeFpga();
        m_Fpga->StartModulesIfEnabled();
        m_Hw = std::make_shared<ClockModuleHw>(m_Fpga);
        m_Clock = std::make_shared<ClockModule>(m_Hw);
        m_Hw->Reset();
        m_Clock->Reset();
        // Reads the LEDs while the signal is being sent, since the pattern at that moment is
        // replaced by the final one before Apply returns.
        m_Hw->RegisterClockAboutToChangeHandler(0, [this] {
            ++m_AboutToChange;
            m_LedModeAtStart = LedMode(Model().Register(3));
        });
        // Records whether the applied flag is already set when the handlers run, so a handler may
        // ask the module for its state.
        m_Hw->RegisterClockChangedHandler(1, [this] {
            ++m_Changed;
            m_AppliedWhenChanged = m_Clock->IsApplied();
        });
    }

    static SimulatedClockModule& Model() { return *Hardware().Fpga().ClockModule(); }
    static void ClockFault(const std::string& name, const nlohmann::json& value)
    {
        Describe({{"clockModule", {{"faults", {{name, value}}}}}});
    }
    static int Leds() { return LedMode(Model().Register(3)); }

    std::shared_ptr<CentralFpga> m_Fpga;
    std::shared_ptr<ClockModuleHw> m_Hw;
    std::shared_ptr<ClockModule> m_Clock;
    int m_AboutToChange = 0;
    int m_Changed = 0;
    // Starts at LedMode's value for an unknown pattern, so a handler that never ran cannot be
    // mistaken for one that saw modes 0 to 2.
    int m_LedModeAtStart = -1;
    bool m_AppliedWhenChanged = false;
};

} // namespace

TEST_F(ClockModuleTest, ApplyChecksItsRangesBeforeAnySignalAndReportsTheOutcome)
{
    struct Case
    {
        const char* name;
        double dataRate;
        double externalReference; // 0: the internal reference
        bool pllNeverLocks;
        const char* message; // nullptr: succeeds
        int signals;         // emissions of each signal
    };
    // NaN compares false with both limits, so a check that only looks for values below the minimum
    // or above the maximum would let it through. Both the rate and the reference need a check that
    // refuses it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The limits themselves are accepted: 990 and 1.01e8 pass, while 989.9 and 1.01e8 + 1 are
    // refused. Only the lost lock fails after the range checks, which is why it is the one failing
    // case that still sends both signals.
    const Case cases[] = {
        {"lowest rate", 990, 0, false, nullptr, 1},
        {"highest rate", 1.01e8, 0, false, nullptr, 1},
        {"below the lowest rate", 989.9, 0, false, "Data rate out of range", 0},
        {"above the highest rate", 1.01e8 + 1, 0, false, "Data rate out of range", 0},
        {"rate not a number", nan, 0, false, "Data rate out of range", 0},
        {"highest external reference", 50e6, 25.25e6, false, nullptr, 1},
        {"external reference too high", 50e6, 25.26e6, false, "Reference clock frequency out of range", 0},
        {"external reference too low", 50e6, 989e3, false, "Reference clock frequency out of range", 0},
        {"external reference not a number", 50e6, nan, false, "Reference clock frequency out of range", 0},
        {"lost lock", 50e6, 0, true, "PLL does not lock", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The model is fed the same external frequency that the case later announces to the
        // module; cases on the internal reference leave it at 10 MHz.
        Describe({{"clockModule", {{"externalReference", c.externalReference == 0 ? 10e6 : c.externalReference}}}});
        // The resets run with a PLL that is able to lock, and the fault is switched on only
        // afterwards, so that Apply alone meets it.
        ClockFault("pllNeverLocks", false);
        m_Hw->Reset();
        m_Clock->Reset();
        ClockFault("pllNeverLocks", c.pllNeverLocks);
        // Taken after the resets and before the setters, so the later checks also prove that
        // storing a rate or a reference does not touch the PLL.
        const double clockBefore = Model().ClockFrequency();
        Model().ClearPllAccesses();
        m_AboutToChange = m_Changed = 0;
        m_Clock->SetDataRate(c.dataRate);
        if (c.externalReference == 0)
            m_Clock->UseInternalReference();
        else
            m_Clock->UseExternalReference(c.externalReference);
        // Reset leaves the module applied, so it is the setters that cleared the flag here.
        EXPECT_FALSE(m_Clock->IsApplied());
        // ThrownMessage gives an empty string when nothing is thrown, which is what a null message
        // is compared with.
        EXPECT_EQ(c.message ? c.message : "", ThrownMessage([&] { m_Clock->Apply(); }));
        EXPECT_EQ(c.signals, m_AboutToChange);
        EXPECT_EQ(c.signals, m_Changed);
        EXPECT_EQ(c.message == nullptr, m_Clock->IsApplied());
        EXPECT_EQ(c.message == nullptr, m_Clock->IsLocked());
        // Every failure ends with all LEDs on, including a refusal by the range check that sends
        // no signal. After Reset they were off, so Apply sets them even when it gives up early.
        EXPECT_EQ(c.message ? 1 : 2, Leds());
        if (c.message == nullptr)
        {
            // The clock runs at the data rate times the divider. The tolerance is relative because
            // the rates span five decades: it is about 1e-6 Hz at 990 and about 0.1 Hz at 1.01e8.
            EXPECT_NEAR(c.dataRate, Model().ClockFrequency() / m_Hw->GetDivider(), c.dataRate * 1e-9);
        }
        if (c.signals == 0)
        {
            // Refused before the hardware: the old clock runs on, nothing written.
            EXPECT_EQ(clockBefore, Model().ClockFrequency());
            EXPECT_TRUE(Model().PllAccesses().empty());
        }
        else
        {
            // When the lock is lost the changed signal still goes out, but its handlers then find
            // the module not applied.
            EXPECT_EQ(c.message == nullptr, m_AppliedWhenChanged);
        }
    }
}

TEST_F(ClockModuleTest, TwoAppliesStartInModeOneThenZeroAndBothEndInModeTwo)
{
    m_Clock->SetDataRate(50e6);
    m_Clock->Apply();
    // SetDataRate left the settings unapplied, and the handler sees all LEDs on. Before the second
    // Apply nothing has changed since the first, and it sees them all off.
    EXPECT_EQ(1, m_LedModeAtStart);
    EXPECT_EQ(2, Leds());
    m_Clock->Apply();
    EXPECT_EQ(0, m_LedModeAtStart);
    EXPECT_EQ(2, Leds());
    EXPECT_DOUBLE_EQ(50e6, m_Clock->GetClockFrequency());
    // A refused mode must leave the LED lines as they were, here still at mode 2 from the last
    // Apply.
    EXPECT_EQ("Invalid LED mode", ThrownMessage([&] { m_Clock->SetLedMode(7); }));
    EXPECT_EQ(2, Leds());
}

TEST_F(ClockModuleTest, AFailingAboutToChangeHandlerAbortsBeforeAnyWrite)
{
    Model().ClearPllAccesses();
    auto connection = m_Hw->RegisterClockAboutToChangeHandler(
        1, [] { throw VeltraneInstrument::InvalidOperationException("not now"); });
    m_Clock->SetDataRate(50e6);
    // The handler's exception reaches the caller unchanged. This gives a listener a veto as long
    // as the old clock is still running.
    EXPECT_EQ("not now", ThrownMessage([&] { m_Clock->Apply(); }));
    // No changed signal follows an aborted start, so handlers cannot count on the two signals
    // coming in pairs.
    EXPECT_EQ(0, m_Changed);
    EXPECT_FALSE(m_Clock->IsApplied());
    EXPECT_EQ(1, Leds());
    EXPECT_TRUE(Model().PllAccesses().empty());
    // 100 MHz is the clock that the reset in SetUp left running.
    EXPECT_DOUBLE_EQ(100e6, Model().ClockFrequency());
    m_Hw->UnregisterClockAboutToChangeHandler(connection);
}

// Unlike the signal before the change, this one cannot stop anything: the new clock already runs
// when its handlers are called. An exception is therefore turned into a warning, and Apply
// succeeds.
TEST_F(ClockModuleTest, AFailingClockChangedHandlerIsLoggedAndDroppedAndTheOthersStillRun)
{
    int after = 0;
    m_Hw->RegisterClockChangedHandler(0, [] { throw std::runtime_error("register write failed"); });
    m_Hw->RegisterClockChangedHandler(1, [&] { ++after; });
    const LogText log;
    m_Clock->SetDataRate(50e6);
    EXPECT_NO_THROW(m_Clock->Apply());
    // The fixture's own handler and the one added here both run despite the failing one.
    EXPECT_EQ(1, m_Changed);
    EXPECT_EQ(1, after);
    EXPECT_TRUE(m_Clock->IsLocked());
    EXPECT_TRUE(log.Contains("WARNING: A clock-changed handler failed: register write failed\n"));
    // The direct configuration drops it the same way.
    EXPECT_NO_THROW(m_Clock->ConfigurePllFactorsDirectly(10e6, false, 1, 220, 0, 0, 22));
    // One call came from Apply and one from the direct configuration, which sends the changed
    // signal as well.
    EXPECT_EQ(2, after);
}

TEST_F(ClockModuleTest, DirectFactorsLeaveTheStoredSettingsAndLeds)
{
    m_Clock->SetDataRate(50e6);
    m_Clock->Apply();
    // 10 MHz x 240 / 24 = 100 MHz in integer mode.
    m_Clock->ConfigurePllFactorsDirectly(10e6, false, 1, 240, 0, 0, 24);
    // One signal of each kind came from Apply and one from the direct call, so parts that follow
    // the clock also hear of factors set by hand.
    EXPECT_EQ(2, m_AboutToChange);
    EXPECT_EQ(2, m_Changed);
    EXPECT_TRUE(m_Clock->IsApplied());
    // The stored rate still says 50 MHz although the PLL now gives 100 MHz. After a direct
    // configuration the getters describe the last settings, not the running clock.
    EXPECT_EQ(50e6, m_Clock->GetDataRate());
    EXPECT_EQ(2, Leds());
    EXPECT_TRUE(Model().IsPllLocked());
    EXPECT_NEAR(100e6, Model().PllOutput(), 1);
}

TEST_F(ClockModuleTest, ResetRestoresTheSettingsAndPostResetAppliesThemWithTheSignals)
{
    // Each setting is first moved away from its reset value, otherwise the checks after Reset
    // would pass even if Reset did nothing.
    m_Clock->SetDataRate(5e6);
    m_Clock->UseExternalReference(20e6);
    m_Clock->SetBypass(true);
    m_Clock->SetIntegerMode(true);
    m_Clock->SetBandwidthPreset(0);
    m_Clock->SetLockDetectSensitivity(2);
    m_Clock->SetOutputSourceExternal();
    m_Clock->SetTerminationOff();
    m_Clock->SetTriggerThreshold(1.0);
    m_Hw->Reset();
    m_Clock->Reset();
    // The module counts as applied after Reset although no changed signal was sent. Listeners hear
    // of the clock only from PostReset.
    EXPECT_TRUE(m_Clock->IsApplied());
    EXPECT_EQ(0, Leds());
    EXPECT_EQ(100e6, m_Clock->GetDataRate());
    EXPECT_TRUE(m_Clock->IsInternalReference());
    EXPECT_EQ(10e6, m_Clock->GetReferenceFrequency());
    EXPECT_FALSE(m_Clock->GetBypass());
    EXPECT_TRUE(m_Clock->GetFractionalMode());
    EXPECT_EQ(1, m_Clock->GetBandwidthPreset());
    EXPECT_EQ(1, m_Clock->GetLockDetectSensitivity());
    EXPECT_FALSE(m_Clock->IsOutputSourceExternal());
    EXPECT_EQ(0.5, m_Clock->GetTriggerThreshold());
    EXPECT_TRUE(m_Clock->IsTerminated());
    EXPECT_EQ(0, m_Changed);

    m_Clock->PostReset();
    EXPECT_EQ(1, m_AboutToChange);
    EXPECT_EQ(1, m_Changed);
    // Reset left the LEDs off and the settings applied, so the start looks like that of a repeated
    // Apply.
    EXPECT_EQ(0, m_LedModeAtStart);
    EXPECT_EQ(2, Leds());
    EXPECT_TRUE(m_Clock->IsLocked());
    EXPECT_DOUBLE_EQ(100e6, Model().ClockFrequency());
}

TEST_F(ClockModuleTest, ImmediateSettingsStoreOnlyWhatTheHardwareAccepted)
{
    m_Clock->SetDataRate(50e6);
    m_Clock->Apply();
    // The value must be stored only after the hardware layer has taken it; if it were stored
    // first, the getter would return 3 here.
    EXPECT_THROW(m_Clock->SetBandwidthPreset(3), VeltraneInstrument::ArgumentOutOfRangeException);
    EXPECT_EQ(1, m_Clock->GetBandwidthPreset());
    EXPECT_THROW(m_Clock->SetLockDetectSensitivity(3), VeltraneInstrument::ArgumentOutOfRangeException);
    EXPECT_EQ(1, m_Clock->GetLockDetectSensitivity());
    // A rejected loop bandwidth still leaves the custom preset.
    EXPECT_ANY_THROW(m_Clock->SetLoopBandwidth(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(2, m_Clock->GetBandwidthPreset());
    // None of them touches the applied flag or emits a signal.
    EXPECT_TRUE(m_Clock->IsApplied());
    EXPECT_EQ(1, m_Changed);
    // Termination off re-applies the stored threshold for the open input.
    const int terminatedCode = Model().Dac().Code(0);
    m_Clock->SetTerminationOff();
    EXPECT_FALSE(m_Clock->IsTerminated());
    // The same threshold needs another DAC code once the input is open. Without the new write the
    // trigger would switch at a different level.
    EXPECT_NE(terminatedCode, Model().Dac().Code(0));
    // Bit 9 of control register 3 is set while the termination is off; it lies just above the LED
    // lines.
    EXPECT_NE(0u, Model().Register(3) & 0x200);
}

TEST_F(ClockModuleTest, SelfTestTriesEveryRateAndLeavesOneHundredMegahertz)
{
    std::vector<std::string> errors{"earlier"};
    EXPECT_TRUE(m_Clock->SelfTest(errors));
    // The self-test appends to the caller's list and keeps what is already there.
    EXPECT_THAT(errors, testing::ElementsAre("earlier"));
    // One changed signal for each of the three rates, 10, 66.667 and 100 MHz. The last one is also
    // the clock that stays.
    EXPECT_EQ(3, m_Changed);
    EXPECT_DOUBLE_EQ(100e6, Model().ClockFrequency());

    ClockFault("pllNeverLocks", true);
    EXPECT_FALSE(m_Clock->SelfTest(errors));
    // A failing rate does not end the test; the remaining ones are still tried and each adds its
    // own line.
    EXPECT_THAT(errors, testing::ElementsAre("earlier", "failed to set clock to 10 MHz (PLL does not lock)",
                                             "failed to set clock to 66.667 MHz (PLL does not lock)",
                                             "failed to set clock to 100 MHz (PLL does not lock)"));
    // The stored rate is that of the last attempt even though it failed, so only IsLocked tells
    // that the clock is not usable.
    EXPECT_EQ(100e6, m_Clock->GetDataRate());
    EXPECT_FALSE(m_Clock->IsLocked());
    EXPECT_EQ(1, Leds());
}

TEST_F(ClockModuleTest, AModuleOfVersionOneZeroHasNoTriggerOrLeds)
{
    Describe({{"clockModule", {{"productId", 52110}, {"hardwareId", 256}, {"configwareId", 256}}}});
    // A new hardware layer and module are built after the description changes, so that nothing
    // learned from the fixture's module carries over.
    auto hw = std::make_shared<ClockModuleHw>(m_Fpga);
    ClockModule clock(hw);
    hw->Reset();
    clock.Reset();
    EXPECT_EQ("KSM-7110P", clock.GetProductNumber());
    EXPECT_FALSE(clock.HasTriggerInput());
    // Mode 7 throws on a module that has LEDs. Without them the call is ignored before the mode is
    // checked.
    EXPECT_NO_THROW(clock.SetLedMode(7));
    EXPECT_EQ("Clock module has no trigger", ThrownMessage([&] { clock.SetTerminationOff(); }));
    // The refused call must not change the stored termination.
    EXPECT_TRUE(clock.IsTerminated());
    EXPECT_EQ(ClockModule::GetProbingData().size(), 5u);
}
