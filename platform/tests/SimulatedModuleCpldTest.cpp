#include "HardwareBench.h"

#include <array>

using Ksm7100SimulationTest::HardwareBench;

namespace
{

class ModuleCpld : public HardwareBench
{
protected:
    ModuleCpld() { WriteRegister(9, 0x7F); } // all seven slots enabled

    // One CPLD exchange as the host makes it: the answer from register 9, then a Nop.
    uint32_t Cpld(unsigned channel, uint32_t word)
    {
        const uint32_t answer = Spi(channel, word);
        EXPECT_EQ(Poll(), 3u);
        return answer;
    }
    // Polls with the word 0 until the CPLD is not busy: the busy answers seen.
    int CheckReady(unsigned channel)
    {
        int busy = 0;
        while (Status(Cpld(channel, 0)) == 5 && busy < 100)
            ++busy;
        return busy;
    }
    uint16_t ReadUserFlash(unsigned channel, unsigned address)
    {
        EXPECT_EQ(Status(Cpld(channel, ((address & 0x1FF) << 12) | 0x11)), 3u);
        CheckReady(channel);
        EXPECT_EQ(Status(Cpld(channel, 0x21)), 3u);
        CheckReady(channel);
        return static_cast<uint16_t>(Cpld(channel, 0) >> 3);
    }
    std::array<uint16_t, 5> Identification(unsigned channel)
    {
        std::array<uint16_t, 5> words {};
        for (unsigned a = 0; a < words.size(); ++a)
            words[a] = ReadUserFlash(channel, a);
        return words;
    }
    void DescribeSlot(unsigned slot, const nlohmann::json& entry)
    {
        nlohmann::json slots = m_Platform->Description().Load()["slots"];
        slots[slot] = entry;
        Describe({{"slots", slots}});
    }
};

using Words = std::array<uint16_t, 5>;

} // namespace

TEST_F(ModuleCpld, EveryPositionOfTheDefaultInstrumentAnswersWithItsIdentification)
{
    const std::pair<unsigned, Words> expected[] = {
        {0, {52111, 257, 256, 34465, 1}}, // clock module, serial 100001
        {1, {52121, 257, 256, 34475, 1}}, // generator, serial 100011
        {2, {52121, 257, 256, 34476, 1}}, // generator
        {3, {52131, 257, 256, 34477, 1}}, // analyzer
        {4, {52141, 257, 256, 34478, 1}}, // trigger
        {5, {52320, 257, 257, 34479, 1}}, // relay
        {6, {52420, 257, 256, 34480, 1}}, // solid-state switch
    };
    for (const auto& [channel, words] : expected)
        EXPECT_EQ(Identification(channel), words) << "channel " << channel;
    // Slot 6 is empty: the answer is 0, status 0.
    EXPECT_EQ(Cpld(7, 0x11), 0u);
}

TEST_F(ModuleCpld, AFrontEndAnswersOnlyWhileItsSlotIsEnabled)
{
    WriteRegister(9, 0x7F & ~(1u << 3));
    EXPECT_EQ(Cpld(4, 0), 0u);
    EXPECT_EQ(Status(Cpld(3, 0)), 3u);
    // The clock module is always powered.
    WriteRegister(9, 0);
    EXPECT_EQ(Status(Cpld(0, 0)), 3u);
}

TEST_F(ModuleCpld, AnAnswerShowsTheCpldAsItWasBeforeTheWord)
{
    // The select is answered "valid"; its busy period and then the read's result
    // come with the following exchanges; the read latch outlives the polls.
    EXPECT_EQ(Status(Cpld(1, 0x11)), 3u);
    EXPECT_EQ(Status(Cpld(1, 0)), 5u);
    EXPECT_EQ(Status(Cpld(1, 0)), 3u);
    EXPECT_EQ(Status(Cpld(1, 0x21)), 3u);
    EXPECT_EQ(CheckReady(1), 1);
    // The latch is the answer's low 16 data bits (a generator's status flags lie above).
    EXPECT_EQ(Cpld(1, 0) & 0x7FFFF, (52121u << 3) | 3);
    EXPECT_EQ(Cpld(1, 0) & 0x7FFFF, (52121u << 3) | 3);
}

TEST_F(ModuleCpld, TheUserFlashHoldsSerialAndCalibrationWordsAndReachesWord511)
{
    EXPECT_EQ(ReadUserFlash(5, 5), 1);  // relay calibration: format 1,
    EXPECT_EQ(ReadUserFlash(5, 6), 40); // bandwidth 40 MHz
    EXPECT_EQ(0x12C011u, ((300u & 0x1FF) << 12) | 0x11);
    EXPECT_EQ(ReadUserFlash(5, 300), 0);
    EXPECT_EQ(ReadUserFlash(5, 511), 0);

    DescribeSlot(0, {{"kind", "generator"}, {"serial", nullptr}, {"calibration", {0x0A1F, 0x1234}}});
    EXPECT_EQ(Identification(1), (Words {52121, 257, 256, 0, 0x8000})); // unset serial
    EXPECT_EQ(ReadUserFlash(1, 5), 0x0A1F);
    EXPECT_EQ(ReadUserFlash(1, 6), 0x1234);
    DescribeSlot(0, {{"kind", "generator"}, {"serial", 1234567}});
    EXPECT_EQ(Identification(1), (Words {52121, 257, 256, 1234567 & 0xFFFF, 1234567 >> 16}));
}

