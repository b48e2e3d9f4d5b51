/*
 * Runs the real platform class against the host's shell and file system, covering both ways to run
 * a command and the answers for things that do not exist.
 */
#include "LinuxPlatform.h"

#include <gtest/gtest.h>

using VeltraneInstrument::LinuxPlatform;

// Only harmless commands: the real shell path is exercised, nothing else of the host.
TEST(LinuxPlatform, ShellCommandReturnsItsWholeStandardOutput)
{
    LinuxPlatform platform;
    EXPECT_EQ(platform.RunShellCommand("printf 'a\\nb'"), std::optional<std::string>("a\nb"));
    EXPECT_EQ(platform.RunShellCommand("true"), std::optional<std::string>(""));
    // A command that fails still yields an empty string, not an empty optional, so callers cannot
    // detect failure from this result.
    EXPECT_EQ(platform.RunShellCommand("no-such-command-ksm7100 2>/dev/null"), std::optional<std::string>(""));
    const std::string longLine(1000, 'x');
    EXPECT_EQ(platform.RunShellCommand("printf '" + longLine + "'"), std::optional<std::string>(longLine));
}

TEST(LinuxPlatform, SystemCommandReturnsTheRawWaitStatus)
{
    LinuxPlatform platform;
    EXPECT_EQ(platform.RunSystemCommand("true"), 0);
    // The exit code sits in the second byte of a wait status, so exit 3 comes back as 768.
    EXPECT_EQ(platform.RunSystemCommand("exit 3"), 3 << 8);
}

TEST(LinuxPlatform, PathsAreTheirOwnAndMissingDevicesDoNotOpen)
{
    LinuxPlatform platform;
    EXPECT_EQ(platform.MapPath("/dev/shm/ksm7100fw.log"), "/dev/shm/ksm7100fw.log");
    EXPECT_FALSE(platform.IsSimulation());
    EXPECT_EQ(platform.OpenDevice("/nonexistent/ksm7100ctrl"), nullptr);
    EXPECT_FALSE(platform.QueryInterfaceAddress("no-such-if0"));
}
