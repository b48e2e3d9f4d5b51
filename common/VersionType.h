#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace VeltraneInstrument
{

// A dotted version value: major and minor number with an optional suffix after an
// underscore ("1.2_rc.3"). Ordered by (major, minor), the suffix ignored; equal when
// major, minor and suffix are equal. The minor number is a number, not a fraction:
// 1.10 is above 1.9, and "1.2" and "1.02" are the same version. The kinds differ only
// in how many digits the minor number is printed with.
class VersionType
{
public:
    VersionType() = default;
    VersionType(std::uint16_t major, std::uint16_t minor);
    VersionType(std::uint16_t major, std::uint16_t minor, const std::string& suffix);
    // Throws ArgumentOutOfRangeException "Invalid version string" or "Invalid version
    // string (too many dots)" for a text that does not parse.
    explicit VersionType(const std::string& text);
    virtual ~VersionType() = default;

    std::uint16_t GetMajor() const { return m_Major; }
    std::uint16_t GetMinor() const { return m_Minor; }
    const std::string& GetSuffix() const { return m_Suffix; }

    // major "." minor (zero-filled to the kind's digits) ["_" suffix]
    std::string ToString() const;

    friend bool operator==(const VersionType& a, const VersionType& b);
    friend bool operator<(const VersionType& a, const VersionType& b);

protected:
    std::uint16_t m_Minor = 0;
    std::uint16_t m_Major = 0;
    std::string m_Suffix;
    int m_MinorDigits = 1;
};

bool operator!=(const VersionType& a, const VersionType& b);
bool operator>(const VersionType& a, const VersionType& b);
bool operator<=(const VersionType& a, const VersionType& b);
bool operator>=(const VersionType& a, const VersionType& b);

// A text on either side is parsed first (and throws as the text constructor does).
bool operator==(const VersionType& a, const std::string& b);
bool operator!=(const VersionType& a, const std::string& b);
bool operator<(const VersionType& a, const std::string& b);
bool operator>(const VersionType& a, const std::string& b);
bool operator<=(const VersionType& a, const std::string& b);
bool operator>=(const VersionType& a, const std::string& b);
bool operator==(const std::string& a, const VersionType& b);
bool operator!=(const std::string& a, const VersionType& b);
bool operator<(const std::string& a, const VersionType& b);
bool operator>(const std::string& a, const VersionType& b);
bool operator<=(const std::string& a, const VersionType& b);
bool operator>=(const std::string& a, const VersionType& b);

std::ostream& operator<<(std::ostream& stream, const VersionType& version);

} // namespace VeltraneInstrument
