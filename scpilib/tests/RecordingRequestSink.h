#pragma once

// A request sink for the parser tests that writes every item down as a short
// text: a header as SOUR#2:VOLT? (suffixes after '#'), an argument as T(1.5),
// S(text) or B(bytes) with '+' after the letter for a partial chunk and the
// byte count in brackets for a long one, ";" for a command end, "END" for a
// transaction end and "ERR" for a syntax error ("ERR?" when it kept back a query
// header of its message).

#include "IScpiRequestDataSink.h"
#include "ScpiArgument.h"
#include "ScpiCommand.h"
#include "ScpiRequestItemFunctions.h"
#include "ScpiSyntaxError.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ScpiEngineTest
{

inline std::string Describe(const VeltraneInstrument::ScpiRequestItem* item)
{
    using namespace VeltraneInstrument;
    if (IsScpiCommand(item))
    {
        const ScpiCommand* command = ToScpiCommand(item);
        std::string text = command->IsCommon() ? "*" : (command->IsRooted() ? ":" : "");
        for (std::size_t i = 0; i < command->GetMnemonics()->size(); ++i)
        {
            const ScpiMnemonic& mnemonic = command->GetMnemonics()->at(i);
            text += (i ? ":" : "") + mnemonic.m_Text;
            if (mnemonic.m_HasSuffix)
                text += "#" + std::to_string(mnemonic.m_Suffix);
        }
        return text + (command->IsQuery() ? "?" : "");
    }
    if (const auto* argument = dynamic_cast<const ScpiArgument*>(item))
    {
        std::string text(1, "TSB"[argument->GetKind()]);
        if (argument->IsPartial())
            text += '+';
        if (argument->GetDataSize() > 40)
            return text + "[" + std::to_string(argument->GetDataSize()) + "]";
        std::string data;
        for (char c : argument->GetText())
            data += c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
        return text + "(" + data + ")";
    }
    if (IsScpiCommandEnd(item))
        return ";";
    if (IsScpiTransactionEnd(item))
        return "END";
    if (IsScpiSyntaxError(item))
        return static_cast<const VeltraneInstrument::ScpiSyntaxError&>(*item).IsQueryLost() ? "ERR?" : "ERR";
    return "?";
}

class RecordingRequestSink : public VeltraneInstrument::IScpiRequestDataSink
{
public:
    using Item = std::shared_ptr<VeltraneInstrument::ScpiRequestItem>;

    // Decides, per offered item (counted from 0), whether it is queued.
    std::function<bool(std::size_t index, const Item& item)> m_Accept = [](std::size_t, const Item&) { return true; };

    bool Enqueue(int source, Item item) override
    {
        m_Sources.push_back(source);
        const bool accepted = m_Accept(m_Offered++, item);
        if (accepted)
            m_Items.push_back(item);
        return accepted;
    }

    bool Enqueue(int source, Item item, int timeoutMs) override
    {
        m_TimeoutsMs.push_back(timeoutMs);
        return Enqueue(source, std::move(item));
    }

    void SetStreaming(int, bool) override {}

    // The queued items, separated by blanks.
    std::string Text() const
    {
        std::string text;
        for (const Item& item : m_Items)
            text += (text.empty() ? "" : " ") + Describe(item.get());
        return text;
    }

    std::vector<Item> m_Items;
    std::vector<int> m_Sources;
    std::vector<int> m_TimeoutsMs;
    std::size_t m_Offered = 0;
};

} // namespace ScpiEngineTest
