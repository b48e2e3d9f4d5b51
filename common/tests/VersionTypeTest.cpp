/*
 * Checks how version texts are parsed, printed, ordered and compared with plain strings, for the
 * general type and its hardware, software and configware kinds. Two tables of texts drive the
 * parsing tests, and a trace names the row that failed. The kinds share one parser but not one
 * format: software versions print the minor number with at least two digits. Order looks at the
 * numbers alone while equality also looks at the suffix, so two versions can be unequal with
 * neither being less.
 */
#include "ArgumentOutOfRangeException.h"
#include "ConfigwareVersionType.h"
#include "HardwareVersionType.h"
#include "SoftwareVersionType.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace VeltraneInstrument;

TEST(VersionTypeTest, TextsParseAndPrintInTheKindsDigits)
{
    const struct
    {
        // Major and minor are kept as 16-bit numbers: -1 wraps to 65535, and 70000 becomes 70000 -
        // 65536 = 4464. Leading zeros are lost, so "1.01" has minor 1, while "1.20" has minor 20.
        // Letters after the digits are dropped.
        const char* text;
        std::string asVersion, asHardware, asSoftware;
        int major, minor;
        // The text after the first underscore, which may hold dots and more underscores. When it
        // is empty, the underscore is not printed either.
        const char* suffix;
    } cases[] = {
        {"1.01", "1.1", "1.1", "1.01", 1, 1, ""},
        {"1.2", "1.2", "1.2", "1.02", 1, 2, ""},
        {"1.20", "1.20", "1.20", "1.20", 1, 20, ""},
        {"1.123", "1.123", "1.123", "1.123", 1, 123, ""},
        {"2", "2.0", "2.0", "2.00", 2, 0, ""},
        {"2_beta", "2.0_beta", "2.0_beta", "2.00_beta", 2, 0, "beta"},
        {"1.2_", "1.2", "1.2", "1.02", 1, 2, ""},
        {"1.2_rc.3", "1.2_rc.3", "1.2_rc.3", "1.02_rc.3", 1, 2, "rc.3"},
        {"1_a.b", "1.0_a.b", "1.0_a.b", "1.00_a.b", 1, 0, "a.b"},
        {"1.2_x_y", "1.2_x_y", "1.2_x_y", "1.02_x_y", 1, 2, "x_y"},
        {" 1.+2", "1.2", "1.2", "1.02", 1, 2, ""},
        {"1a.2b", "1.2", "1.2", "1.02", 1, 2, ""},
        {"1.-1", "1.65535", "1.65535", "1.65535", 1, 65535, ""},
        {"70000.0", "4464.0", "4464.0", "4464.00", 4464, 0, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const VersionType version(c.text);
        EXPECT_EQ(version.ToString(), c.asVersion);
        EXPECT_EQ(HardwareVersionType(c.text).ToString(), c.asHardware);
        EXPECT_EQ(SoftwareVersionType(c.text).ToString(), c.asSoftware);
        EXPECT_EQ(version.GetMajor(), c.major);
        EXPECT_EQ(version.GetMinor(), c.minor);
        EXPECT_EQ(version.GetSuffix(), c.suffix);
    }
}

TEST(VersionTypeTest, BadTextsThrowTheirMessage)
{
    // The dots are judged first: "1..2" also has an empty part but reports too many dots.
    // 99999999999 fails because it does not fit an int.
    const std::pair<const char*, const char*> cases[] = {
        {"1.2.3", "Invalid version string (too many dots)"},
        {"1..2", "Invalid version string (too many dots)"},
        {"", "Invalid version string"},
        {".5", "Invalid version string"},
        {"1.", "Invalid version string"},
        {"_1", "Invalid version string"},
        {"1.x", "Invalid version string"},
        {"a.1", "Invalid version string"},
        {"99999999999.1", "Invalid version string"},
    };
    for (const auto& [text, message] : cases)
    {
        SCOPED_TRACE(text);
        try
        {
            SoftwareVersionType version(text);
            // Reached only if the constructor returned; unlike FAIL, it lets the remaining rows
            // run.
            ADD_FAILURE() << "parsed as " << version.ToString();
        }
        catch (const ArgumentOutOfRangeException& exception)
        {
            EXPECT_EQ(exception.GetMessage(), message);
        }
    }
}

TEST(VersionTypeTest, DefaultsAndNumbersAndTheStream)
{
    EXPECT_EQ(VersionType().ToString(), "0.0");
    EXPECT_EQ(SoftwareVersionType().ToString(), "0.00");
    EXPECT_EQ(HardwareVersionType().ToString(), "0.0");
    // The minor 0x0B prints in decimal, as 11.
    EXPECT_EQ(ConfigwareVersionType(0x01, 0x0B).ToString(), "1.11");
    EXPECT_EQ(VersionType(3, 4, "x").ToString(), "3.4_x");
    const SoftwareVersionType firmware("1.20");
    const SoftwareVersionType copy = firmware;
    std::ostringstream text;
    text << copy;
    EXPECT_EQ(text.str(), "1.20");
}

TEST(VersionTypeTest, OrderIsByMajorThenMinorAsNumbersAndEqualityNeedsTheSuffix)
{
    // As text "1.10" would sort before "1.9"; as numbers 9 is below 10.
    EXPECT_LT(VersionType(1, 9), VersionType(1, 10));
    EXPECT_GT(VersionType(2, 0), VersionType(1, 65535));
    EXPECT_EQ(VersionType("1.2"), VersionType("1.02"));
    EXPECT_GT(HardwareVersionType("0.11"), HardwareVersionType("0.2"));

    // With equal numbers neither is less, so <= and >= both hold although == does not. Code must
    // not conclude equality from the order.
    const VersionType a("1.2_a"), b("1.2_b");
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(a > b);
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(a <= b);
    EXPECT_TRUE(a >= b);
}

TEST(VersionTypeTest, ATextOnEitherSideIsParsedFirst)
{
    const HardwareVersionType version(1, 1);
    // "1.10" has minor 10 and is greater than 1.1, while "1.01" has minor 1 and is equal to it.
    EXPECT_TRUE(version < "1.10");
    EXPECT_TRUE(version >= "1.01");
    EXPECT_TRUE(version == "1.1");
    EXPECT_TRUE(version != "1.1_x");
    EXPECT_TRUE(version > std::string("1.0"));
    EXPECT_TRUE(version <= "1.1");
    EXPECT_TRUE("1.10" > version);
    EXPECT_TRUE("1.01" == version);
    EXPECT_TRUE("0.9" < version);
    EXPECT_TRUE("2" >= version);
    EXPECT_TRUE("1.1" <= version);
    EXPECT_TRUE("1.1_a" != version);
    // The exception comes out of the comparison itself, on either side.
    EXPECT_THROW((void)(version < "1..2"), ArgumentOutOfRangeException);
    EXPECT_THROW((void)("x" == version), ArgumentOutOfRangeException);
}
