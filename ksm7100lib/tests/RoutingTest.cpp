// Data-path routing: output channel mux field bits, generator modes, transceiver
// links and taps, and the rewrite after a clock change.
#include "board/FpgaBoard.h"
#include "board/GeneratorModeMux.h"
#include "board/OutputChannelMux.h"
#include "board/TransceiverController.h"
#include "BoardBench.h"
#include "common/ArgumentOutOfRangeException.h"
#include "common/InvalidOperationException.h"
#include "ExpectException.h"
#include "ThrownMessage.h"

#include <gtest/gtest.h>

using namespace VeltraneKsm7100;
using VeltraneInstrument::ArgumentOutOfRangeException;
using VeltraneInstrument::InvalidOperationException;
using Ksm7100Test::BoardBench;
using Ksm7100Test::ExpectThrowWithMessage;
using Ksm7100Test::ThrownMessage;

namespace
{

// The muxes take the bench's m_Fpga and m_Clock, which exist by then because the base class is
// constructed first. Each test starts with muxes whose shadows are zero.
class Routing : public BoardBench
{
protected:
    OutputChannelMux m_Mux {m_Fpga, m_Clock};
    GeneratorModeMux m_Modes {m_Fpga, m_Clock};
    TransceiverController m_Links {m_Fpga};
};

// Default-constructed, so it names no connector; calls must tell this apart from an index that is
// out of range.
const FrontendOutputLocation kUnassigned;

} // namespace

TEST_F(Routing, SelectorsSpanThreeRegistersWrittenInOrder)
{
    m_Mux.RouteSequencerChannel(5, FrontendOutputLocation(3, 0)); // o = 6: field bits 30..34
    // Output o = 2 * front end + output has a 5-bit selector at bit 5 * o, counted on from
    // register 1002. Selector 5 is 0b101: its low two bits land at 1002 bits 30..31, the rest
    // gives 1 in 1003. All three registers are written even if unchanged.
    EXPECT_EQ((std::vector<Write> {{1002, 1u << 30}, {1003, 1}, {1004, 0}}), TakeWrites());
    EXPECT_EQ(0, m_Mux.GetTargetKind(FrontendOutputLocation(3, 0)));
    EXPECT_EQ(5, m_Mux.GetTargetIndex(FrontendOutputLocation(3, 0)));

    m_Mux.RouteOff(FrontendOutputLocation(6, 1)); // o = 13: register 1004 bits 1..5
    // The selector for off is 31, and 31 << 1 = 62.
    EXPECT_EQ((std::vector<uint32_t> {62}), TakeWritesTo(1004));
    EXPECT_EQ(4, m_Mux.GetTargetKind(FrontendOutputLocation(6, 1)));

    // Selectors 0..11 are sequencer channels and 12..15 triggers, so trigger 3 is 12 + 3 = 15.
    m_Mux.RouteSequencerTrigger(3, FrontendOutputLocation(0, 1)); // o = 1: selector 15
    m_Mux.RouteDividedClock(FrontendOutputLocation(1, 0));        // o = 2: 16
    m_Mux.RouteFixedSourceB(FrontendOutputLocation(6, 0));        // o = 12: 17 over 1003/1004
    EXPECT_EQ((1u << 30) | (15u << 5) | (16u << 10), Sim().WrittenRegister(1002));
    // Selector 17 is 0b10001 at bit 60: its low four bits put 1 at bit 28 here, and its top bit
    // becomes bit 0 of 1004, next to the 62. The 1 from channel 5 is kept.
    EXPECT_EQ(1u | (1u << 28), Sim().WrittenRegister(1003));
    EXPECT_EQ(62u | 1u, Sim().WrittenRegister(1004));
    EXPECT_EQ(std::make_pair(1, 3), std::make_pair(m_Mux.GetTargetKind(FrontendOutputLocation(0, 1)),
                                                   m_Mux.GetTargetIndex(FrontendOutputLocation(0, 1))));
    EXPECT_EQ(2, m_Mux.GetTargetKind(FrontendOutputLocation(1, 0)));
    EXPECT_EQ(3, m_Mux.GetTargetKind(FrontendOutputLocation(6, 0)));

    // Kind 1 is a sequencer trigger, so index 2 gives selector 12 + 2 = 14.
    m_Mux.SetMuxTarget(FrontendOutputLocation(0, 0), 1, 2);
    EXPECT_EQ(14u, Sim().WrittenRegister(1002) & 0x1F);
    EXPECT_EQ(2, m_Mux.GetTargetIndex(FrontendOutputLocation(0, 0)));
}

