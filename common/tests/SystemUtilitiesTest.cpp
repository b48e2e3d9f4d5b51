/*
 * Exercises the file and shell helpers, mostly against the simulated platform, where system paths
 * are mapped into a sandbox directory and commands are recorded. Where the behaviour of a real
 * shell matters, a LinuxPlatform is passed in explicitly, and two small subclasses of it replace
 * the command result to bring about a shell that fails to start or a chosen mount table. Files in
 * the sandbox are shared between tests, so a test removes the leftovers that would disturb it.
 */
#include "OperationFailedException.h"
#include "platform/LinuxPlatform.h"
#include "platform/Platform.h"
#include "platform/simulation/SimulatedPlatform.h"
#include "SystemUtilities.h"
#include "testsupport/SimulationSandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace VeltraneInstrument;

namespace
{

// Gives access to the command log; the reference cast throws std::bad_cast on any other platform.
VeltraneSimulation::SimulatedPlatform& Simulation()
{
    return dynamic_cast<VeltraneSimulation::SimulatedPlatform&>(Platform::Instance());
}

// A platform whose shell can never be started.
class NoShellPlatform : public LinuxPlatform
{
public:
    // An empty optional means the shell did not start, which differs from an empty string, the
    // result of a command without output.
    std::optional<std::string> RunShellCommand(const std::string&) override { return std::nullopt; }
};

// A platform whose mount table is given.
class MountTablePlatform : public LinuxPlatform
{
public:
    explicit MountTablePlatform(std::string table) : m_Table(std::move(table)) {}
    // Ignores the command and answers with the table, so the caller's parsing is tested without
    // real mounts.
    std::optional<std::string> RunShellCommand(const std::string&) override { return m_Table; }

private:
    std::string m_Table;
};

} // namespace

TEST(SystemUtilitiesTest, WholeFilesOfSystemPathsLieInTheSimulatedInstrument)
{
    // The length of 15 takes the 14 written characters and the literal's own terminator, so the
    // text has a NUL inside and another at its end. Text-mode conversion or C string handling
    // would change it.
    const std::string text("line\r\nwith\0NUL", 15);
    WriteFile("/mnt/user/testfile", text);
    EXPECT_TRUE(std::filesystem::exists(Ksm7100Test::SimulationSandbox::Root() + "/mnt/user/testfile"));
    EXPECT_TRUE(FileExists("/mnt/user/testfile"));
    EXPECT_EQ(ReadFile("/mnt/user/testfile"), text);

    // Writing nothing empties the file but does not remove it.
    WriteFile("/mnt/user/testfile", "");
    EXPECT_EQ(std::filesystem::file_size(Platform::Instance().MapPath("/mnt/user/testfile")), 0u);
    EXPECT_TRUE(FileExists("/mnt/user/testfile"));
}

TEST(SystemUtilitiesTest, MissingFilesReadEmptyAndFailedWritesAreSilent)
{
    EXPECT_FALSE(FileExists("/mnt/user/no-such-file"));
    // An empty result does not tell a missing file from an empty one; FileExists does.
    EXPECT_EQ(ReadFile("/mnt/user/no-such-file"), "");
    EXPECT_NO_THROW(WriteFile("/no/such/directory/file", "text"));
    EXPECT_FALSE(FileExists("/no/such/directory/file"));
}

TEST(SystemUtilitiesTest, AnAtomicWriteReplacesTheWholeFileOrReportsFailure)
{
    WriteFile("/tmp/replaced", "old");
    EXPECT_TRUE(WriteFileAtomically("/tmp/replaced", "new content\n"));
    EXPECT_EQ(ReadFile("/tmp/replaced"), "new content\n");
    EXPECT_FALSE(FileExists("/tmp/replaced.new"));
    // Unlike WriteFile, which stays silent for the same path, the atomic write returns false.
    EXPECT_FALSE(WriteFileAtomically("/no/such/directory/file", "text"));
}

