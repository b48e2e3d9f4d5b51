#pragma once

#include <string>

namespace VeltraneInstrument
{

// A keyword argument as received, matched against patterns written the SCPI
// way: the short form in upper case, the rest of the long form in lower case
// (INTernal matches INT, int, Internal and INTERNAL).
class ScpiRawKeyword
{
public:
    explicit ScpiRawKeyword(const std::string& text = std::string());
    virtual ~ScpiRawKeyword() = default;

    std::string GetText() const { return m_Text; }

    // Throws std::invalid_argument for a malformed pattern (one that begins in
    // lower case, or has upper case after lower case) once the comparison
    // reaches the offending character.
    bool Matches(const std::string& pattern) const;
    bool DoesNotMatch(const std::string& pattern) const { return !Matches(pattern); }

private:
    std::string m_Text;
};

bool operator==(const std::string& pattern, const ScpiRawKeyword& keyword);
bool operator!=(const std::string& pattern, const ScpiRawKeyword& keyword);

} // namespace VeltraneInstrument
