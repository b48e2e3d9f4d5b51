/*
 * Compares received text with a keyword pattern character by character: a pattern letter fits
 * either case of the text, and the text may stop exactly where the pattern's lower-case rest
 * begins.
 */
#include "ScpiRawKeyword.h"

#include <stdexcept>

namespace VeltraneInstrument
{

namespace
{

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
char ToUpper(char c) { return IsLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
char ToLower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

[[noreturn]] void ThrowMalformed(const std::string& pattern)
{
    throw std::invalid_argument("Malformed keyword pattern " + pattern);
}

} // namespace

ScpiRawKeyword::ScpiRawKeyword(const std::string& text) : m_Text(text)
{
}

bool ScpiRawKeyword::Matches(const std::string& pattern) const
{
    const std::size_t n = pattern.size();
    const std::size_t m = m_Text.size();
    // Each pattern character takes at most one text character, so a longer text fails here, before
    // the pattern itself is checked.
    if (m > n)
        return false;
    bool longPart = false;
    for (std::size_t i = 0; i < n; ++i)
    {
        const char p = pattern[i];
        if (IsUpper(p))
        {
            if (longPart)
                ThrowMalformed(pattern);
            if (i >= m || ToUpper(m_Text[i]) != p)
                return false;
        }
        else if (IsLower(p))
        {
            if (i == 0)
                ThrowMalformed(pattern);
            // With INTernal, the text INT ends at i = 3 and matches. INTE sets longPart at i = 3,
            // so its end at i = 4 no longer counts and it fails.
            if (i == m && !longPart)
                return true;
            if (i >= m || ToLower(m_Text[i]) != p)
                return false;
            longPart = true;
        }
        else if (i >= m || m_Text[i] != p)
        {
            return false;
        }
    }
    return true;
}

bool operator==(const std::string& pattern, const ScpiRawKeyword& keyword)
{
    return keyword.Matches(pattern);
}

bool operator!=(const std::string& pattern, const ScpiRawKeyword& keyword)
{
    return keyword.DoesNotMatch(pattern);
}

} // namespace VeltraneInstrument
