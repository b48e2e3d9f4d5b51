// The relay module's driver, module and switches against the simulated relay CPLD: the
// CPLD words they write, and what the model's drivers and contacts end up with.
#include "board/RetriggerDelay.h"
#include "board/TransceiverController.h"
#include "common/ArgumentOutOfRangeException.h"
#include "common/HardwareException.h"
#include "common/InvalidOperationException.h"
#include "ExpectException.h"
#include "ksm7100/Ksm7100.h"
#include "LogText.h"
#include "platform/simulation/SimulatedCentralFpga.h"
#include "platform/simulation/SimulatedRelayModule.h"
#include "platform/simulation/SimulatedRelaySwitchLog.h"
#include "relay/RelayModule.h"
#include "relay/RelayModuleHw.h"
#include "relay/RelayModuleSwitch.h"
#include "SimulatedInstrument.h"
#include "ThrownMessage.h"

#include <gmock/gmock.h>

#include <chrono>
#include <string>
#include <vector>

using namespace VeltraneKsm7100;
using namespace Ksm7100Test;
using testing::ElementsAre;
using testing::ElementsAreArray;
using VeltraneSimulation::SimulatedRelayModule;
using VeltraneSimulation::SimulatedRelaySwitchLog;

namespace
{

// The slots array and the hardware object count slots from 0, while the messages the tests expect
// count from 1, so this module shows up there as "slot 5".
constexpr int kSlot = 4;
// Channel 5 must be the same in the hardware object, in the model lookup and in the filter on sent
// words; if one differed, the tests would look at another module's traffic.
constexpr int kChannel = kSlot + 1;

// A relay module in slot 4 (the default instrument's), built as the root object builds
// it, with its hardware reset.
class RelayModuleTest : public SimulatedInstrument
{
protected:
    // The identification (and other keys) of the module's entry.
    static void DescribeRelay(const nlohmann::json& entry)
    {
        // The patch is merged over the default, so a test passes just the keys it cares about and
        // the kind stays "relay". The four nulls put the module at index 4, which is kSlot.
        nlohmann::json module = {{"kind", "relay"}};
        module.merge_patch(entry);
        Describe({{"slots", {nullptr, nullptr, nullptr, nullptr, module}}});
    }
    // The two flags belong to relay 0 and relay 1. The tests call this after Build, so a fault
    // takes effect on a module that is already running.
    static void RelayFault(const std::string& name, bool relay0, bool relay1)
    {
        nlohmann::json entry = {{"kind", "relay"}, {"faults", {{name, {relay0, relay1}}}}};
        Platform().Description().Update({{"slots", {nullptr, nullptr, nullptr, nullptr, entry}}});
    }

    // Can be called again within a test after a new description; each call replaces the objects.
    // The trace and the switch log are cleared last, so a test sees only the words and switchings
    // it causes itself, not those of the reset here.
    void Build()
    {
        m_Fpga = MakeFpga();
        m_Fpga->StartModulesIfEnabled();
        m_Transceivers = std::make_shared<TransceiverController>(m_Fpga);
        // Enforces the 25 ms gap between any two switchings. It is passed in rather than owned by
        // one hardware object, so several modules can share the same gap.
        m_Global = std::make_shared<RetriggerDelay>(25, false);
        m_Hw = std::make_shared<RelayModuleHw>(kChannel, kSlot, m_Fpga, m_Transceivers, m_Global);
        // The two null arguments stand where the sequencer muxes go. Paths, LEDs and self-test
        // work without them, but MapToSequencerChannel refuses.
        m_Switch0 = std::make_shared<RelayModuleSwitch>(FrontendConnectorLocation(kSlot, 0), m_Hw, nullptr, nullptr);
        m_Switch1 = std::make_shared<RelayModuleSwitch>(FrontendConnectorLocation(kSlot, 1), m_Hw, nullptr, nullptr);
        m_Hw->Reset();
        m_Hw->SetSwitchTimeoutMs(100);
        m_Trace.Clear();
        SimulatedRelaySwitchLog::Instrument().Clear();
    }

    // Looked up on every call, so it refers to the current model after a rebuild. The cast to a
    // reference throws if the channel holds another kind of module.
    static SimulatedRelayModule& Model()
    {
        return dynamic_cast<SimulatedRelayModule&>(*Hardware().Fpga().Module(kChannel));
    }

