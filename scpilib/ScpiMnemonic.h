#pragma once

#include <string>

namespace VeltraneInstrument
{

// One mnemonic of a received header: SOUR and suffix 2 for a received sour2.
struct ScpiMnemonic
{
    std::string m_Text;       // upper case, without the suffix digits
    bool m_HasSuffix = false; // digits followed the mnemonic
    int m_Suffix = 0;         // their value; 0 without suffix
};

} // namespace VeltraneInstrument
