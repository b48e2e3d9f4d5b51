// Reading the simulated instrument's description when its file cannot be parsed.
#include "Platform.h"
#include "simulation/SimulatedPlatform.h"
#include "testsupport/SimulationSandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using VeltraneSimulation::SimulatedPlatform;
using VeltraneSimulation::SimulationDescription;

namespace
{

// SetUp empties this list, so a test counts only the warnings raised during its own run.
std::vector<std::string> g_Warnings;

void CollectWarning(const std::string& text)
{
    g_Warnings.push_back(text);
}

// Reads in binary, so the comparison with the written text is byte for byte. A file that cannot be
// opened gives an empty string.
std::string Content(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// Catches std::runtime_error only; an exception of another type escapes and fails the test. The
// fallback text equals no expected message, so a missing throw shows up as a failed comparison.
std::string MessageOf(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const std::runtime_error& error)
    {
        return error.what();
    }
    return "(nothing thrown)";
}

class SimulationDescriptionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        g_Warnings.clear();
        VeltraneInstrument::Platform::SetWarningHandler(&CollectWarning);
    }
    void TearDown() override { VeltraneInstrument::Platform::SetWarningHandler(nullptr); }

    // The temporary stream closes at the end of the statement, so the content is in the file
    // before the next read. The directory has to exist, because ofstream makes none and a failed
    // open goes unnoticed here.
    void Write(const std::string& content) const { std::ofstream(File(), std::ios::trunc) << content; }
    std::string File() const { return m_Root + "/instrument.json"; }
    std::string CannotRead(const std::string& reason) const
    {
        return "Cannot read the simulated instrument's description " + File() + ": " + reason;
    }

    // The fixture is built anew for each test, so each one asks for its own temporary directory.
    std::string m_Root = Ksm7100Test::SimulationSandbox::MakeTemporaryDirectory() + "/world";
};

// These are 24 characters, so the parser meets the end of input at column 25, the position named
// in the reason below.
const std::string kTruncated = R"({"fpga": {"configware": )";
const std::string kTruncatedReason = "parse error at line 1, column 25: syntax error while parsing value - unexpected "
                                     "end of input; expected '[', '{', or a literal";

} // namespace

TEST_F(SimulationDescriptionTest, OneThatCannotBeParsedAtTheStartIsTheErrorWithTheFileAndThePosition)
{
    const struct
    {
        std::string content;
        std::string reason;
    } cases[] = {
        {kTruncated, kTruncatedReason},
        {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected "
             "'[', '{', or a literal"},
        {"{\n  \"fpga\": {},\n  \"flash\": ]\n}\n",
         "parse error at line 3, column 12: syntax error while parsing value - unexpected ']'; expected '[', '{', or "
         "a literal"},
    };
    // Write comes before any platform is built in this test, so the directory is made by hand.
    std::filesystem::create_directories(m_Root);
    for (const auto& c : cases)
    {
        Write(c.content);
        EXPECT_EQ(MessageOf([this] { SimulatedPlatform platform(m_Root); }), CannotRead(c.reason));
        EXPECT_EQ(Content(File()), c.content) << "the file is left as it was";
        EXPECT_FALSE(std::filesystem::exists(m_Root + "/mnt/user/serial")) << "nothing is made from a default";
    }
    // At the start the failure is reported by the exception alone, not by a warning as well.
    EXPECT_TRUE(g_Warnings.empty());
}