TEST_F(ModuleCpld, AnUnknownAccessIsReportedInTheNextAnswer)
{
    EXPECT_EQ(Status(Cpld(3, 0x31)), 3u); // register 1 with data 3: no such access
    EXPECT_EQ(Status(Cpld(3, 0)), 6u);
    EXPECT_EQ(Status(Cpld(3, 0)), 3u);
    DescribeSlot(2, {{"kind", "analyzer"}, {"faults", {{"invalidAccess", true}}}});
    EXPECT_EQ(Status(Cpld(3, 0)), 6u);
    EXPECT_EQ(Status(Cpld(3, 0)), 6u);
}

TEST_F(ModuleCpld, BusyFaultsHoldTheCpldBusy)
{
    DescribeSlot(2, {{"kind", "analyzer"}, {"faults", {{"commandBusy", 2}}}});
    Cpld(3, 0x11);
    EXPECT_EQ(CheckReady(3), 2);
    DescribeSlot(2, {{"kind", "analyzer"}, {"faults", {{"commandBusy", -1}}}});
    Cpld(3, 0x11);
    EXPECT_EQ(CheckReady(3), 100);
}

TEST_F(ModuleCpld, TemperatureCommandsOfEachKindConvertWithoutRestarting)
{
    // Generator 9, solid-state switch 5, clock 4: one not-ready reading, then 30.0
    // degrees (0x3C1).
    for (const auto& [channel, command] : {std::pair {1u, 9u}, std::pair {6u, 5u}, std::pair {0u, 4u}})
    {
        Cpld(channel, command);
        CheckReady(channel);
        EXPECT_EQ((Cpld(channel, 0) >> 3) & 1, 0u) << channel;
        Cpld(channel, command);
        CheckReady(channel);
        EXPECT_EQ((Cpld(channel, 0) >> 3) & 0xFFFF, 0x3C1u) << channel;
    }
    DescribeSlot(0, {{"kind", "generator"}, {"temperature", -0.0625}, {"faults", {{"temperatureNeverReady", true}}}});
    for (int i = 0; i < 10; ++i)
    {
        Cpld(1, 9);
        CheckReady(1);
        ASSERT_EQ((Cpld(1, 0) >> 3) & 0xFFFF, 0x3FFEu);
    }
}

TEST_F(ModuleCpld, RailsReportGoodOnceEnabledAndDropWithTheSlot)
{
    auto flags = [this](unsigned channel) { return Cpld(channel, 0) >> 3; };
    // Analyzer in slot 2: +5V on register 2 bit 1 (good bit 16), -5V on bit 2 (17).
    EXPECT_EQ(flags(3) & 0x30000, 0u);
    Cpld(3, (0x2 << 4) | 2);
    EXPECT_EQ(flags(3) & 0x30000, 0x10000u);
    Cpld(3, (0x6 << 4) | 2);
    EXPECT_EQ(flags(3) & 0x30000, 0x30000u);
    // Clock module: +3.3V (bit 2) and +5V (bit 1) both report in bit 25, -5V in 26.
    Cpld(0, (0x4 << 4) | 2);
    EXPECT_EQ(flags(0) & 0x6000000, 0x2000000u);
    Cpld(0, (0xE << 4) | 2);
    EXPECT_EQ(flags(0) & 0x6000000, 0x6000000u);
    // Disabling the slot takes the module's power away.
    WriteRegister(9, 0x7F & ~(1u << 2));
    WriteRegister(9, 0x7F);
    EXPECT_EQ(flags(3) & 0x30000, 0u);
    DescribeSlot(2, {{"kind", "analyzer"}, {"faults", {{"railsNeverGood", true}}}});
    Cpld(3, (0x6 << 4) | 2);
    EXPECT_EQ(flags(3) & 0x30000, 0u);
}

TEST_F(ModuleCpld, ModulesArePluggedAndPulledAtTheNextStart)
{
    DescribeSlot(6, {{"kind", "trigger"}, {"productId", 52140}, {"hardwareId", 256}});
    EXPECT_EQ(Cpld(7, 0), 0u); // not yet
    Boot();
    WriteRegister(9, 0x7F);
    EXPECT_EQ(Identification(7)[0], 52140);
    Describe({{"clockModule", nullptr}});
    Boot();
    EXPECT_EQ(Cpld(0, 0), 0u);
}
