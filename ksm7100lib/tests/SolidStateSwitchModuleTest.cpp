// The solid-state switch module, its driver and its switch on the default instrument
// (module in slot 5) against the simulated switch CPLD: the CPLD words, the delay
// line and checker, the control logic and the front panel as the model sees them.
#include "board/OutputChannelMux.h"
#include "common/ArgumentOutOfRangeException.h"
#include "common/InvalidOperationException.h"
#include "ExpectException.h"
#include "hardware/FrontendOutputLocation.h"
#include "ksm7100/Ksm7100.h"
#include "LogText.h"
#include "platform/simulation/SimulatedCentralFpga.h"
#include "platform/simulation/SimulatedSolidStateSwitchModule.h"
#include "SimulatedInstrument.h"
#include "solidstate/SolidStateSwitchModule.h"
#include "solidstate/SolidStateSwitchModuleDifferentialSwitch.h"
#include "solidstate/SolidStateSwitchModuleHw.h"
#include "ThrownMessage.h"

#include <gmock/gmock.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace VeltraneKsm7100;
using namespace Ksm7100Test;
using testing::ElementsAre;
using VeltraneInstrument::ArgumentOutOfRangeException;
using VeltraneInstrument::InvalidOperationException;
using VeltraneSimulation::SimulatedSolidStateSwitchModule;
using Switch = SolidStateSwitchModuleDifferentialSwitch;

namespace
{

// The constructor makes no instrument: a test first describes the hardware it wants and then calls
// Build(), and Module(), TheSwitch() and Hw() may only be used after that. As a member of the
// derived class, m_Instrument is destroyed before the trace and the test clock of the base.
class SolidStateSwitchTest : public SimulatedInstrument
{
protected:
    // The module's entry in the default instrument's slot 5, changed by the patch.
    static nlohmann::json Entry(const nlohmann::json& patch)
    {
        // merge_patch() with a value that is not an object would replace the whole entry, so a
        // null patch is left out and gives the plain module.
        nlohmann::json entry = {{"kind", "solidStateSwitch"}};
        if (patch.is_object())
            entry.merge_patch(patch);
        return entry;
    }
    static void DescribeSwitch(const nlohmann::json& patch)
    {
        Describe({{"slots", {nullptr, nullptr, nullptr, nullptr, nullptr, Entry(patch)}}});
    }

    // The instrument on the description as it is now: the board's flash image and the
    // modules in their slots made anew.
    void Build()
    {
        // The old instrument goes first: the assignment below alone would construct the new one
        // while the old one still lived. The trace is cleared last so that it leaves out the
        // traffic of the start-up.
        m_Instrument.reset();
        Hardware().ResetFlashImage();
        Hardware().Fpga().Start(Hardware().Configuration(), false);
        m_Instrument = std::make_unique<Ksm7100>();
        m_Trace.Clear();
    }
    std::shared_ptr<SolidStateSwitchModule> Module() { return m_Instrument->Get<SolidStateSwitchModule>(0); }
    std::shared_ptr<Switch> TheSwitch() { return m_Instrument->Get<SolidStateSwitchModuleDifferentialSwitch>(0); }
    std::shared_ptr<SolidStateSwitchModuleHw> Hw() { return Module()->GetHardware(); }
    SimulatedSolidStateSwitchModule& Model(unsigned channel = 6)
    {
        // The cast is to a reference, so a module of another kind ends in std::bad_cast and not in
        // a null pointer. Channel 6 belongs to the slot entry at index 5.
        return dynamic_cast<SimulatedSolidStateSwitchModule&>(*Hardware().Fpga().Module(channel));
    }
    std::unique_ptr<Ksm7100> m_Instrument;
};

} // namespace

