#include "HardwareBench.h"

#include <numeric>

using Ksm7100SimulationTest::HardwareBench;
using Bytes = std::vector<uint8_t>;

namespace
{

class EpcqFlash : public HardwareBench
{
protected:
    EpcqFlash() { Mode('p'); }

    uint8_t StatusByte() { return ExchangeBytes({0x05, 0})[1]; }
    Bytes Read(uint32_t address, std::size_t count)
    {
        Bytes frame = {0x03, uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)};
        frame.resize(4 + count, 0);
        const Bytes answer = ExchangeBytes(frame);
        return Bytes(answer.begin() + 4, answer.end());
    }
    // A write command after a write enable, then the wait for its end.
    void Write(Bytes frame)
    {
        ExchangeBytes({0x06});
        ExchangeBytes(std::move(frame));
        WaitFlashReady();
    }
    void Program(uint32_t address, const Bytes& data)
    {
        Bytes frame = {0x02, uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)};
        frame.insert(frame.end(), data.begin(), data.end());
        Write(frame);
    }
};

} // namespace

TEST_F(EpcqFlash, ReportsItsCapacityCode)
{
    EXPECT_EQ(ExchangeBytes({0x9F, 0, 0, 0})[3], 21);
    Describe({{"flash", {{"capacityCode", 22}}}});
    EXPECT_EQ(ExchangeBytes({0x9F, 0, 0, 0})[3], 22);
    EXPECT_EQ(Hardware().Flash().Size(), 4u << 20);
    Describe({{"flash", {{"capacityCode", 26}}}});
    EXPECT_EQ(ExchangeBytes({0x9F, 0, 0, 0})[3], 26);
    // Without a flash on the wires every answer byte is 0.
    Describe({{"flash", {{"capacityCode", 0}}}});
    EXPECT_EQ(ExchangeBytes({0x9F, 0, 0, 0}), (Bytes {0, 0, 0, 0}));
    EXPECT_EQ(Read(0x1F0000, 4), (Bytes {0, 0, 0, 0}));
}

TEST_F(EpcqFlash, HoldsTheBoardIdentificationBlockRawAt0x1F0000)
{
    const Bytes expected = {0xCB, 0x85, 0x01, 0x01, 'D', 'E', '6', '5', '4', '3', '2', '1', 0x00, 0xFF, 0xFF};
    EXPECT_EQ(Read(0x1F0000, expected.size()), expected);
    // In 256-byte chunks as the host reads it: the second chunk starts at 0x1F0100.
    EXPECT_EQ(Read(0x1F0100, 44), Bytes(44, 0xFF));
    // The configuration area is not blank.
    EXPECT_FALSE(Hardware().Flash().IsConfigurationErased());
    // Sequential reads wrap at the end of the device.
    EXPECT_EQ(Read(0x1FFFFF, 2)[1], Read(0, 1)[0]);
}

TEST_F(EpcqFlash, ProgramsOnlyAfterAWriteEnableAndOnlyClearsBits)
{
    const uint32_t address = 0x100000;
    ExchangeBytes({0x02, 0x10, 0x00, 0x00, 0x00});
    EXPECT_EQ(Read(address, 1)[0], 0xFF);

    ExchangeBytes({0x06});
    EXPECT_EQ(StatusByte(), 0x02); // write enable latched
    ExchangeBytes({0x02, 0x10, 0x00, 0x00, 0xF0, 0x3C});
    EXPECT_EQ(StatusByte(), 0x01); // write in progress, enable cleared
    EXPECT_EQ(StatusByte(), 0x00);
    EXPECT_EQ(Read(address, 3), (Bytes {0xF0, 0x3C, 0xFF}));
    // NOR: programming 0x0F over 0xF0 gives 0x00, and no bit comes back to 1.
    Program(address, {0x0F, 0xFF});
    EXPECT_EQ(Read(address, 2), (Bytes {0x00, 0x3C}));
}

TEST_F(EpcqFlash, PageProgramsWrapWithinTheirPageAndKeepTheLast256Bytes)
{
    Program(0x1000FE, {0x11, 0x22, 0x33, 0x44});
    EXPECT_EQ(Read(0x1000FE, 2), (Bytes {0x11, 0x22}));
    EXPECT_EQ(Read(0x100000, 2), (Bytes {0x33, 0x44}));
    EXPECT_EQ(Read(0x100100, 1)[0], 0xFF);

    Bytes data(300);
    std::iota(data.begin(), data.end(), 0);
    Program(0x110000, data);
    EXPECT_EQ(Read(0x110000, 1)[0], 44); // the first 44 bytes were pushed out
    EXPECT_EQ(Read(0x1100FF, 1)[0], static_cast<uint8_t>(299));
}

