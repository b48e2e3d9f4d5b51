// The request parser fed one byte stream whole, in random splits (through both Write
// forms), and one byte per Write: every way gives the same items, and they form a
// well-made stream. Then a sink that refuses one item, and a reset of the parser's
// source after the stream, after which a fresh message parses cleanly.
//
// Input: bytes 0-3 seed the splits, byte 4 picks the refused item, the rest is the
// stream.
#include "FuzzSandbox.h"
#include "scpilib/tests/RecordingRequestSink.h"

#include "common/UniqueIdRegistry.h"
#include "scpilib/ScpiArgument.h"
#include "scpilib/ScpiCommand.h"
#include "scpilib/ScpiRequestItemFunctions.h"
#include "scpilib/ScpiRequestParser.h"

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

using namespace VeltraneInstrument;
using Ksm7100Fuzz::Check;
using Ksm7100Fuzz::Fail;

namespace
{

// A source of the registry, so that touching it resets the parser.
int SourceId = 0;
constexpr std::size_t ElementLimit = 8192;

using Item = std::shared_ptr<ScpiRequestItem>;

// Describes an item completely: a long argument with all its bytes.
std::string FullText(const Item& item)
{
    std::string text = ScpiEngineTest::Describe(item.get());
    if (const auto* argument = dynamic_cast<const ScpiArgument*>(item.get()))
        text += "=" + argument->GetText();
    return text;
}

class Sink : public IScpiRequestDataSink
{
public:
    bool Enqueue(int source, Item item) override
    {
        Check(source == SourceId, "an item was queued under another source");
        const bool accepted = m_Offered++ != m_Refused;
        if (accepted)
            m_Items.push_back(std::move(item));
        return accepted;
    }
    bool Enqueue(int source, Item item, int timeoutMs) override
    {
        Check(timeoutMs >= 0, "a timed write passed a negative time-out");
        return Enqueue(source, std::move(item));
    }
    void SetStreaming(int, bool) override {}

    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const Item& item : m_Items)
            texts.push_back(FullText(item));
        return texts;
    }

    std::vector<Item> m_Items;
    std::size_t m_Offered = 0;
    std::size_t m_Refused = static_cast<std::size_t>(-1);
};

// Feeds the stream in pieces; each piece's Write must report a refusal exactly when
// the sink refused an item during it.
void Feed(ScpiRequestParser& parser, Sink& sink, const std::vector<char>& stream, std::minstd_rand* random,
          std::size_t fixedPiece)
{
    std::size_t position = 0;
    while (position < stream.size())
    {
        std::size_t piece = fixedPiece;
        if (random)
            piece = (*random)() % 4 == 0 ? 1 + (*random)() % 9000 : 1 + (*random)() % 16;
        piece = std::min(piece, stream.size() - position);
        // A buffer longer than the length handed over: only the length counts.
        std::vector<char> data(stream.begin() + position, stream.begin() + position + piece);
        data.push_back('\n');
        const std::size_t before = sink.m_Offered;
        const bool refusalBefore = before > sink.m_Refused;
        const bool timed = random && (*random)() % 2 == 0;
        const bool written = timed ? parser.Write(data, piece, 1000) : parser.Write(data, piece);
        const bool refused = !refusalBefore && sink.m_Offered > sink.m_Refused;
        Check(written == !refused, "Write did not report exactly its own refusal");
        position += piece;
    }
}

std::vector<std::string> Parse(const std::vector<char>& stream, std::minstd_rand* random, std::size_t fixedPiece,
                               Sink& sink)
{
    ScpiRequestParser parser(sink);
    parser.SetConnectionId(SourceId);
    Feed(parser, sink, stream, random, fixedPiece);
    return sink.Texts();
}