TEST_F(SolidStateSwitchTest, DelayLineCodesAreRoundedAndBoundedAndLoadedThroughTheLatch)
{
    Build();
    struct Case
    {
        double seconds;
        unsigned code;
    };
    // One code is 10 ps, so 15 ns is 1500. Half a step below zero still gives 0, and 30.725 ns,
    // which is 3072.5 steps, is held at the top code 3071, but 31 ns is refused further down.
    for (const Case& c : {Case {-5e-12, 0}, Case {3.0725e-8, 3071}, Case {1.5e-8, 1500}, Case {4.005e-11, 4}})
    {
        Hw()->LoadDelay(c.seconds);
        EXPECT_EQ(c.code, Model().EffectiveDelayCode()) << c.seconds;
    }
    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { Hw()->SetDelayLine(3.1e-8); },
                                                        "Invalid solid-state switch module delay line value");
    // With the latch high the line keeps its code until the next pulse.
    Hw()->SetDelayLine(1e-9);
    // 1 ns would be code 100; the 4 is left from the last case of the loop.
    EXPECT_EQ(4u, Model().EffectiveDelayCode());
}

TEST_F(SolidStateSwitchTest, DefaultDelayEvensOutTheBackplaneSlotDelays)
{
    Build();
    EXPECT_DOUBLE_EQ(15.36e-9, Module()->GetDelay());
    EXPECT_EQ(1536u, Model().EffectiveDelayCode());
    // The expected delay is 15.36 ns plus half the 2.45 ns span, less the slot's own delay: 15.36
    // + 1.225 - 0 = 16.585 ns in slot 0 and 15.36 + 1.225 - 2.45 = 14.135 ns in slot 6. Slot and
    // line together then come to the same sum.
    struct Case
    {
        unsigned slot;
        double delay;
    };
    // The old backplane: 0 in slot 0, 2.45 ns in the last slot.
    for (const Case& c : {Case {0, 16.585e-9}, Case {6, 14.135e-9}})
    {
        nlohmann::json slots = nlohmann::json::array();
        for (unsigned slot = 0; slot < 7; ++slot)
            slots.push_back(slot == c.slot ? Entry(nullptr) : nlohmann::json(nullptr));
        Describe({{"fpga", {{"boardId", 52100}, {"boardVersion", "1.0"}}}, {"slots", slots}});
        Build();
        EXPECT_NEAR(c.delay, Module()->GetDelay(), 1e-15) << c.slot;
    }
}

TEST_F(SolidStateSwitchTest, TransmitterDelaysCheckTheTapBeforeTheyLoadAnything)
{
    Build();
    const uint32_t taps = Hardware().Fpga().WrittenRegister(37);
    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { Module()->SetTransmitterDelay(9, 1e-9); },
                                                        "The requested transmitter delay is too high");
    // Tap 9 is refused before the 1 ns is loaded; otherwise the code would be 100 here.
    EXPECT_EQ(1536u, Model().EffectiveDelayCode());
    EXPECT_DOUBLE_EQ(15.36e-9, Module()->GetDelay());
    // A negative tap loads the delay line only.
    Module()->SetTransmitterDelay(-1, 2e-9);
    EXPECT_EQ(200u, Model().EffectiveDelayCode());
    EXPECT_EQ(taps, Hardware().Fpga().WrittenRegister(37));
    EXPECT_DOUBLE_EQ(2e-9, Module()->GetDelay());
    // Resetting the module alone leaves it without the calibration that SetDelay() relies on, so
    // even 1 ns, well inside the line's range, is refused.
    EXPECT_EQ("Solid-State Switch (slot 6) delay was not calibrated yet", ThrownMessage([&] {
                  Module()->Reset();
                  Module()->SetDelay(1e-9);
              }));
}

