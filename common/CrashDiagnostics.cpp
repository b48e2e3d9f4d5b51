/*
 * Turns the call stack and the figures of /proc/self/stat into log lines using fixed stack buffers
 * and hand-written number formatting, because streams and printf-style calls may allocate or lock.
 * PrepareCrashDiagnostics fills the two atomics first; LogBacktrace and LogMemoryUsage test the
 * suppression depth, make sure of that preparation and then write through the logger's signal-safe
 * descriptor. For memory, the text read passes through ParseProcessStat and FormatMemoryUsage, and
 * both numbers end in FormatDefault, which works on decimal digits and not on a double.
 */
#include "CrashDiagnostics.h"

#include "Logger.h"

#include <atomic>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace VeltraneInstrument
{

namespace
{

constexpr int kMaximumFrames = 100;
constexpr int kSignificantDigits = 6;

std::atomic<bool> s_Prepared {false};
std::atomic<long> s_PageSize {0};

// Late preparation takes the logger's mutex and opens the log file, so a signal handler relies on
// the start-up call to leave only the flag test here.
void EnsurePrepared()
{
    if (!s_Prepared.load())
        PrepareCrashDiagnostics();
}

// Needed besides the logger's own check because the frame lines of LogBacktrace go straight to the
// descriptor.
bool IsSuppressed()
{
    return Logger::s_SuppressionDepth.load() > 0;
}

std::size_t WriteDecimal(std::uint64_t value, char* buffer)
{
    // Twenty digits hold the largest 64-bit value, 18446744073709551615.
    char reversed[20];
    std::size_t count = 0;
    do
    {
        reversed[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (std::size_t i = 0; i < count; ++i)
        buffer[i] = reversed[count - 1 - i];
    return count;
}

// whole + fraction / 1024, exactly, as a stream writes the double by default: six
// significant digits rounded half to even, trailing zeros dropped, exponent form below
// 1e-4 and from 1e6 on.
std::size_t FormatDefault(std::uint64_t whole, std::uint32_t fraction1024, char* buffer)
{
    // All decimal digits of the value; the point lies after the first `pointAt`.
    char digits[32];
    std::size_t count = whole > 0 ? WriteDecimal(whole, digits) : 0;
    const int pointAt = static_cast<int>(count);
    // 10^10 / 1024 is exactly 9765625, so no digit is lost: 512 becomes 5000000000, the ten
    // decimals of 0.5. The product can exceed 32 bits.
    std::uint64_t fraction = static_cast<std::uint64_t>(fraction1024 % 1024) * 9765625u; // ten decimals
    for (int i = 9; i >= 0; --i, fraction /= 10)
        digits[count + static_cast<std::size_t>(i)] = static_cast<char>('0' + fraction % 10);
    count += 10;

    std::size_t first = 0;
    while (first < count && digits[first] == '0')
        ++first;
    if (first == count)
    {
        buffer[0] = '0';
        return 1;
    }
    // The power of ten of the first nonzero digit: 1048576 has seven whole digits and gives 6;
    // 1/1024 = 0.0009765625 skips three zeros and gives -4.
    int exponent = pointAt - 1 - static_cast<int>(first);

    char significant[kSignificantDigits];
    for (int i = 0; i < kSignificantDigits; ++i)
    {
        const std::size_t at = first + static_cast<std::size_t>(i);
        significant[i] = at < count ? digits[at] : '0';
    }
    const std::size_t next = first + kSignificantDigits;
    if (next < count)
    {
        bool restNonZero = false;
        for (std::size_t i = next + 1; i < count; ++i)
            restNonZero = restNonZero || digits[i] != '0';
        const char decider = digits[next];
        const bool odd = (significant[kSignificantDigits - 1] - '0') % 2 == 1;
        // A tie goes to the even digit: 0.0009765625 keeps 976562 because the 2 is even and
        // nothing follows the 5, while 1048576 goes from 104857 to 104858 on its 6.
        if (decider > '5' || (decider == '5' && (restNonZero || odd)))
        {
            int i = kSignificantDigits - 1;
            while (i >= 0 && significant[i] == '9')
                significant[i--] = '0';
            if (i >= 0)
                ++significant[i];
            else
            {
                // All six digits were nines and are now zeros: 999999.5 becomes 100000 with
                // exponent 6, printed as 1e+06.
                significant[0] = '1';
                ++exponent;
            }
        }
    }
    int used = kSignificantDigits;
    while (used > 1 && significant[used - 1] == '0')
        --used;

    std::size_t length = 0;
    if (exponent < -4 || exponent >= kSignificantDigits)
    {
        buffer[length++] = significant[0];
        if (used > 1)
        {
            buffer[length++] = '.';
            for (int i = 1; i < used; ++i)
                buffer[length++] = significant[i];
        }
        buffer[length++] = 'e';
        buffer[length++] = exponent < 0 ? '-' : '+';
        const std::uint64_t magnitude = static_cast<std::uint64_t>(exponent < 0 ? -exponent : exponent);
        if (magnitude < 10)
            buffer[length++] = '0';
        length += WriteDecimal(magnitude, buffer + length);
        return length;
    }
    if (exponent < 0)
    {
        buffer[length++] = '0';
        buffer[length++] = '.';
        for (int i = -1; i > exponent; --i)
            buffer[length++] = '0';
        for (int i = 0; i < used; ++i)
            buffer[length++] = significant[i];
        return length;
    }
    for (int i = 0; i <= exponent; ++i)
        buffer[length++] = significant[i];
    if (used > exponent + 1)
    {
        buffer[length++] = '.';
        for (int i = exponent + 1; i < used; ++i)
            buffer[length++] = significant[i];
    }
    return length;
}

std::size_t AppendText(char* buffer, std::size_t length, const char* text)
{
    const std::size_t size = std::strlen(text);
    std::memcpy(buffer + length, text, size);
    return length + size;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The decimal number of a word; false when it is not one.
bool ParseWord(const char* word, std::size_t length, std::uint64_t& value)
{
    value = 0;
    // Nineteen digits stay below 2^64, so the sum cannot overflow; a longer word is refused even
    // if its value would fit.
    if (length == 0 || length > 19)
        return false;
    for (std::size_t i = 0; i < length; ++i)
    {
        if (word[i] < '0' || word[i] > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(word[i] - '0');
    }
    return true;
}

} // namespace

void PrepareCrashDiagnostics()
{
    Logger::PrepareSignalSafeLogging();
    // sysconf gives -1 on failure; FormatMemoryUsage then reports a resident size of zero.
    s_PageSize.store(::sysconf(_SC_PAGESIZE));
    void* frame[1];
    ::backtrace(frame, 1);
    // Set last, so a thread that sees the flag also sees the page size stored.
    s_Prepared.store(true);
}

void LogBacktrace()
{
    void* frames[kMaximumFrames];
    const int count = ::backtrace(frames, kMaximumFrames);
    if (IsSuppressed())
        return;
    EnsurePrepared();
    Logger::WriteLineFromSignalHandler(Logger::Level::Critical, "--- begin of backtrace ---");
    const int descriptor = Logger::SignalSafeDescriptor();
    for (int i = 0; i < count && descriptor >= 0; ++i)
    {
        char prefix[Logger::kLinePrefixCapacity];
        const std::size_t length = Logger::FormatLinePrefix(Logger::Level::Critical, prefix);
        // The prefix is a write of its own; backtrace_symbols_fd then puts the frame's text and
        // line feed on the descriptor, without the malloc of backtrace_symbols.
        if (::write(descriptor, prefix, length) < 0)
            break;
        ::backtrace_symbols_fd(&frames[i], 1, descriptor);
    }
    Logger::WriteLineFromSignalHandler(Logger::Level::Critical, "--- end of backtrace ---");
}

void LogMemoryUsage()
{
    if (IsSuppressed())
        return;
    EnsurePrepared();
    char stat[4096];
    std::size_t length = 0;
    const int file = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (file >= 0)
    {
        ssize_t got = 0;
        // One read may return less than asked, so reading goes on until the end of the file, an
        // error or a full buffer. A failed open leaves length at 0, which parses as zeros.
        while (length < sizeof stat && (got = ::read(file, stat + length, sizeof stat - length)) > 0)
            length += static_cast<std::size_t>(got);
        ::close(file);
    }
    char line[kMemoryUsageCapacity + 1];
    const std::size_t size = FormatMemoryUsage(ParseProcessStat(stat, length), s_PageSize.load(), line);
    line[size] = '\0';
    Logger::WriteLineFromSignalHandler(Logger::Level::Critical, line);
}

ProcessMemory ParseProcessStat(const char* text, std::size_t length)
{
    ProcessMemory memory;
    std::uint64_t fields[2] = {};
    int word = 0;
    std::size_t at = 0;
    while (word < 24)
    {
        while (at < length && IsBlank(text[at]))
            ++at;
        const std::size_t start = at;
        while (at < length && !IsBlank(text[at]))
            ++at;
        if (at == start)
            return memory; // the text ends before field 24
        ++word;
        // Fields 23 and 24 land in slots 0 and 1; memory is filled only after both parse, so a bad
        // second number leaves no half result.
        if (word >= 23 && !ParseWord(text + start, at - start, fields[word - 23]))
            return memory;
    }
    memory.virtualBytes = fields[0];
    memory.residentPages = fields[1];
    return memory;
}

std::size_t FormatMemoryUsage(const ProcessMemory& memory, long pageSize, char* buffer)
{
    // A 4096-byte page gives 4 kB, so 250 resident pages are printed as 1000.
    const std::uint64_t kilobytesPerPage = pageSize > 0 ? static_cast<std::uint64_t>(pageSize) / 1024 : 0;
    std::size_t length = AppendText(buffer, 0, "Virtual memory usage: ");
    length += FormatKilobytes(memory.virtualBytes, buffer + length);
    length = AppendText(buffer, length, "; resident set size: ");
    length += FormatDefault(memory.residentPages * kilobytesPerPage, 0, buffer + length);
    return length;
}

std::size_t FormatKilobytes(std::uint64_t bytes, char* buffer)
{
    // Splitting off the remainder keeps the fraction exact: 1536 bytes become 1 and 512, printed
    // as 1.5.
    return FormatDefault(bytes / 1024, static_cast<std::uint32_t>(bytes % 1024), buffer);
}

} // namespace VeltraneInstrument
