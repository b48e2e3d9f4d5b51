// The trigger module's driver, inputs and outputs as the instrument builds them, on the
// simulated trigger CPLD: LEDs, features by version, calibration blobs, the outputs'
// delay calibration under the PRBS model, and the routing of the outputs.
#include "CalBlob.h"
#include "clock/ClockModule.h"
#include "clock/ClockModuleHw.h"
#include "ksm7100/Ksm7100.h"
#include "LogText.h"
#include "platform/simulation/SimulatedCentralFpga.h"
#include "platform/simulation/SimulatedTriggerModule.h"
#include "SimulatedInstrument.h"
#include "ThrownMessage.h"
#include "trigger/TriggerInput.h"
#include "trigger/TriggerModule.h"
#include "trigger/TriggerModuleHw.h"
#include "trigger/TriggerOutput.h"

#include <chrono>
#include <memory>
#include <vector>

using namespace VeltraneKsm7100;
using namespace Ksm7100Test;
using VeltraneSimulation::SimulatedTriggerModule;

namespace
{

// Slots count from 0 here but from 1 in messages, so slot 3 is "module 4" or "slot 4" in the
// expected texts.
constexpr unsigned kSlot = 3; // the trigger module of the default instrument
constexpr unsigned kTriggerSelector = 12;
constexpr unsigned kFixedSourceSelector = 17;

class TriggerModuleHwTest : public SimulatedInstrument
{
protected:
    // The default instrument with the trigger module's entry changed.
    static void DescribeTrigger(const nlohmann::json& patch)
    {
        // The patch is applied to a fresh default entry, so an entry does not carry over what an
        // earlier call changed. A merge patch replaces arrays whole: a list such as the passing
        // modes must name both outputs.
        nlohmann::json entry = VeltraneSimulation::HardwareConfiguration::DefaultModule("trigger");
        entry.merge_patch(patch);
        // The position in the array is the slot: three empty ones put the entry at index 3, which
        // must agree with kSlot.
        nlohmann::json slots = nlohmann::json::array({nullptr, nullptr, nullptr, entry});
        Describe({{"slots", slots}});
    }
    static SimulatedTriggerModule& Model(unsigned slot = kSlot) { return *Hardware().Fpga().TriggerModule(slot); }
    static VeltraneSimulation::SimulatedCentralFpga& Fpga() { return Hardware().Fpga(); }
    // The transmitter tap of the link of output c of the slot.
    static unsigned Tap(unsigned c, unsigned slot = kSlot) { return Fpga().TransmitterTap(2 * slot + c); }

    // Describe the hardware first where construction has to see it. On a second call the new
    // instrument is constructed before the assignment destroys the old one, so both exist for a
    // moment.
    void Build() { m_Instrument = std::make_unique<Ksm7100>(); }
    std::shared_ptr<TriggerModuleHw> Module(unsigned index = 0)
    {
        // The index counts trigger modules, not slots: the module in slot 3 is index 0.
        return m_Instrument->Get<TriggerModule>(index)->GetHardware();
    }
    std::shared_ptr<TriggerOutput> Output(unsigned index) { return m_Instrument->Get<TriggerOutput>(index); }
    std::shared_ptr<TriggerInput> Input(unsigned index) { return m_Instrument->Get<TriggerInput>(index); }
    // Raises the clock module's signal directly, which makes the trigger outputs calibrate again
    // without a real change of the clock.
    void ClockChanged() { m_Instrument->Get<ClockModule>()->GetHardware()->EmitClockChanged(); }

    // Null until Build runs. The helpers above dereference it without a check, so each test builds
    // before it uses them.
    std::unique_ptr<Ksm7100> m_Instrument;
};

} // namespace

