// The small value types of the hardware library: block CRC, probing records and
// connector locations.
#include "common/InvalidOperationException.h"
#include "hardware/Crc32.h"
#include "hardware/FrontendOutputLocation.h"
#include "hardware/ModuleProbingData.h"
#include "testsupport/CrcVectors.h"

#include <gtest/gtest.h>

using namespace VeltraneKsm7100;

TEST(Crc32, MatchesTheFpgaChecksum)
{
    // One constant object serves all calls, so a result must not depend on the calls before it.
    const Crc32 crc;
    const uint32_t words[] = {0, 0x12345678};
    EXPECT_EQ(0x35014541u, crc.Compute(words, 0));
    EXPECT_EQ(0xD4CECDFFu, crc.Compute(words, 1));
    // Differs from the call above, so leaving out the third argument is not the same as passing 1.
    EXPECT_EQ(0x2EBA9BCBu, crc.Compute(words, 1, 1));

    const std::vector<uint32_t> known = Ksm7100Test::CrcVectorWords();
    // Each vector picks a block of the shared word list by start and count; the message names the
    // block that fails.
    for (const Ksm7100Test::CrcVector& vector : Ksm7100Test::CrcVectors())
        EXPECT_EQ(vector.crc, crc.Compute(known.data(), vector.start, vector.count))
            << vector.count << " words from " << vector.start;
}

TEST(ModuleProbingData, NotPresentEqualsNothingAndPresentRecordsCompareIds)
{
    const ModuleProbingData absent;
    EXPECT_TRUE(absent.IsNotPresent());
    // An absent record is unequal even to another absent one, so absence must be tested with
    // IsNotPresent.
    EXPECT_FALSE(absent == ModuleProbingData());
    EXPECT_FALSE(absent.MatchesAny({ModuleProbingData(), ModuleProbingData(0, 0, 0)}));

    const ModuleProbingData clock(52111, 257, 256);
    EXPECT_FALSE(clock.IsNotPresent());
    EXPECT_TRUE(clock == ModuleProbingData(52111, 257, 256));
    // One differing id is enough to make records unequal.
    EXPECT_FALSE(clock == ModuleProbingData(52111, 257, 1));
    EXPECT_TRUE(clock.MatchesAny({ModuleProbingData(52110, 256, 1), ModuleProbingData(52111, 257, 256)}));
    EXPECT_FALSE(clock.MatchesAny({}));
}

TEST(FrontendConnectorLocation, AccessorsNeedAnAssignedLocation)
{
    // Two different numbers, so swapped slot and connector would be noticed.
    const FrontendOutputLocation output(3, 1);
    EXPECT_EQ(3u, output.GetSlot());
    EXPECT_EQ(1u, output.GetConnector());
    EXPECT_TRUE(output.m_Assigned);

    const FrontendOutputLocation unassigned;
    EXPECT_FALSE(unassigned.IsAssigned());
    for (auto accessor : {&FrontendConnectorLocation::GetSlot, &FrontendConnectorLocation::GetConnector})
    {
        // Caught by hand because the message is checked as well as the type.
        try
        {
            (unassigned.*accessor)();
            // Reached only when the accessor returns; it ends the whole test.
            FAIL() << "no exception";
        }
        catch (const VeltraneInstrument::InvalidOperationException& e)
        {
            EXPECT_EQ("Connector is not assigned", e.GetMessage());
        }
    }
}
