// Throughput of the SCPI engine's two data paths: the request parser (alone,
// and feeding the request scheduler with a consumer draining it) and the
// response formatter, each beside a plain memcpy of the same bytes.

#include "common/UniqueIdRegistry.h"
#include "IScpiRequestDataSink.h"
#include "IScpiResponseDataSource.h"
#include "ScpiBeginOfQueryResponse.h"
#include "ScpiBlockDataResponse.h"
#include "ScpiBlockDataSizeResponse.h"
#include "ScpiEndOfCommandResponse.h"
#include "ScpiEndOfTransactionResponse.h"
#include "ScpiFloatResponse.h"
#include "ScpiIntResponse.h"
#include "ScpiRequestDataScheduler.h"
#include "ScpiRequestItemFunctions.h"
#include "ScpiRequestParser.h"
#include "ScpiResponseFormatter.h"
#include "ScpiSintResponse.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace VeltraneInstrument;

namespace
{

// The block benchmarks all cut their data into pieces of this size, so that the copy, parser and
// formatter rates can be compared.
constexpr std::size_t WriteSize = 8192;
// This comes to 33550336 bytes, which is not a multiple of 8192: the loops make 4095 full pieces
// and a last one of 4096, hence their std::min.
constexpr std::size_t BlockSize = 32 * 1024 * 1024 - 4096; // just under the per-source limit

// Takes every item and keeps nothing.
class DiscardingSink : public IScpiRequestDataSink
{
public:
    bool Enqueue(int, std::shared_ptr<ScpiRequestItem> item) override
    {
        benchmark::DoNotOptimize(item.get());
        ++m_Items;
        return true;
    }
    // The timeout is ignored because this sink is never full, so both forms count an item alike.
    bool Enqueue(int source, std::shared_ptr<ScpiRequestItem> item, int) override
    {
        return Enqueue(source, std::move(item));
    }
    void SetStreaming(int, bool) override {}

    std::size_t m_Items = 0;
};

// Hands out the same items over and over.
class RepeatingSource : public IScpiResponseDataSource
{
public:
    // The list must not be empty, since Dequeue indexes it and divides by its size. It should end
    // with an end of transaction, so that the wrap falls between two messages.
    explicit RepeatingSource(std::vector<std::shared_ptr<ScpiResponseItem>> items) : m_Items(std::move(items)) {}

    bool Dequeue(int, std::shared_ptr<ScpiResponseItem>& item) override
    {
        // Copies only the shared pointer, so no response item is built while the clock runs. With
        // nine items the index goes from 8 back to 0.
        item = m_Items[m_Next];
        m_Next = (m_Next + 1) % m_Items.size();
        return true;
    }
    bool Dequeue(int source, std::shared_ptr<ScpiResponseItem>& item, int) override { return Dequeue(source, item); }

private:
    std::vector<std::shared_ptr<ScpiResponseItem>> m_Items;
    std::size_t m_Next = 0;
};

std::vector<char> Bytes(const std::string& text)
{
    return std::vector<char>(text.begin(), text.end());
}

// One command a line, as a test script sends them.
void ParseShortCommands(benchmark::State& state)
{
    const std::vector<std::vector<char>> lines = {
        Bytes(":SOUR2:VOLT 1.5V\n"),    Bytes("*IDN?\n"),           Bytes(":OUTP1:STAT ON\n"),
        Bytes(":TRIG:LEV -0.25, 3\n"),  Bytes("SYST:ERR?\n"),       Bytes(":SEQ:DATA 'PRBS7'\n"),
        Bytes(":CLOC:RATE 10.3125e9\n"), Bytes(":INP3:THR? MAX\n"),
    };
    DiscardingSink sink;
    ScpiRequestParser parser(sink);
    // The sink ignores the source number, so a fixed one is used and nothing is taken from the
    // registry.
    parser.SetConnectionId(1);
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        for (const std::vector<char>& line : lines)
        {
            parser.Write(line, line.size());
            bytes += line.size();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["items_per_command"] = double(sink.m_Items) / double(state.iterations() * lines.size());
}
BENCHMARK(ParseShortCommands);

// The block's bytes in 8192-byte pieces into a buffer of their size: what the
// two block benchmarks below are measured against.
void MemcpyBlock(benchmark::State& state)
{
    const std::vector<char> piece(WriteSize, 'b');
    std::vector<char> destination(BlockSize);
    for (auto _ : state)
    {
        for (std::size_t at = 0; at < BlockSize; at += WriteSize)
            std::memcpy(destination.data() + at, piece.data(), std::min(WriteSize, BlockSize - at));
        // These two calls make the copied bytes count as used; without them the compiler could
        // drop the copy.
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BlockSize));
}
BENCHMARK(MemcpyBlock)->Unit(benchmark::kMillisecond)->UseRealTime();

// A definite-length block in 8192-byte writes through parser and request
// scheduler, with the dispatcher's side draining the scheduler on its thread.
void ParseBlockThroughScheduler(benchmark::State& state)
{
    ScpiRequestDataScheduler scheduler;
    UniqueIdRegistry& registry = UniqueIdRegistry::GetInstance();
    const int source = registry.Allocate();
    scheduler.SetStreaming(source, true);
    ScpiRequestParser parser(scheduler);
    parser.SetConnectionId(source);

    const std::string digits = std::to_string(BlockSize);
    // A definite-length block states the number of length digits and then the length: 33550336 has
    // eight digits, so the header is ":DATA #833550336". Exactly that many bytes must follow
    // before the terminator.
    const std::vector<char> header = Bytes(":DATA #" + std::to_string(digits.size()) + digits);
    const std::vector<char> piece(WriteSize, 'b');
    const std::vector<char> terminator = Bytes("\n");
    for (auto _ : state)
    {
        // Each iteration starts a new consumer for one message, so that the queue is emptied while
        // the writes below fill it. Starting and joining the thread is part of the measured time.
        std::thread consumer([&] {
            int from = 0;
            std::shared_ptr<ScpiRequestItem> item;
            // Ends at the transaction end that the terminator written below brings, or when
            // Dequeue returns false.
            while (scheduler.Dequeue(from, item) && !IsScpiTransactionEnd(item.get()))
                benchmark::DoNotOptimize(item.get());
        });
        parser.Write(header, header.size());
        for (std::size_t at = 0; at < BlockSize; at += WriteSize)
            parser.Write(piece, std::min(WriteSize, BlockSize - at));
        parser.Write(terminator, terminator.size());
        // The next iteration may start only when this message is drained, or two consumers would
        // share out its items between them.
        consumer.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BlockSize));
    registry.Release(source);
}
// Wall-clock time is used because the work is spread over two threads, and the CPU time of the
// benchmark thread alone would leave out the consumer.
BENCHMARK(ParseBlockThroughScheduler)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same block through the parser alone.
void ParseBlock(benchmark::State& state)
{
    // The input is the same as in ParseBlockThroughScheduler, but nothing is queued, so the
    // difference between the two results shows what the scheduler and the second thread cost.
    DiscardingSink sink;
    ScpiRequestParser parser(sink);
    parser.SetConnectionId(1);
    const std::string digits = std::to_string(BlockSize);
    const std::vector<char> header = Bytes(":DATA #" + std::to_string(digits.size()) + digits);
    const std::vector<char> piece(WriteSize, 'b');
    const std::vector<char> terminator = Bytes("\n");
    for (auto _ : state)
    {
        parser.Write(header, header.size());
        for (std::size_t at = 0; at < BlockSize; at += WriteSize)
            parser.Write(piece, std::min(WriteSize, BlockSize - at));
        parser.Write(terminator, terminator.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BlockSize));
}
BENCHMARK(ParseBlock)->Unit(benchmark::kMillisecond)->UseRealTime();

