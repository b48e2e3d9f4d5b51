// The event manager over the real root object on the simulated instrument: the table,
// definitions and what survives their failures, the programming of the detectors and
// triggers, strobes and states.
#include "firmware/services/EventManager.h"

#include "common/InstrumentException.h"
#include "FirmwareBench.h"
#include "ksm7100lib/analyzer/AnalyzerInput.h"
#include "ksm7100lib/capture/EdgeLevelTrigger.h"
#include "ksm7100lib/capture/PatternSampler.h"
#include "ksm7100lib/trigger/TriggerInput.h"
#include "platform/simulation/SimulatedPlatform.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace Ksm7100Test
{
namespace
{

using namespace VeltraneKsm7100;
using testing::ElementsAre;

// The code and message of the instrument exception the action throws; "" when none.
template <typename Action>
std::string Failure(Action action)
{
    // Other exception types pass through and fail the test; a number too large for std::stoi, for
    // example, throws std::out_of_range and needs its own handler.
    try
    {
        action();
    }
    catch (const VeltraneInstrument::InstrumentException& exception)
    {
        return std::to_string(exception.GetErrorCode()) + " " + exception.GetMessage();
    }
    return "";
}

// Calls the manager directly, without command text, and checks its programming through the
// registers last written in the simulated FPGA. The row that an event gets in the table decides
// its event bit, so GetEventBits is used to see where an event was placed.
class EventManagerTest : public FirmwareBench
{
protected:
    void SetUp() override
    {
        // The base has to run first, because the manager is built on the m_Instrument it provides.
        FirmwareBench::SetUp();
        m_Events = std::make_shared<EventManager>(m_Instrument);
    }

    static uint32_t Written(unsigned reg)
    {
        return VeltraneSimulation::SimulatedPlatform::Current()->Hardware().Fpga().WrittenRegister(reg);
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        m_Events->GetDefinedEventNames(names);
        return names;
    }

    std::shared_ptr<EventManager> m_Events;
};

TEST_F(EventManagerTest, BuiltinEventsExistAfterStartAndReset)
{
    for (int round = 0; round < 2; ++round)
    {
        EXPECT_THAT(Names(), ElementsAre("manual", "immediate"));
        EXPECT_EQ(m_Events->GetEventBits("manual"), 30);
        EXPECT_EQ(m_Events->GetEventBits("immediate"), 31);
        EXPECT_EQ(m_Events->GetEventType("manual"), EventManager::Manual);
        EXPECT_EQ(Failure([&] { m_Events->GetEventIdentifier(2); }), "4000 There is no event with index 2");
        EXPECT_FALSE(m_Events->IsUnlocked());
        // An extra event and an open lock are left for Reset to undo; the second round and the
        // check after the loop find neither.
        m_Events->DefineEvent("mine", EventManager::Level);
        m_Events->Unlock();
        m_Events->Reset();
    }
    EXPECT_FALSE(m_Events->HasEvent("mine"));
    EXPECT_EQ(Failure([&] { m_Events->GetEventType("Manual"); }), "4000 The event \"Manual\" is not defined");
}

TEST_F(EventManagerTest, EachTypeHasItsRows)
{
    for (const char* name : {"m1", "m2", "m3"})
        m_Events->DefineEvent(name, EventManager::Manual);
    // Manual rows count down from bit 30: m1 to m3 get 29, 28 and 27, and with the built-in event
    // the four rows are used up.
    EXPECT_EQ(m_Events->GetEventBits("m3"), 27);
    EXPECT_EQ(Failure([&] { m_Events->DefineEvent("m4", EventManager::Manual); }),
              "4000 Not enough hardware resources available to define new event");
    // Immediate events have 32 rows, one held by the built-in event, and share bit 31, so i30 is
    // the last that fits.
    for (int i = 0; i < 31; ++i)
        m_Events->DefineEvent("i" + std::to_string(i), EventManager::Immediate);
    EXPECT_EQ(m_Events->GetEventBits("i30"), 31);
    EXPECT_NE(Failure([&] { m_Events->DefineEvent("i31", EventManager::Immediate); }), "");
    // Pattern events only on detectors whose blocks have a source field: 0..10.
    for (int i = 0; i < 11; ++i)
        m_Events->DefineEvent("p" + std::to_string(i), EventManager::Pattern);
    EXPECT_EQ(m_Events->GetEventBits("p10"), 18);
    EXPECT_NE(Failure([&] { m_Events->DefineEvent("p11", EventManager::Pattern); }), "");
    EXPECT_EQ(m_Events->GetDefinedEventCount(), 2 + 3 + 31 + 11);
    m_Events->DeleteAllEvents();
    EXPECT_THAT(Names(), ElementsAre("manual", "immediate"));
}

TEST_F(EventManagerTest, NamesAreCheckedAndCaseSensitive)
{
    for (const std::string name : {"it's", "a\"b", "a\rb", "a\nb"})
        EXPECT_EQ(Failure([&] { m_Events->DefineEvent(name, EventManager::Manual); }),
                  "4000 Invalid event identifier");
    m_Events->DefineEvent("Manual", EventManager::Manual);
    m_Events->DefineEvent("", EventManager::Immediate);
    // Manual is another name than manual, so it becomes a second event in the next manual row, bit
    // 29; the empty name is accepted too.
    EXPECT_EQ(m_Events->GetEventBits("Manual"), 29);
    m_Events->DeleteEvent("Manual");
    EXPECT_TRUE(m_Events->HasEvent("Manual"));
    EXPECT_EQ(Failure([&] { m_Events->DeleteEvent("manual"); }), "3000 The event \"manual\" cannot be deleted");
}

TEST_F(EventManagerTest, ATypeChangeMovesTheEventAndARedefinitionKeepsItsRow)
{
    m_Events->DefineEvent("x", EventManager::Level);
    m_Events->DefineEvent("y", EventManager::Level);
    EXPECT_EQ(m_Events->GetEventBits("x"), 0);
    m_Events->DefineEvent("x", EventManager::Pattern);
    EXPECT_EQ(m_Events->GetEventBits("x"), 8);
    EXPECT_EQ(m_Events->GetDefinedEventCount(), 4);
    // The LEVel row is free again; a redefinition with the same type stays put.
    m_Events->DefineEvent("z", EventManager::Level);
    EXPECT_EQ(m_Events->GetEventBits("z"), 0);
    // This leaves row 0 free below y. Redefining y must not move it there: bit 1 stays.
    m_Events->DeleteEvent("z");
    m_Events->DefineEvent("y", EventManager::Level);
    EXPECT_EQ(m_Events->GetEventBits("y"), 1);
    EXPECT_EQ(m_Events->GetDefinedEventCount(), 4);

    // The built-in events keep their type.
    EXPECT_EQ(Failure([&] { m_Events->DefineEvent("manual", EventManager::Level); }),
              "3000 The event \"manual\" cannot be deleted");
    // The same type is no deletion, so it is allowed even for a built-in event and keeps bit 30.
    m_Events->DefineEvent("manual", EventManager::Manual);
    EXPECT_EQ(m_Events->GetEventBits("manual"), 30);
    EXPECT_EQ(m_Events->GetDefinedEventCount(), 4);
}

TEST_F(EventManagerTest, APatternEventIsProgrammedOnceItHasSourceAndPattern)
{
    m_Events->DefineEvent("p", EventManager::Pattern);
    // A pattern without a source is stored but not written to the detector; setting the source
    // then programs both.
    m_Events->SetEventPattern("p", "1-0");
    EXPECT_EQ(Written(128), 0u);
    m_Events->SetEventSource("p", "ANALYZER2");
    EXPECT_EQ(Written(97), 2u);
    // Aligned to the end of block 0: '1' at segment bit 45, word 2 bit 13.
    EXPECT_EQ(Written(129) & 0xFFFF, 1u << 13);
    // The mask word has a bit for each position that is compared: '1' and '0' set bits 13 and 15,
    // while '-' leaves bit 14 clear. In the value word just '1' sets its bit.
    EXPECT_EQ(Written(161) & 0xFFFF, (1u << 13) | (1u << 15));
    EXPECT_EQ(m_Events->GetEventSource("p"), "ANALYZER2");

    // A pattern the detector refuses clears the pattern; a source without a sampler
    // clears the source.
    EXPECT_EQ(Failure([&] { m_Events->SetEventPattern("p", "10x"); }),
              "4000 Invalid pattern bit: \"x\", must be '0', '1' or '-'");
    // The old pattern 1-0 is not restored; the source is left as it was.
    EXPECT_EQ(m_Events->GetEventPattern("p"), "");
    EXPECT_EQ(m_Events->GetEventSource("p"), "ANALYZER2");
    m_Events->SetEventPattern("p", "11");
    // A pattern event needs a sampler with that index, not an analyzer input: ANALYZER2 was
    // accepted above although level events refuse it.
    EXPECT_EQ(Failure([&] { m_Events->SetEventSource("p", "ANALYZER4"); }),
              "4000 No pattern sampler with index 4 found");
    EXPECT_EQ(m_Events->GetEventSource("p"), "");
    EXPECT_EQ(Failure([&] { m_Events->SetEventSource("p", "TRIGGER0"); }),
              "4000 The source identifier \"TRIGGER0\" that is needed for pattern-event \"p\" is not defined");
    EXPECT_EQ(m_Events->GetEventPattern("p"), "11");
}

TEST_F(EventManagerTest, PatternsMayNotReachBlocksWithoutASourceField)
{
    m_Events->DefineEvent("p", EventManager::Pattern);
    m_Events->SetEventSource("p", "ANALYZER0");
    m_Events->SetEventPattern("p", std::string(528, '1')); // blocks 0..10
    // A block holds 48 bits, so 11 blocks take 528; a 529th bit would need block 11, which has no
    // source field.
    EXPECT_EQ(Failure([&] { m_Events->SetEventPattern("p", std::string(529, '1')); }),
              "4000 Detector pattern is too long, maximum length is 528 bits");
    EXPECT_EQ(m_Events->GetEventPattern("p"), "");
}

TEST_F(EventManagerTest, LevelSourcesNeedAnInputThatExists)
{
    m_Events->DefineEvent("l", EventManager::Level);
    m_Events->SetEventLevels("l", true, false, true, false);
    EXPECT_EQ(Written(64), 0u); // nothing programmed without a source
    struct Case
    {
        const char* source;
        bool unlocked;
        const char* failure;
    };
    // The default instrument has two inputs of each kind.
    for (const Case& c : {Case {"TRIGGER2", false, "4000 No trigger input with index 2 found"},
                          Case {"ANALYZER2", false, "4000 No analyzer input with index 2 found"},
                          Case {"ANALYZER2", true, "4000 No analyzer input with index 2 found"},
                          Case {"SEQUENCER", false,
                                "4000 The source identifier \"SEQUENCER\" that is needed for edge-/level-event \"l\" "
                                "is not defined"},
                          Case {"TRIGGER99999999999", false, "stoi"}})
    {
        SCOPED_TRACE(c.source);
        // ANALYZER2 gives the same message locked and unlocked, so the input is looked up before
        // the lock is considered.
        if (c.unlocked)
            m_Events->Unlock();
        std::string failure;
        try
        {
            m_Events->SetEventSource("l", c.source);
        }
        catch (const VeltraneInstrument::InstrumentException& exception)
        {
            failure = std::to_string(exception.GetErrorCode()) + " " + exception.GetMessage();
        }
        catch (const std::out_of_range& exception)
        {
            // The digits of TRIGGER99999999999 do not fit an int; libstdc++ gives "stoi" as the
            // text of that exception.
            failure = exception.what();
        }
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(m_Events->GetEventSource("l"), "");
        m_Events->Lock();
    }
    // The flags went to the trigger before its source was looked at.
    EXPECT_EQ(Written(64), (1u << 14) | (1u << 16));
    // Each variable starts with the opposite of what is expected, so a value that GetEventLevels
    // did not write would fail the check.
    bool rising = false, falling = true, high = false, low = true;
    m_Events->GetEventLevels("l", rising, falling, high, low);
    EXPECT_TRUE(rising && !falling && high && !low);
}

// The default instrument's first analyzer input (slot 2, connector 0: channel 4) and
// first trigger input (slot 3, connector 0: channel 6).
class EventManagerWithInputsTest : public EventManagerTest
{
protected:
    void SetUp() override
    {
        EventManagerTest::SetUp();
        m_Trigger = m_Instrument->Get<TriggerInput>(0);
    }

    std::shared_ptr<TriggerInput> m_Trigger;
};

TEST_F(EventManagerWithInputsTest, AnalyzerSourcesNeedTheUnlockAndTriggerSourcesLightTheirLed)
{
    m_Events->DefineEvent("l", EventManager::Level);
    m_Events->SetEventLevels("l", false, true, false, false);
    // The analyzer input exists, but under the lock it is reported as if it were unknown.
    EXPECT_EQ(Failure([&] { m_Events->SetEventSource("l", "ANALYZER0"); }),
              "4000 The source identifier \"ANALYZER0\" that is needed for edge-/level-event \"l\" is not defined");
    EXPECT_EQ(m_Events->GetEventSource("l"), "");
    m_Events->Unlock();
    m_Events->SetEventSource("l", "ANALYZER0");
    // Falling is bit 15 and the source is one bit per channel: bit 4 for channel 4. The trigger
    // input below replaces it with bit 6 instead of adding to it.
    EXPECT_EQ(Written(64), (1u << 15) | (1u << 4));
    m_Events->Lock();
    // The LED stays disabled until its input is named as a source.
    EXPECT_TRUE(m_Trigger->IsLedDisabled());
    m_Events->SetEventSource("l", "TRIGGER00");
    EXPECT_EQ(Written(64), (1u << 15) | (1u << 6));
    EXPECT_FALSE(m_Trigger->IsLedDisabled());
    EXPECT_EQ(m_Events->GetEventSource("l"), "TRIGGER00");
}

TEST_F(EventManagerWithInputsTest, ATypeChangeWhoseApplyFailsStillFreesTheOldRow)
{
    // A LEVel row left with an analyzer source by a deleted event.
    m_Events->Unlock();
    m_Events->DefineEvent("old", EventManager::Level);
    m_Events->SetEventSource("old", "ANALYZER0");
    m_Events->DeleteEvent("old");
    m_Events->Lock();
    m_Events->DefineEvent("x", EventManager::Manual);
    EXPECT_EQ(m_Events->GetEventBits("x"), 29);
    // The new row applies the analyzer source while locked, which fails.
    EXPECT_NE(Failure([&] { m_Events->DefineEvent("x", EventManager::Level); }), "");
    // The exception comes after the move: x is now a level event, without the stale source, and is
    // counted once beside the two built-in events.
    EXPECT_EQ(m_Events->GetEventType("x"), EventManager::Level);
    EXPECT_EQ(m_Events->GetEventSource("x"), "");
    EXPECT_EQ(m_Events->GetDefinedEventCount(), 3);
    m_Events->DefineEvent("m", EventManager::Manual);
    // Bit 29 is free again, so the old manual row was released in spite of the failure.
    EXPECT_EQ(m_Events->GetEventBits("m"), 29);
}

TEST_F(EventManagerTest, StrobedEventsAreLatchedOnce)
{
    m_Events->DefineEvent("m", EventManager::Manual);
    EXPECT_FALSE(m_Events->ReadLatchedState("m"));
    m_Events->StrobeEvent("m");
    EXPECT_TRUE(m_Events->ReadLatchedState("m"));
    EXPECT_FALSE(m_Events->ReadLatchedState("m"));
    m_Events->StrobeEvent("manual");
    // A strobe of the built-in event, bit 30, must not show in m, bit 29.
    EXPECT_FALSE(m_Events->ReadLatchedState("m"));
    EXPECT_TRUE(m_Events->ReadLatchedState("manual"));
    EXPECT_EQ(Failure([&] { m_Events->StrobeEvent("none"); }), "4000 The event \"none\" is not defined");
}

TEST_F(EventManagerTest, APatternEventRaisesItsEventOnTheSampledStream)
{
    VeltraneSimulation::SimulatedPlatform::Current()->Hardware().Fpga().Capture().SetFrontendInput(
        5, {1, "", std::nullopt});
    // Channel 5 is slot 2, connector 1, next to channel 4 on connector 0. Sampler 1 must be tied
    // to it, since ANALYZER1 selects the sampler and not the channel.
    m_Instrument->Get<PatternSampler>(1)->AssignInput(FrontendInputLocation(2, 1)); // channel 5
    m_Events->DefineEvent("p", EventManager::Pattern);
    m_Events->SetEventSource("p", "ANALYZER1");
    m_Events->SetEventPattern("p", "0000");
    // The first read throws away what was latched while the event was being programmed; the second
    // one shows whether 0000 is seen on the stream.
    m_Events->ReadLatchedState("p");
    EXPECT_FALSE(m_Events->ReadLatchedState("p"));
    m_Events->SetEventPattern("p", "1111");
    // Here too the first read is dropped. The fed input yields 1111, so both the present and the
    // latched state follow.
    m_Events->ReadCurrentState("p");
    EXPECT_TRUE(m_Events->ReadCurrentState("p"));
    EXPECT_TRUE(m_Events->ReadLatchedState("p"));
}

} // namespace
} // namespace Ksm7100Test