TEST_F(TriggerModuleHwTest, TheFeaturesFollowTheVersions)
{
    struct Case
    {
        int productId, hardwareId, configwareId;
        const char* product;
        bool synchronous;
        bool detector;
    };
    // The rows lie on both sides of each limit. Synchronous data needs configware 2 on hardware
    // 256 but comes with any listed configware on 257; the detector needs hardware 257 and
    // configware 11, so 256/256 still lacks it.
    const Case cases[] = {
        {52140, 256, 1, "KSM-7140P", false, false},  {52140, 256, 2, "KSM-7140P", true, false},
        {52140, 256, 256, "KSM-7140P", true, false}, {52141, 257, 1, "KSM-7140Q", true, false},
        {52141, 257, 11, "KSM-7140Q", true, true},   {52141, 257, 256, "KSM-7140Q", true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.hardwareId) + "/" + std::to_string(c.configwareId));
        DescribeTrigger({{"productId", c.productId}, {"hardwareId", c.hardwareId}, {"configwareId", c.configwareId}});
        Build();
        EXPECT_EQ(c.product, m_Instrument->Get<TriggerModule>(0)->GetProductNumber());
        EXPECT_EQ(c.synchronous, Module()->SupportsSyncOutputData());
        EXPECT_EQ(c.synchronous, Module()->SupportsPrbsCounter());
        EXPECT_EQ(c.detector, m_Instrument->Get<TriggerModule>(0)->HasGlobalTriggerDetector());
        // Without synchronous data no calibration runs: the data bit stays clear and
        // the link's tap is never chosen.
        EXPECT_EQ(c.synchronous, Model().IsSyncData(0));
    }
    // The feature test comes before the output number's.
    DescribeTrigger({{"productId", 52140}, {"hardwareId", 256}, {"configwareId", 1}});
    Build();
    EXPECT_EQ("This trigger module does not support synchronous output data",
              ThrownMessage([&] { Module()->SetSyncOutputData(5, true); }));
    EXPECT_EQ("This trigger module does not support an PRBS error counter",
              ThrownMessage([&] { Module()->RunPrbsCounter(true); }));
    // The module object just forwards the call, so the driver's exception reaches the caller
    // unchanged.
    EXPECT_EQ("This trigger module does not support a global trigger detector",
              ThrownMessage([&] { m_Instrument->Get<TriggerModule>(0)->ArmGlobalTriggerDetector(); }));
}

TEST_F(TriggerModuleHwTest, LedModesSetTheirThreeBitsAndEveryLedIsOffAfterAReset)
{
    Build();
    // Connectors 0 and 1 are the inputs, 2 and 3 the outputs. The inputs start disabled and the
    // outputs switched off, so all four are dark.
    for (unsigned connector = 0; connector < 4; ++connector)
        EXPECT_EQ(0, Model().LedMode(connector)) << connector;
    // Mode 4 is signal plus edge without inversion. For input 1 the signal bit is 11 + 1 = 12 and
    // the invert bit 15 + 1 = 16 in register 3, and the edge bit is bit 1 of register 6.
    Module()->SetInputLedMode(1, 4);
    EXPECT_EQ(1u, (Model().Register(3) >> 12) & 1);
    EXPECT_EQ(0u, (Model().Register(3) >> 16) & 1);
    EXPECT_EQ(1u, (Model().Register(6) >> 1) & 1);
    // Mode 0 has to clear the bits in both registers; a leftover edge bit would not show in
    // register 3.
    Module()->SetInputLedMode(1, 0);
    EXPECT_EQ(0u, Model().Register(3) & (1u << 12 | 1u << 16));
    EXPECT_EQ(0u, Model().Register(6) & 0x2);
    // Output 1 is connector 2 + 1 = 3. The model puts the mode together from the three bits again,
    // so a wrong bit position shows as a wrong mode.
    for (int mode = 0; mode <= 5; ++mode)
    {
        Module()->SetOutputLedMode(1, mode);
        EXPECT_EQ(mode, Model().LedMode(3));
    }
    // A mode outside 0 to 5 switches the LED off instead of throwing. The loop left mode 5, so the
    // 0 read back comes from this call.
    Module()->SetOutputLedMode(1, 9);
    EXPECT_EQ(0, Model().LedMode(3));
    EXPECT_EQ("Invalid trigger output index", ThrownMessage([&] { Module()->SetOutputLedMode(2, 1); }));

    // What switches an LED on: enabling the input, switching the output on.
    Input(0)->SetDisabled(false);
    // No mode is set here: 4 is the stored default, which disabling had merely held back.
    EXPECT_EQ(4, Model().LedMode(0));
    Output(0)->SetOff(false);
    EXPECT_EQ(4, Model().LedMode(2));
    m_Instrument->Reset();
    for (unsigned connector = 0; connector < 4; ++connector)
        EXPECT_EQ(0, Model().LedMode(connector)) << connector;
}

