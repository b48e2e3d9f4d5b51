/*
 * Turns short texts into the request items a parser would deliver, and response items back into
 * short texts, so that a test can state both as strings. Command splits a header into mnemonics;
 * Argument, Token and the two end functions make the items that go with it, and Describe works in
 * the other direction. The functions are inline so that several source files can include the
 * header.
 */
#pragma once

// Request items and response descriptions for the dispatcher's tests.
#include "ScpiArgument.h"
#include "ScpiCommand.h"
#include "ScpiCommandEnd.h"
#include "ScpiResponseItem.h"
#include "ScpiResponseItemFunctions.h"
#include "ScpiTransactionEnd.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace ScpiTest
{

using namespace VeltraneInstrument;

// A received header as the parser delivers it: "*" or ":" in front, "?" at the
// end, digits after a mnemonic as its suffix, letters in upper case.
inline std::shared_ptr<ScpiCommand> Command(const std::string& header)
{
    std::string text = header;
    const bool common = !text.empty() && text[0] == '*';
    // A common command counts as rooted as well; both flags are taken before the prefix is erased.
    const bool rooted = common || (!text.empty() && text[0] == ':');
    if (rooted)
        text.erase(0, 1);
    const bool query = !text.empty() && text.back() == '?';
    if (query)
        text.pop_back();
    auto mnemonics = std::make_shared<std::vector<ScpiMnemonic>>();
    std::istringstream parts(text);
    std::string part;
    // An empty header leaves the list of mnemonics empty.
    while (std::getline(parts, part, ':'))
    {
        ScpiMnemonic mnemonic;
        // Without a digit find_first_of gives npos, which min turns into the length, so the whole
        // part is text. "outp2" gives the text "OUTP" and the suffix 2.
        const std::size_t digits = std::min(part.find_first_of("0123456789"), part.size());
        mnemonic.m_HasSuffix = digits < part.size();
        mnemonic.m_Suffix = mnemonic.m_HasSuffix ? std::stoi(part.substr(digits)) : 0;
        for (std::size_t i = 0; i < digits; ++i)
            mnemonic.m_Text += static_cast<char>(std::toupper(static_cast<unsigned char>(part[i])));
        mnemonics->push_back(mnemonic);
    }
    return std::make_shared<ScpiCommand>(common, mnemonics, rooted, query);
}

inline std::shared_ptr<ScpiArgument> Argument(int kind, const std::string& text, bool partial = false)
{
    return std::make_shared<ScpiArgument>(kind, std::vector<char>(text.begin(), text.end()), partial);
}

inline std::shared_ptr<ScpiArgument> Token(const std::string& text)
{
    return Argument(ScpiArgument::Token, text);
}

inline std::shared_ptr<ScpiRequestItem> CommandEnd()
{
    return std::make_shared<ScpiCommandEnd>();
}

inline std::shared_ptr<ScpiRequestItem> TransactionEnd()
{
    return std::make_shared<ScpiTransactionEnd>();
}

// "BOQ", "EOC", "EOT" for the markers, the kind and value for the others.
inline std::string Describe(const ScpiResponseItem* item)
{
    // Only integers and strings show their value; a ScpiSintResponse, for one, reads as "other".
    std::ostringstream text;
    if (IsBeginOfQueryResponse(item))
        text << "BOQ";
    else if (IsEndOfCommandResponse(item))
        text << "EOC";
    else if (IsEndOfTransactionResponse(item))
        text << "EOT";
    else if (IsIntResponse(item))
        text << "int " << GetIntResponse(item);
    else if (IsStringResponse(item))
    {
        std::string value;
        bool partial = false;
        GetStringResponse(item, value, partial);
        text << (partial ? "partial " : "string ") << value;
    }
    else
        text << "other";
    return text.str();
}

} // namespace ScpiTest