TEST_F(SimulationDescriptionTest, OneThatBecomesUnparsableKeepsTheLastGoodOneWithOneWarningForEachContent)
{
    SimulatedPlatform platform(m_Root);
    const SimulationDescription& description = platform.Description();
    description.Update({{"fpga", {{"serial", "DE000001"}}}});
    // The reference for the later reads: while the file is broken, Load has to go on returning
    // exactly this.
    const nlohmann::json good = description.Load();

    Write(kTruncated);
    for (int read = 0; read < 3; ++read)
        EXPECT_EQ(description.Load(), good);
    // This reader is made after the file broke and has never parsed it, so the last good
    // description cannot belong to a single reader object. The list checked below also shows that
    // it adds no second warning.
    EXPECT_EQ(SimulationDescription(m_Root).Load(), good) << "also for another reader of the same file";
    const std::string kept = "; the description read before stays in use";
    ASSERT_EQ(g_Warnings, std::vector<std::string> {CannotRead(kTruncatedReason) + kept});

    // Another broken content is warned about once more.
    Write("{\"fpga\": 1,}");
    EXPECT_EQ(description.Load(), good);
    EXPECT_EQ(description.Load(), good);
    // An assertion that stops the test, since the next check indexes the second element.
    ASSERT_EQ(g_Warnings.size(), 2u);
    EXPECT_EQ(g_Warnings[1], CannotRead("parse error at line 1, column 12: syntax error while parsing object key - "
                                        "unexpected '}'; expected string literal") +
                                 kept);

    // Mended, it is read anew; broken again, it is warned about again.
    Write(R"({"fpga": {"serial": "DE000002"}})");
    // A good read replaces the kept description, and the number from this one is what the next
    // broken content falls back to.
    EXPECT_EQ(description.Load()["fpga"]["serial"], "DE000002");
    Write(kTruncated);
    EXPECT_EQ(description.Load()["fpga"]["serial"], "DE000002");
    // The truncated text was warned about earlier, yet it counts again: the good read in between
    // ended that silence.
    EXPECT_EQ(g_Warnings.size(), 3u);

    // A new start is strict again.
    EXPECT_EQ(MessageOf([this] { SimulatedPlatform again(m_Root); }), CannotRead(kTruncatedReason));
}

TEST_F(SimulationDescriptionTest, AnOutsideRewriteIsSeenByTheVeryNextExchange)
{
    SimulatedPlatform platform(m_Root);
    auto& hardware = platform.Hardware();
    // A status poll: the whole word goes unless the description breaks writes off.
    const auto poll = [&hardware] {
        const uint8_t word[4] = {};
        std::vector<uint8_t> answer;
        // The cast keeps the comparison signed. A negative result then counts as a short write
        // too, where an unsigned comparison would turn it into a huge number.
        return hardware.Exchange(word, sizeof word, answer) < static_cast<ssize_t>(sizeof word);
    };
    // Shows that writes go through whole before any fault is set, so a later short one comes from
    // the rewritten file.
    ASSERT_FALSE(poll());
    // Two contents of one size, so that a rewrite in place keeps the file's size and,
    // within the clock's tick, its time stamp.
    nlohmann::json description = platform.Description().Load();
    description["faults"]["dataShortWrite"] = true;
    const std::string shortWrites = description.dump();
    description["faults"]["dataShortWrite"] = false;
    const std::string whole = description.dump();
    // "true" is one letter shorter than "false". The blank appended in the loop below makes up for
    // it, and JSON allows trailing blanks.
    ASSERT_EQ(shortWrites.size() + 1, whole.size());

    // Lies beside the real file, so the rename stays within one file system and replaces the file
    // in one step.
    const std::string temporary = m_Root + "/instrument.json.new";
    const struct
    {
        const char* how;
        std::function<void(const std::string&)> write;
    } ways[] = {
        {"in place", [this](const std::string& content) { Write(content); }},
        {"by a rename",
         [&](const std::string& content) {
             std::ofstream(temporary) << content;
             std::filesystem::rename(temporary, File());
         }},
    };
    for (const auto& way : ways)
        for (int round = 0; round < 3; ++round)
        {
            // Nothing waits between the write and the poll, and both directions are tried in turn,
            // so a rewrite missed either way fails its round.
            way.write(shortWrites + " ");
            EXPECT_TRUE(poll()) << way.how << ", round " << round;
            way.write(whole);
            EXPECT_FALSE(poll()) << way.how << ", round " << round;
        }
}
