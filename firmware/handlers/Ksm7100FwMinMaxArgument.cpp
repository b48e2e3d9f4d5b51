/*
 * Turns an optional keyword into no limit, minimum or maximum. Fetch only takes the keyword from
 * the dispatcher; Get compares its text later, so a wrong word throws where the caller selects its
 * value, not where it parses.
 */
#include "Ksm7100FwMinMaxArgument.h"

#include "scpilib/IScpiCommandDispatcher.h"
#include "scpilib/ScpiSyntaxErrorException.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace VeltraneKsm7100
{

namespace
{

constexpr int kInvalidKeyword = 1006;

bool IsWord(const std::string& text, const char* word)
{
    const std::string expected(word);
    // The sizes are compared first, so std::equal cannot run past the end of expected. Only text
    // is upper-cased, so word must be given in capitals.
    return text.size() == expected.size() &&
           std::equal(text.begin(), text.end(), expected.begin(),
                      [](char c, char e) { return std::toupper(static_cast<unsigned char>(c)) == e; });
}

} // namespace

Ksm7100FwMinMaxArgument Ksm7100FwMinMaxArgument::Fetch(VeltraneInstrument::IScpiCommandDispatcher& dispatcher)
{
    bool found = false;
    VeltraneInstrument::ScpiRawKeyword keyword = dispatcher.GetOptionalKeywordArgument(found);
    return Ksm7100FwMinMaxArgument(found, std::move(keyword));
}

Ksm7100FwMinMaxArgument::Limit Ksm7100FwMinMaxArgument::Get() const
{
    if (!m_Found)
        return Limit::None;
    const std::string text = m_Keyword.GetText();
    if (IsWord(text, "MIN"))
        return Limit::Min;
    if (IsWord(text, "MAX"))
        return Limit::Max;
    throw VeltraneInstrument::ScpiSyntaxErrorException(kInvalidKeyword);
}

} // namespace VeltraneKsm7100