TEST_F(TriggerModuleHwTest, TheDelayCalibrationChoosesALinkModeThePrbsCounterPasses)
{
    struct Case
    {
        const char* name;
        // For each output, the link modes in which the simulated PRBS counter reports no errors.
        nlohmann::json modes;
        unsigned tap0;
        bool synchronous0;
    };
    // Mode 1 wins when both pass, and the tap also stays at 1 when neither does, so there the data
    // bit and the warning tell the failure. Output 1 passes in every case and shows that a failure
    // of output 0 stays with output 0.
    const Case cases[] = {
        {"both modes", {{0, 1}, {0, 1}}, 1, true},
        {"mode 0 only", {{0}, {0, 1}}, 0, true},
        {"neither", {nlohmann::json::array(), {0, 1}}, 1, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DescribeTrigger({{"prbsPassingModes", c.modes}});
        // Must exist before Build, because the calibration that logs the warning runs during
        // construction.
        const LogText log;
        Build();
        EXPECT_EQ(c.tap0, Tap(0));
        EXPECT_EQ(1u, Tap(1));
        // The register bit in the model and the state the output reports are compared separately,
        // since they could drift apart.
        EXPECT_EQ(c.synchronous0, Model().IsSyncData(0));
        EXPECT_EQ(c.synchronous0, Output(0)->IsSyncData());
        EXPECT_TRUE(Model().IsSyncData(1));
        // Afterwards both outputs are active again and carry their own line.
        EXPECT_TRUE(Model().IsOutputActive(0) && Model().IsOutputActive(1));
        // Selectors are numbered 2 x slot + output, so the two outputs of slot 3 use 6 and 7.
        EXPECT_EQ(kTriggerSelector + 0, Fpga().OutputSelector(2 * kSlot));
        EXPECT_EQ(kTriggerSelector + 1, Fpga().OutputSelector(2 * kSlot + 1));
        // Comparing for equality also checks that the warning is absent when the calibration
        // passes. The text counts from 1: output 0 in slot 3 is "output 1 on module 4".
        EXPECT_EQ(c.synchronous0 ? 0u : 1u,
                  static_cast<unsigned>(log.Contains("WARNING: Trigger output 1 on module 4 delay cal failed, using async mode")));
        // The LED stays off: the output is not switched on yet.
        EXPECT_EQ(0, Model().LedMode(2));
    }
    // Once failed, the output stays asynchronous through later calibrations.
    DescribeTrigger({{"prbsPassingModes", {{0, 1}, {0, 1}}}});
    // No Build follows the new description, so this is still the instrument of the last case,
    // "neither". Output 0 carries its failure into this calibration although both modes would pass
    // now.
    ClockChanged();
    EXPECT_FALSE(Model().IsSyncData(0));
    // A reset takes the module's support again.
    m_Instrument->Reset();
    EXPECT_TRUE(Model().IsSyncData(0));
}

TEST_F(TriggerModuleHwTest, AClockChangeCalibratesAgainAndRestoresTheRouting)
{
    Build();
    // Fixes the starting point: the tap must be 1 here for the later 0 to prove that a second
    // calibration ran.
    EXPECT_EQ(1u, Tap(0));
    Output(0)->SetOff(false);
    Output(0)->SetChannel(3);
    // Changes the model under the running instrument. With mode 0 alone passing, the next
    // calibration has to move both taps from 1 to 0.
    DescribeTrigger({{"prbsPassingModes", {{0}, {0}}}});
    ClockChanged();
    EXPECT_EQ(0u, Tap(0));
    EXPECT_EQ(0u, Tap(1));
    // 12 + 3 = 15, the line chosen before the clock change.
    EXPECT_EQ(kTriggerSelector + 3, Fpga().OutputSelector(2 * kSlot));
    EXPECT_EQ(4, Model().LedMode(2));
    EXPECT_TRUE(Model().IsOutputActive(0));
}

TEST_F(TriggerModuleHwTest, ARefusedLineChangesNothingAndALaterCalibrationRestoresTheOldOne)
{
    Build();
    Output(1)->SetOff(false);
    Output(1)->SetChannel(2);
    // 4 and -1 are the first values outside the valid range 0 to 3.
    EXPECT_EQ("Invalid sequencer trigger index", ThrownMessage([&] { Output(1)->SetChannel(4); }));
    EXPECT_EQ("Invalid sequencer trigger index", ThrownMessage([&] { Output(1)->SetChannel(-1); }));
    EXPECT_EQ(2, Output(1)->GetChannel());
    EXPECT_TRUE(Output(1)->IsSequencerTriggerRouted());
    // Calibrating puts back the stored line. Had a refused value been stored, it would reach the
    // selector here.
    ClockChanged();
    EXPECT_EQ(kTriggerSelector + 2, Fpga().OutputSelector(2 * kSlot + 1));
    EXPECT_TRUE(Model().IsOutputActive(1));
    EXPECT_EQ(4, Model().LedMode(3));
}

TEST_F(TriggerModuleHwTest, ACalibrationThatFailsIsRestoredAndItsErrorPasses)
{
    Build();
    Output(0)->SetOff(false);
    Output(0)->SetChannel(2);
    // The fault comes after Build so that the calibration during construction still succeeds and
    // the explicit one below meets the error.
    DescribeTrigger({{"faults", {{"prbsStatusFails", true}}}});
    EXPECT_EQ("CPLD interface on module in slot 4 reports an invalid access",
              ThrownMessage([&] { Output(0)->CalibrateDelay(); }));
    // The restore ran: routing, data mode, activity and LED as before.
    EXPECT_EQ(kTriggerSelector + 2, Fpga().OutputSelector(2 * kSlot));
    // An access error is not a verdict on the link: the output stays synchronous, unlike after a
    // calibration in which no mode passes.
    EXPECT_TRUE(Model().IsSyncData(0));
    EXPECT_TRUE(Model().IsOutputActive(0));
    EXPECT_EQ(4, Model().LedMode(2));
}

TEST_F(TriggerModuleHwTest, TheOutputsOfASecondModuleCarryLinesTwoAndThree)
{
    // The modules sit in slots 0 and 1, so selector 2 x slot + output equals the output's index in
    // the instrument: output 1 of slot 1 is 3.
    nlohmann::json slots = nlohmann::json::array();
    slots.push_back({{"kind", "trigger"}});
    slots.push_back({{"kind", "trigger"}});
    Describe({{"slots", slots}});
    Build();
    // Stops the test on a wrong count, since the loop below fetches four outputs by index.
    ASSERT_EQ(4u, m_Instrument->Count<TriggerOutput>());
    EXPECT_EQ(4u, m_Instrument->Count<TriggerInput>());
    EXPECT_EQ(2u, m_Instrument->Count<TriggerModule>());
    for (unsigned output = 0; output < 4; ++output)
    {
        EXPECT_EQ(static_cast<int>(output), Output(output)->GetChannel());
        EXPECT_EQ(kTriggerSelector + output, Fpga().OutputSelector(output));
    }
    // Each index is the first one past the end, and the lookup throws instead of returning null.
    EXPECT_EQ("No trigger output with index 4 found", ThrownMessage([&] { Output(4); }));
    EXPECT_EQ("No trigger module with index 2 found", ThrownMessage([&] { m_Instrument->Get<TriggerModule>(2); }));
}

TEST_F(TriggerModuleHwTest, CalibrationBlobsAreCheckedPerChannel)
{
    const auto blob = [](uint16_t format) {
        // The date word holds the year from 2000 at bit 9, the month at bit 5 and the day at bit
        // 0: 24, 2 and 29 make 29 February 2024. The format goes into the low byte of the first
        // word.
        return *NominalThresholdBlob(static_cast<uint16_t>(21u << 8 | format), (24u << 9) | (2u << 5) | 29, 22.0f);
    };
    // The same blob twice, one after the other. Input 0 accepts the first copy; input 1 must
    // reject the second although its content is intact.
    std::vector<uint16_t> twice0 = blob(0x29);
    for (uint16_t word : blob(0x29))
        twice0.push_back(word);
    DescribeTrigger({{"calibration", twice0}});
    const LogText log;
    Build();
    EXPECT_TRUE(Input(0)->IsCalibrationValid());
    EXPECT_FALSE(Input(1)->IsCalibrationValid());
    EXPECT_TRUE(log.Contains(
        "WARNING: Could not load cal table for trigger input channel 1 of module in slot 4, using default cal data"));
    unsigned year = 0, month = 0, day = 0;
    Input(0)->GetCalibrationDate(year, month, day);
    EXPECT_EQ((std::vector<unsigned> {2024, 2, 29}), (std::vector<unsigned> {year, month, day}));
    // 22 degrees come from the blob, while the rejected channel reports the default of 25.
    EXPECT_EQ(22.0, Input(0)->GetCalibrationTemperature());
    EXPECT_EQ(25.0, Input(1)->GetCalibrationTemperature());
    // Without calibration input 1 uses 50 + volts x 6.9 (terminated): 0.5 V is 2189.
    EXPECT_EQ(2189, Model().Dac().Code(1));
    // One code lower than input 1 at the same 0.5 V, which shows that the loaded table is in use
    // and not the default.
    EXPECT_EQ(2188, Model().Dac().Code(0));
    // Channel 2 belongs to neither input and rests at half of the 12-bit range.
    EXPECT_EQ(2048, Model().Dac().Code(2));
}

TEST_F(TriggerModuleHwTest, InputSettersStoreFirstAndThresholdsAreRangeChecked)
{
    Build();
    Input(0)->DisableTermination();
    EXPECT_FALSE(Model().IsTerminated(0));
    // The voltage is still 0.5 V, but the conversion depends on the termination, so the code is
    // written anew.
    EXPECT_EQ(2329, Model().Dac().Code(0));
    EXPECT_EQ("Trigger threshold levels out of range", ThrownMessage([&] { Input(0)->SetThreshold(4.0); }));
    // The refused value is stored all the same, while the DAC keeps its last code. Reading the
    // threshold back therefore does not prove that it was applied.
    EXPECT_EQ(4.0, Input(0)->GetThreshold());
    EXPECT_EQ(2329, Model().Dac().Code(0));
    // A level slightly above 1 is accepted and gives full scale: 1.0000005 passes, 1.00001 below
    // does not.
    Input(1)->SetThresholdDacLevel(1.0000005);
    EXPECT_EQ(4095, Model().Dac().Code(1));
    EXPECT_EQ(0.0, Input(1)->GetThreshold());
    EXPECT_EQ("Trigger threshold levels out of range", ThrownMessage([&] { Input(1)->SetThresholdDacLevel(1.00001); }));

    // The pre-reset switches the relay back in, at the relay pace.
    Model().ClearRelayChanges();
    // Input 0 is already unterminated, so the reset has two relays to switch back.
    Input(1)->DisableTermination();
    m_Instrument->Reset();
    EXPECT_TRUE(Model().IsTerminated(0) && Model().IsTerminated(1));
    const auto& changes = Model().RelayChanges();
    // Input 1 out, then inputs 0 and 1 back in.
    ASSERT_EQ(3u, changes.size());
    for (std::size_t i = 1; i < changes.size(); ++i)
        EXPECT_GE(changes[i].time - changes[i - 1].time, std::chrono::milliseconds(25));
    EXPECT_TRUE(Input(0)->IsTerminated());
    // The reset also replaces the 4.0 V that was refused but stored.
    EXPECT_EQ(0.5, Input(0)->GetThreshold());
}

TEST_F(TriggerModuleHwTest, TheGlobalTriggerDetectorLatchesUntilArmedAgain)
{
    Build();
    const std::shared_ptr<TriggerModule> module = m_Instrument->Get<TriggerModule>(0);
    // Flags 1 to 4 are register-6 bits 6, 7, 4, 5.
    module->ConfigureGlobalTriggerDetector(true, false, true, false);
    // Flags 1 and 3 are bits 6 and 4: 0x40 + 0x10 = 0x50. The mask keeps the LED edge bits of the
    // same register out of the comparison.
    EXPECT_EQ(0x50u, Model().Register(6) & 0xF0);
    module->ArmGlobalTriggerDetector();
    EXPECT_FALSE(module->ReadGlobalTriggerDetector());
    DescribeTrigger({{"globalTrigger", true}});
    EXPECT_TRUE(module->ReadGlobalTriggerDetector());
    // The line is inactive again, so the next read can be true only through the latch.
    DescribeTrigger({{"globalTrigger", false}});
    EXPECT_TRUE(module->ReadGlobalTriggerDetector());
    module->ArmGlobalTriggerDetector();
    EXPECT_FALSE(module->ReadGlobalTriggerDetector());
    // Without a sensitivity flag the line is not seen.
    module->ConfigureGlobalTriggerDetector(false, false, false, false);
    // The latch was cleared by the last arming and the line is active now, so a false result comes
    // from the cleared flags.
    DescribeTrigger({{"globalTrigger", true}});
    EXPECT_FALSE(module->ReadGlobalTriggerDetector());
}
