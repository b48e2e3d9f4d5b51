// Runs the SCPI conformance scenarios with CppUnit's text runner; the exit status
// tells whether all of them passed.
#include "ScpiUnitTests.h"
#include "testsupport/SimulationSandbox.h"

#include <cppunit/ui/text/TestRunner.h>

int main()
{
    Ksm7100Test::SimulationSandbox::InstallForProcess();
    CppUnit::TextUi::TestRunner runner;
    runner.addTest(VeltraneInstrument::ScpiUnitTests::suite());
    return runner.run() ? 0 : 1;
}