// The temporary file gets a fresh name and the rename replaces a link at the path, so
// planted links redirect nothing.
TEST(SystemUtilitiesTest, AnAtomicWriteReplacesALinkAndFollowsNone)
{
    const std::string victim = Platform::Instance().MapPath("/tmp/victim");
    const std::string link = Platform::Instance().MapPath("/tmp/status");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // links are made.
    std::ofstream(victim) << "keep";
    // create_symlink fails if the name is taken, so links from an earlier run have to go first.
    // remove deletes the link, not its target.
    std::filesystem::remove(link);
    std::filesystem::remove(link + ".new");
    std::filesystem::create_symlink(victim, link);
    // Occupies the fixed name that a simple temporary file would use; the write must succeed
    // without passing through it.
    std::filesystem::create_symlink(victim, link + ".new");
    EXPECT_TRUE(WriteFileAtomically("/tmp/status", "1"));
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFile("/tmp/status"), "1");
    EXPECT_EQ(ReadFile("/tmp/victim"), "keep");
    // status() follows links, so this describes the new file only because the path was shown above
    // to be no link. The mask keeps the nine permission bits: the owner may write, everyone may
    // read.
    EXPECT_EQ(std::filesystem::status(link).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644));
}

TEST(SystemUtilitiesTest, ShellCommandsAreRecordedBySimulationAndSyncIsOne)
{
    // Clears commands recorded by earlier tests, since the comparison below covers the whole log.
    std::filesystem::remove(Simulation().Shell().LogPath());
    EXPECT_EQ(RunShellCommand("systemctl stop avahi-daemon"), "");
    SyncFileSystems();
    EXPECT_EQ(RunSystemCommand("(sleep 1; systemctl restart systemd-networkd) &"), 0);
    EXPECT_EQ(Simulation().Shell().RecordedCommands(),
              (std::vector<std::string> {"systemctl stop avahi-daemon", "sync",
                                         "(sleep 1; systemctl restart systemd-networkd) &"}));
}

TEST(SystemUtilitiesTest, TheRealShellReturnsAllOutputAndIgnoresTheStatus)
{
    LinuxPlatform linux;
    EXPECT_EQ(RunShellCommand(linux, "true"), "");
    // printf repeats its format for each of the 300 arguments, and %.0s prints zero characters of
    // each, which leaves 300 times the letter a.
    EXPECT_EQ(RunShellCommand(linux, "printf 'a%.0s' $(seq 300)"), std::string(300, 'a'));
    // A non-zero exit status is not treated as an error; the output printed before it is still
    // returned.
    EXPECT_EQ(RunShellCommand(linux, "printf 'out'; exit 3"), "out");
    EXPECT_EQ(RunShellCommand(linux, "ksm7100-no-such-command-here 2>/dev/null"), "");
}

TEST(SystemUtilitiesTest, AShellThatCannotStartIsAnOperationFailure)
{
    NoShellPlatform platform;
    try
    {
        // The empty optional from the platform becomes an exception here, so callers cannot
        // mistake it for empty output.
        RunShellCommand(platform, "true");
        FAIL();
    }
    catch (const OperationFailedException& exception)
    {
        EXPECT_EQ(exception.GetMessage(), "Could not open pipe for shell command");
    }
}

TEST(SystemUtilitiesTest, TheUsbStickIsMountedOnlyOnMediaUsbItself)
{
    // The simulation reports a mounted stick as long as this control file exists.
    const std::string control = Ksm7100Test::SimulationSandbox::Root() + "/control/usb-stick";
    std::filesystem::remove(control);
    EXPECT_FALSE(IsUsbStickMounted());
    std::ofstream(control) << "inserted\n";
    EXPECT_TRUE(IsUsbStickMounted());
    std::filesystem::remove(control);

    // Both mount points begin with /media/usb, one with a longer name and one a directory deeper,
    // so a plain prefix search would wrongly accept them.
    MountTablePlatform others("/dev/sda1 on /media/usb1 type vfat (rw)\n/dev/sdb1 on /media/usb/stick type vfat (rw)\n");
    EXPECT_FALSE(IsUsbStickMounted(others));
    MountTablePlatform stick("/dev/sda1 on /media/usb type vfat (rw)\n");
    EXPECT_TRUE(IsUsbStickMounted(stick));
}
