/*
 * Parses, prints and compares version values. The text constructor splits at the underscore and
 * the dot and converts the number parts with ParseNumber; ToString puts the parts together again.
 * The comparisons all come down to == and < on two versions, with texts going through the text
 * constructor first.
 */
#include "VersionType.h"

#include "ArgumentOutOfRangeException.h"

#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace VeltraneInstrument
{

namespace
{

// A number part as the standard int conversion reads it, kept in its low 16 bits.
std::uint16_t ParseNumber(const std::string& part)
{
    try
    {
        // "65537" becomes 1 and "-1" becomes 65535.
        return static_cast<std::uint16_t>(std::stoi(part));
    }
    catch (const std::exception&)
    {
        // Covers both failures of stoi: no digits at the start, and a value beyond int.
        throw ArgumentOutOfRangeException("Invalid version string");
    }
}

} // namespace

VersionType::VersionType(std::uint16_t major, std::uint16_t minor) : m_Minor(minor), m_Major(major) {}

VersionType::VersionType(std::uint16_t major, std::uint16_t minor, const std::string& suffix)
    : m_Minor(minor), m_Major(major), m_Suffix(suffix)
{
}

VersionType::VersionType(const std::string& text)
{
    // The first underscore splits, so the suffix may hold dots and underscores: "1.2_rc.3" gives
    // "1.2" and "rc.3". Without one, substr takes the whole text.
    const std::size_t underscore = text.find('_');
    const std::string numbers = text.substr(0, underscore);
    const std::size_t dot = numbers.find('.');
    if (dot != std::string::npos && numbers.find('.', dot + 1) != std::string::npos)
        throw ArgumentOutOfRangeException("Invalid version string (too many dots)");

    m_Major = ParseNumber(numbers.substr(0, dot));
    // "3" reads as 3.0, but "3." throws, because its minor part is empty.
    m_Minor = dot == std::string::npos ? 0 : ParseNumber(numbers.substr(dot + 1));
    if (underscore != std::string::npos)
        m_Suffix = text.substr(underscore + 1);
}

std::string VersionType::ToString() const
{
    std::ostringstream text;
    // The width is a minimum: with two digits 5 prints as "05" and 123 as "123".
    text << m_Major << '.' << std::setw(m_MinorDigits) << std::setfill('0') << m_Minor;
    if (!m_Suffix.empty())
        text << '_' << m_Suffix;
    return text.str();
}

bool operator==(const VersionType& a, const VersionType& b)
{
    return a.m_Major == b.m_Major && a.m_Minor == b.m_Minor && a.m_Suffix == b.m_Suffix;
}

bool operator<(const VersionType& a, const VersionType& b)
{
    // "1.2_a" and "1.2_b" are neither less nor equal, so <= and >= both hold for them while ==
    // does not.
    return a.m_Major < b.m_Major || (a.m_Major == b.m_Major && a.m_Minor < b.m_Minor);
}

bool operator!=(const VersionType& a, const VersionType& b) { return !(a == b); }
bool operator>(const VersionType& a, const VersionType& b) { return b < a; }
bool operator<=(const VersionType& a, const VersionType& b) { return !(b < a); }
bool operator>=(const VersionType& a, const VersionType& b) { return !(a < b); }

bool operator==(const VersionType& a, const std::string& b) { return a == VersionType(b); }
bool operator!=(const VersionType& a, const std::string& b) { return a != VersionType(b); }
bool operator<(const VersionType& a, const std::string& b) { return a < VersionType(b); }
bool operator>(const VersionType& a, const std::string& b) { return a > VersionType(b); }
bool operator<=(const VersionType& a, const std::string& b) { return a <= VersionType(b); }
bool operator>=(const VersionType& a, const std::string& b) { return a >= VersionType(b); }
bool operator==(const std::string& a, const VersionType& b) { return VersionType(a) == b; }
bool operator!=(const std::string& a, const VersionType& b) { return VersionType(a) != b; }
bool operator<(const std::string& a, const VersionType& b) { return VersionType(a) < b; }
bool operator>(const std::string& a, const VersionType& b) { return VersionType(a) > b; }
bool operator<=(const std::string& a, const VersionType& b) { return VersionType(a) <= b; }
bool operator>=(const std::string& a, const VersionType& b) { return VersionType(a) >= b; }

std::ostream& operator<<(std::ostream& stream, const VersionType& version)
{
    return stream << version.ToString();
}

} // namespace VeltraneInstrument
