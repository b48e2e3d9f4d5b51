#pragma once

#include "ScpiMnemonic.h"
#include "ScpiRequestItem.h"

#include <memory>
#include <string>
#include <vector>

namespace VeltraneInstrument
{

// One program header, such as :SOUR2:VOLT? or *IDN?.
class ScpiCommand : public ScpiRequestItem
{
public:
    ScpiCommand(bool common, std::shared_ptr<std::vector<ScpiMnemonic>> mnemonics, bool rooted, bool query);

    // The sum of the mnemonic texts' lengths (no '*', ':', '?' or suffix digits).
    unsigned int GetSize() const override;

    bool IsCommon() const { return m_Common; }
    bool IsRooted() const { return m_Rooted; }
    bool IsQuery() const { return m_Query; }
    const std::shared_ptr<std::vector<ScpiMnemonic>>& GetMnemonics() const { return m_Mnemonics; }

    // The header without suffixes: :sour2:volt? reads :SOUR:VOLT?.
    std::string ToString() const;

private:
    bool m_Common;
    std::shared_ptr<std::vector<ScpiMnemonic>> m_Mnemonics;
    bool m_Rooted;
    bool m_Query;
};

} // namespace VeltraneInstrument