    // The CPLD words sent to the module, in order.
    std::vector<uint32_t> CpldWords() const
    {
        // A CPLD access is a message of exactly two words: the address, here (5 << 8) | 2 = 0x502,
        // then the CPLD word. Messages to other channels or of other lengths are skipped.
        std::vector<uint32_t> words;
        for (const std::vector<uint32_t>& sent : m_Trace.SentWords())
            if (sent.size() == 2 && sent[0] == ((uint32_t(kChannel) << 8) | 2))
                words.push_back(sent[1]);
        return words;
    }
    // The CPLD words that write register 3 or 5.
    std::vector<uint32_t> ControlAndLedWords() const
    {
        // The low four bits of a CPLD word select the register and the bits above hold the value,
        // so 0x43 is value 4 for register 3.
        std::vector<uint32_t> words;
        for (uint32_t word : CpldWords())
            if ((word & 0xF) == 3 || (word & 0xF) == 5)
                words.push_back(word);
        return words;
    }
    std::size_t StatusReads() const
    {
        // A status read is the word 0: register 0 with no value. Counting these shows how often
        // the driver asked the module for its position.
        std::size_t reads = 0;
        for (uint32_t word : CpldWords())
            reads += word == 0 ? 1 : 0;
        return reads;
    }

    std::shared_ptr<CentralFpga> m_Fpga;
    std::shared_ptr<TransceiverController> m_Transceivers;
    std::shared_ptr<RetriggerDelay> m_Global;
    std::shared_ptr<RelayModuleHw> m_Hw;
    std::shared_ptr<RelayModuleSwitch> m_Switch0;
    std::shared_ptr<RelayModuleSwitch> m_Switch1;
};

// Expected word for the control register. Bits 0..1 are relay 0's field, bits 2..3 relay 1's, bit
// 8 is the strobe and bit 9 synchronous mode.
constexpr uint32_t Control(uint32_t value)
{
    return (value << 4) | 3;
}
constexpr uint32_t Leds(uint32_t value)
{
    return (value << 4) | 5;
}

} // namespace

TEST_F(RelayModuleTest, ResetShowsTheFeedbackPutsBothRelaysAtPathZeroAndStrobes)
{
    DescribeRelay({{"configwareId", 267}});
    Build();
    // Both relays are moved away from 0 first; otherwise the final positions would prove nothing
    // about the reset.
    m_Switch0->SetPath(1);
    m_Switch1->SetPath(1);
    m_Trace.Clear();
    m_Hw->Reset();
    // The shadow starts from 0; synchronous mode is left before each relay's write on
    // a module that has it.
    EXPECT_THAT(ControlAndLedWords(), ElementsAre(Leds(0x200), Control(0x0), Control(0x0), Control(0x0),
                                                  Control(0x0), Control(0x100), Control(0x0)));
    // One strobe comes from the reset in Build and one from the reset here; setting paths does not
    // strobe.
    EXPECT_EQ(2u, Model().StrobeCount());
    m_Hw->GetPosition(0); // lets the contacts settle
    EXPECT_EQ(0, Model().ContactPosition(0));
    EXPECT_EQ(0, Model().ContactPosition(1));
}

TEST_F(RelayModuleTest, FeaturesFollowTheVersions)
{
    // An id holds the major version in its high byte and the minor in its low byte: 256 is 1.0 and
    // 1 is 0.1. Minor versions compare as numbers, so 1.11 is newer than 1.2.
    struct Case
    {
        int hardwareId;
        int configwareId;
        int relayType;
        bool synchronous;
    };
    // 257 is version 1.1, 267 is 1.11 (above 1.2).
    for (const Case& c : {Case {1, 1, 2, false}, Case {256, 1, 2, false}, Case {256, 256, 2, false},
                          Case {257, 257, 0, false}, Case {257, 267, 0, true}})
    {
        SCOPED_TRACE(std::to_string(c.hardwareId) + "/" + std::to_string(c.configwareId));
        DescribeRelay({{"hardwareId", c.hardwareId}, {"configwareId", c.configwareId}});
        Build();
        EXPECT_EQ(c.relayType, m_Switch0->GetRelayType());
        EXPECT_EQ(c.synchronous, m_Hw->IsSynchronousSwitchingSupported());
        // The refusal must come before register 3 or 5 is touched, so the trace that Build cleared
        // is still empty of such words.
        if (!c.synchronous)
        {
            EXPECT_EQ("Synchronous switching is not supported by this module",
                      ThrownMessage([&] { m_Switch1->SetPathSynchronous(1); }));
            EXPECT_TRUE(ControlAndLedWords().empty());
        }
    }
    // Type 1 follows from none of the version cases above; it can only come from the entry's own
    // key.
    DescribeRelay({{"relayType", 1}});
    Build();
    EXPECT_EQ(1, m_Switch1->GetRelayType());
}