TEST_F(SolidStateSwitchTest, FailedCalibrationPointsDoNotStopTheStartButFailTheSelfTest)
{
    // The default delay and delay 0 fall on failing points.
    DescribeSwitch({{"faults", {{"prbsFailingDelays", {{0.0, 1e-12}, {14.5e-9, 16e-9}}}}}});
    const LogText log;
    ASSERT_NO_THROW(Build());
    EXPECT_TRUE(log.Contains("WARNING: Solid-State Switch (slot 6): the delay of 1.536e-08 s cannot be set, using "));
    const double used = Module()->GetDelay();
    // The test does not fix which delay stands in for the default, only that it lies outside the
    // failing band. The loaded code must match the reported delay at 10 ps a step.
    EXPECT_TRUE(used < 14.5e-9 || used > 16e-9) << used;
    EXPECT_EQ(std::lround(used / 1e-11), static_cast<long>(Model().EffectiveDelayCode()));
    std::vector<std::string> errors;
    EXPECT_FALSE(Module()->SelfTest(errors));
    EXPECT_THAT(errors, ElementsAre("solid-state switch module (slot 6) delay range cannot be covered completely"));
    // A client's delay at a failed point is refused.
    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { Module()->SetDelay(15.36e-9); },
                                                        "Setting this delay on Solid-State Switch (slot 6) is not possible");
    // A reset of the whole instrument must get past the failing default as the start did, where a
    // client's SetDelay() throws.
    EXPECT_NO_THROW(m_Instrument->Reset());
}

TEST_F(SolidStateSwitchTest, IntegrityCheckSeesThePatternAndRestoresTheRouting)
{
    Build();
    const FrontendOutputLocation location(5, 0);
    TheSwitch()->SetSequencerChannel(3);
    EXPECT_TRUE(Module()->CheckDataIntegrity());
    std::vector<std::string> errors;
    EXPECT_TRUE(Module()->SelfTest(errors));
    EXPECT_EQ(3, TheSwitch()->GetSequencerChannel());

    // The faults are described without another Build(), so the routing set above is still the one
    // under test.
    DescribeSwitch({{"faults", {{"prbsNoBits", true}}}});
    EXPECT_FALSE(Module()->CheckDataIntegrity());
    DescribeSwitch({{"faults", {{"invalidAccess", true}}}});
    // A lost pattern is an ordinary false, while a failed access comes out as an exception; the
    // routing has to read 3 after both.
    EXPECT_ANY_THROW(Module()->CheckDataIntegrity());
    EXPECT_EQ(3, TheSwitch()->GetSequencerChannel());
}

TEST_F(SolidStateSwitchTest, ControlModesAndPathsAsTheSwitchFollowsThem)
{
    Build();
    // Reset: manual at path 0, all LEDs in mode 3 (fields 10).
    EXPECT_EQ(0x5541u, Model().Register(4));
    TheSwitch()->SetPath(1);
    EXPECT_EQ(1u, Model().Path());
    EXPECT_EQ(1, TheSwitch()->GetPath());

    // A refused path is not stored: the later settings still apply.
    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { TheSwitch()->SetPath(2); },
                                                        "Manual switch path out of range");
    TheSwitch()->EnableControlInversion();
    TheSwitch()->SetEdgeSensitive();
    EXPECT_TRUE(TheSwitch()->IsControlInverted());
    // The manual path is still 1 with the inversion on, so the inversion does not act on it.
    EXPECT_EQ(1u, Model().Path());

    // Global trigger: 100 in bits 0-2, bits 3 and up kept.
    m_Trace.Clear();
    TheSwitch()->SetLevelSensitive();
    TheSwitch()->SetControlSource(Switch::GlobalTrigger);
    EXPECT_EQ(0b100u, Model().Register(4) & 0x7);
    // Against the reset value 0x5541, the bits above the source field differ only in bit 3, 0x5540
    // to 0x5548, with the inversion on.
    EXPECT_EQ(0x5548u, Model().Register(4) & ~0x7u);
    // Inverted level of the global input: low input, path 1.
    EXPECT_EQ(1u, Model().Path());
    ExpectThrowWithMessage<InvalidOperationException>(
        [&] { TheSwitch()->SetPath(0); },
        "The solid-state switch path can only be set when the control source is set to manual");

    // The local trigger above its threshold.
    DescribeSwitch({{"localTriggerVolts", 1.0}});
    TheSwitch()->DisableControlInversion();
    TheSwitch()->SetControlSource(Switch::LocalTrigger);
    // Without the inversion, 1 V at the input gives path 1 as long as it lies above the threshold;
    // raising the threshold to 2 V puts the same input below it and gives path 0.
    EXPECT_EQ(1u, Model().Path());
    Module()->SetTriggerThreshold(2.0);
    EXPECT_EQ(0u, Model().Path());
    TheSwitch()->SetControlSource(Switch::Manual);
    EXPECT_EQ(Switch::Manual, TheSwitch()->GetControlSource());
}

