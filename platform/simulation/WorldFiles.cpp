/*
 * Replaces or extends files so that a failed write does not leave half the new content. Replacing
 * fills a temporary file in the target's directory and renames it over the target, which is atomic
 * within one file system; appending writes in place and, on failure, cuts back to the size noted
 * beforehand. Both share one write loop that reports through errno, and both save errno before the
 * cleanup calls can overwrite it, so the exception names the original failure.
 */
#include "simulation/WorldFiles.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace VeltraneSimulation
{

namespace
{

// Tells apart the temporaries of one process; atomic, so threads writing the same path at once get
// different names.
std::atomic<unsigned> g_TemporaryCount {0};

// Writes all of the content; false with errno set when the file system refuses.
bool WriteAll(int descriptor, const std::string& content)
{
    const char* data = content.data();
    std::size_t size = content.size();
    // A write may take only part: if 4 of 10 bytes go out, the next round starts 4 further on with
    // 6 left. Empty content succeeds at once.
    while (size > 0)
    {
        const ssize_t written = ::write(descriptor, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            // A result of 0 sets no errno, so the caller's message needs a reason put there.
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

std::string CannotWrite(const std::string& path, int error)
{
    return "Cannot write " + path + ": " + std::strerror(error);
}

void WriteWorldFile(const std::string& path, const std::string& content)
{
    const std::string temporary =
        path + ".new" + std::to_string(::getpid()) + "-" + std::to_string(g_TemporaryCount++);
    ::unlink(temporary.c_str()); // left by an earlier process of the same number
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor < 0)
        throw std::runtime_error(CannotWrite(path, errno));
    bool written = WriteAll(descriptor, content);
    int error = errno;
    // Closing can report a delayed write error, which must stop the rename; an earlier error is
    // kept in preference.
    if (::close(descriptor) != 0 && written)
    {
        written = false;
        error = errno;
    }
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0)
    {
        written = false;
        error = errno;
    }
    if (written)
        return;
    ::unlink(temporary.c_str());
    throw std::runtime_error(CannotWrite(path, error));
}

void AppendToWorldFile(const std::string& path, const std::string& content)
{
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor < 0)
        throw std::runtime_error(CannotWrite(path, errno));
    struct stat status {};
    // The size must be taken before the first byte is written, as it is where a failed append is
    // cut.
    const bool ready = ::fstat(descriptor, &status) == 0 && ::lseek(descriptor, 0, SEEK_END) >= 0;
    const bool written = ready && WriteAll(descriptor, content);
    const int error = errno;
    if (!written && ready)
    {
        [[maybe_unused]] const int cut = ::ftruncate(descriptor, status.st_size);
    }
    ::close(descriptor);
    if (!written)
        throw std::runtime_error(CannotWrite(path, error));
}

} // namespace VeltraneSimulation