TEST_F(Routing, BadArgumentsChangeNothing)
{
    const FrontendOutputLocation beyond(7, 0);
    struct Case
    {
        std::function<void()> call;
        std::string message;
    };
    // The first three cases fix the order of checks: an unassigned connector is reported before a
    // bad channel, and a bad channel before a bad front end. Doubling 0x80000000 wraps to 0 in 32
    // bits, yet it must still be refused.
    const std::vector<Case> cases = {
        {[&] { m_Mux.RouteSequencerChannel(12, beyond); }, "Invalid sequencer channel index"},
        {[&] { m_Mux.RouteSequencerChannel(12, kUnassigned); }, "Connector is not assigned"},
        {[&] { m_Mux.RouteSequencerChannel(0, beyond); }, "Invalid front-end/output index"},
        {[&] { m_Mux.RouteSequencerTrigger(4, FrontendOutputLocation(0, 0)); }, "Invalid sequencer trigger index"},
        {[&] { m_Mux.RouteOff(FrontendOutputLocation(0x80000000u, 0)); }, "Invalid front-end/output index"},
        {[&] { m_Mux.SetMuxTarget(FrontendOutputLocation(0, 0), 5, 0); }, "Invalid mux target"},
        {[&] { m_Mux.GetTargetKind(kUnassigned); }, "Connector is not assigned"},
        {[&] { m_Modes.SetMode(FrontendOutputLocation(0, 0), 4); }, "Unsupported generator mode"},
        {[&] { m_Modes.SetMode(FrontendOutputLocation(0, 2), 1); }, "Invalid front-end/output index"},
        {[&] { m_Modes.GetMode(kUnassigned); }, "Connector is not assigned"},
        {[&] { m_Links.EnableLink(7, 0); }, "Invalid module address"},
        {[&] { m_Links.SetLinkMode(0, 2, 0); }, "Invalid module address"},
        {[&] { m_Links.SetLinkMode(0, 0, 8); }, "Invalid value"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.message, ThrownMessage(c.call));
    EXPECT_TRUE(TakeWrites().empty());
    // The remembered selectors are untouched as well, not just the registers.
    EXPECT_EQ(0, m_Mux.GetTargetKind(FrontendOutputLocation(0, 0)));
    // The table compares messages only; these two calls pin down the exception types.
    ExpectThrowWithMessage<InvalidOperationException>([&] { m_Mux.RouteOff(kUnassigned); },
                                                      "Connector is not assigned");
    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { m_Mux.RouteOff(beyond); },
                                                        "Invalid front-end/output index");
}

TEST_F(Routing, GeneratorModesUseTwoBitsPerOutput)
{
    m_Modes.SetMode(FrontendOutputLocation(0, 1), 2);
    // Each output has two bits at 2 * o. Modes 0 to 3 are coded 0b00, 0b01, 0b11, 0b10, so mode 2
    // on output 1 gives 0b11 << 2.
    EXPECT_EQ((std::vector<uint32_t> {0b1100}), TakeWritesTo(1006));
    m_Modes.SetMode(FrontendOutputLocation(3, 0), 3);
    m_Modes.SetMode(FrontendOutputLocation(6, 1), 1);
    EXPECT_EQ(0b1100u | (0b10u << 12) | (0b01u << 26), Sim().WrittenRegister(1006));
    // Reading back must undo that coding, since codes and mode numbers differ for modes 2 and 3.
    for (unsigned mode = 0; mode < 4; ++mode)
    {
        m_Modes.SetMode(FrontendOutputLocation(2, 1), mode);
        EXPECT_EQ(mode, m_Modes.GetMode(FrontendOutputLocation(2, 1)));
    }
    EXPECT_EQ(2u, m_Modes.GetMode(FrontendOutputLocation(0, 1)));
}

