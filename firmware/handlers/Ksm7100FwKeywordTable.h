#pragma once

#include "scpilib/ScpiRawKeyword.h"
#include "scpilib/ScpiSyntaxErrorException.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace VeltraneKsm7100
{

// The keywords of one command and the value each selects, in the order they are tried.
// Each keyword is written in mixed case, the upper-case letters its short form
// ("INTernal"); several keywords may select the same value ("LOW" and "LOWNoise").
// The same table answers the query: a value's keyword is the first one in the table
// that selects it.
template <typename Value>
class Ksm7100FwKeywordTable
{
public:
    struct Entry
    {
        std::string keyword;
        Value value;
    };

    Ksm7100FwKeywordTable(std::initializer_list<Entry> entries) : m_Entries(entries) {}

    // The value of the first keyword the argument matches (the short form or the whole
    // long form, in any case); none: ScpiSyntaxErrorException 1006 "SCPI syntax error:
    // invalid keyword".
    Value Match(const VeltraneInstrument::ScpiRawKeyword& argument) const
    {
        for (const Entry& entry : m_Entries)
            if (argument.Matches(entry.keyword))
                return entry.value;
        throw VeltraneInstrument::ScpiSyntaxErrorException(kInvalidKeyword);
    }

    // The mixed-case long form that a query answers (with AddKeywordResponse) for a
    // value; a value outside the table: "UNKNown", or the answer the command names.
    std::string Name(const Value& value, const std::string& unknown = "UNKNown") const
    {
        for (const Entry& entry : m_Entries)
            if (entry.value == value)
                return entry.keyword;
        return unknown;
    }

private:
    static constexpr int kInvalidKeyword = 1006;

    std::vector<Entry> m_Entries;
};

} // namespace VeltraneKsm7100
