// The IEEE common and SYSTem commands as a client meets them: each message goes
// through the real parser, request scheduler, dispatcher, response scheduler and
// formatter, in the test's thread, with the instrument on the simulated hardware.
#include "HandlerGroupBench.h"

#include "common/InternalCodeException.h"
#include "common/InvalidOperationException.h"
#include "firmware/handlers/Ksm7100FwClockHandlers.h"
#include "firmware/handlers/Ksm7100FwCommonHandlers.h"
#include "firmware/handlers/Ksm7100FwGeneratorHandlers.h"
#include "firmware/handlers/Ksm7100FwTriggerHandlers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <utility>
#include <thread>

using namespace VeltraneInstrument;
using namespace VeltraneKsm7100;

namespace
{

using Strings = std::vector<std::string>;

const std::string& TooMany = Ksm7100Test::ErrorTooManyArguments;
const std::string& Unknown = Ksm7100Test::ErrorUnknownHeader;

// The firmware's SCPI engine with the common command group and the groups made before
// it, and one client of it.
class CommonCommandsTest : public Ksm7100Test::HandlerGroupBench
{
protected:
    // The groups in the firmware's order up to the common one.
    void MakeGroups(Ksm7100FwHandlerContext& context) override
    {
        const auto clock = std::make_shared<Ksm7100FwClockHandlers>(context);
        m_Groups = {clock, std::make_shared<Ksm7100FwGeneratorHandlers>(context),
                    std::make_shared<Ksm7100FwTriggerHandlers>(context),
                    std::make_shared<Ksm7100FwCommonHandlers>(context)};
    }
};

TEST_F(CommonCommandsTest, IdnAnswersMakerProductSerialAndVersionInOneQuotedString)
{
    EXPECT_EQ("\"Veltrane,KSM-7100Q,DE123456,1.20\"\n", Transact("*IDN?"));
    EXPECT_EQ("\"Veltrane,KSM-7100Q,DE123456,1.20\";1;0\n", Transact("*idn?;*OPC?;*stb?"));
    EXPECT_EQ(Strings {}, Errors());
}

TEST_F(CommonCommandsTest, SurplusArgumentsAreRefusedBeforeTheCommandRuns)
{
    m_Tasks->ShowCustomText("custom");
    const struct
    {
        const char* request;
        const char* answer;
    } cases[] = {
        {"*IDN? 1", "\n"},  {"*OPC? 1", "\n"},      {"*STB? 1", "\n"},         {"*TST? 1", "\n"},
        {"*RST 1", ""},     {"*OPC 'x'", ""},       {"*CLS 2", ""},            {"SYST:ERR:COUN? 1", "\n"},
        {"SYST:ERR? 1", "\n"}, {"SYST:HELP:HEAD? 1", "\n"}, {"SYST:SELF? 1", "\n"}, {"CONF? 1", "\n"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.answer, Transact(c.request)) << c.request;
        EXPECT_EQ(Strings {TooMany}, Errors()) << c.request;
    }
    // Neither *RST nor a self-test ran.
    EXPECT_EQ(Padded("custom"), PanelLine(0));
    EXPECT_EQ(Ksm7100FwBackgroundTasks::Custom, m_Tasks->GetDisplayMode());
}

TEST_F(CommonCommandsTest, OpcAndStbAnswerTheSameInEveryStateAndClsClearsNothing)
{
    EXPECT_EQ("", Transact("*OPC"));
    EXPECT_EQ("", Transact("BOGus"));
    EXPECT_EQ("0;1\n", Transact("*STB?;*OPC?"));
    EXPECT_EQ("\"Veltrane,KSM-7100Q,DE123456,1.20\"\n", Transact("*IDN?;:BOGus"));
    EXPECT_EQ("2\n", Transact("SYST:ERR:COUN?"));
    EXPECT_EQ("2\n", Transact("*CLS;SYST:ERR:COUN?"));
    EXPECT_EQ("1;0\n", Transact("*OPC?;*STB?"));
    EXPECT_EQ((Strings {Unknown, Unknown}), Errors());
}

TEST_F(CommonCommandsTest, ErrorQueueAnswersTheOldestEntryFirst)
{
    EXPECT_EQ("0,\"No Error\"\n", Transact("SYSTem:ERRor?"));
    Transact("*IDN? 5");
    Transact("NOTHing");
    EXPECT_EQ(TooMany + "\n", Transact("SYSTem:ERRor?"));
    EXPECT_EQ("1\n", Transact("SYSTem:ERRor:COUNt?"));
    EXPECT_EQ(Unknown + ";0,\"No Error\"\n", Transact("SYST:ERR?;ERR?"));
    EXPECT_EQ("0\n", Transact("SYST:ERR:COUN?"));
}

TEST_F(CommonCommandsTest, HeaderListingShowsThePublicHeadersInRegistrationOrder)
{
    const std::string answer = Transact("SYSTem:HELP:HEADers?");
    EXPECT_NE(std::string::npos, answer.find("*RST\r*IDN?\r*OPC\r*OPC?\r*STB?\r*CLS\r*TST?\rSYSTem:ERRor?\r"
                                             "SYSTem:ERRor:COUNt?\rSYSTem:HELP:HEADers?\rSYSTem:SELFtest?\r"
                                             "CONFiguration?"))
        << answer;
    EXPECT_EQ(std::string::npos, answer.find("LOOPback"));
    // The group's end-of-transaction handler is the dispatcher's only one.
    EXPECT_THROW(m_Dispatcher->SetEndOfTransactionHandler([] {}), InternalCodeException);
}

TEST_F(CommonCommandsTest, ResetShowsResettingAndReturnsTheDisplayToItsDefault)
{
    m_Tasks->SelectTemperatureMode();
    m_Tasks->ShowCustomText("custom");
    WatchPanel();
    EXPECT_EQ("", Transact("*RST"));
    const std::string traffic = PanelTraffic();
    EXPECT_LT(traffic.find("Resetting..."), traffic.find("KSM-7100")) << traffic;
    EXPECT_EQ(Padded("KSM-7100"), PanelLine(0));
    EXPECT_EQ(Ksm7100FwBackgroundTasks::Default, m_Tasks->GetDisplayMode());
    EXPECT_EQ(Strings {}, Errors());
}

TEST_F(CommonCommandsTest, SelfTestOfHealthyHardwarePassesAndEndsWithTheReset)
{
    // The self-test paces the relays for seconds of the test clock: a millisecond a reading.
    m_TestClock.SetStep(std::chrono::milliseconds(1));
    m_Tasks->ShowCustomText("custom");
    WatchPanel();
    EXPECT_EQ("0\n", Transact("*TST?"));
    const std::string traffic = PanelTraffic();
    const std::size_t selfTest = traffic.find("Self-Test...");
    EXPECT_NE(std::string::npos, selfTest) << traffic;
    EXPECT_LT(selfTest, traffic.find("Resetting...")) << traffic;
    EXPECT_LT(traffic.find("Resetting..."), traffic.find("KSM-7100")) << traffic;
    EXPECT_EQ(Padded("KSM-7100"), PanelLine(0));
    EXPECT_TRUE(Logged("INFO: Self-test passed"));

    EXPECT_EQ("\"pass\"\n", Transact("SYSTem:SELFtest?"));
    EXPECT_EQ(Strings {}, Errors());
}

TEST_F(CommonCommandsTest, SelfTestReportsAFailedResetAsItsMessage)
{
    // Every FPGA command is answered with an error: the preparation fails, and so does
    // the closing reset, which is ignored; the clock module's three rates fail as well,
    // the sequencer's pattern download (nothing allocated) and so its start, each
    // generator output's level test, and each relay switch's self-test reports the
    // exception.
    Describe({{"faults", {{"fpgaStatus", 6}}}});
    EXPECT_EQ("12\n", Transact("*TST?"));
    EXPECT_EQ("\"fail: reset failed (FPGA interface reports an error); "
              "failed to set clock to 10 MHz (FPGA interface reports an error); "
              "failed to set clock to 66.667 MHz (FPGA interface reports an error); "
              "failed to set clock to 100 MHz (FPGA interface reports an error); "
              "sequencer pattern download failed (FPGA interface reports an error); "
              "sequencer start/stop failed (Undefined pattern name: \"\"test\"\"); "
              "generator output (slot 1, output 1) exception: FPGA interface reports an error; "
              "generator output (slot 1, output 2) exception: FPGA interface reports an error; "
              "generator output (slot 2, output 1) exception: FPGA interface reports an error; "
              "generator output (slot 2, output 2) exception: FPGA interface reports an error; "
              "relay switch (slot 5, switch 1) exception: FPGA interface reports an error; "
              "relay switch (slot 5, switch 2) exception: FPGA interface reports an error\"\n",
              Transact("SYST:SELF?"));
    EXPECT_TRUE(Logged("WARNING: Self-test failed"));
    EXPECT_TRUE(Logged("WARNING: Self-test error: reset failed (FPGA interface reports an error)"));
    EXPECT_EQ(Strings {}, Errors());
}

// The background loop runs on a thread of its own, as on the firmware's main thread,
// while the client resets and self-tests the instrument: both take the hardware in
// turns, nothing fails, and the panel ends as the reset and the loop leave it.
TEST_F(CommonCommandsTest, BackgroundLoopAndResetsTakeTheHardwareInTurns)
{
    // Five self-tests pace the relays for seconds of the test clock: a millisecond a
    // reading.
    m_TestClock.SetStep(std::chrono::milliseconds(1));
    std::atomic<bool> stop {false};
    std::thread loop([&] {
        while (!stop)
        {
            Advance(std::chrono::milliseconds(1300));
            m_Tasks->RunOnce();
        }
    });
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ("0;0\n", Transact("*RST;*TST?;*STB?")) << i;
    stop = true;
    loop.join();
    m_Tasks->RunOnce();
    EXPECT_EQ((std::vector<std::string> {Padded("KSM-7100"), Padded("192.168.5.100")}), PanelLines());
    for (const std::string& message : m_Log.Messages())
        EXPECT_EQ(std::string::npos, message.find("ERROR")) << message;
    EXPECT_EQ(Strings {}, Errors());
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A group that notes every hook the firmware runs on it; its next apply may fail. The
// reset hooks also note whether the display was already back to its default. Its
// mnemonic is a public query and, with ":HIDDen?", a hidden one; both answer its name.
class RecordingGroup : public Ksm7100FwHandlerGroup
{
public:
    RecordingGroup(const Ksm7100FwHandlerContext& context, const std::string& mnemonic, Strings& notes)
        : Ksm7100FwHandlerGroup(context, {{mnemonic + "?", &RecordingGroup::HandleName},
                                          {mnemonic + ":HIDDen?", &RecordingGroup::HandleName, kHidden}}),
          m_Name(Lower(mnemonic)), m_Notes(notes)
    {
    }

    void ApplyPendingSettings() override
    {
        Note("apply");
        if (std::exchange(m_NextApplyFails, false))
            throw InvalidOperationException(m_Name + " refused");
    }
    void ClearPending() override { Note("clear"); }
    void ResetSettings() override { Note("reset" + Display()); }
    void ReapplyAfterReset() override { Note("reapply" + Display()); }

    bool m_NextApplyFails = false;

private:
    void HandleName(Dispatcher& dispatcher)
    {
        dispatcher.FinishCommand();
        dispatcher.AddStringResponse(m_Name);
    }
    void Note(const std::string& hook) { m_Notes.push_back(m_Name + " " + hook); }
    std::string Display() const
    {
        return m_Context.backgroundTasks->GetDisplayMode() == Ksm7100FwBackgroundTasks::Default ? ", default display"
                                                                                                  : ", custom display";
    }

    const std::string m_Name;
    Strings& m_Notes;
};

// Two groups made before the common one and one after it, as the clock and generator
// groups come before it and the other groups after it.
class GroupHooksTest : public CommonCommandsTest
{
protected:
    void MakeGroups(Ksm7100FwHandlerContext& context) override
    {
        m_First = std::make_shared<RecordingGroup>(context, "FIRSt", m_Notes);
        m_Groups = {m_First, std::make_shared<RecordingGroup>(context, "SECond", m_Notes),
                    std::make_shared<Ksm7100FwCommonHandlers>(context),
                    std::make_shared<RecordingGroup>(context, "LAST", m_Notes)};
    }

    // The notes since the last call.
    Strings TakeNotes() { return std::exchange(m_Notes, {}); }

    Strings m_Notes;
    std::shared_ptr<RecordingGroup> m_First;
};

TEST_F(GroupHooksTest, HeadersAreListedInTheOrderTheGroupsWereMadeAndHiddenOnesLeftOut)
{
    EXPECT_EQ("\"FIRSt?\rSECond?\r*RST\r*IDN?\r*OPC\r*OPC?\r*STB?\r*CLS\r*TST?\rSYSTem:ERRor?\r"
              "SYSTem:ERRor:COUNt?\rSYSTem:HELP:HEADers?\rSYSTem:SELFtest?\rCONFiguration?\rLAST?\"\n",
              Transact("SYST:HELP:HEAD?"));
    EXPECT_EQ("\"first\";\"second\";\"last\"\n", Transact("FIRS:HIDD?;:SECOND?;:LAST:HIDDEN?"));
    EXPECT_EQ(Strings {}, Errors());
}

TEST_F(GroupHooksTest, EveryTransactionAppliesThenClearsEveryGroupInCreationOrder)
{
    EXPECT_EQ("1\n", Transact("*OPC;*OPC?"));
    EXPECT_EQ((Strings {"first apply", "second apply", "last apply", "first clear", "second clear", "last clear"}),
              TakeNotes());
}

// The failure goes to the client's error queue, and the transaction does not count as
// ended: the test's dispatcher returns after the next one.
TEST_F(GroupHooksTest, AFailedApplyEndsTheApplyingButEveryGroupIsCleared)
{
    m_First->m_NextApplyFails = true;
    EXPECT_EQ("1\n", Transact("*OPC?\n*OPC"));
    EXPECT_EQ((Strings {"first apply", "first clear", "second clear", "last clear", "first apply", "second apply",
                        "last apply", "first clear", "second clear", "last clear"}),
              TakeNotes());
    EXPECT_EQ((Strings {"3000,\"first refused\""}), Errors());
}

TEST_F(GroupHooksTest, ResetRestoresSettingsLastGroupFirstAndReappliesAfterTheSharedObjects)
{
    m_Tasks->ShowCustomText("custom");
    EXPECT_EQ("", Transact("*RST"));
    const Strings notes = TakeNotes();
    const Strings reset(notes.begin(), notes.begin() + std::min<std::size_t>(notes.size(), 6));
    EXPECT_EQ((Strings {"last reset, custom display", "second reset, custom display", "first reset, custom display",
                        "first reapply, default display", "second reapply, default display",
                        "last reapply, default display"}),
              reset);
}

TEST_F(CommonCommandsTest, ConfigurationNamesTheClockModuleAtPositionZero)
{
    // The generator modules in slots 0 and 1 are at positions 1 and 2, the analyzer in
    // slot 2 at 3, the trigger module at 4, the relay module at 5 and the solid-state
    // switch module at 6.
    EXPECT_EQ("\"KSM-7100Q: KSM-7110Q, KSM-7120Q, KSM-7120Q, KSM-7130Q, KSM-7140Q, KSM-71L64Q, KSM-71T64Q, empty\"\n",
              Transact("CONFiguration?"));
    EXPECT_EQ(Strings {}, Errors());
}

// A frame with no clock module and empty slots.
class EmptyFrameCommandsTest : public CommonCommandsTest
{
protected:
    void Configure() override
    {
        Describe({{"clockModule", nullptr},
                  {"slots", nlohmann::json::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr})}});
    }
};

TEST_F(EmptyFrameCommandsTest, ConfigurationListsEightEmptyPositionsAfterTheFpgaBoard)
{
    EXPECT_EQ("\"KSM-7100Q: empty, empty, empty, empty, empty, empty, empty, empty\"\n", Transact("CONFiguration?"));
    EXPECT_EQ(Strings {}, Errors());
}

} // namespace
