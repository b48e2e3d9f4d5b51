#include "Logger.h"

#include "platform/Platform.h"

#include <chrono>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace VeltraneInstrument
{

namespace Logger
{

namespace
{

// The process-wide state of the log. It is made on first use and never destroyed, so
// threads that still log while the process ends find it intact.
struct State
{
    std::mutex s_Mutex;
    std::string s_FilePath = "/tmp/firmware.log";
    // The log file, opened for appending; -1 while closed.
    int s_Descriptor = -1;
    std::ostringstream s_LineBuffer;
    bool s_SignalSafeLoggingPrepared = false;
};

State& TheState()
{
    static State* const state = new State;
    return *state;
}

// The descriptor the signal handlers write to; -1 while there is none.
std::atomic<int> s_SignalSafeDescriptor {-1};

// The log may lie in a folder every user can write to, so a symbolic link planted in
// its place must not redirect what the service writes: the file is never opened
// through a link.
int OpenForAppending(const std::string& path)
{
    return ::open(Platform::Instance().MapPath(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                  0644);
}

// "Logger cannot open file stream", with the file and the reason nested in it
// (std::rethrow_if_nested), so that a program that cannot start for it can say why.
[[noreturn]] void ThrowCannotOpen(const std::string& path, int error)
{
    const std::string file = Platform::Instance().MapPath(path);
    struct stat status {};
    try
    {
        if (error == ELOOP && ::lstat(file.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
            throw std::runtime_error(file + " is a symbolic link, which the log is never written through");
        throw std::system_error(error, std::generic_category(), file);
    }
    catch (...)
    {
        std::throw_with_nested(std::runtime_error("Logger cannot open file stream"));
    }
}

void EnsureOpen(State& state)
{
    if (state.s_Descriptor >= 0)
        return;
    state.s_Descriptor = OpenForAppending(state.s_FilePath);
    if (state.s_Descriptor < 0)
        ThrowCannotOpen(state.s_FilePath, errno);
}

void WriteAll(int descriptor, const char* data, std::size_t size)
{
    while (size > 0)
    {
        const ssize_t written = ::write(descriptor, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void FinishLine(State& state)
{
    const std::string line = Timestamp() + state.s_LineBuffer.str() + '\n';
    WriteAll(state.s_Descriptor, line.data(), line.size());
}

// Points the signal handlers' descriptor at the path, keeping its number where there
// is one already, so that a handler never writes to a closed descriptor. The file is
// created here, so crash lines are kept even before the first statement opens it.
void MoveSignalSafeDescriptor(const std::string& path)
{
    const int opened = OpenForAppending(path);
    const int current = s_SignalSafeDescriptor.load();
    if (opened >= 0 && current >= 0)
    {
        ::dup2(opened, current);
        ::close(opened);
        return;
    }
    if (opened >= 0)
    {
        s_SignalSafeDescriptor.store(opened);
        return;
    }
    const int previous = s_SignalSafeDescriptor.exchange(-1);
    if (previous >= 0)
        ::close(previous);
}

std::size_t AppendText(char* buffer, std::size_t length, const char* text)
{
    const std::size_t size = std::strlen(text);
    std::memcpy(buffer + length, text, size);
    return length + size;
}

} // namespace

const char* LevelPrefix(Level level)
{
    switch (level)
    {
    case Level::Debug:
        return "DEBUG: ";
    case Level::Info:
        return "INFO: ";
    case Level::Warning:
        return "WARNING: ";
    case Level::Error:
        return "ERROR: ";
    case Level::Exception:
        return "EXCEPTION: ";
    case Level::Critical:
        return "CRITICAL: ";
    }
    return "";
}

void WriteLine(Level level, void (*appendValues)(std::ostream&, const void*), const void* values)
{
    if (s_SuppressionDepth.load() > 0)
        return;
    State& state = TheState();
    const std::lock_guard<std::mutex> lock(state.s_Mutex);
    EnsureOpen(state);
    struct ClearLineBuffer
    {
        std::ostringstream& buffer;
        ~ClearLineBuffer()
        {
            buffer.str(std::string());
            buffer.clear();
        }
    } clear {state.s_LineBuffer};
    state.s_LineBuffer << LevelPrefix(level);
    appendValues(state.s_LineBuffer, values);
    FinishLine(state);
}

std::uint32_t MonotonicMilliseconds()
{
    const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count());
}

std::size_t FormatTimestamp(std::uint32_t milliseconds, char* buffer)
{
    char seconds[10];
    std::size_t digits = 0;
    for (std::uint32_t rest = milliseconds / 1000; digits == 0 || rest != 0; rest /= 10)
        seconds[digits++] = static_cast<char>('0' + rest % 10);

    std::size_t length = 0;
    buffer[length++] = '[';
    for (std::size_t pad = digits; pad < 6; ++pad)
        buffer[length++] = ' ';
    while (digits > 0)
        buffer[length++] = seconds[--digits];
    const std::uint32_t fraction = milliseconds % 1000;
    buffer[length++] = '.';
    buffer[length++] = static_cast<char>('0' + fraction / 100);
    buffer[length++] = static_cast<char>('0' + fraction / 10 % 10);
    buffer[length++] = static_cast<char>('0' + fraction % 10);
    buffer[length++] = ']';
    buffer[length++] = ' ';
    return length;
}

std::string Timestamp()
{
    char buffer[kTimestampCapacity];
    return std::string(buffer, FormatTimestamp(MonotonicMilliseconds(), buffer));
}

std::size_t FormatLinePrefix(Level level, char* buffer)
{
    return AppendText(buffer, FormatTimestamp(MonotonicMilliseconds(), buffer), LevelPrefix(level));
}

void PrepareSignalSafeLogging()
{
    State& state = TheState();
    const std::lock_guard<std::mutex> lock(state.s_Mutex);
    state.s_SignalSafeLoggingPrepared = true;
    MoveSignalSafeDescriptor(state.s_FilePath);
}

int SignalSafeDescriptor()
{
    return s_SignalSafeDescriptor.load();
}

void WriteLineFromSignalHandler(Level level, const char* text)
{
    const int descriptor = s_SignalSafeDescriptor.load();
    if (s_SuppressionDepth.load() > 0 || descriptor < 0)
        return;
    char line[512];
    std::size_t length = FormatLinePrefix(level, line);
    const std::size_t size = std::strlen(text);
    if (length + size + 1 <= sizeof line)
    {
        length = AppendText(line, length, text);
        line[length++] = '\n';
        [[maybe_unused]] const ssize_t written = ::write(descriptor, line, length);
        return;
    }
    // A text too long for the buffer goes out in pieces.
    [[maybe_unused]] ssize_t written = ::write(descriptor, line, length);
    written = ::write(descriptor, text, size);
    written = ::write(descriptor, "\n", 1);
}

} // namespace Logger

void SetLogFilePath(const std::string& path)
{
    Logger::State& state = Logger::TheState();
    const std::lock_guard<std::mutex> lock(state.s_Mutex);
    if (state.s_Descriptor >= 0)
    {
        ::close(state.s_Descriptor);
        state.s_Descriptor = -1;
    }
    state.s_FilePath = path;
    if (state.s_SignalSafeLoggingPrepared)
        Logger::MoveSignalSafeDescriptor(path);
}

} // namespace VeltraneInstrument