// Queries answering numbers: an int, a signed int and two floats a message.
void FormatNumbers(benchmark::State& state)
{
    // The nine items form one whole message of two queries, the first answered with 42 and -17,
    // the second with 1.5e9 and -0.00025. The wrap then starts the same message again.
    auto source = std::make_shared<RepeatingSource>(std::vector<std::shared_ptr<ScpiResponseItem>>{
        std::make_shared<ScpiBeginOfQueryResponse>(), std::make_shared<ScpiIntResponse>(42),
        std::make_shared<ScpiSintResponse>(-17), std::make_shared<ScpiEndOfCommandResponse>(),
        std::make_shared<ScpiBeginOfQueryResponse>(), std::make_shared<ScpiFloatResponse>(1.5e9),
        std::make_shared<ScpiFloatResponse>(-0.00025), std::make_shared<ScpiEndOfCommandResponse>(),
        std::make_shared<ScpiEndOfTransactionResponse>()});
    ScpiResponseFormatter formatter(source);
    formatter.EnableTerminator('\n');
    std::shared_ptr<std::vector<char>> chunk;
    bool endOfMessage = false;
    int64_t values = 0;
    for (auto _ : state)
    {
        // The body must run before the test, because endOfMessage is still true from the previous
        // message; a plain while loop would read nothing from the second iteration on.
        do
        {
            formatter.Read(chunk, endOfMessage);
            benchmark::DoNotOptimize(chunk->data());
            ++values;
        } while (!endOfMessage);
        --values; // the terminator's chunk
    }
    state.SetItemsProcessed(values);
}
BENCHMARK(FormatNumbers);

// A block answer of the same size, handed to the formatter in 8192-byte pieces.
void FormatBlock(benchmark::State& state)
{
    std::vector<std::shared_ptr<ScpiResponseItem>> items;
    items.push_back(std::make_shared<ScpiBeginOfQueryResponse>());
    items.push_back(std::make_shared<ScpiBlockDataSizeResponse>(static_cast<unsigned int>(BlockSize)));
    // The 4096 pieces and the four items around them make 4100, built once before the timed loop.
    // The piece sizes must add up to the size announced above: 4095 * 8192 + 4096 = 33550336.
    for (std::size_t at = 0; at < BlockSize; at += WriteSize)
        items.push_back(std::make_shared<ScpiBlockDataResponse>(
            std::make_shared<std::vector<uint8_t>>(std::min(WriteSize, BlockSize - at), uint8_t('b'))));
    items.push_back(std::make_shared<ScpiEndOfCommandResponse>());
    items.push_back(std::make_shared<ScpiEndOfTransactionResponse>());
    ScpiResponseFormatter formatter(std::make_shared<RepeatingSource>(std::move(items)));
    formatter.EnableTerminator('\n');
    std::shared_ptr<std::vector<char>> chunk;
    bool endOfMessage = false;
    for (auto _ : state)
    {
        do
        {
            formatter.Read(chunk, endOfMessage);
            benchmark::DoNotOptimize(chunk->data());
        } while (!endOfMessage);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BlockSize));
}
BENCHMARK(FormatBlock)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// Defines main, which a program can have only once, so a benchmark source linked with this one may
// only register its benchmarks.
BENCHMARK_MAIN();
