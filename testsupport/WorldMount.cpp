/*
 * Puts a directory on a read-only, small or full file system by mounting over it; EnterAndApply
 * does so in a mount namespace of its own.
 */
#include "WorldMount.h"

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace Ksm7100Test
{

WorldMount::WorldMount(const std::string& world, WorldFileSystem fileSystem)
    : m_World(world), m_Filler(world + "/filler"), m_FileSystem(fileSystem)
{
}

bool WorldMount::Apply() const
{
    const char* world = m_World.c_str();
    switch (m_FileSystem)
    {
    case WorldFileSystem::AsItIs:
        return true;
    case WorldFileSystem::ReadOnly:
        // The bind onto itself makes the directory a mount point. Linux ignores MS_RDONLY on the
        // first bind, so a remount has to set it.
        return ::mount(world, world, nullptr, MS_BIND, nullptr) == 0 &&
               ::mount(nullptr, world, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    case WorldFileSystem::Small:
        return ::mount("tmpfs", world, "tmpfs", 0, "size=1m") == 0;
    case WorldFileSystem::Full:
    {
        if (::mount("tmpfs", world, "tmpfs", 0, "size=64k") != 0)
            return false;
        const int filler = ::open(m_Filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (filler < 0)
            return false;
        static const char block[4096] = {};
        while (::write(filler, block, sizeof block) > 0)
        {
        }
        // Read before close, which may change errno. Only running out of space counts as full;
        // another write error makes Apply fail.
        const bool full = errno == ENOSPC;
        ::close(filler);
        return full;
    }
    }
    return false;
}

bool WorldMount::EnterAndApply() const
{
    if (m_FileSystem == WorldFileSystem::AsItIs)
        return true;
    // Propagation is made private before Apply, so its mounts do not spread to the namespace the
    // process came from.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           Apply();
}

} // namespace Ksm7100Test
