// The header listings of the firmware's fourteen handler groups, made in the firmware's
// order with the context it gives them, against the list of every header the firmware
// registers (all-headers.txt): SYSTem:HELP:HEADers? lists its public headers and
// DIAGnostic:HEADers? the public ones, then the hidden ones, each in the order of
// registration, so group by group in the order the groups are made.
#include "AllHandlerGroupsBench.h"
#include "firmware/services/HardwareMutex.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace VeltraneKsm7100;

namespace
{

// The groups as Ksm7100Firmware::CreateScpiComponents makes them.
class HeaderListingTest : public Ksm7100Test::AllHandlerGroupsBench
{
protected:
    // The headers of the list, all of them or the public ones alone, in listing order.
    static Strings Expected(bool withHidden)
    {
        std::ifstream file(KSM7100_ALL_HEADERS);
        EXPECT_TRUE(file.is_open()) << KSM7100_ALL_HEADERS;
        Strings headers;
        for (std::string line; std::getline(file, line);)
        {
            if (line.empty() || line[0] == '#')
                continue;
            const std::size_t blank = line.find(' ');
            const std::string visibility = line.substr(0, blank);
            EXPECT_TRUE(visibility == "public" || visibility == "hidden") << line;
            if (withHidden || visibility == "public")
                headers.push_back(line.substr(blank + 1));
        }
        return headers;
    }

    // A listing's answer, one quoted string of headers separated by CR, as a list.
    static Strings Headers(const std::string& answer)
    {
        EXPECT_GE(answer.size(), 3u) << answer;
        EXPECT_EQ("\"", answer.substr(0, 1)) << answer;
        EXPECT_EQ("\"\n", answer.substr(answer.size() - 2)) << answer;
        Strings headers;
        const std::string text = answer.substr(1, answer.size() - 3);
        for (std::size_t start = 0; start <= text.size();)
        {
            const std::size_t end = std::min(text.find('\r', start), text.size());
            headers.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return headers;
    }
};

TEST_F(HeaderListingTest, PublicListingHoldsEveryGroupsPublicHeadersInCreationAndTableOrder)
{
    const Strings expected = Expected(false);
    EXPECT_EQ(205u, expected.size());
    EXPECT_EQ(expected, Headers(Transact("SYSTem:HELP:HEADers?")));
}

TEST_F(HeaderListingTest, FullListingHoldsThePublicHeadersThenTheHiddenOnes)
{
    const Strings expected = Expected(true);
    EXPECT_EQ(331u, expected.size());
    EXPECT_EQ(expected, Headers(Transact("DIAGnostic:HEADers?")));
}

} // namespace