TEST_F(RelayModuleTest, PathsAreWrittenToTheRelaysFieldAndConfirmedByTheContacts)
{
    DescribeRelay({{"configwareId", 267}});
    Build();
    m_Switch1->SetPath(1);
    // The first word leaves synchronous mode, the second puts path 1 in relay 1's field: 1 << 2 =
    // 4.
    EXPECT_THAT(ControlAndLedWords(), ElementsAre(Control(0x0), Control(0x4)));
    EXPECT_EQ(1, Model().ContactPosition(1));
    EXPECT_EQ(0, Model().ContactPosition(0));
    EXPECT_EQ(1, m_Switch1->GetPath());
    EXPECT_EQ(0, m_Switch0->GetPath());

    // Both relays at once, whichever switch is asked; confirmed relay by relay.
    m_Switch1->SetPath(0);
    m_Trace.Clear();
    m_Switch0->SetPathSynchronous(1);
    // Synchronous mode is switched on by a word of its own, then 0x205 = 0x200 | 1 << 2 | 1 moves
    // both fields in a single write.
    EXPECT_THAT(ControlAndLedWords(), ElementsAre(Control(0x200), Control(0x205)));
    EXPECT_EQ(1, m_Hw->GetRememberedPath(0));
    EXPECT_EQ(1, m_Hw->GetRememberedPath(1));
    EXPECT_EQ(1, Model().ContactPosition(0));
    const auto switchings = SimulatedRelaySwitchLog::Instrument().Switchings();
    ASSERT_GE(switchings.size(), 2u);
    // Equal times show that the 25 ms gap between switchings does not split a synchronous move.
    EXPECT_EQ(switchings.end()[-1].time, switchings.end()[-2].time);

    // Sequencer control takes the field over until the next path.
    m_Trace.Clear();
    m_Hw->SetSequencerControl(0, true);
    m_Hw->SetSequencerControl(1, false);
    // In a relay's field, 2 and 3 mean sequencer control, for true and false. Relay 0 goes from 1
    // to 2 (0x205 to 0x206), then relay 1 from 1 to 3 (0x206 to 0x20E).
    EXPECT_THAT(ControlAndLedWords(), ElementsAre(Control(0x206), Control(0x20E)));
    EXPECT_EQ(2u, Model().SequencerMode(0));
    EXPECT_EQ(3u, Model().SequencerMode(1));
    m_Trace.Clear();
    m_Switch0->SetPath(0);
    // Synchronous mode is dropped first (0x20E to 0x00E), then relay 0's field is cleared (0x00C).
    // Relay 1's field keeps its 3, so it stays with the sequencer.
    EXPECT_THAT(ControlAndLedWords(), ElementsAre(Control(0x00E), Control(0x00C)));
}

TEST_F(RelayModuleTest, PathsOtherThanZeroAndOneAreRefusedBeforeAnythingIsWritten)
{
    DescribeRelay({{"configwareId", 267}});
    Build();
    // Relay 0 starts at path 1, so a refused call that still fell back to path 0 would be noticed.
    m_Switch0->SetPath(1);
    m_Trace.Clear();
    for (int path : {-1, 2, 0x7FFFFFFF})
    {
        ExpectThrowWithMessage<VeltraneInstrument::ArgumentOutOfRangeException>([&] { m_Switch0->SetPath(path); }, "Invalid relay path (must be 0 or 1)");
        ExpectThrowWithMessage<VeltraneInstrument::ArgumentOutOfRangeException>([&] { m_Switch1->SetPathSynchronous(path); }, "Invalid relay path (must be 0 or 1)");
    }
    // Checked before GetPath below, because reading the path sends a status word of its own.
    EXPECT_TRUE(CpldWords().empty());
    EXPECT_EQ(1, m_Hw->GetRememberedPath(0));
    EXPECT_EQ(0u, Model().SequencerMode(0));
    EXPECT_EQ(1, m_Switch0->GetPath());
}

