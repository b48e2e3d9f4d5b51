// Main of every test program: before anything touches the platform, point
// KSM7100_SIMULATION at a fresh temporary directory, so each test process has a
// simulated instrument of its own and nothing reaches the host.
#include "SimulationSandbox.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    Ksm7100Test::SimulationSandbox::InstallForProcess();
    return RUN_ALL_TESTS();
}