TEST_F(SolidStateSwitchTest, FrontPanelOverridesWinUntilCleared)
{
    DescribeSwitch({{"frontPanel", {{"controlSourceOverride", true}}}});
    Build();
    EXPECT_TRUE(TheSwitch()->IsControlSourceOverridden());
    // An override refuses only a request that differs from it: LocalTrigger is the source it
    // holds, so asking for it passes, while Manual throws and leaves the source as it was.
    EXPECT_NO_THROW(TheSwitch()->SetControlSource(Switch::LocalTrigger));
    ExpectThrowWithMessage<InvalidOperationException>(
        [&] { TheSwitch()->SetControlSource(Switch::Manual); },
        "The solid-state switch control source is currently overridden by the user");
    EXPECT_EQ(Switch::LocalTrigger, TheSwitch()->GetControlSource());

    TheSwitch()->ClearFrontPanelOverride();
    EXPECT_FALSE(TheSwitch()->IsControlSourceOverridden());
    EXPECT_EQ(0u, Model().Register(4) & (1u << 15));
    TheSwitch()->SetControlSource(Switch::Manual);

    // The user sets path 1 at the panel.
    DescribeSwitch({{"frontPanel", {{"pathOverride", 1}}}});
    // The path override leaves the control source alone, and SetPath() follows the same rule: the
    // path already in force passes, the other one throws.
    EXPECT_EQ(Switch::Manual, TheSwitch()->GetControlSource());
    EXPECT_NO_THROW(TheSwitch()->SetPath(1));
    ExpectThrowWithMessage<InvalidOperationException>(
        [&] { TheSwitch()->SetPath(0); }, "The solid-state switch path is currently overridden by the user");
    EXPECT_EQ(1, TheSwitch()->GetPath());
}

TEST_F(SolidStateSwitchTest, GlobalTriggerNeedsTheNewBackplane)
{
    Describe({{"fpga", {{"boardId", 52100}, {"boardVersion", "1.0"}}}});
    Build();
    ExpectThrowWithMessage<InvalidOperationException>(
        [&] { TheSwitch()->SetControlSource(Switch::GlobalTrigger); },
        "Global trigger is not available (requires clock module and backplane with trigger capabilities)");
    EXPECT_EQ(Switch::Manual, TheSwitch()->GetControlSource());
}

TEST_F(SolidStateSwitchTest, TriggerThresholdAndTerminationOnTheDac)
{
    Build();
    Module()->SetTriggerDacRaw(0.5);
    // Command bits 21 and 20, channel 0, code 2048, sent as ((0x308000 >> 4) << 12) | 6.
    EXPECT_EQ(0x308000u, Model().Dac().Words().back());
    EXPECT_EQ(2048u, Model().Dac().Code(0));
    // The getter returns the raw 0.5 passed in, not volts worked out from the code.
    EXPECT_DOUBLE_EQ(0.5, Module()->GetTriggerThreshold());

    Module()->SetTriggerThreshold(1.0);
    const unsigned terminated = Model().Dac().Code(0);
    // The threshold is kept in volts and the DAC code follows the termination: on the nominal
    // curves 1 V is about 56.9 % of the range terminated and 63.7 % unterminated, so the code has
    // to change for the threshold to stay at 1 V.
    Module()->DisableTriggerTermination();
    EXPECT_FALSE(Model().IsTerminated());
    EXPECT_DOUBLE_EQ(1.0, Module()->GetTriggerThreshold());
    EXPECT_NEAR(1.0, Model().ThresholdVolts(), 0.01);
    EXPECT_NE(terminated, Model().Dac().Code(0));

    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { Module()->SetTriggerThreshold(9.0); },
                                                        "Trigger threshold levels out of range");
    EXPECT_DOUBLE_EQ(1.0, Module()->GetTriggerThreshold());
}
