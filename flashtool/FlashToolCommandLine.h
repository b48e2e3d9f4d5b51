#pragma once

#include <boost/program_options.hpp>

#include <iosfwd>
#include <string>

namespace VeltraneKsm7100
{

// The command line of the flash tool: seven switches and the name of the raw
// programming-data file, which may also be given as a positional argument.
class FlashToolCommandLine
{
public:
    FlashToolCommandLine();

    // True when one of the words after the program name is exactly "-h" or "--help".
    // Looked at before parsing, since the parser refuses a line without the required
    // file option.
    static bool HasHelpWord(int argc, const char* const argv[]);

    // Parses the words, stores them and raises the library's errors (an unknown
    // option, a missing value, a repeated file, the missing required file).
    void Parse(int argc, const char* const argv[]);

    // Writes the options description and a newline.
    void PrintHelp(std::ostream& out) const;

    bool m_Help = false;
    bool m_Program = false;
    bool m_Compare = false;
    bool m_Dump = false;
    bool m_Last = false;
    bool m_Blank = false;
    bool m_Verbose = false;
    std::string m_File;

private:
    boost::program_options::options_description m_Options;
    boost::program_options::positional_options_description m_Positional;
};

} // namespace VeltraneKsm7100
