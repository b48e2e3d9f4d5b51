/*
 * Checks how the flash tool's command line is read, without starting the tool. Parsed() wraps a
 * list of arguments in Words, hands count and pointers to FlashToolCommandLine::Parse, and returns
 * the object whose switches and file name the tests read. Refused lines show up as
 * boost::program_options exceptions, and help is checked both as a word search and as printed
 * text.
 */
#include "FlashToolCommandLine.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

using VeltraneKsm7100::FlashToolCommandLine;
namespace po = boost::program_options;

namespace
{

// Keeps the words of one command line, program name first.
struct Words
{
    explicit Words(std::vector<const char*> arguments) : m_Words{"ksm7100flash"}
    {
        // Only pointers are stored, so the texts must outlive this object; the tests here pass
        // string literals.
        m_Words.insert(m_Words.end(), arguments.begin(), arguments.end());
    }
    int Count() const { return static_cast<int>(m_Words.size()); }
    const char* const* Data() const { return m_Words.data(); }

    std::vector<const char*> m_Words;
};

FlashToolCommandLine Parsed(std::vector<const char*> arguments)
{
    const Words words(std::move(arguments));
    FlashToolCommandLine commandLine;
    commandLine.Parse(words.Count(), words.Data());
    return commandLine;
}

} // namespace

TEST(FlashToolCommandLineTest, FindsOnlyTheExactHelpWords)
{
    const struct
    {
        std::vector<const char*> arguments;
        bool help;
    } cases[] = {
        {{"-h"}, true},
        {{"--bogus", "-x", "--help"}, true},
        {{"-c", "image.bin", "-h"}, true},
        {{}, false},
        {{"-vh", "image.bin"}, false}, // inside a group: found by the parser instead
        {{"--helpme"}, false},
        {{"-H"}, false},
    };
    for (const auto& c : cases)
    {
        const Words words(c.arguments);
        EXPECT_EQ(c.help, FlashToolCommandLine::HasHelpWord(words.Count(), words.Data())) << words.Count();
    }
    // "-h" stands at index 0 with a count of 1, so a search that starts at index 0 instead of 1
    // would fail here.
    const char* const programNameOnly[] = {"-h"};
    EXPECT_FALSE(FlashToolCommandLine::HasHelpWord(1, programNameOnly)) << "the program name is not an argument";
}

TEST(FlashToolCommandLineTest, ReadsSwitchesAndTheFile)
{
    const FlashToolCommandLine grouped = Parsed({"-pclbv", "image.bin"});
    EXPECT_TRUE(grouped.m_Program && grouped.m_Compare && grouped.m_Last && grouped.m_Blank && grouped.m_Verbose);
    EXPECT_FALSE(grouped.m_Dump || grouped.m_Help);
    EXPECT_EQ("image.bin", grouped.m_File);

    // The path with a space is one argument word and must come back whole.
    const FlashToolCommandLine named = Parsed({"--dump", "--file", "/tmp/a b.bin"});
    EXPECT_TRUE(named.m_Dump);
    EXPECT_FALSE(named.m_Program || named.m_Compare || named.m_Last || named.m_Blank || named.m_Verbose);
    EXPECT_EQ("/tmp/a b.bin", named.m_File);

    // The value may be attached to the short option, and other switches may stand before it.
    EXPECT_EQ("x.bin", Parsed({"-c", "-fx.bin"}).m_File);
    EXPECT_TRUE(Parsed({"-vh", "image.bin"}).m_Help);
}

TEST(FlashToolCommandLineTest, RefusesWhatTheOptionsLibraryRefuses)
{
    EXPECT_THROW(Parsed({"-c"}), po::required_option);
    // Help inside a group does not lift the demand for a file, unlike the exact words that
    // HasHelpWord finds.
    EXPECT_THROW(Parsed({"-vh"}), po::required_option);
    // A bare word counts as a value of the file option, so "-f a.bin b.bin" gives that option
    // twice.
    EXPECT_THROW(Parsed({"-c", "-f", "a.bin", "b.bin"}), po::multiple_occurrences);
    EXPECT_THROW(Parsed({"-c", "a.bin", "b.bin"}), po::multiple_occurrences);
    EXPECT_THROW(Parsed({"-c", "-x", "a.bin"}), po::unknown_option);
    EXPECT_THROW(Parsed({"-c", "-f"}), po::invalid_command_line_syntax);
}

TEST(FlashToolCommandLineTest, HelpShowsCaptionOptionsAndTexts)
{
    std::ostringstream out;
    FlashToolCommandLine().PrintHelp(out);
    const std::string help = out.str();
    for (const char* text : {"KSM-7100 Flash Tool:", "-h [ --help ]", "display this help message", "-p [ --program ]",
                             "program flash memory", "-c [ --compare ]", "compare flash contents with file",
                             "-d [ --dump ]", "dump flash contents into file", "-l [ --last ]",
                             "-b [ --blank ]", "-v [ --verbose ]", "more status reporting",
                             "-f [ --file ] <filename>", "raw programming data file (required)"})
        EXPECT_NE(std::string::npos, help.find(text)) << text << "\n" << help;
    // The first occurrences are compared, which pins the order in which the options are listed.
    EXPECT_LT(help.find("--help"), help.find("--program"));
    EXPECT_LT(help.find("--verbose"), help.find("--file"));
    EXPECT_EQ('\n', help.back());
}