// The items form a stream the dispatcher can walk: commands of 1 to 16 upper-case
// mnemonics, arguments only after a command, strings and blocks in 8192-byte chunks
// of one kind, an error marker only right before a transaction end, and a
// transaction end only after a command end or an error marker.
void CheckWellMade(const std::vector<Item>& items)
{
    enum { Between, InCommand, InChunks, AfterCommandEnd, AfterError } state = Between;
    int chunkKind = -1;
    for (const Item& item : items)
    {
        const ScpiRequestItem* raw = item.get();
        if (IsScpiCommand(raw))
        {
            Check(state == Between || state == AfterCommandEnd, "a command inside another command");
            const ScpiCommand* command = ToScpiCommand(raw);
            const auto& mnemonics = *command->GetMnemonics();
            Check(!mnemonics.empty() && mnemonics.size() <= 16, "a command of no or more than 16 mnemonics");
            Check(!command->IsCommon() || command->IsRooted(), "a common command that is not rooted");
            for (const ScpiMnemonic& mnemonic : mnemonics)
            {
                Check(!mnemonic.m_Text.empty() && mnemonic.m_Text.size() <= ElementLimit, "a mnemonic's length");
                for (char c : mnemonic.m_Text)
                    Check(c >= 'A' && c <= 'Z', "a mnemonic not of upper-case letters");
                Check(mnemonic.m_HasSuffix || mnemonic.m_Suffix == 0, "a suffix value without a suffix");
                Check(mnemonic.m_Suffix >= 0, "a negative suffix");
            }
            state = InCommand;
        }
        else if (const auto* argument = dynamic_cast<const ScpiArgument*>(raw))
        {
            Check(state == InCommand || state == InChunks, "an argument outside a command");
            if (state == InChunks)
                Check(argument->GetKind() == chunkKind, "a chunk of another kind continues a partial argument");
            const std::size_t size = argument->GetDataSize();
            Check(size <= ElementLimit, "an argument item longer than the element limit");
            if (argument->IsPartial())
                Check(size == ElementLimit && argument->GetKind() != ScpiArgument::Token,
                      "a partial chunk of the wrong size or kind");
            if (argument->GetKind() == ScpiArgument::Token)
            {
                Check(size > 0, "an empty token");
                for (char c : argument->GetText())
                    Check(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '+' || c == '-' || c == '.',
                          "a token with a character that is not a token character");
            }
            state = argument->IsPartial() ? InChunks : InCommand;
            chunkKind = argument->GetKind();
        }
        else if (IsScpiCommandEnd(raw))
        {
            Check(state == InCommand, "a command end outside a command");
            state = AfterCommandEnd;
        }
        else if (IsScpiSyntaxError(raw))
        {
            Check(state != InChunks, "an error marker inside a string or block");
            state = AfterError;
        }
        else if (IsScpiTransactionEnd(raw))
        {
            Check(state == AfterCommandEnd || state == AfterError, "a transaction end after neither marker");
            state = Between;
        }
        else
        {
            Fail("an item of an unknown class");
        }
    }
    // Only a transaction end may follow an error marker; a stream may stop anywhere.
    for (std::size_t i = 0; i + 1 < items.size(); ++i)
        if (IsScpiSyntaxError(items[i].get()))
            Check(IsScpiTransactionEnd(items[i + 1].get()), "an error marker not followed by a transaction end");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Ksm7100Fuzz::FuzzSandbox::Install();
    SourceId = UniqueIdRegistry::GetInstance().Allocate();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 5)
        return 0;
    const uint32_t seed = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
    const std::vector<char> stream(data + 5, data + size);

    Sink wholeSink;
    const std::vector<std::string> whole = Parse(stream, nullptr, stream.size() + 1, wholeSink);
    CheckWellMade(wholeSink.m_Items);

    std::minstd_rand random(seed);
    Sink splitSink;
    if (Parse(stream, &random, 0, splitSink) != whole)
        Fail("a split stream gives other items than the whole one");
    if (stream.size() <= 2048)
    {
        Sink byteSink;
        if (Parse(stream, nullptr, 1, byteSink) != whole)
            Fail("the stream one byte a write gives other items than the whole one");
    }

    // A refused item: what was queued before it stands.
    Sink refusingSink;
    refusingSink.m_Refused = data[4] % (whole.size() + 1);
    const std::vector<std::string> refused = Parse(stream, nullptr, stream.size() + 1, refusingSink);
    Check(std::equal(refused.begin(), refused.begin() + std::min(refused.size(), refusingSink.m_Refused),
                     whole.begin()),
          "the items queued before a refusal differ");

    // A reset of the source ends whatever the stream left open.
    Sink resetSink;
    {
        ScpiRequestParser parser(resetSink);
        parser.SetConnectionId(SourceId);
        Feed(parser, resetSink, stream, nullptr, stream.size() + 1);
        const std::size_t before = resetSink.m_Items.size();
        UniqueIdRegistry::GetInstance().Touch(SourceId);
        const std::vector<char> fresh {'*', 'I', 'D', 'N', '?', '\n'};
        Check(parser.Write(fresh, fresh.size()), "a fresh message after a reset was refused");
        const std::vector<std::string> texts = resetSink.Texts();
        if (texts.size() != before + 3 || texts[before] != "*IDN?" || texts[before + 1] != ";" ||
            texts[before + 2] != "END")
            Fail("a fresh message after a reset did not parse cleanly");
    }
    Ksm7100Fuzz::FuzzSandbox::BoundLog();
    return 0;
}
