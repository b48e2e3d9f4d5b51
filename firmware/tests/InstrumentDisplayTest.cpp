// The display text manager on the simulated front panel: persistent texts, temporary
// messages and blinking, timed by a clock that only the test moves.
#include "FirmwareBench.h"

#include "common/InternalCodeException.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Ksm7100Test::FirmwareBench;
using VeltraneKsm7100::InstrumentDisplay;

namespace
{

using InstrumentDisplayTest = FirmwareBench;

// Of the 20 characters the last 16 stay, so "0123" is dropped.
TEST_F(InstrumentDisplayTest, LineKeepsItsLastSixteenCharactersAndIsWrittenOnlyWhenItChanges)
{
    m_Display->SetLine(0, "0123456789abcdefghij");
    m_Display->SetLine(1, "Hello");
    EXPECT_EQ((std::vector<std::string> {"456789abcdefghij", Padded("Hello")}), PanelLines());

    WatchPanel();
    // A different text of 23 characters, but its last 16 are those already stored. Nothing is
    // written, so the comparison is made after the cut.
    m_Display->SetLine(0, "xyz0123456789abcdefghij");
    m_Display->SetLine(1, "Hello");
    EXPECT_EQ("", PanelTraffic());

    // After Clear an empty text equals the stored one: the panel keeps what it shows.
    m_Display->Clear();
    m_Display->SetLine(1, "");
    EXPECT_EQ("", PanelTraffic());
    EXPECT_EQ(Padded("Hello"), PanelLine(1));
    // The panel already shows "Hello", yet it is written again: a new text is compared with the
    // stored one, which Clear emptied, and not with the panel.
    m_Display->SetLine(1, "Hello");
    EXPECT_EQ("|" + Padded("Hello"), PanelTraffic());
}

TEST_F(InstrumentDisplayTest, InvalidLineIndexIsRefusedBeforeAnythingChanges)
{
    m_Display->SetLine(0, "upper");
    WatchPanel();
    // Covers the first index past the two lines, a larger one, and the value that -1 takes as an
    // unsigned int.
    for (unsigned int line : {2u, 7u, 0xFFFFFFFFu})
    {
        EXPECT_THROW(m_Display->SetLine(line, "x"), VeltraneInstrument::InternalCodeException);
        EXPECT_THROW(m_Display->ShowTemporary(line, "x"), VeltraneInstrument::InternalCodeException);
    }
    EXPECT_EQ("", PanelTraffic());
    // Blink handles its lines one by one, so unlike the two calls above it may change a line
    // before it throws. The try block is there to check the message as well as the type.
    try
    {
        m_Display->Blink({0, 2}, 5);
        FAIL() << "no exception";
    }
    catch (const VeltraneInstrument::InternalCodeException& error)
    {
        EXPECT_STREQ("Invalid display line index", error.what());
    }
    // The line before the invalid index already blinks.
    EXPECT_EQ(Padded(""), PanelLine(0));
}

TEST_F(InstrumentDisplayTest, TemporaryMessageHidesTheLineForThreeSecondsThenShowsItsLatestText)
{
    m_Display->SetLine(1, "10.0.0.1");
    m_Display->ShowTemporary(1, "LAN Reset");
    m_Display->SetLine(1, "10.0.0.2");
    EXPECT_EQ(Padded("LAN Reset"), PanelLine(1));

    Advance(2999ms);
    m_Display->Update();
    EXPECT_EQ(Padded("LAN Reset"), PanelLine(1));

    Advance(1ms);
    m_Display->Update();
    EXPECT_EQ(Padded("10.0.0.2"), PanelLine(1));
    WatchPanel();
    Advance(5000ms);
    m_Display->Update();
    // The message expires once: later updates do not write the line again.
    EXPECT_EQ("", PanelTraffic());
}

// Blink returns at once and each Update that is due makes one step. 25 s give 12500 / 275 = 45
// steps, rounded down. The count runs down to 1, which is odd, so the last step shows the text.
TEST_F(InstrumentDisplayTest, BlinkStartsBlankTogglesEvery550MsAndEndsWithTheText)
{
    m_Display->SetLine(0, "upper");
    m_Display->SetLine(1, "lower");
    m_Display->Blink({0, 1}, 25);
    EXPECT_EQ((std::vector<std::string> {Padded(""), Padded("")}), PanelLines());

    Advance(549ms);
    WatchPanel();
    m_Display->Update();
    EXPECT_EQ("", PanelTraffic());

    // 45 steps: odd counts show the text, even ones blank it.
    for (int stepsLeft = 45; stepsLeft > 0; --stepsLeft)
    {
        // 549 ms have already passed, so 1 ms completes the first period.
        Advance(stepsLeft == 45 ? 1ms : 550ms);
        m_Display->Update();
        const std::string expected = stepsLeft % 2 == 1 ? "upper" : "";
        ASSERT_EQ(Padded(expected), PanelLine(0)) << stepsLeft;
        ASSERT_EQ(Padded(stepsLeft % 2 == 1 ? "lower" : ""), PanelLine(1)) << stepsLeft;
    }
    // Discards the writes of the blinking, so that the next check sees just those made after its
    // end.
    PanelTraffic();
    Advance(10s);
    m_Display->Update();
    EXPECT_EQ("", PanelTraffic());
    EXPECT_EQ(Padded("upper"), PanelLine(0));
}

// While the line is blank a new text is only stored and appears with the next visible step. In a
// visible step it is written at once.
TEST_F(InstrumentDisplayTest, LineChangedWhileBlinkingIsWrittenOnlyInItsVisiblePhase)
{
    m_Display->Blink({0}, 2); // (2000 / 2) / 275 = 3 steps, the line blank
    m_Display->SetLine(0, "hidden");
    EXPECT_EQ(Padded(""), PanelLine(0));
    Advance(550ms);
    m_Display->Update(); // step 3: the text, 2 left
    EXPECT_EQ(Padded("hidden"), PanelLine(0));
    m_Display->SetLine(0, "shown");
    EXPECT_EQ(Padded("shown"), PanelLine(0));
}

// No step is left to bring the text back. Setting the same text does not help, since it equals the
// stored one and is not written; a different text is.
TEST_F(InstrumentDisplayTest, BlinkOfNoTimeBlanksTheLineUntilItGetsAnotherText)
{
    m_Display->SetLine(0, "text");
    m_Display->Blink({0}, 0);
    Advance(5s);
    m_Display->Update();
    m_Display->SetLine(0, "text");
    EXPECT_EQ(Padded(""), PanelLine(0));
    m_Display->SetLine(0, "new text");
    EXPECT_EQ(Padded("new text"), PanelLine(0));

    // A temporary message ends the blinking too: afterwards the line shows its text.
    m_Display->SetLine(1, "lower");
    m_Display->Blink({1}, 0);
    m_Display->ShowTemporary(1, "note");
    EXPECT_EQ(Padded("note"), PanelLine(1));
    Advance(3s);
    m_Display->Update();
    // The end of the message writes the stored text although it has not changed since the line
    // went blank.
    EXPECT_EQ(Padded("lower"), PanelLine(1));
}

// 400 ms + 150 ms make the 550 ms counted from the first Blink. The single step of the second call
// shows the text and ends the blinking; with the first call's 3 steps the line would go blank 550
// ms later.
TEST_F(InstrumentDisplayTest, ABlinkingLineKeepsItsTimingAndTakesTheNewStepCount)
{
    m_Display->SetLine(0, "text");
    m_Display->Blink({0}, 2); // 3 steps
    Advance(400ms);
    m_Display->Blink({0}, 1); // 1 step, timed from the first call
    Advance(150ms);
    m_Display->Update();
    EXPECT_EQ(Padded("text"), PanelLine(0));
    WatchPanel();
    Advance(550ms);
    m_Display->Update();
    EXPECT_EQ("", PanelTraffic());
}

// One million seconds give 500000000 / 275 = 1818181 steps. The largest unsigned value would give
// about 7.8 billion, more than an int holds, so the result stops at 2147483647. Its milliseconds
// also exceed 32 bits and need a wider type.
TEST(InstrumentDisplaySteps, OneStepPer550MsRoundedDownWithoutWrapping)
{
    EXPECT_EQ(45, InstrumentDisplay::BlinkStepsFor(25));
    EXPECT_EQ(0, InstrumentDisplay::BlinkStepsFor(0));
    EXPECT_EQ(1, InstrumentDisplay::BlinkStepsFor(1));
    EXPECT_EQ(1818181, InstrumentDisplay::BlinkStepsFor(1000000));
    EXPECT_EQ(2147483647, InstrumentDisplay::BlinkStepsFor(4294967295u));
}

} // namespace
