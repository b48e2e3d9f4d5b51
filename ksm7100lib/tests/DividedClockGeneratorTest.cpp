// The divided clock output's counter register on the simulated central FPGA.
#include "sequencer/DividedClockGenerator.h"

#include "ClockedFpga.h"
#include "ThrownMessage.h"

#include <gmock/gmock.h>

using namespace VeltraneKsm7100;
using namespace Ksm7100Test;
using testing::ElementsAre;

namespace
{

class DividedClockGeneratorTest : public ClockedFpga
{
protected:
    void SetUp() override
    {
        // Must come first, because the generator takes the FPGA and the clock that it creates.
        ClockedFpga::SetUp();
        m_Generator = std::make_shared<DividedClockGenerator>(m_Fpga, m_Clock);
    }

    void SetDataRate(double dataRate)
    {
        // Works on the hardware layer, where Apply sends no changed signal. Tests that need one
        // call EmitClockChanged themselves.
        m_Clock->SetDataRate(dataRate);
        m_Clock->Apply();
    }

    std::vector<uint32_t> CountWrites() const { return WritesOf(1005); }

    std::shared_ptr<DividedClockGenerator> m_Generator;
};

TEST_F(DividedClockGeneratorTest, TheCountCoversHalfTheDividedFpgaClock)
{
    struct Case
    {
        double dataRate;
        uint32_t divider;
        const char* result; // the count written, or the message
    };
    // The count is half the divided period in FPGA clocks, less one. At 100 MHz divider 256 gives
    // 256 / 2 - 1 = 127. At 10 MHz the FPGA clock is ten times the data rate, so 50 gives 25 x 10
    // - 1 = 249, while 52 would need 259 and is refused.
    const Case cases[] = {
        {100e6, 2, "0"},
        {100e6, 256, "127"},
        {10e6, 50, "249"},
        {10e6, 52, "Cannot set clock divider: the requested divider is not achievable with the current reference "
                   "clock frequency"},
        {100e6, 3, "Invalid clock divider (must be an even number)"},
        {100e6, 0, "Invalid clock divider (must be in the range 2 to 256)"},
        {100e6, 258, "Invalid clock divider (must be in the range 2 to 256)"},
    };
    for (const Case& c : cases)
    {
        SetDataRate(c.dataRate);
        // Cleared after the rate change, so only the writes of SetDivider are counted.
        m_Trace.Clear();
        const std::string message = ThrownMessage([&] { m_Generator->SetDivider(c.divider); });
        if (message.empty())
            EXPECT_THAT(CountWrites(), ElementsAre(std::stoul(c.result))) << c.divider;
        else
        {
            EXPECT_EQ(c.result, message) << c.divider;
            EXPECT_TRUE(CountWrites().empty());
        }
    }
}

TEST_F(DividedClockGeneratorTest, AClockChangeWritesTheStoredDividerWhereItFits)
{
    m_Generator->SetDivider(50);
    // Refused at 10 MHz, the divider stays stored; the register keeps its value.
    SetDataRate(10e6);
    EXPECT_NE("", ThrownMessage([&] { m_Generator->SetDivider(52); }));
    m_Trace.Clear();
    // The stored 52 still does not fit, and here the handler's error reaches whoever sends the
    // signal.
    EXPECT_NE("", ThrownMessage([&] { m_Clock->EmitClockChanged(); }));
    EXPECT_TRUE(CountWrites().empty());
    EXPECT_EQ(52u, m_Generator->GetDivider());
    // Back at 100 MHz the clock change applies it.
    SetDataRate(100e6);
    m_Clock->EmitClockChanged();
    // The divider refused earlier now fits: 52 / 2 - 1 = 25.
    EXPECT_THAT(CountWrites(), ElementsAre(25u));

    // Reset writes nothing; the next change programs divider 2.
    m_Trace.Clear();
    m_Generator->Reset();
    EXPECT_TRUE(CountWrites().empty());
    m_Clock->EmitClockChanged();
    // Divider 2 gives 2 / 2 - 1 = 0, so zero is a real count and not a sign that nothing was set.
    EXPECT_THAT(CountWrites(), ElementsAre(0u));
}

} // namespace
