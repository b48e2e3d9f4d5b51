#pragma once

#include "IRawRequestDataSink.h"
#include "ScpiMnemonic.h"

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace VeltraneInstrument
{

class IScpiRequestDataSink;
class ScpiRequestItem;

// Cuts the byte stream of one connection into request items and hands each
// one, as soon as it is complete, to the request sink under the connection's
// source identifier. Only the program-message syntax is checked: a syntax
// error silences the rest of its message, which then ends with a
// ScpiSyntaxError item and its ScpiTransactionEnd.
//
// Touching the source in the UniqueIdRegistry resets the parser: the message
// in progress is dropped and the bytes after it start a new one. The reset
// never waits for a Write (which may be waiting for room in the sink); a Write
// that is interrupted skips the rest of the reset message up to its
// terminator.
class ScpiRequestParser : public IRawRequestDataSink
{
public:
    // The sink is not owned and must outlive the parser.
    explicit ScpiRequestParser(IScpiRequestDataSink& sink);
    explicit ScpiRequestParser(IScpiRequestDataSink* sink);
    // The parser keeps the sink alive.
    explicit ScpiRequestParser(std::shared_ptr<IScpiRequestDataSink> sink);
    ~ScpiRequestParser() override;

    ScpiRequestParser(const ScpiRequestParser&) = delete;
    ScpiRequestParser& operator=(const ScpiRequestParser&) = delete;

    // The source identifier the items are queued under; set once, before the
    // first Write.
    void SetConnectionId(int connectionId);

    // False when no identifier is set (nothing is parsed) or the sink refused
    // an item. After a refusal the rest of that message is dropped.
    bool Write(const std::vector<char>& data, std::size_t length) override;
    bool Write(const std::vector<char>& data, std::size_t length, int timeoutMs) override;

    // Ends the message in progress as its terminator would (for a client that
    // marks the end of its data instead of sending one); a string or a block
    // that is not complete ends it as a syntax error. Nothing when no byte of
    // a message is pending. The result and the time-out are Write's.
    bool EndMessage(int timeoutMs);

private:
    enum State : unsigned int
    {
        Idle = 0,
        Header,
        Suffix,
        AfterHeader,
        AfterArgument,
        AfterComma,
        Token,
        String,
        StringQuote,
        BlockDigitCount,
        BlockLength,
        BlockData,
    };

    static constexpr std::size_t ElementLimit = 8192;
    static constexpr std::size_t MaxMnemonics = 16;
    static constexpr int Untimed = -1;

    void Reset(int connectionId);
    // Takes a reset request, if one came.
    bool ResetRequested();
    void ResetState();
    void ClearBuffer();

    bool WriteBytes(const std::vector<char>& data, std::size_t length, int timeoutMs);
    std::size_t Skip(const char* data, std::size_t length);
    std::size_t Consume(const char* data, std::size_t length);
    void HandleByte(char c);
    std::size_t ConsumeRun(const char* data, std::size_t length, bool (*belongs)(char));
    std::size_t ConsumeString(const char* data, std::size_t length);
    std::size_t ConsumeBlockData(const char* data, std::size_t length);

    bool IsTerminator(char c) const;
    void Error();
    void EndMnemonic();
    void EndSuffix();
    void StartHeader(bool common, bool rooted);
    // The header ends with the byte c (a blank, '?', ';' or a terminator).
    void EndHeader(char c, bool terminator);
    void EmitCommand();
    void EmitArgument(int kind, bool partial);
    void EmitCommandEnd();
    void EndTransaction();
    void AppendChunked(int kind, const char* data, std::size_t length);
    void Offer(std::shared_ptr<ScpiRequestItem> item, bool transactionEnd);

    const char m_Terminator = '\n';
    const bool m_SecondTerminatorEnabled = true;
    const char m_SecondTerminator = '\r';
    const bool m_DoubledDoubleQuote = true;
    const bool m_DoubledSingleQuote = true;

    std::vector<char> m_Buffer;
    unsigned int m_State = Idle;
    unsigned int m_BlockDigits = 0;
    int m_BlockRemaining = 0;
    char m_Quote = '"';
    bool m_Common = false;
    bool m_Query = false;
    bool m_Emitting = true;
    std::string m_PendingMnemonic;
    std::vector<ScpiMnemonic> m_Mnemonics;
    bool m_Rooted = false;

    bool m_MessageOpen = false; // a byte of the current message other than blanks has come
    bool m_Discarding = false;  // the sink refused an item of the current message
    bool m_QueryLost = false;   // a query header of the current message was kept back by a syntax error
    bool m_Skipping = false;    // skipping the rest of a message interrupted by a reset
    bool m_WriteRefused = false;
    int m_TimeoutMs = Untimed;

    std::mutex m_Mutex;
    std::atomic<bool> m_ResetRequested{false};
    std::atomic<bool> m_HasConnectionId{false};
    std::atomic<int> m_ConnectionId{0};
    boost::signals2::connection m_ResetConnection;
    std::shared_ptr<IScpiRequestDataSink> m_SinkOwner;
    IScpiRequestDataSink& m_Sink;
};

} // namespace VeltraneInstrument
