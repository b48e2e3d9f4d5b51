/*
 * Holds a parsed header and turns it back into text. A null mnemonic list becomes an empty one in
 * the constructor, so GetSize and ToString dereference it without a test.
 */
#include "ScpiCommand.h"

namespace VeltraneInstrument
{

ScpiCommand::ScpiCommand(bool common, std::shared_ptr<std::vector<ScpiMnemonic>> mnemonics, bool rooted, bool query)
    : m_Common(common), m_Mnemonics(std::move(mnemonics)), m_Rooted(rooted), m_Query(query)
{
    if (!m_Mnemonics)
        m_Mnemonics = std::make_shared<std::vector<ScpiMnemonic>>();
}

unsigned int ScpiCommand::GetSize() const
{
    unsigned int size = 0;
    for (const ScpiMnemonic& mnemonic : *m_Mnemonics)
        size += static_cast<unsigned int>(mnemonic.m_Text.size());
    return size;
}

std::string ScpiCommand::ToString() const
{
    std::string text = m_Common ? "*" : "";
    bool first = true;
    for (const ScpiMnemonic& mnemonic : *m_Mnemonics)
    {
        // A common header gets no colon after its asterisk even when it is marked as rooted, so it
        // reads *IDN? and not *:IDN?.
        if (!first || (m_Rooted && !m_Common))
            text += ':';
        text += mnemonic.m_Text;
        first = false;
    }
    if (m_Query)
        text += '?';
    return text;
}

} // namespace VeltraneInstrument