TEST_F(RelayModuleTest, AFailedConfirmationSaysWhatTheRelayReportedAndKeepsTheRememberedPath)
{
    struct Case
    {
        const char* fault;
        const char* message;
    };
    // The first two faults are in what the relay driver reports, the other three in the contact
    // feedback; each has its own message, so a failure tells which of them disagreed.
    for (const Case& c : {Case {"relayDriverInvalid", "Relay driver does not become ready (no valid path reported)"},
                          Case {"relayDriverWrongPath", "Relay driver does not become ready (wring path reported)"},
                          Case {"relayFeedbackBothHigh", "Relay feedback invalid (both paths reported high)"},
                          Case {"relayFeedbackBothLow", "Relay feedback invalid (both paths reported low)"},
                          Case {"relayStuck", "Relay feedback invalid (wrong path)"}})
    {
        SCOPED_TRACE(c.fault);
        Build();
        RelayFault(c.fault, false, true);
        ExpectThrowWithMessage<VeltraneInstrument::HardwareException>([&] { m_Switch1->SetPath(1); }, c.message);
        // Path 1 was commanded but not confirmed, so the remembered path is still the reset's 0.
        EXPECT_EQ(0, m_Hw->GetRememberedPath(1));
        // The other relay is not affected.
        EXPECT_NO_THROW(m_Switch0->SetPath(1));
    }
}

TEST_F(RelayModuleTest, PositionTakesASecondReadingWhenTheFirstIsInvalid)
{
    Build();
    m_Switch0->SetPath(1);
    RelayFault("relayFlickerOnce", true, false);
    m_Trace.Clear();
    EXPECT_EQ(1, m_Switch0->GetPath());
    // The first reading is invalid and the second good, hence two status reads. The next call gets
    // a valid reading at once and needs one.
    EXPECT_EQ(2u, StatusReads());
    m_Trace.Clear();
    EXPECT_EQ(1, m_Switch0->GetPath());
    EXPECT_EQ(1u, StatusReads());
    // This fault lasts, so the second reading is invalid too and the call gives up with an
    // exception.
    RelayFault("relayFeedbackBothLow", true, false);
    ExpectThrowWithMessage<VeltraneInstrument::HardwareException>([&] { m_Switch0->GetPath(); }, "Relay reports invalid position");
}

TEST_F(RelayModuleTest, WithoutTheFeedbackCheckThePathIsNotConfirmedAndReadsAsRemembered)
{
    Build();
    RelayFault("relayStuck", true, false);
    m_Switch0->SetFeedbackCheck(false);
    m_Switch0->SetPath(1);
    EXPECT_EQ(0u, StatusReads());
    // The contact is stuck at 0, as the next line shows, so this 1 can only be the remembered
    // path.
    EXPECT_EQ(1, m_Switch0->GetPath());
    EXPECT_EQ(0, Model().ContactPosition(0));
    // A reset turns the check on again and forgets the path.
    m_Switch0->Reset();
    EXPECT_TRUE(m_Switch0->GetFeedbackCheck());
    EXPECT_EQ(0, m_Hw->GetRememberedPath(0));
}

TEST_F(RelayModuleTest, SelfTestOfAStuckRelayReportsThePathItMissedAndEndsAtPathZero)
{
    Build();
    std::vector<std::string> errors;
    EXPECT_TRUE(m_Switch0->SelfTest(errors));
    EXPECT_TRUE(errors.empty());
    RelayFault("relayStuck", false, true);
    EXPECT_FALSE(m_Switch1->SelfTest(errors));
    // The stuck relay sits at 0, so only the check of path 1 fails. Slot and switch are counted
    // from 1 in the text: index 4 reads as 5, relay 1 as switch 2.
    EXPECT_THAT(errors, ElementsAre("relay switch (slot 5, switch 2) indicators report 0 when it should be 1"));
    EXPECT_EQ(0, Model().ContactPosition(1));
    // The driver is commanded back to path 0 even though the test failed.
    EXPECT_EQ(0u, Model().DrivenPath(1));
    // A relay that cannot tell where it is: the exception is the message.
    errors.clear();
    RelayFault("relayFeedbackBothHigh", true, false);
    EXPECT_FALSE(m_Switch0->SelfTest(errors));
    EXPECT_THAT(errors, ElementsAre("relay switch (slot 5, switch 1) exception: Relay reports invalid position"));
}

