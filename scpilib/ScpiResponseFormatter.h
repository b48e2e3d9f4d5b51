#pragma once

#include "IRawResponseDataSource.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VeltraneInstrument
{

class IScpiResponseDataSource;
class ScpiResponseItem;

// Turns the response items of one connection into the bytes of SCPI response
// messages: ',' between the values of a command, ';' between the answers of
// the commands of a message, strings quoted with inner quotes doubled,
// definite-length blocks, and the terminator after a message that had output.
// Each Read hands out one chunk: a value with its separator, a piece of block
// data, or the end of the message. A message without output gives no bytes.
//
// Read never throws on a damaged item stream: surplus block bytes are cut (the
// announced length is kept), missing ones are filled with zeros, an open
// string is closed, and stray items are skipped, so every message still ends
// at its end-of-transaction item.
class ScpiResponseFormatter : public IRawResponseDataSource
{
public:
    explicit ScpiResponseFormatter(std::shared_ptr<IScpiResponseDataSource> source);

    // The source whose responses are read (0, never registered, until set).
    void SetConnectionId(int connectionId);

    bool Read(std::shared_ptr<std::vector<char>>& out, bool& endOfMessage) override;
    bool Read(std::shared_ptr<std::vector<char>>& out, int timeoutMs, bool& endOfMessage) override;
    void EnableTerminator(char terminator) override;
    void DisableTerminator() override;

    // 1500 gives 1.5e3, 0.5 gives 500e-3, 2.5 gives 2.5 (engineering exponents,
    // 12 significant digits); NaN gives 9.91e37 and the infinities +-9.9e37.
    static std::string FormatFloat(double value);

private:
    static constexpr std::size_t MaxFillChunk = 512;
    static constexpr int Untimed = -1;

    bool ReadChunk(std::shared_ptr<std::vector<char>>& out, int timeoutMs, bool& endOfMessage);
    bool NextItem(std::shared_ptr<ScpiResponseItem>& item, int timeoutMs);
    std::shared_ptr<std::vector<char>> PayBlockBytes(std::shared_ptr<ScpiResponseItem> item);
    bool AppendValue(const ScpiResponseItem* item, std::vector<char>& chunk);
    void AppendSeparator(std::vector<char>& chunk, bool continuesString) const;
    void ClearMessage();

    int m_ConnectionId = 0;
    bool m_ValueWritten = false;
    bool m_CommandWritten = false;
    bool m_MessageHasOutput = false;
    bool m_StringOpen = false;
    uint32_t m_BlockBytesOwed = 0;
    bool m_TerminatorEnabled = false;
    char m_Terminator = '\n';
    std::shared_ptr<IScpiResponseDataSource> m_ResponseDataSource;
    std::shared_ptr<ScpiResponseItem> m_PendingItem;
    bool m_HasPendingItem = false;
};

} // namespace VeltraneInstrument
