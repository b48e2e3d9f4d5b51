/*
 * Watches the directory instead of the file, so that a rename onto the name or a new file after a
 * removal is still seen. Changed drains the event queue and compares names; once tracking is lost
 * it sets the descriptor to -1 and answers true from then on.
 */
#include "simulation/DescriptionWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace VeltraneSimulation
{

namespace
{

constexpr uint32_t kFileEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                 IN_MOVED_TO | IN_Q_OVERFLOW;
// The directory itself went away or was moved: the watch follows it no more.
constexpr uint32_t kLostTrack = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

} // namespace

DescriptionWatch::DescriptionWatch(const std::string& filePath)
{
    const std::size_t slash = filePath.rfind('/');
    // "a.json" watches ".", "/a.json" watches "/", and "/etc/a.json" watches "/etc".
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : filePath.substr(0, slash);
    m_Name = slash == std::string::npos ? filePath : filePath.substr(slash + 1);
    m_Fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_Fd >= 0 && ::inotify_add_watch(m_Fd, directory.c_str(), kFileEvents | kLostTrack | IN_ONLYDIR) < 0)
    {
        ::close(m_Fd);
        m_Fd = -1;
    }
}

DescriptionWatch::~DescriptionWatch()
{
    if (m_Fd >= 0)
        ::close(m_Fd);
}

bool DescriptionWatch::Changed()
{
    if (m_Fd < 0)
        return true;
    bool changed = false;
    alignas(inotify_event) char buffer[4096];
    for (;;)
    {
        const ssize_t got = ::read(m_Fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return changed; // the queue is empty
        // An unexpected read result leaves the file's state unknown, so it counts as a change.
        if (got <= 0)
            return true;
        for (ssize_t at = 0; at < got;)
        {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof event;
            if (event.mask & kLostTrack)
            {
                ::close(m_Fd);
                m_Fd = -1;
                return true;
            }
            // The kernel ends the name with a null; len is 0 for an event on the directory itself.
            if (event.mask & IN_Q_OVERFLOW || (event.len > 0 && m_Name == name))
                changed = true;
            // Events vary in size: len covers the name with its padding.
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
}

} // namespace VeltraneSimulation
