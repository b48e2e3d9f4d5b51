#pragma once

#include "ScpiRequestItem.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VeltraneInstrument
{

// One program data element, or one chunk of a string or block longer than
// the parser's element buffer.
class ScpiArgument : public ScpiRequestItem
{
public:
    enum Kind
    {
        Token = 0,  // character data or a number, as written
        String = 1, // the contents of a quoted string, doubled quotes reduced
        Block = 2,  // the data bytes of a definite-length block
    };

    ScpiArgument(int kind, const std::vector<char>& data, bool partial);
    ScpiArgument(int kind, const char* data, std::size_t size, bool partial);

    // The number of data bytes.
    unsigned int GetSize() const override;

    int GetKind() const { return m_Kind; }
    bool IsPartial() const { return m_Partial; }
    const std::shared_ptr<std::vector<uint8_t>>& GetData() const { return m_Data; }
    std::size_t GetDataSize() const { return m_Data->size(); }

    // The bytes as text (built on the first call, then kept).
    std::string GetText() const;

private:
    int m_Kind;
    bool m_Partial; // more chunks of the same string or block follow
    mutable std::string m_Text;
    mutable bool m_TextValid = false;
    std::shared_ptr<std::vector<uint8_t>> m_Data;
};

} // namespace VeltraneInstrument
