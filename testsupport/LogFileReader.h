#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Ksm7100Test
{

// Points the logger at a log file of the test's own (a fixed system path, so it lies in
// the simulated instrument) and reads back what was written to it.
class LogFileReader
{
public:
    // "/tmp/<name>.log", emptied first.
    explicit LogFileReader(const std::string& name);
    ~LogFileReader();

    const std::string& SystemPath() const { return m_SystemPath; }
    std::string FilePath() const;
    std::string Content() const;
    std::vector<std::string> Lines() const;
    // The lines without their "[ts] " time stamp.
    std::vector<std::string> Messages() const;

private:
    std::string m_SystemPath;
};

// A test whose log goes to a file of its own, named after the test.
class LoggedTest : public testing::Test
{
protected:
    LogFileReader m_Log {testing::UnitTest::GetInstance()->current_test_info()->name()};
};

} // namespace Ksm7100Test
