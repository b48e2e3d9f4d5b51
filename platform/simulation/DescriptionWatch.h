#pragma once

#include <string>

namespace VeltraneSimulation
{

// Tells cheaply whether a file may have changed since the last question: an inotify
// watch on the file's directory, read without blocking. The kernel queues an event
// within the writing process's own system call (a write, truncate, rename onto the
// name, removal, change of times), so a change made before the question is always
// seen by it, with no timing involved. Where no watch can be set up, or the queue
// overflowed, or the directory went away, every question answers true.
class DescriptionWatch
{
public:
    explicit DescriptionWatch(const std::string& filePath);
    ~DescriptionWatch();
    DescriptionWatch(const DescriptionWatch&) = delete;
    DescriptionWatch& operator=(const DescriptionWatch&) = delete;

    // True when an event for the file (or one that loses track of it) came since the
    // last call; takes every queued event.
    bool Changed();
    // Whether the watch still follows the file (else Changed always answers true).
    bool IsWatching() const { return m_Fd >= 0; }

private:
    std::string m_Name;
    int m_Fd = -1;
};

} // namespace VeltraneSimulation
