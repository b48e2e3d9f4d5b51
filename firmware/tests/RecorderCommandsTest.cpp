// The RECorder commands through the real engine on the simulated recorders.
#include "firmware/handlers/Ksm7100FwClockHandlers.h"
#include "firmware/handlers/Ksm7100FwCommonHandlers.h"
#include "firmware/handlers/Ksm7100FwEventHandlers.h"
#include "firmware/handlers/Ksm7100FwRecorderHandlers.h"
#include "HandlerGroupBench.h"
#include "ksm7100lib/capture/PatternSampler.h"
#include "ksm7100lib/ksm7100/Ksm7100.h"
#include "platform/simulation/SimulatedPlatform.h"

#include <algorithm>
#include <string>
#include <vector>

namespace Ksm7100Test
{
namespace
{

using namespace VeltraneKsm7100;

class RecorderCommandsTest : public HandlerGroupBench
{
protected:
    void MakeGroups(Ksm7100FwHandlerContext& context) override
    {
        const auto clock = std::make_shared<Ksm7100FwClockHandlers>(context);
        m_Groups = {clock, std::make_shared<Ksm7100FwCommonHandlers>(context),
                    std::make_shared<Ksm7100FwEventHandlers>(context),
                    std::make_shared<Ksm7100FwRecorderHandlers>(context)};
    }

