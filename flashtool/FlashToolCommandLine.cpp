/*
 * Defines the flash tool's options and fills the public members from the command line. The
 * constructor ties each option to its member, and Parse then writes the members through the
 * library. Callers look for a help word first, then parse, then read the members. The same option
 * table produces the help text.
 */
#include "FlashToolCommandLine.h"

#include <cstring>
#include <ostream>

namespace VeltraneKsm7100
{

namespace po = boost::program_options;

FlashToolCommandLine::FlashToolCommandLine() : m_Options("KSM-7100 Flash Tool")
{
    // The options hold pointers to this object's members, so the options of a copied object would
    // still write into the original.
    m_Options.add_options()
        ("help,h", po::bool_switch(&m_Help), "display this help message")
        ("program,p", po::bool_switch(&m_Program), "program flash memory")
        ("compare,c", po::bool_switch(&m_Compare), "compare flash contents with file")
        ("dump,d", po::bool_switch(&m_Dump), "dump flash contents into file")
        ("last,l", po::bool_switch(&m_Last),
         "program/verify the last flash sector only (otherwise everything except the last sector is programmed/verified)")
        ("blank,b", po::bool_switch(&m_Blank),
         "program blocks that don't need to be programmed because they are blank (i.e. all ones)")
        ("verbose,v", po::bool_switch(&m_Verbose), "more status reporting")
        ("file,f", po::value<std::string>(&m_File)->value_name("<filename>")->required(),
         "raw programming data file (required)");
    // The count -1 means no limit: each word without a switch is taken as a file. A second one
    // then fails as a repeated option instead of as an unknown argument.
    m_Positional.add("file", -1);
}

bool FlashToolCommandLine::HasHelpWord(int argc, const char* const argv[])
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
            return true;
    }
    return false;
}

void FlashToolCommandLine::Parse(int argc, const char* const argv[])
{
    po::variables_map values;
    po::store(po::command_line_parser(argc, argv).options(m_Options).positional(m_Positional).run(), values);
    // The members receive their values here, not in store, and a missing required file is raised
    // here as well.
    po::notify(values);
}

void FlashToolCommandLine::PrintHelp(std::ostream& out) const
{
    out << m_Options << std::endl;
}

} // namespace VeltraneKsm7100