TEST_F(RelayModuleTest, OneRelayIsPacedProgressivelyAndTheInstrumentBy25Milliseconds)
{
    Build();
    // The reset's switching was the last; wait that off first.
    m_TestClock.Advance(std::chrono::seconds(3));
    SimulatedRelaySwitchLog::Instrument().Clear();
    m_Hw->SetPath(0, 1);
    // Relay 0 is at path 1 here, so alternating 0 and 1 makes each call a real change: one
    // switching before the loop and six in it.
    for (int i = 0; i < 6; ++i)
        m_Hw->SetPath(0, i % 2 == 0 ? 0 : 1);
    m_TestClock.Advance(std::chrono::seconds(3)); // no wait needed: back to 500 ms
    m_Hw->SetPath(0, 0);
    m_Hw->SetPath(0, 1);
    const auto switchings = SimulatedRelaySwitchLog::Instrument().Switchings();
    ASSERT_EQ(9u, switchings.size());
    std::vector<long> intervals;
    for (std::size_t i = 1; i < switchings.size(); ++i)
        intervals.push_back(static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(switchings[i].time - switchings[i - 1].time).count()));
    // Waits grow by 500 ms for each quick switching, up to 2500. The 3000 is the clock advance,
    // which outlasts the wait and brings the next one back to 500.
    const std::vector<long> expected {500, 1000, 1500, 2000, 2500, 2500, 3000, 500};
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_GE(intervals[i], expected[i]) << i;
        EXPECT_LT(intervals[i], expected[i] + 20) << i;
    }

    // The other relay, and another module's, only 25 ms after.
    SimulatedRelaySwitchLog::Instrument().Clear();
    m_TestClock.Advance(std::chrono::seconds(3));
    m_Hw->SetPath(0, 0);
    m_Hw->SetPath(1, 1);
    // A second hardware object has its own pacing per relay but shares m_Global. Relay 1 has just
    // switched through m_Hw, yet only the common 25 ms applies, not 500.
    auto other = std::make_shared<RelayModuleHw>(kChannel, kSlot, m_Fpga, m_Transceivers, m_Global);
    other->SetPath(1, 0);
    const auto others = SimulatedRelaySwitchLog::Instrument().Switchings();
    ASSERT_EQ(3u, others.size());
    for (std::size_t i = 1; i < others.size(); ++i)
    {
        EXPECT_GE(others[i].time - others[i - 1].time, std::chrono::milliseconds(25)) << i;
        EXPECT_LT(others[i].time - others[i - 1].time, std::chrono::milliseconds(45)) << i;
    }
}

TEST_F(RelayModuleTest, BandwidthComesFromTheFlashInItsOnlyFormat)
{
    Build();
    EXPECT_EQ(40000000u, m_Switch0->GetBandwidth());
    DescribeRelay({{"calibration", {0, 40}}});
    Build();
    // A calibration of {0, 40} reads as bandwidth 0, without an exception.
    EXPECT_EQ(0u, m_Switch1->GetBandwidth());
}

TEST_F(RelayModuleTest, LedModesAndPathLedsShareRegisterFive)
{
    Build();
    const LogText log;
    const RelayModule module(m_Hw);
    m_Switch1->SetPathLeds(false, true);
    const_cast<RelayModule&>(module).SetLedModeDriver();
    const_cast<RelayModule&>(module).SetLedModeFirmware();
    m_Hw->SetLedMode(7);
    // The mode sits in bits 8..9 and relay 1's LEDs in bits 2..3. Starting from the reset's 0x200,
    // the LED adds 8 and the modes then change 2 to 1 to 0 while the 8 stays. Mode 7 is logged,
    // not thrown, and leaves the value as it was.
    EXPECT_THAT(ControlAndLedWords(), ElementsAre(Leds(0x208), Leds(0x108), Leds(0x008), Leds(0x008)));
    EXPECT_TRUE(log.Contains("Invalid enum value"));
    EXPECT_EQ(0x008u, Model().Register(5));
}

TEST_F(RelayModuleTest, MappingToTheSequencerNeedsTheClockModulesMuxes)
{
    Build();
    ExpectThrowWithMessage<VeltraneInstrument::InvalidOperationException>([&] { m_Switch0->MapToSequencerChannel(0, true); }, "Relay switch cannot be mapped to sequencer channel (requires clock module)");
    EXPECT_TRUE(CpldWords().empty());
    // A default-constructed location names no connector, and the switch's constructor refuses it.
    EXPECT_EQ("Connector is not assigned",
              ThrownMessage([&] { RelayModuleSwitch(FrontendConnectorLocation(), m_Hw, nullptr, nullptr); }));

    // With a clock module the instrument gives the switches the muxes.
    m_Hw.reset();
    Ksm7100 instrument;
    const std::shared_ptr<RelayModuleSwitch> relay = instrument.Get<RelayModuleSwitch>(1);
    relay->MapToSequencerChannel(2, false);
    // Passing false gives mode 3, as SetSequencerControl does with false.
    EXPECT_EQ(3u, Model().SequencerMode(1));
    m_TestClock.Advance(std::chrono::seconds(3));
    relay->SetPath(1);
    // Setting a path takes the relay back from the sequencer.
    EXPECT_EQ(0u, Model().SequencerMode(1));
    EXPECT_EQ(1, Model().ContactPosition(1));
}