TEST_F(EpcqFlash, IgnoresCommandsWhileAWriteIsInProgress)
{
    Describe({{"timing", {{"polls", {{"flashPageProgram", 3}}}}}});
    ExchangeBytes({0x06});
    ExchangeBytes({0x02, 0x10, 0x00, 0x00, 0x00});
    // Everything but the status read is answered with 0xFF and has no effect.
    EXPECT_EQ(ExchangeBytes({0x9F, 0, 0, 0}), (Bytes {0xFF, 0xFF, 0xFF, 0xFF}));
    ExchangeBytes({0x06});
    EXPECT_EQ(WaitFlashReady(), 3);
    EXPECT_EQ(StatusByte(), 0x00); // the write enable during the cycle was lost
    EXPECT_EQ(Read(0x100000, 1)[0], 0x00);
}

TEST_F(EpcqFlash, ErasesSectorsAndTheWholeDevice)
{
    Program(0x120000, {0x00});
    Program(0x12FFFF, {0x00});
    Program(0x130000, {0x00});
    ExchangeBytes({0x06});
    ExchangeBytes({0xD8, 0x12, 0x34, 0x56}); // any address in the sector
    EXPECT_EQ(WaitFlashReady(), 2);
    EXPECT_EQ(Read(0x120000, 1)[0], 0xFF);
    EXPECT_EQ(Read(0x12FFFF, 1)[0], 0xFF);
    EXPECT_EQ(Read(0x130000, 1)[0], 0x00);

    ExchangeBytes({0xC7}); // without a write enable: nothing
    EXPECT_EQ(Read(0x130000, 1)[0], 0x00);
    ExchangeBytes({0x06});
    ExchangeBytes({0xC7});
    EXPECT_EQ(WaitFlashReady(), 3);
    EXPECT_EQ(Read(0x130000, 1)[0], 0xFF);
    EXPECT_EQ(Read(0x1F0000, 2), (Bytes {0xFF, 0xFF}));
    EXPECT_TRUE(Hardware().Flash().IsConfigurationErased());
}

TEST_F(EpcqFlash, ProtectionBitsRefuseErasesAndPrograms)
{
    // Without a write enable the status write is ignored.
    ExchangeBytes({0x01, 0x26});
    EXPECT_EQ(StatusByte(), 0x00);
    // (p0, p1, p2, p3) = (T, F, F, T) is 0x26 with bit 1 set.
    Write({0x01, 0x26});
    EXPECT_EQ(StatusByte(), 0x24);
    Program(0x100000, {0x00});
    EXPECT_EQ(Read(0x100000, 1)[0], 0xFF);
    EXPECT_EQ(StatusByte(), 0x24); // the refused write cleared the enable
    Write({0xD8, 0x1F, 0x00, 0x00});
    EXPECT_EQ(Read(0x1F0000, 1)[0], 0xCB);
    // Bit 5 alone does not protect.
    Write({0x01, 0x22});
    Program(0x100000, {0x00});
    EXPECT_EQ(Read(0x100000, 1)[0], 0x00);
    Write({0x01, 0x02});
    EXPECT_EQ(StatusByte(), 0x00);
}

TEST_F(EpcqFlash, KeepsTheConfigurationRegister)
{
    const Bytes initial = ExchangeBytes({0xB5, 0, 0});
    EXPECT_EQ(Bytes(initial.begin() + 1, initial.end()), (Bytes {0xFF, 0xFF}));
    ExchangeBytes({0xB1, 0xFF, 0x8F}); // needs the write enable
    EXPECT_EQ(ExchangeBytes({0xB5, 0, 0})[2], 0xFF);
    Write({0xB1, 0xFF, 0x8F});
    EXPECT_EQ(ExchangeBytes({0xB5, 0, 0})[2], 0x8F);
}

TEST_F(EpcqFlash, AStuckFlashStaysBusy)
{
    Describe({{"faults", {{"flashBusyStuck", true}}}});
    EXPECT_EQ(WaitFlashReady(), 1000);
    EXPECT_EQ(Read(0x1F0000, 2), (Bytes {0xFF, 0xFF}));
}

TEST_F(EpcqFlash, TheImageIsSharedByEveryProcessOfTheWorld)
{
    Program(0x100000, {0x12});
    // Another process that already runs sees the change at once.
    VeltraneSimulation::SimulatedPlatform other(m_Root);
    EXPECT_EQ(other.Hardware().Flash().Data()[0x100000], 0x12);
    Program(0x100001, {0x34});
    EXPECT_EQ(other.Hardware().Flash().Data()[0x100001], 0x34);
    // And so does a later one.
    Reopen();
    Mode('p');
    EXPECT_EQ(Read(0x100000, 2), (Bytes {0x12, 0x34}));
    EXPECT_TRUE(std::filesystem::exists(m_Root + "/state/configuration-flash.bin"));
    EXPECT_EQ(std::filesystem::file_size(m_Root + "/state/configuration-flash.bin"), 2u << 20);
    // Tests may make the default image again.
    Hardware().ResetFlashImage();
    EXPECT_EQ(Read(0x100000, 1)[0], 0xFF);
}