    static VeltraneSimulation::SimulatedCaptureUnits& Capture()
    {
        return VeltraneSimulation::SimulatedPlatform::Current()->Hardware().Fpga().Capture();
    }
    // Polls the status until it answers the keyword.
    void WaitFor(const std::string& state)
    {
        // The polls follow each other without a sleep, and the limit turns a stuck recorder into a
        // failure instead of a hang. FAIL() returns from this helper only, so the calling test
        // carries on after it.
        for (int poll = 0; poll < 10000; ++poll)
            if (Transact("RECorder0:STATus?") == state + "\n")
                return;
        FAIL() << "the recorder never reached " << state;
    }
    // Recorder 0 started on a state capture of `words` words that the test fills.
    void StartStateCapture(uint32_t words)
    {
        // One word holds two state samples, and the trigger word is recorded on top of the
        // requested length. For 10000 words the request is therefore 2 * 10000 - 2 = 19998
        // samples.
        EXPECT_EQ("", Transact("RECorder0:SOURce \"SEQUENCER\";:RECorder0:RUN 0," + std::to_string(2 * words - 2)));
        // Sets the recorder's status directly instead of waiting for a capture, so the downloads
        // find a finished recording of the given number of words.
        Capture().SetRecorderStatus(0, 4, 0, words);
    }
};

TEST_F(RecorderCommandsTest, ACaptureTriggeredByAStrobeDownloadsInBothForms)
{
    // Feeds the analyzer a repeating 1, 0 so that the downloaded bits can be predicted.
    Capture().SetFrontendInput(0, {0, "10", std::nullopt});
    m_Instrument->Get<PatternSampler>(0)->AssignInput(FrontendInputLocation(0, 0));
    EXPECT_EQ("\"UNDEFINED\";0\n", Transact("RECorder0:SOURce?;:RECorder0:EVENt:COUNt?"));
    // The lengths are in bits at 32 to a word: 64 before the trigger is two words and 32 after it
    // is one.
    EXPECT_EQ("", Transact("RECorder0:SOURce \"ANALYZER0\";:RECorder0:EVENt \"immediate\",\"manual\";:RECorder0:RUN 64,32"));
    // The event index counts from 0, so index 1 is the second name given, "manual".
    EXPECT_EQ("\"ANALYZER0\";2;\"manual\"\n", Transact("RECorder0:SOURce?;:RECorder0:EVENt:COUNt?;:RECorder0:EVENt? 1"));
    WaitFor("WAITtrig");
    // The strobe has to follow the WAITtrig status, since it is the trigger that the recorder is
    // waiting for by then.
    EXPECT_EQ("", Transact("EVENts:STRobe \"manual\""));
    WaitFor("DONE");
    // 2 pre-trigger words, the trigger word and one after: 128 bits of 1010...
    EXPECT_EQ("128\n", Transact("RECorder0:DOWNload:BITS?"));
    const std::string bits = Transact("RECorder0:DOWNload?");
    // The 3 extra characters are the two quotes and the closing newline. This is an ASSERT because
    // the code below indexes into the text.
    ASSERT_EQ(bits.size(), 128u + 3);
    // The capture may begin on either half of the 1, 0 pattern, so the first two digits decide
    // which pair the other 63 must repeat.
    const std::string alternating = bits.substr(1, 2) == "10" ? "10" : "01";
    for (std::size_t i = 1; i < 129; i += 2)
        ASSERT_EQ(bits.substr(i, 2), alternating) << i;
    EXPECT_EQ(bits, Transact("RECorder0:PATTern:DOWNload? BIN"));
    const std::string block = Transact("RECorder0:DOWNload? BLOC");
    // A block starts with # and the number of length digits, then the length: 2 digits, 16 bytes,
    // which is 128 bits / 8.
    ASSERT_EQ(block.substr(0, 4), "#216");
    EXPECT_EQ(block.size(), 4u + 16 + 1);
    // The first bit recorded is the highest bit of the first byte: 10101010 is 0xAA and 01010101
    // is 0x55. The cast keeps a signed char from comparing as a negative number.
    EXPECT_EQ(static_cast<uint8_t>(block[4]), alternating == "10" ? 0xAA : 0x55);
    EXPECT_EQ("\n", Transact("RECorder0:DOWNload? BOGus"));
    EXPECT_EQ((Strings {ErrorInvalidKeyword}), Errors());
}

TEST_F(RecorderCommandsTest, RunIsRefusedWhileRunningWithoutTouchingTheCapture)
{
    // Nothing strobes "manual" in this test, so recorder 1 keeps running until the STOP below.
    EXPECT_EQ("", Transact("RECorder1:SOURce \"ANALYZER1\";:RECorder1:EVENt \"manual\";:RECorder1:RUN 64,64"));
    // Taken between the accepted and the refused RUN. The same value afterwards shows that the
    // refusal came before this register was written again.
    const uint32_t control = VeltraneSimulation::SimulatedPlatform::Current()->Hardware().Fpga().WrittenRegister(19);
    EXPECT_EQ("", Transact("RECorder1:RUN 320,32"));
    EXPECT_EQ(control, VeltraneSimulation::SimulatedPlatform::Current()->Hardware().Fpga().WrittenRegister(19));
    // 268435456 is 2^28 samples, or 2^27 words at two samples each, and is refused for its size
    // before any capture starts.
    EXPECT_EQ("", Transact("RECorder0:SOURce \"SEQUENCER\";:RECorder0:RUN 268435456,0"));
    EXPECT_EQ("", Transact("RECorder1:STOP"));
    EXPECT_EQ("STOPped\n", Transact("RECorder1:STATus?"));
    // After STOP there is no recording to fetch, and the download reports the recorder as not
    // started.
    EXPECT_EQ("\n", Transact("RECorder1:DOWNload?"));
    EXPECT_EQ("\n", Transact("RECorder4:STATus?"));
    EXPECT_EQ("", Transact("RECorder4:SOURce \"SEQUENCER\""));
    // A negative length already fails as an argument of the wrong type, so it does not reach the
    // memory check.
    EXPECT_EQ("", Transact("RECorder0:RUN -1,0"));
    // The errors are read once at the end, in the order of the commands. The missing recorder 4 is
    // reported differently by its status query and by SOURce.
    EXPECT_EQ((Strings {"3000,\"Pattern recorder is already running\"",
                        "4000,\"Requested capture buffer exceeds available pattern recorder memory\"",
                        "3000,\"Recorder was not started\"", "4000,\"The requested sub-instrument was not found\"",
                        "4000,\"Invalid pattern recorder index\"", "1002,\"SCPI syntax error: invalid argument type\""}),
              Errors());
}

TEST_F(RecorderCommandsTest, EventListsTakeUpToThirtyTwoNamesAndKeepTheOldOnFailure)
{
    std::string names = "\"manual\"";
    // Adds 31 names to the first, which makes 32. Repeated names count separately and are not
    // merged.
    for (int i = 1; i < 32; ++i)
        names += ",\"immediate\"";
    EXPECT_EQ("", Transact("RECorder2:EVENt " + names));
    EXPECT_EQ("32\n", Transact("RECorder2:EVENt:COUNt?"));
    EXPECT_EQ("", Transact("RECorder2:EVENt " + names + ",\"manual\""));
    // The first name is valid and the second is not. The count stays at 32 below, so the list is
    // replaced only after the whole of it has been accepted.
    EXPECT_EQ("", Transact("RECorder2:EVENt \"manual\",\"nothing\""));
    EXPECT_EQ("32;\"manual\"\n", Transact("RECorder2:EVENt:COUNt?;:RECorder2:EVENt? 0"));
    // Indices run from 0 to 31, so 32 is the first one out of range.
    EXPECT_EQ("\n", Transact("RECorder2:EVENt? 32"));
    EXPECT_EQ((Strings {ErrorTooManyArguments, "4000,\"The event \"\"nothing\"\" is not defined\"",
                        "4000,\"Argument value 32 is out of range\""}),
              Errors());
}

TEST_F(RecorderCommandsTest, StateDownloadsChunkWithoutLosingAState)
{
    // 10000 words of frames of the steps 0, 1, 2, ... (mod 512).
    const uint32_t words = 10000;
    StartStateCapture(words);
    std::vector<uint16_t> samples;
    for (uint32_t k = 0; k < 2 * words; ++k)
    {
        const uint32_t s = k % 512;
        // Builds one 16-bit sample from the highest bit down: entries from 0 up pick that bit of
        // the step, -1 gives a 0 and -2 gives a 1. Step 5 becomes 0000 0000 1010 1111, or 0x00AF.
        // The zeros between the groups of three keep a run of four ones from starting anywhere but
        // at the closing marker.
        uint16_t v = 0;
        for (int bit : {8, 7, 6, -1, 5, 4, 3, -1, 2, 1, 0, -1, -2, -2, -2, -2})
            v = static_cast<uint16_t>(v << 1 | (bit == -2 || (bit >= 0 && ((s >> bit) & 1))));
        samples.push_back(v);
    }
    // The earlier sample goes into the upper half of the word, so time order runs from the high
    // bits to the low bits.
    for (uint32_t w = 0; w < words; ++w)
        Capture().SetRecorderMemory(w, uint32_t(samples[2 * w]) << 16 | samples[2 * w + 1]);
    // The count query reports the samples, two for each of the 10000 words, and not the states
    // that can be decoded from them.
    EXPECT_EQ("20000\n", Transact("RECorder0:SEQuencerstates:DOWNload:COUNt?"));
    const std::string answer = Transact("RECorder0:SEQuencerstates:DOWNload?");
    // Guards the subtraction below, which would wrap around for an answer shorter than 3
    // characters.
    ASSERT_GE(answer.size(), 3u);
    std::vector<int> states;
    std::string text = answer.substr(1, answer.size() - 3);
    for (std::size_t start = 0; start < text.size();)
    {
        // After the last comma find returns npos, and min turns that into the end of the text. The
        // next start then lies past the end and stops the loop.
        const std::size_t end = std::min(text.find(',', start), text.size());
        states.push_back(std::stoi(text.substr(start, end - start)));
        start = end + 1;
    }
    // The first marker is whole in the second sample: one state fewer than samples.
    ASSERT_EQ(states.size(), 19999u);
    // Steps rise by one and wrap from 511 to 0, so a state lost or doubled where two chunks meet
    // shifts all the values after it.
    for (std::size_t i = 0; i < states.size(); ++i)
        ASSERT_EQ(states[i], static_cast<int>(i % 512)) << i;
    // Downloading does not use up the recording: a second request must give the same text.
    EXPECT_EQ(answer, Transact("RECorder0:SEQuencerstates:DOWNload?"));
    EXPECT_EQ("\n", Transact("RECorder0:DOWNload?"));
    EXPECT_EQ((Strings {"3000,\"Recorded acquired sequencer data, not pattern data\""}), Errors());
}

TEST_F(RecorderCommandsTest, PatternDownloadsOfSeveralChunksArriveWhole)
{
    // 319968 bits are 9999 words, and the trigger word makes 10000.
    EXPECT_EQ("", Transact("RECorder0:SOURce \"ANALYZER0\";:RECorder0:RUN 0,319968"));
    Capture().SetRecorderStatus(0, 4, 0, 10000);
    // The product wraps modulo 2^32. As the factor is odd, no two words are equal, so a misplaced
    // chunk cannot pass for the right one.
    for (uint32_t w = 0; w < 10000; ++w)
        Capture().SetRecorderMemory(w, w * 2654435761u);
    const std::string block = Transact("RECorder0:DOWNload? BLOC");
    // Five length digits, then 40000 bytes: 10000 words of 4 bytes each.
    ASSERT_EQ(block.substr(0, 7), "#540000");
    ASSERT_EQ(block.size(), 7u + 40000 + 1);
    // Checks the first and last words and the pair on either side of word 8192, where an error in
    // joining chunks would show.
    for (uint32_t w : {0u, 8191u, 8192u, 9999u})
    {
        const uint32_t value = w * 2654435761u;
        // Words are sent with the highest byte first, so it stands at offset 0 of the four and the
        // lowest at offset 3.
        EXPECT_EQ(static_cast<uint8_t>(block[7 + 4 * w]), value >> 24) << w;
        EXPECT_EQ(static_cast<uint8_t>(block[7 + 4 * w + 3]), value & 0xFF) << w;
    }
    const std::string bits = Transact("RECorder0:DOWNload?");
    ASSERT_EQ(bits.size(), 320000u + 3);
    // Samples nine bytes, from 0 to 39992. The step of 4999 leaves a remainder of 3 when divided
    // by 4, so all four byte positions of a word are visited.
    for (std::size_t i = 0; i < 40000; i += 4999)
    {
        uint8_t byte = 0;
        // Packs eight digits into a byte, first digit highest. The added 1 skips the opening
        // quote.
        for (int b = 0; b < 8; ++b)
            byte = static_cast<uint8_t>(byte << 1 | (bits[1 + 8 * i + b] == '1'));
        EXPECT_EQ(byte, static_cast<uint8_t>(block[7 + i])) << i;
    }
    EXPECT_EQ(Strings {}, Errors());
}

TEST_F(RecorderCommandsTest, StateChecksNameTheStateDownload)
{
    // The state download has its own wording for a recorder that was not started or is not done,
    // while its COUNt? query shares the wording of the pattern commands.
    EXPECT_EQ("\n", Transact("RECorder0:SEQuencerstates:DOWNload?"));
    EXPECT_EQ("\n", Transact("RECorder0:SEQuencerstates:DOWNload:COUNt?"));
    // The recorder waits for an event that is never strobed, so it is started but not finished.
    // The source is also the wrong kind for states, yet the queries that follow complain only that
    // it is not done.
    EXPECT_EQ("", Transact("RECorder0:SOURce \"ANALYZER2\";:RECorder0:EVENt \"manual\";:RECorder0:RUN 32,32"));
    EXPECT_EQ("\n", Transact("RECorder0:SEQuencerstates:DOWNload?"));
    EXPECT_EQ("\n", Transact("RECorder0:DOWNload:BITS?"));
    // Marks the capture as finished, which lets the next query get past the done check and reach
    // the check of the kind of data.
    Capture().SetRecorderStatus(0, 4, 10, 12);
    EXPECT_EQ("\n", Transact("RECorder0:SEQuencerstates:DOWNload:COUNt?"));
    EXPECT_EQ((Strings {"3000,\"Sequencer state recorder was not started\"", "3000,\"Recorder was not started\"",
                        "3000,\"Sequencer state recorder is not done yet\"", "3000,\"Recorder is not done yet\"",
                        "3000,\"Recorded acquired pattern data, no sequence data\""}),
              Errors());
}

} // namespace
} // namespace Ksm7100Test
