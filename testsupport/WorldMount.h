#pragma once

#include <string>

namespace Ksm7100Test
{

// The file system a program under test finds its world on. It is mounted over the
// world's directory in the program's own mount namespace, so the test's view and the
// machine's stay as they are (and what the program wrote there is gone with it).
enum class WorldFileSystem
{
    AsItIs,
    // The world's directory as it is, read-only.
    ReadOnly,
    // An empty file system with no room left.
    Full,
    // An empty file system of 1 MiB: room for the world's small files, not for the
    // 2 MiB configuration flash image.
    Small,
};

// Prepared in the test before the fork, applied in the child (which allocates nothing).
class WorldMount
{
public:
    WorldMount(const std::string& world, WorldFileSystem fileSystem);

    // In the child, after it entered a mount namespace of its own with private
    // propagation: mounts the file system. False when that fails.
    bool Apply() const;

    // In the child: a mount namespace of its own with private propagation, then Apply
    // (nothing for the world as it is).
    bool EnterAndApply() const;

private:
    std::string m_World;
    std::string m_Filler;
    WorldFileSystem m_FileSystem;
};

} // namespace Ksm7100Test
