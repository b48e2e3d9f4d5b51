/*
 * Pulls items one at a time from the data source and turns them into text chunks, keeping in
 * members what has to survive between two Reads. Both Read forms end in ReadChunk, which asks
 * NextItem for an item and settles block bytes still owed, then an open string, then the item
 * itself. AppendValue writes values and may open a string or a block debt that later Reads
 * continue; PayBlockBytes may park an item that NextItem hands out before it asks the source
 * again. This state has no lock, so calls on one formatter must not overlap.
 */
#include "ScpiResponseFormatter.h"

#include "IScpiResponseDataSource.h"
#include "ScpiBlockDataFillResponse.h"
#include "ScpiBlockDataResponse.h"
#include "ScpiBlockDataSizeResponse.h"
#include "ScpiBoolResponse.h"
#include "ScpiFloatResponse.h"
#include "ScpiIntResponse.h"
#include "ScpiKeywordResponse.h"
#include "ScpiResponseItemFunctions.h"
#include "ScpiSintResponse.h"
#include "ScpiStringResponse.h"
#include "ScpiUintResponse.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace VeltraneInstrument
{

namespace
{

template <typename Number>
void AppendNumber(std::vector<char>& chunk, Number value)
{
    // Room for a 32-bit value, at most 11 characters (-2147483648); a wider type would need a
    // larger buffer. to_chars writes no ending zero, so result.ptr alone marks the end.
    char text[16];
    const auto result = std::to_chars(text, text + sizeof text, value);
    chunk.insert(chunk.end(), text, result.ptr);
}

void AppendText(std::vector<char>& chunk, const std::string& text)
{
    chunk.insert(chunk.end(), text.begin(), text.end());
}

// The general conversion with 12 significant digits (no trailing zeros).
std::string TwelveDigits(double value)
{
    // The longest result has 19 characters: sign, digit, point, 11 more digits and an exponent
    // such as e+308.
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%.12g", value);
    return std::string(text, static_cast<std::size_t>(length));
}

} // namespace

ScpiResponseFormatter::ScpiResponseFormatter(std::shared_ptr<IScpiResponseDataSource> source)
    : m_ResponseDataSource(std::move(source))
{
}

// Clears neither the message state nor a parked item, so a change in the middle of a message would
// carry the old connection's separators and debts into the new one's output.
void ScpiResponseFormatter::SetConnectionId(int connectionId)
{
    m_ConnectionId = connectionId;
}

void ScpiResponseFormatter::EnableTerminator(char terminator)
{
    m_Terminator = terminator;
    m_TerminatorEnabled = true;
}

void ScpiResponseFormatter::DisableTerminator()
{
    m_TerminatorEnabled = false;
}

bool ScpiResponseFormatter::Read(std::shared_ptr<std::vector<char>>& out, bool& endOfMessage)
{
    return ReadChunk(out, Untimed, endOfMessage);
}

bool ScpiResponseFormatter::Read(std::shared_ptr<std::vector<char>>& out, int timeoutMs, bool& endOfMessage)
{
    // A negative timeout is raised to 0, because -1 is Untimed and would turn a timed read into an
    // endless wait.
    return ReadChunk(out, std::max(timeoutMs, 0), endOfMessage);
}

bool ScpiResponseFormatter::NextItem(std::shared_ptr<ScpiResponseItem>& item, int timeoutMs)
{
    // A parked item came off the queue before anything still there, so it goes first, without
    // waiting. The flag is kept apart from the pointer so that even a null item can be parked.
    if (m_HasPendingItem)
    {
        item = std::move(m_PendingItem);
        m_HasPendingItem = false;
        return true;
    }
    if (!m_ResponseDataSource)
        return false;
    return timeoutMs == Untimed ? m_ResponseDataSource->Dequeue(m_ConnectionId, item)
                                : m_ResponseDataSource->Dequeue(m_ConnectionId, item, timeoutMs);
}

// The timeout holds for each item, not for the whole call: markers that give no bytes start the
// wait anew. When false is returned the state stays as it is, so the next Read goes on in the same
// message.
bool ScpiResponseFormatter::ReadChunk(std::shared_ptr<std::vector<char>>& out, int timeoutMs, bool& endOfMessage)
{
    endOfMessage = false;
    for (;;)
    {
        std::shared_ptr<ScpiResponseItem> item;
        if (!NextItem(item, timeoutMs))
            return false;
        // Comes before any look at the item's kind: the announced length has already been sent, so
        // whatever arrives now must first be settled against it.
        if (m_BlockBytesOwed > 0)
        {
            out = PayBlockBytes(std::move(item));
            return true;
        }

        auto chunk = std::make_shared<std::vector<char>>();
        bool closedString = false;
        // Only another string item can continue an open string. Before any other item the closing
        // quote is put first in the chunk, so a value that follows gives the quote, the comma and
        // then the value.
        if (m_StringOpen && !IsStringResponse(item.get()))
        {
            chunk->push_back('"');
            m_StringOpen = false;
            closedString = true;
        }
        if (IsBeginOfQueryResponse(item.get()))
        {
            // Set even if no value follows, so a query with an empty answer still ends in a
            // terminator.
            m_MessageHasOutput = true;
        }
        else if (IsEndOfCommandResponse(item.get()))
        {
            // A command counts only if it wrote a value. Answers 1 and 2, then a command without
            // an answer, then 3 give 1,2;3 with no second semicolon.
            m_CommandWritten = m_CommandWritten || m_ValueWritten;
            m_ValueWritten = false;
        }
        else if (IsEndOfTransactionResponse(item.get()))
        {
            // Saved first, as ClearMessage resets the flag.
            const bool hadOutput = m_MessageHasOutput;
            ClearMessage();
            if (hadOutput)
            {
                if (m_TerminatorEnabled)
                    chunk->push_back(m_Terminator);
                // With the terminator disabled the chunk can be empty, so the end of the message
                // shows in this flag and not in the bytes.
                endOfMessage = true;
                out = std::move(chunk);
                return true;
            }
        }
        else if (AppendValue(item.get(), *chunk))
        {
            m_ValueWritten = true;
            m_MessageHasOutput = true;
            out = std::move(chunk);
            return true;
        }
        // Anything else (block data that no size announced) is skipped.
        if (closedString)
        {
            // The closing quote has to leave now: the chunk is local to this pass and m_StringOpen
            // is already false, so another round would lose it.
            out = std::move(chunk);
            return true;
        }
    }
}

// Called only while bytes are owed, and gives one chunk per call, which is empty for an empty
// piece of data. Parking is free to overwrite m_PendingItem because NextItem has just emptied it.
std::shared_ptr<std::vector<char>> ScpiResponseFormatter::PayBlockBytes(std::shared_ptr<ScpiResponseItem> item)
{
    if (const auto* fill = dynamic_cast<const ScpiBlockDataFillResponse*>(item.get()))
    {
        // Made a chunk at a time; the rest waits as the next item.
        const uint32_t owed = std::min(fill->GetCount(), m_BlockBytesOwed);
        const uint32_t count = std::min(owed, ScpiBlockDataFillResponse::ChunkBytes);
        m_BlockBytesOwed -= count;
        if (owed > count)
        {
            // The remainder is counted from the capped amount, so it never exceeds what is still
            // owed.
            m_PendingItem = std::make_shared<ScpiBlockDataFillResponse>(owed - count, fill->GetValue());
            m_HasPendingItem = true;
        }
        return std::make_shared<std::vector<char>>(count, static_cast<char>(fill->GetValue()));
    }
    if (IsBlockDataResponse(item.get()))
    {
        const std::shared_ptr<std::vector<uint8_t>> data = GetBlockDataResponse(item.get());
        // Bytes beyond the announced length are cut, so the block keeps its framing.
        const std::size_t count = data ? std::min<std::size_t>(data->size(), m_BlockBytesOwed) : 0;
        // With 10 bytes owed, pieces of 6 and 8 bytes give 6 and 4; a further piece finds nothing
        // owed and is skipped by ReadChunk.
        m_BlockBytesOwed -= static_cast<uint32_t>(count);
        const char* bytes = count ? reinterpret_cast<const char*>(data->data()) : nullptr;
        return std::make_shared<std::vector<char>>(bytes, bytes + count);
    }
    // The block ended early: it is completed with zeros before the item is handled.
    const std::size_t count = std::min<std::size_t>(m_BlockBytesOwed, MaxFillChunk);
    m_BlockBytesOwed -= static_cast<uint32_t>(count);
    // The item is parked again on each call until the debt is paid. With 1200 bytes owed, an
    // end-of-command item comes back after chunks of 512, 512 and 176 zeros and is only then
    // handled.
    m_PendingItem = std::move(item);
    m_HasPendingItem = true;
    return std::make_shared<std::vector<char>>(count, '\0');
}

// Looks at the flags as they were before the current value; ReadChunk sets m_ValueWritten only
// after AppendValue returns. The comma is tested first, since both flags are true from the second
// value of a later command on.
void ScpiResponseFormatter::AppendSeparator(std::vector<char>& chunk, bool continuesString) const
{
    if (continuesString)
        return;
    if (m_ValueWritten)
        chunk.push_back(',');
    else if (m_CommandWritten)
        chunk.push_back(';');
}

// Returns false for markers and block data, with no text added and no state changed, so the caller
// can skip the item.
bool ScpiResponseFormatter::AppendValue(const ScpiResponseItem* item, std::vector<char>& chunk)
{
    // Each class is tried once, the usual answers first.
    if (const auto* string = dynamic_cast<const ScpiStringResponse*>(item))
    {
        const std::string text = string->GetText();
        const bool continues = m_StringOpen;
        const std::size_t quotes = static_cast<std::size_t>(std::count(text.begin(), text.end(), '"'));
        // The 3 covers a separator and the two outer quotes; each inner quote needs one more
        // character.
        chunk.reserve(chunk.size() + 3 + text.size() + quotes);
        AppendSeparator(chunk, continues);
        if (!continues)
            chunk.push_back('"');
        if (quotes == 0)
        {
            AppendText(chunk, text);
        }
        else
        {
            for (char c : text)
            {
                chunk.push_back(c);
                if (c == '"')
                    chunk.push_back('"');
            }
        }
        if (!string->IsPartial())
            chunk.push_back('"');
        // A partial piece leaves the string open: pieces ab and cd, the first partial, come out as
        // one value "abcd".
        m_StringOpen = string->IsPartial();
        return true;
    }
    chunk.reserve(chunk.size() + 32);
    if (const auto* real = dynamic_cast<const ScpiFloatResponse*>(item))
    {
        AppendSeparator(chunk, false);
        AppendText(chunk, FormatFloat(real->GetValue()));
    }
    else if (const auto* integer = dynamic_cast<const ScpiIntResponse*>(item))
    {
        AppendSeparator(chunk, false);
        AppendNumber(chunk, integer->GetValue());
    }
    else if (const auto* boolean = dynamic_cast<const ScpiBoolResponse*>(item))
    {
        AppendSeparator(chunk, false);
        chunk.push_back(boolean->GetValue() ? '1' : '0');
    }
    else if (const auto* keyword = dynamic_cast<const ScpiKeywordResponse*>(item))
    {
        const std::string text = keyword->GetText();
        chunk.reserve(chunk.size() + 1 + text.size());
        AppendSeparator(chunk, false);
        AppendText(chunk, text);
    }
    else if (const auto* signedInteger = dynamic_cast<const ScpiSintResponse*>(item))
    {
        AppendSeparator(chunk, false);
        // to_chars writes only a minus sign, so the plus is added here: 5 gives +5, 0 gives +0 and
        // -5 gives -5.
        if (signedInteger->GetValue() >= 0)
            chunk.push_back('+');
        AppendNumber(chunk, signedInteger->GetValue());
    }
    else if (const auto* unsignedInteger = dynamic_cast<const ScpiUintResponse*>(item))
    {
        AppendSeparator(chunk, false);
        AppendNumber(chunk, unsignedInteger->GetValue());
    }
    else if (const auto* blockSize = dynamic_cast<const ScpiBlockDataSizeResponse*>(item))
    {
        const uint32_t size = blockSize->GetValue();
        char digits[16];
        // The digits are made first because their count precedes them: a size of 1500 gives
        // #41500. The data follows in later Reads, paid off from m_BlockBytesOwed.
        const auto end = std::to_chars(digits, digits + sizeof digits, size).ptr;
        AppendSeparator(chunk, false);
        chunk.push_back('#');
        AppendNumber(chunk, static_cast<int>(end - digits));
        chunk.insert(chunk.end(), digits, end);
        m_BlockBytesOwed = size;
    }
    else
    {
        return false;
    }
    return true;
}

void ScpiResponseFormatter::ClearMessage()
{
    m_ValueWritten = false;
    m_CommandWritten = false;
    m_MessageHasOutput = false;
    m_StringOpen = false;
    m_BlockBytesOwed = 0;
}

std::string ScpiResponseFormatter::FormatFloat(double value)
{
    // SCPI's values for not-a-number and the infinities.
    if (std::isnan(value))
        return "9.91e37";
    if (std::isinf(value))
        return value > 0 ? "9.9e37" : "-9.9e37";

    std::string text;
    double x = value;
    if (x < 0)
    {
        text = "-";
        x = -x;
    }
    if (x < 1e-15)
        return text + "0";

    // Stays at -15 when no step of the ladder below matches, that is from 1e-15 up to 1e-12.
    int exponent = -15;
    // Beyond the fixed ladder the 12 digits themselves would need an exponent:
    // such values go on in steps of three.
    if (x >= 9e23 && std::strtod(TwelveDigits(x).c_str(), nullptr) >= 1e24)
    {
        exponent = 24;
        // Stops at 306, as the next power, 1e309, is beyond a double; the largest values get
        // mantissas up to about 179.
        while (exponent < 306 && x >= std::pow(10.0, exponent + 3))
            exponent += 3;
    }
    else
    {
        // The first power not above x wins, so the order must stay descending: 0.025 gives 25e-3.
        // From 1e12 on the mantissa grows instead, so 5e15 gives 5000e12.
        for (int candidate : {12, 9, 6, 3, 0, -3, -6, -9, -12})
        {
            if (x >= std::pow(10.0, candidate))
            {
                exponent = candidate;
                break;
            }
        }
    }
    if (exponent == 0)
        return text + TwelveDigits(x);
    return text + TwelveDigits(x / std::pow(10.0, exponent)) + "e" + std::to_string(exponent);
}

} // namespace VeltraneInstrument
