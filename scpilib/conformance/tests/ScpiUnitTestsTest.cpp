#include "ScpiUnitTests.h"

#include "ScpiRequestMock.h"

#include <cppunit/Exception.h>
#include <gtest/gtest.h>

using namespace VeltraneInstrument;

namespace
{

TEST(ScpiUnitTestsTest, ListRendering)
{
    EXPECT_EQ("{ }", ScpiUnitTests::ListToString({}));
    EXPECT_EQ("{ TransactionEnd }", ScpiUnitTests::ListToString({"TransactionEnd"}));
    EXPECT_EQ("{ a, b }", ScpiUnitTests::ListToString({"a", "b"}));
}

// A message that never ends fails its scenario within the wait instead of hanging
// it, and the dispatcher thread is gone before the lists are read.
TEST(ScpiUnitTestsTest, UnfinishedMessageFailsTheScenarioInsteadOfHanging)
{
    ScpiUnitTests fixture;
    fixture.SetDispatcherWait(std::chrono::milliseconds(50));
    fixture.setUp();
    fixture.m_RequestMock->Emulate(":arg:int 42");
    EXPECT_THROW(fixture.WaitForDispatcher(), CppUnit::Exception);
    EXPECT_FALSE(fixture.m_DispatcherThread->joinable());
    EXPECT_EQ("{ :ARGument:INTeger, ExceptionInHandler, TransactionEnd }", ScpiUnitTests::ListToString(fixture.m_Called));
    EXPECT_EQ("{ }", ScpiUnitTests::ListToString(fixture.m_Results)); // the peek itself was cut short
    fixture.tearDown();
}

TEST(ScpiUnitTestsTest, FixtureServesOneScenarioAfterAnother)
{
    ScpiUnitTests fixture;
    for (int round = 0; round < 2; ++round)
    {
        fixture.setUp();
        fixture.m_RequestMock->Emulate(":arg:int 4" + std::to_string(round) + "\n");
        fixture.WaitForDispatcher();
        EXPECT_EQ("{ ***true***, 4" + std::to_string(round) + ", ***success*** }",
                  ScpiUnitTests::ListToString(fixture.m_Results));
        fixture.tearDown();
    }
}

// A float argument far beyond the int range is recorded at the nearest limit.
TEST(ScpiUnitTestsTest, FloatBeyondTheIntRangeIsRecordedAtItsLimit)
{
    const std::pair<std::string, std::string> cases[] = {
        {"4" + std::string(107, '5') + ".2", "2147483647"},
        {"-1e300", "-2147483648"},
        {"2147483647.9", "2147483647"},
        {"-2147483648.5", "-2147483648"},
        {"-7.9", "-7"},
    };
    ScpiUnitTests fixture;
    for (const auto& [argument, recorded] : cases)
    {
        fixture.setUp();
        fixture.m_RequestMock->Emulate(":arg:flo " + argument + "\n");
        fixture.WaitForDispatcher();
        EXPECT_EQ("{ ***true***, " + recorded + ", ***success*** }", ScpiUnitTests::ListToString(fixture.m_Results))
            << argument;
        fixture.tearDown();
    }
}

} // namespace
