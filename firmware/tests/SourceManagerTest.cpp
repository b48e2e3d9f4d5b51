// The source manager over the real root object: identifiers, the recorder sources and
// event lists, the condition and error-counter sources, and what a failure keeps.
#include "firmware/services/SourceManager.h"

#include "common/InstrumentException.h"
#include "firmware/services/EventManager.h"
#include "FirmwareBench.h"
#include "ksm7100lib/analyzer/AnalyzerInput.h"
#include "ksm7100lib/capture/PatternRecorder.h"
#include "ksm7100lib/sequencer/Sequencer.h"
#include "ksm7100lib/trigger/TriggerInput.h"
#include "platform/simulation/SimulatedPlatform.h"

#include <gmock/gmock.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace Ksm7100Test
{
namespace
{

using namespace VeltraneKsm7100;
using testing::ElementsAre;
using testing::IsEmpty;

// The message of what the action throws; "" when it throws nothing.
template <typename Action>
std::string Failure(Action action)
{
    // The instrument's own exception is caught first, so its text comes from GetMessage(). Library
    // errors such as those of std::stoi fall through to what().
    try
    {
        action();
    }
    catch (const VeltraneInstrument::InstrumentException& exception)
    {
        return exception.GetMessage();
    }
    catch (const std::exception& exception)
    {
        return exception.what();
    }
    return "";
}

// Runs both managers on the bench's instrument. The source manager is handed the event manager, so
// an event defined or deleted through m_Events is what m_Sources meets when it looks up a name.
class SourceManagerTest : public FirmwareBench
{
protected:
    void SetUp() override
    {
        FirmwareBench::SetUp();
        m_Events = std::make_shared<EventManager>(m_Instrument);
        m_Sources = std::make_shared<SourceManager>(m_Instrument, m_Events);
    }

    static uint32_t Written(unsigned reg)
    {
        return VeltraneSimulation::SimulatedPlatform::Current()->Hardware().Fpga().WrittenRegister(reg);
    }
    std::vector<std::string> RecorderEvents(unsigned recorder) const
    {
        // The list starts with a filler name, so a getter that appended instead of replacing the
        // contents would be noticed. After a Reset the same call has to give an empty list.
        std::vector<std::string> names {"untouched"};
        m_Sources->GetRecorderEvents(recorder, names);
        return names;
    }

    std::shared_ptr<EventManager> m_Events;
    std::shared_ptr<SourceManager> m_Sources;
};

TEST_F(SourceManagerTest, IdentifiersAreMatchedWholeAndFormattedWithoutZeros)
{
    // The marker -1 shows whether a call wrote the index. A match must overwrite it, and a refused
    // text must leave it alone.
    int index = -1;
    EXPECT_TRUE(SourceManager::MatchAnalyzerId("ANALYZER007", index));
    EXPECT_EQ(index, 7);
    // The refused texts cover lower case, missing digits, a blank before or after, a sign and the
    // other kind of input.
    for (const char* text : {"analyzer0", "ANALYZER", " ANALYZER1", "ANALYZER1 ", "ANALYZER-1", "TRIGGER1"})
    {
        index = -1;
        EXPECT_FALSE(SourceManager::MatchAnalyzerId(text, index)) << text;
        EXPECT_EQ(index, -1);
    }
    // 4294967296 is 2^32. It has the right form, so it gets past the matching, but it does not fit
    // a 32-bit int and std::stoi throws out_of_range. With libstdc++ the text of that exception is
    // the function's name.
    EXPECT_EQ(Failure([&] { SourceManager::MatchAnalyzerId("ANALYZER4294967296", index); }), "stoi");
    EXPECT_EQ(SourceManager::FormatAnalyzerId(7), "ANALYZER7");
    EXPECT_EQ(SourceManager::FormatTriggerId(12), "TRIGGER12");
}

TEST_F(SourceManagerTest, RecorderSourcesAreKeptAsTyped)
{
    // "UNDEFINED" is the answer for a recorder without a source. It is an answer only: the loop
    // below shows that it is refused as a value to set.
    EXPECT_EQ(m_Sources->GetRecorderSource(3), "UNDEFINED");
    m_Sources->SetRecorderSource(1, "ANALYZER03");
    // The text comes back with its leading zero, while the number behind it goes to the FPGA:
    // index 3 shifted to bit 2 makes 12 in register 19.
    EXPECT_EQ(m_Sources->GetRecorderSource(1), "ANALYZER03");
    EXPECT_EQ(Written(19), 3u << 2);
    m_Sources->SetRecorderSource(1, "SEQUENCER");
    EXPECT_TRUE(m_Instrument->Get<PatternRecorder>(1)->IsRecordingSequencerStates());
    for (const char* source : {"UNDEFINED", "TRIGGER0", "sequencer", ""})
    {
        EXPECT_EQ(Failure([&] { m_Sources->SetRecorderSource(1, source); }), "Invalid source identifier") << source;
        EXPECT_EQ(m_Sources->GetRecorderSource(1), "SEQUENCER");
    }
    // "ANALYZER4" is well formed, so the error is about the missing sampler and not about the
    // identifier.
    EXPECT_EQ(Failure([&] { m_Sources->SetRecorderSource(1, "ANALYZER4"); }), "No pattern sampler with index 4 found");
    EXPECT_EQ(Failure([&] { m_Sources->SetRecorderSource(4, "SEQUENCER"); }), "Invalid pattern recorder index");
    EXPECT_EQ(Failure([&] { m_Sources->GetRecorderSource(4); }), "Invalid pattern recorder index");
    m_Sources->Reset();
    EXPECT_EQ(m_Sources->GetRecorderSource(1), "UNDEFINED");
}

TEST_F(SourceManagerTest, RecorderEventsKeepTheirOrderAndSurviveAnUndefinedName)
{
    m_Events->DefineEvent("a", EventManager::Manual);
    // A name may appear twice. "manual" is signal 30 and "a" is signal 29, so the name and signal
    // lists keep three entries, while the register mask holds just the two bits, 0x60000000.
    m_Sources->SetRecorderEvents(2, {"manual", "a", "manual"});
    EXPECT_THAT(RecorderEvents(2), ElementsAre("manual", "a", "manual"));
    EXPECT_EQ(Written(24), (1u << 30) | (1u << 29));
    EXPECT_THAT(m_Instrument->Get<PatternRecorder>(2)->GetEventSignals(), ElementsAre(30, 29, 30));

    // The undefined name comes second, so this also shows that the entry before it is not applied
    // on its own: names and register both stay as they were.
    EXPECT_EQ(Failure([&] { m_Sources->SetRecorderEvents(2, {"immediate", "b"}); }), "The event \"b\" is not defined");
    EXPECT_THAT(RecorderEvents(2), ElementsAre("manual", "a", "manual"));
    EXPECT_EQ(Written(24), (1u << 30) | (1u << 29));

    // Kept as names, applied as bits: a later redefinition does not move the watch.
    m_Events->DeleteEvent("a");
    EXPECT_THAT(RecorderEvents(2), ElementsAre("manual", "a", "manual"));
    EXPECT_EQ(Failure([&] { RecorderEvents(4); }), "Invalid pattern recorder index");
    m_Sources->Reset();
    EXPECT_THAT(RecorderEvents(2), IsEmpty());
}

TEST_F(SourceManagerTest, ConditionAndErrorCounterSourcesNeedTheirKind)
{
    EXPECT_EQ(m_Sources->GetConditionSource(), "");
    EXPECT_EQ(m_Sources->GetErrorCounterSource(), "");
    // Three ways to fail: a text that is no identifier, an analyzer index without an input and a
    // trigger index without an input. None of them may change the stored source.
    EXPECT_EQ(Failure([&] { m_Sources->SetConditionSource("analyzer0"); }), "Invalid source identifier");
    EXPECT_EQ(Failure([&] { m_Sources->SetConditionSource("ANALYZER9"); }), "No analyzer input with index 9 found");
    EXPECT_EQ(Failure([&] { m_Sources->SetConditionSource("TRIGGER2"); }), "No trigger input with index 2 found");
    EXPECT_EQ(m_Sources->GetConditionSource(), "");

    // "TRIGGER0" has a valid form for the condition source, but the error counter accepts
    // analyzers only, so here it counts as an invalid identifier.
    EXPECT_EQ(Failure([&] { m_Sources->SetErrorCounterSource("TRIGGER0"); }), "Invalid source identifier");
    m_Sources->SetErrorCounterSource("ANALYZER2");
    EXPECT_EQ(m_Sources->GetErrorCounterSource(), "ANALYZER2");
    EXPECT_EQ(Failure([&] { m_Sources->SetErrorCounterSource("SEQUENCER"); }), "Invalid source identifier");
    EXPECT_EQ(m_Sources->GetErrorCounterSource(), "ANALYZER2");
}

TEST_F(SourceManagerTest, TriggerOutputsAreCountedOnceAtConstruction)
{
    // The default instrument's one trigger module has two outputs.
    m_Sources->SetTriggerOutputEvents(1, {"manual"});
    std::vector<std::string> names {"untouched"};
    m_Sources->GetTriggerOutputEvents(1, names);
    EXPECT_THAT(names, ElementsAre("manual"));
    // The filler is put back so that the failing getter below can be seen to leave the caller's
    // list untouched. Two outputs make 2 the first invalid index.
    names = {"untouched"};
    EXPECT_EQ(Failure([&] { m_Sources->SetTriggerOutputEvents(2, {"manual"}); }), "Invalid trigger output index");
    EXPECT_EQ(Failure([&] { m_Sources->GetTriggerOutputEvents(2, names); }), "Invalid trigger output index");
    EXPECT_THAT(names, ElementsAre("untouched"));
}

TEST_F(SourceManagerTest, TheConditionSourceSelectsItsInputsBit)
{
    // Analyzer inputs sit at slot 2, trigger inputs at slot 3.
    m_Sources->SetConditionSource("ANALYZER0");
    // The bit is twice the slot plus the input's index within its module: slot 2, input 0 gives
    // bit 4. Trigger input 1 in slot 3 gives 2 * 3 + 1 = 7 further down.
    EXPECT_EQ(m_Instrument->Get<Sequencer>()->GetConditionSourceMask(), 1u << 4);
    EXPECT_EQ(m_Sources->GetConditionSource(), "ANALYZER0");
    m_Sources->SetConditionSource("TRIGGER1");
    EXPECT_EQ(m_Instrument->Get<Sequencer>()->GetConditionSourceMask(), 1u << 7);
    // Both refusals, one for a missing input and one for a wrong kind, must leave the name and the
    // sequencer's mask in step with each other.
    EXPECT_EQ(Failure([&] { m_Sources->SetConditionSource("ANALYZER2"); }), "No analyzer input with index 2 found");
    EXPECT_EQ(Failure([&] { m_Sources->SetConditionSource("SEQUENCER"); }), "Invalid source identifier");
    EXPECT_EQ(m_Sources->GetConditionSource(), "TRIGGER1");
    EXPECT_EQ(m_Instrument->Get<Sequencer>()->GetConditionSourceMask(), 1u << 7);
}

} // namespace
} // namespace Ksm7100Test