TEST_F(Routing, LinksAndTransmitterTaps)
{
    m_Links.ResetLinks();
    m_Links.EnableLink(0, 0);
    m_Links.EnableLink(6, 1);
    m_Links.DisableLink(6, 1);
    // Link 2 * module + 1 or + 0 has its enable at one bit above its number, so link 13 uses bit
    // 14. Bit 0 is set by ResetLinks and stays set through the later writes.
    EXPECT_EQ((std::vector<uint32_t> {1, 3, 3 | 1u << 14, 3}), TakeWritesTo(32));

    m_Links.SetLinkAsynchronous(3, 1);
    m_Links.SetLinkSynchronous(3, 1);
    m_Links.SetAsyncSourceLink(4, 1);
    m_Links.SetAsyncSourceLink(2, 1);
    // Register 33 has one bit per link with no offset, so link 7 is bit 7. Register 34 holds the
    // source link's number, replaced on each call: 4 * 2 + 1 = 9, then 5.
    EXPECT_EQ((std::vector<Write> {{33, 1u << 7}, {33, 0}, {34, 9}, {34, 5}}), TakeWrites());

    std::vector<uint32_t> codes;
    for (unsigned tap = 0; tap < 8; ++tap)
        codes.push_back(TransceiverController::TapCode(tap));
    // Codes equal the tap number up to 5; taps 6 and 7 skip to 8 and 9.
    EXPECT_EQ((std::vector<uint32_t> {0, 1, 2, 3, 4, 5, 8, 9}), codes);
    m_Links.SetLinkMode(3, 1, 6); // link 7: register 38, low nibble
    m_Links.SetLinkMode(0, 0, 7);
    m_Links.SetLinkMode(3, 0, 5); // link 6: register 37, top nibble
    // Seven links share a register, four bits each. Mode 7 on link 0 gives 9, and link 6 then adds
    // its 5 at bit 24 without disturbing it.
    EXPECT_EQ((std::vector<Write> {{38, 8}, {37, 9}, {37, 9 | 5u << 24}}), TakeWrites());

    // Reset clears the shadows without writing. The next enable therefore writes just bit 2,
    // without the bits set earlier.
    m_Links.Reset();
    EXPECT_TRUE(TakeWrites().empty());
    m_Links.EnableLink(0, 1);
    EXPECT_EQ((std::vector<uint32_t> {4}), TakeWritesTo(32));
}

TEST_F(Routing, MuxesRewriteTheirRegistersAfterAClockChange)
{
    // Needed only for its reaction to the clock: it sets register 2 to 1 before a change and to 0
    // after it.
    FpgaBoard board(m_Fpga, m_Clock);
    m_Mux.RouteSequencerChannel(5, FrontendOutputLocation(3, 0));
    m_Modes.SetMode(FrontendOutputLocation(0, 1), 2);
    TakeWrites();

    m_Clock->EmitClockAboutToChange();
    m_Clock->EmitClockChanged();
    // The system clock is released first (priority 0), then the muxes rewrite.
    EXPECT_EQ((std::vector<Write> {{2, 1}, {2, 0}, {1002, 1u << 30}, {1003, 1}, {1004, 0}, {1006, 0b1100}}),
              TakeWrites());

    // After a reset the shadows are zero, and so is what a clock change writes.
    m_Mux.Reset();
    m_Modes.Reset();
    EXPECT_TRUE(TakeWrites().empty());
    // A zeroed selector means sequencer channel 0, not off.
    EXPECT_EQ(0, m_Mux.GetTargetKind(FrontendOutputLocation(6, 1)));
    m_Clock->EmitClockChanged();
    // Only the second event is sent this time, so register 2 gets its 0 without the 1 before it.
    EXPECT_EQ((std::vector<Write> {{2, 0}, {1002, 0}, {1003, 0}, {1004, 0}, {1006, 0}}), TakeWrites());
}
