/*
 * Turns raw bytes into request items with a state machine that survives any split of the input
 * between calls. WriteBytes loops over the received bytes and Consume picks a bulk routine for
 * long runs or HandleByte for single bytes, both working on the same state and element buffer.
 * Finished elements go through the Emit methods to Offer, which alone talks to the sink. After a
 * syntax error scanning carries on without emitting, so that the real end of the message is still
 * found. A mutex serialises the writers, while a reset from another thread only sets an atomic
 * flag that the loop polls.
 */
#include "ScpiRequestParser.h"

#include "common/UniqueIdRegistry.h"
#include "IScpiRequestDataSink.h"
#include "ScpiArgument.h"
#include "ScpiCommand.h"
#include "ScpiCommandEnd.h"
#include "ScpiSyntaxError.h"
#include "ScpiTransactionEnd.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <limits>
#include <stdexcept>

namespace VeltraneInstrument
{

namespace
{

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsQuote(char c) { return c == '"' || c == '\''; }
// Numbers, keywords and numbers with a unit share this one class, so -3.5E+3 or 10mV is cut out as
// a single token and left unjudged here.
bool IsTokenCharacter(char c) { return IsLetter(c) || IsDigit(c) || c == '_' || c == '+' || c == '-' || c == '.'; }

std::string ToUpper(std::string text)
{
    for (char& c : text)
    {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The markers hold nothing and never change: every message shares them.
const std::shared_ptr<ScpiRequestItem> CommandEnd = std::make_shared<ScpiCommandEnd>();
const std::shared_ptr<ScpiRequestItem> TransactionEnd = std::make_shared<ScpiTransactionEnd>();
const std::shared_ptr<ScpiRequestItem> SyntaxError = std::make_shared<ScpiSyntaxError>();
const std::shared_ptr<ScpiRequestItem> SyntaxErrorQueryLost = std::make_shared<ScpiSyntaxError>(true);

// Lets the pointer constructors check for null before they delegate, since the target constructor
// binds a reference.
IScpiRequestDataSink& Require(IScpiRequestDataSink* sink)
{
    if (!sink)
        throw std::invalid_argument("Request parser needs a request sink");
    return *sink;
}

} // namespace

ScpiRequestParser::ScpiRequestParser(IScpiRequestDataSink& sink) : m_Sink(sink)
{
    // Room for the longest element at once, so filling the buffer does not reallocate.
    m_Buffer.reserve(ElementLimit);
    m_ResetConnection = UniqueIdRegistry::GetInstance().ConnectTouched([this](int id) { Reset(id); });
}

ScpiRequestParser::ScpiRequestParser(IScpiRequestDataSink* sink) : ScpiRequestParser(Require(sink))
{
}

ScpiRequestParser::ScpiRequestParser(std::shared_ptr<IScpiRequestDataSink> sink)
    : ScpiRequestParser(Require(sink.get()))
{
    // The delegated constructor has already bound m_Sink to the object; the parameter keeps it
    // alive until ownership is stored here.
    m_SinkOwner = std::move(sink);
}

ScpiRequestParser::~ScpiRequestParser()
{
    // The callback captured this, so it must not stay connected once the parser is gone.
    UniqueIdRegistry::GetInstance().DisconnectTouched(m_ResetConnection);
}

void ScpiRequestParser::SetConnectionId(int connectionId)
{
    // The identifier is stored before the flag, so a thread that sees the flag set also sees the
    // identifier.
    m_ConnectionId = connectionId;
    m_HasConnectionId = true;
}

bool ScpiRequestParser::Write(const std::vector<char>& data, std::size_t length)
{
    return WriteBytes(data, length, Untimed);
}

bool ScpiRequestParser::Write(const std::vector<char>& data, std::size_t length, int timeoutMs)
{
    // Negative time-outs become 0; otherwise -1 would be taken for Untimed and wait without a
    // limit.
    return WriteBytes(data, length, std::max(timeoutMs, 0));
}

bool ScpiRequestParser::EndMessage(int timeoutMs)
{
    if (!m_HasConnectionId)
        return false;
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_TimeoutMs = std::max(timeoutMs, 0);
    m_WriteRefused = false;
    if (m_ResetRequested.exchange(false))
        ResetState();
    // Whatever was being skipped ends with the client's data, so the next bytes start a new
    // message.
    m_Skipping = false;
    // In these states a terminator would be content or part of a block header, so the element is
    // given up and the state forced to Idle. StringQuote is not among them: its closing quote has
    // come, and the terminator below completes the string normally.
    if (m_State == String || m_State == BlockDigitCount || m_State == BlockLength || m_State == BlockData)
    {
        Error();
        m_State = Idle;
    }
    // Error sets m_MessageOpen, so an element given up above still reaches EndTransaction through
    // the Idle state.
    if (m_State != Idle || m_MessageOpen)
        HandleByte(m_Terminator);
    return !m_WriteRefused;
}

void ScpiRequestParser::Reset(int connectionId)
{
    if (!m_HasConnectionId || connectionId != m_ConnectionId)
        return;
    std::cout << "Request parser RESETTING on connection " << connectionId << std::endl;
    // Applied by the Write running now, or else before the next one parses a
    // byte, so the reset never waits for a Write that waits for room.
    m_ResetRequested = true;
}

bool ScpiRequestParser::ResetRequested()
{
    // A plain load first: the exchange is only paid when a reset came.
    return m_ResetRequested.load(std::memory_order_relaxed) && m_ResetRequested.exchange(false);
}

// Leaves m_Skipping and m_WriteRefused alone: they belong to the running Write, which sets
// m_Skipping just before calling this.
void ScpiRequestParser::ResetState()
{
    m_State = Idle;
    ClearBuffer();
    m_BlockDigits = 0;
    m_BlockRemaining = 0;
    m_Common = false;
    m_Query = false;
    m_Rooted = false;
    m_Emitting = true;
    m_PendingMnemonic.clear();
    m_Mnemonics.clear();
    m_MessageOpen = false;
    m_Discarding = false;
    m_QueryLost = false;
}

void ScpiRequestParser::ClearBuffer()
{
    m_Buffer.clear();
}

bool ScpiRequestParser::WriteBytes(const std::vector<char>& data, std::size_t length, int timeoutMs)
{
    if (!m_HasConnectionId)
        return false;
    // The caller's length may exceed the vector; only bytes that exist are read.
    length = std::min(length, data.size());

    std::lock_guard<std::mutex> lock(m_Mutex);
    m_TimeoutMs = timeoutMs;
    m_WriteRefused = false;
    if (ResetRequested())
        ResetState();
    std::size_t position = 0;
    while (position < length)
    {
        const char* bytes = data.data() + position;
        // Each step takes at least one byte, so the loop ends, and a reset is noticed between
        // steps rather than only between calls.
        position += m_Skipping ? Skip(bytes, length - position) : Consume(bytes, length - position);
        if (ResetRequested())
        {
            // A reset while this Write runs: whatever is left of the message
            // it interrupted is skipped.
            m_Skipping = m_MessageOpen;
            // Must follow the line above, because it clears m_MessageOpen. If the message had just
            // ended, nothing is skipped and the next byte starts a new one.
            ResetState();
        }
    }
    // Skipping does not outlast the call: the next Write is parsed from its first byte.
    m_Skipping = false;
    return !m_WriteRefused;
}

std::size_t ScpiRequestParser::Skip(const char* data, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
    {
        if (IsTerminator(data[i]))
        {
            m_Skipping = false;
            // The terminator itself is skipped too. With CR LF the skip ends at the CR, and the LF
            // is then ignored in Idle because no message is open.
            return i + 1;
        }
    }
    return length;
}

std::size_t ScpiRequestParser::Consume(const char* data, std::size_t length)
{
    switch (m_State)
    {
    case Header:
        return ConsumeRun(data, length, IsLetter);
    case Suffix:
        return ConsumeRun(data, length, IsDigit);
    case Token:
        return ConsumeRun(data, length, IsTokenCharacter);
    case String:
        return ConsumeString(data, length);
    case BlockData:
        return ConsumeBlockData(data, length);
    default:
        HandleByte(data[0]);
        return 1;
    }
}

std::size_t ScpiRequestParser::ConsumeRun(const char* data, std::size_t length, bool (*belongs)(char))
{
    // The bytes that only grow the element go into the buffer at once; the
    // byte that ends it, or one too many, goes through the state table.
    const std::size_t room = std::min(length, ElementLimit - m_Buffer.size());
    std::size_t run = 0;
    while (run < room && belongs(data[run]))
        ++run;
    if (run == 0)
    {
        HandleByte(data[0]);
        return 1;
    }
    m_Buffer.insert(m_Buffer.end(), data, data + run);
    return run;
}

bool ScpiRequestParser::IsTerminator(char c) const
{
    return c == m_Terminator || (m_SecondTerminatorEnabled && c == m_SecondTerminator);
}

// Silences the message until EndTransaction. Marking it open matters when the bad byte is the
// first one: the terminator would otherwise be ignored in Idle and the error never reported.
void ScpiRequestParser::Error()
{
    m_Emitting = false;
    m_MessageOpen = true;
}

void ScpiRequestParser::StartHeader(bool common, bool rooted)
{
    m_Common = common;
    m_Rooted = rooted;
    m_Query = false;
    ClearBuffer();
    m_Mnemonics.clear();
    m_MessageOpen = true;
    m_State = Header;
}

// An empty buffer means a missing name, as in A::B or a header ending in a colon. The list is
// cleared on error, since this header will not be emitted.
void ScpiRequestParser::EndMnemonic()
{
    if (m_Mnemonics.size() >= MaxMnemonics || m_Buffer.empty())
    {
        Error();
        m_Mnemonics.clear();
    }
    else
    {
        m_Mnemonics.push_back(ScpiMnemonic{ToUpper(std::string(m_Buffer.begin(), m_Buffer.end())), false, 0});
    }
    ClearBuffer();
}

void ScpiRequestParser::EndSuffix()
{
    long long value = 0;
    // The value sticks at 2147483648, one above the largest int, so even thousands of digits
    // cannot overflow long long. CH007 gives the text CH with the number 7; 2147483647 still
    // passes and 2147483648 is an error.
    for (char digit : m_Buffer)
        value = std::min<long long>(value * 10 + (digit - '0'), std::numeric_limits<int>::max() + 1LL);
    if (m_Mnemonics.size() >= MaxMnemonics || value > std::numeric_limits<int>::max())
    {
        Error();
        m_Mnemonics.clear();
    }
    else
    {
        m_Mnemonics.push_back(ScpiMnemonic{ToUpper(m_PendingMnemonic), true, static_cast<int>(value)});
    }
    ClearBuffer();
}

// A blank or a question mark leaves the command open for arguments. A semicolon or a terminator
// closes it at once, and the command end has to go out before the transaction end.
void ScpiRequestParser::EndHeader(char c, bool terminator)
{
    m_Query = c == '?';
    EmitCommand();
    m_State = AfterHeader;
    if (c == ';' || terminator)
    {
        EmitCommandEnd();
        m_State = Idle;
        if (terminator)
            EndTransaction();
    }
}

void ScpiRequestParser::EmitCommand()
{
    if (!m_Emitting)
    {
        // A query header that a syntax error keeps back still owes its client the
        // end of a response message.
        m_QueryLost = m_QueryLost || m_Query;
        return;
    }
    // Copied, so the list keeps its capacity for the next header; the texts
    // are upper case already.
    auto mnemonics = std::make_shared<std::vector<ScpiMnemonic>>(m_Mnemonics);
    m_Mnemonics.clear();
    Offer(std::make_shared<ScpiCommand>(m_Common, std::move(mnemonics), m_Rooted, m_Query), false);
}

// The buffer is cleared even when nothing is emitted, so a long string after a syntax error cannot
// fill it for good.
void ScpiRequestParser::EmitArgument(int kind, bool partial)
{
    if (m_Emitting)
        Offer(std::make_shared<ScpiArgument>(kind, m_Buffer, partial), false);
    ClearBuffer();
}

void ScpiRequestParser::EmitCommandEnd()
{
    if (m_Emitting)
        Offer(CommandEnd, false);
}

void ScpiRequestParser::EndTransaction()
{
    // A terminator always closes the message it ends. After a refused item the
    // terminator offers nothing more.
    if (!m_Discarding && !m_Emitting)
        Offer(m_QueryLost ? SyntaxErrorQueryLost : SyntaxError, false);
    // Tested again because the sink may just have refused the syntax error item.
    if (!m_Discarding)
        Offer(TransactionEnd, true);
    m_Emitting = true;
    m_Discarding = false;
    m_MessageOpen = false;
    m_QueryLost = false;
    m_State = Idle;
}

void ScpiRequestParser::Offer(std::shared_ptr<ScpiRequestItem> item, bool transactionEnd)
{
    // Once a reset is pending, nothing more of the old message is queued, even before the loop
    // gets to clear the state.
    if (m_Discarding || m_ResetRequested.load(std::memory_order_relaxed))
        return;
    const int source = m_ConnectionId;
    // The time-out applies to each item, so a Write that completes several items can wait longer
    // than its time-out in total.
    const bool queued = m_TimeoutMs == Untimed ? m_Sink.Enqueue(source, std::move(item))
                                               : m_Sink.Enqueue(source, std::move(item), m_TimeoutMs);
    if (!queued)
    {
        m_WriteRefused = true;
        // Nothing more of this message goes out, so nothing half of it is
        // ever dispatched; a refused transaction end ends the message anyway.
        m_Discarding = !transactionEnd;
    }
}

void ScpiRequestParser::AppendChunked(int kind, const char* data, std::size_t length)
{
    while (length > 0)
    {
        // A full buffer is sent only when another byte follows, so the final chunk can be marked
        // as not partial. A string of 8192 bytes goes out whole; one of 8193 becomes a partial
        // chunk of 8192 and a last one of 1.
        if (m_Buffer.size() == ElementLimit)
            EmitArgument(kind, true);
        const std::size_t take = std::min(length, ElementLimit - m_Buffer.size());
        m_Buffer.insert(m_Buffer.end(), data, data + take);
        data += take;
        length -= take;
    }
}

std::size_t ScpiRequestParser::ConsumeString(const char* data, std::size_t length)
{
    // Only the opening kind of quote matters here, so terminators, semicolons and the other quote
    // are plain text inside a string.
    const void* quote = std::memchr(data, m_Quote, length);
    const std::size_t text = quote ? static_cast<std::size_t>(static_cast<const char*>(quote) - data) : length;
    AppendChunked(ScpiArgument::String, data, text);
    if (!quote)
        return length;
    const bool doubling = m_Quote == '"' ? m_DoubledDoubleQuote : m_DoubledSingleQuote;
    if (doubling)
    {
        // The quote may be the first of a doubled pair, which only the next byte can tell,
        // possibly in a later Write.
        m_State = StringQuote;
    }
    else
    {
        EmitArgument(ScpiArgument::String, false);
        m_State = AfterArgument;
    }
    return text + 1;
}

std::size_t ScpiRequestParser::ConsumeBlockData(const char* data, std::size_t length)
{
    // The length is known, so a full chunk goes out as soon as it is complete:
    // partial while bytes remain.
    const std::size_t take =
        std::min({length, static_cast<std::size_t>(m_BlockRemaining), ElementLimit - m_Buffer.size()});
    m_BlockRemaining -= static_cast<int>(take);
    const bool last = m_BlockRemaining == 0;
    // A block of 10000 bytes received at once goes out directly as 8192 partial and 1808 final.
    // Received as 5000 and 5000, the first part is buffered, 3192 bytes fill it up to a partial
    // chunk, and the remaining 1808 go out directly.
    if (m_Buffer.empty() && (last || take == ElementLimit))
    {
        // A whole chunk within the received bytes goes out from there: copied once.
        if (m_Emitting)
            Offer(std::make_shared<ScpiArgument>(ScpiArgument::Block, data, take, !last), false);
    }
    else
    {
        m_Buffer.insert(m_Buffer.end(), data, data + take);
        if (last || m_Buffer.size() == ElementLimit)
            EmitArgument(ScpiArgument::Block, !last);
    }
    if (last)
        m_State = AfterArgument;
    return take;
}

void ScpiRequestParser::HandleByte(char c)
{
    const bool terminator = IsTerminator(c);
    switch (m_State)
    {
    // A terminator without an open message is ignored, which covers empty lines and the LF of a CR
    // LF pair. After a trailing semicolon the message is still open, so the terminator ends it
    // without an empty command.
    case Idle:
        if (c == '*')
            StartHeader(true, true);
        else if (c == ':')
            StartHeader(false, true);
        else if (IsLetter(c))
        {
            StartHeader(false, false);
            // The letter already belongs to the first mnemonic, unlike the star or colon, and is
            // added after StartHeader has emptied the buffer.
            m_Buffer.push_back(c);
        }
        else if (terminator && m_MessageOpen)
            EndTransaction();
        else if (!IsBlank(c) && c != '\n' && c != '\r')
            Error();
        break;

    case Header:
        if (IsLetter(c))
        {
            if (m_Buffer.size() < ElementLimit)
                m_Buffer.push_back(c);
            else
                Error();
        }
        else if (IsDigit(c))
        {
            if (m_Buffer.empty())
            {
                Error();
                m_Mnemonics.clear();
            }
            // The letters are set aside so that the buffer can collect the digits; EndSuffix joins
            // the two again.
            m_PendingMnemonic.assign(m_Buffer.begin(), m_Buffer.end());
            m_Buffer.assign(1, c);
            m_State = Suffix;
        }
        else if (c == ':')
            EndMnemonic();
        else if (IsBlank(c) || c == '?' || c == ';' || terminator)
        {
            EndMnemonic();
            EndHeader(c, terminator);
        }
        else
            Error();
        break;

    case Suffix:
        if (c == ':')
        {
            EndSuffix();
            m_State = Header;
        }
        else if (IsDigit(c))
        {
            if (m_Buffer.size() < ElementLimit)
                m_Buffer.push_back(c);
            else
                Error();
        }
        else if (IsBlank(c) || c == '?' || c == ';' || terminator)
        {
            EndSuffix();
            EndHeader(c, terminator);
        }
        else
            Error(); // a letter after the suffix, among others
        break;

    case AfterHeader:
    case AfterArgument:
    case AfterComma:
    {
        const unsigned int state = m_State;
        if (IsQuote(c) || c == '#' || IsTokenCharacter(c))
        {
            // The second argument is still scanned in its own state, so a semicolon or terminator
            // inside its quotes does not end the message.
            if (state == AfterArgument)
                Error(); // two arguments without a comma between them
            if (IsQuote(c))
            {
                m_Quote = c;
                ClearBuffer();
                m_State = String;
            }
            else if (c == '#')
                m_State = BlockDigitCount;
            else
            {
                m_Buffer.assign(1, c);
                m_State = Token;
            }
        }
        else if (IsBlank(c))
        {
        }
        else if (c == ';' || terminator)
        {
            if (state == AfterComma)
                Error(); // a comma without an argument after it
            EmitCommandEnd();
            if (terminator)
                EndTransaction();
            m_State = Idle;
        }
        else if (c == ',')
        {
            if (state == AfterHeader)
                Error(); // a comma before the first argument
            m_State = AfterComma;
        }
        else
            Error();
        break;
    }

    case Token:
        if (IsTokenCharacter(c))
        {
            if (m_Buffer.size() < ElementLimit)
                m_Buffer.push_back(c);
            else
                Error();
        }
        else if (IsBlank(c) || c == ';' || c == ',' || terminator)
        {
            // The argument goes out before the command end that the same byte may cause.
            EmitArgument(ScpiArgument::Token, false);
            m_State = AfterArgument;
            if (c == ',')
                m_State = AfterComma;
            else if (c == ';' || terminator)
            {
                EmitCommandEnd();
                m_State = Idle;
                if (terminator)
                    EndTransaction();
            }
        }
        else
            Error();
        break;

    case StringQuote:
        if (c == m_Quote)
        {
            // Two quotes in a row stand for one: "a""b" yields a"b. Going through AppendChunked
            // keeps the size limit for this byte as well.
            AppendChunked(ScpiArgument::String, &c, 1);
            m_State = String;
        }
        else
        {
            EmitArgument(ScpiArgument::String, false);
            m_State = AfterArgument;
            // The byte after the closing quote is not part of the string, so it is handled again
            // as a separator. The state has changed by then, so this recursion goes one level
            // deep.
            HandleByte(c);
        }
        break;

    case BlockDigitCount:
        // At most eight digits keep the length at 99999999 or less, which fits an int. #0 and #9
        // are syntax errors. In #3005hello the 3 announces three digits, 005 gives the length 5,
        // and hello is the data.
        if (c >= '1' && c <= '8')
        {
            m_BlockDigits = static_cast<unsigned int>(c - '0');
            m_BlockRemaining = 0;
            m_State = BlockLength;
        }
        else
        {
            Error();
            m_State = AfterArgument;
        }
        break;

    case BlockLength:
        if (IsDigit(c))
        {
            m_BlockRemaining = 10 * m_BlockRemaining + (c - '0');
            if (--m_BlockDigits == 0)
            {
                // An empty block such as #10 is emitted now, since no data byte will come to
                // complete it.
                if (m_BlockRemaining == 0)
                {
                    ClearBuffer();
                    EmitArgument(ScpiArgument::Block, false);
                    m_State = AfterArgument;
                }
                else
                {
                    // ConsumeBlockData counts the buffer as data already received, so it has to
                    // start empty.
                    ClearBuffer();
                    m_State = BlockData;
                }
            }
        }
        else
        {
            Error();
            m_State = AfterArgument;
        }
        break;

    default:
        // String and BlockData are not handled here: Consume sends their bytes to the bulk
        // routines, and EndMessage leaves both states before it passes a terminator.
        throw std::logic_error("Request parser in an impossible state");
    }
}

} // namespace VeltraneInstrument
