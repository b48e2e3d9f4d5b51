// The samplers, pattern detectors and edge/level triggers: what they write to the
// central FPGA's registers, in which order, and what they refuse.
#include "BoardBench.h"
#include "capture/EdgeLevelTrigger.h"
#include "capture/NrzSamplerCommon.h"
#include "capture/NrzSamplerCommonHw.h"
#include "capture/PatternDetector.h"
#include "capture/PatternDetectorHw.h"
#include "capture/PatternSampler.h"
#include "capture/PatternSamplerHardware.h"
#include "capture/PwmSamplerCommon.h"
#include "capture/PwmSamplerCommonHw.h"
#include "platform/simulation/SimulatedCaptureUnits.h"
#include "ThrownMessage.h"

#include <gmock/gmock.h>

#include <bitset>

using namespace VeltraneKsm7100;
using Ksm7100Test::BoardBench;
using Ksm7100Test::ThrownMessage;
using testing::ElementsAre;

namespace
{

// The NRZ and PWM units sit on one shared PatternSamplerHardware, so they act on the same
// registers. The constructor drops the writes recorded during setup, which leaves each test with
// only its own. The members must stay in this order, because each initializer uses those declared
// above it.
class SamplerTest : public BoardBench
{
protected:
    SamplerTest() { TakeWrites(); }

    std::shared_ptr<PatternSamplerHardware> m_Hardware = std::make_shared<PatternSamplerHardware>(m_Fpga);
    std::shared_ptr<NrzSamplerCommonHw> m_NrzHw = std::make_shared<NrzSamplerCommonHw>(m_Hardware);
    std::shared_ptr<NrzSamplerCommon> m_Nrz = std::make_shared<NrzSamplerCommon>(m_NrzHw);
    std::shared_ptr<PwmSamplerCommonHw> m_PwmHw = std::make_shared<PwmSamplerCommonHw>(m_Hardware);
    std::shared_ptr<PwmSamplerCommon> m_Pwm = std::make_shared<PwmSamplerCommon>(m_PwmHw);

    // The NRZ sample positions of the last mask written (0 = top bit of 2002's low half).
    std::vector<int> Positions()
    {
        // The 80 positions run from the most significant bit downwards through three registers:
        // 0-15 in the low half of 2002, 16-47 in 2001, 48-79 in 2000. Position 18, for example, is
        // bit 29 of 2001, and position 78 is bit 1 of 2000.
        std::vector<int> positions;
        // The upper half of 2002 belongs to the clock settings, read by Exponent and DoubleRate,
        // and must not be taken for sample positions.
        const uint32_t low = Sim().WrittenRegister(2002) & 0xFFFF;
        const uint32_t middle = Sim().WrittenRegister(2001);
        const uint32_t high = Sim().WrittenRegister(2000);
        for (int p = 0; p < 80; ++p)
        {
            const bool set = p < 16 ? (low >> (15 - p)) & 1 : p < 48 ? (middle >> (31 - (p - 16))) & 1
                                                                    : (high >> (31 - (p - 48))) & 1;
            if (set)
                positions.push_back(p);
        }
        return positions;
    }
    uint32_t Exponent() { return (Sim().WrittenRegister(2002) >> 16) & 0x1F; }
    bool DoubleRate() { return (Sim().WrittenRegister(2002) >> 21) & 1; }
};

TEST_F(SamplerTest, NrzRatesGiveTheirExponentPositionsAndRunLength)
{
    // 3e8 / 10e6 is 30, and the divider 2^2 brings this to 7.5, so the positions are alternately 8
    // and 7 apart. Ten positions go with a run length of 11; at 50e6 below, twelve go with 13.
    m_Nrz->SetDataRate(10e6);
    EXPECT_THAT(Positions(), ElementsAre(10, 18, 25, 33, 40, 48, 55, 63, 70, 78));
    EXPECT_EQ(Exponent(), 2u);
    EXPECT_FALSE(DoubleRate());
    EXPECT_EQ(m_Nrz->GetMaxRunLength(), 11);
    // The mask goes out 2000, 2001, 2002, then the clock into 2002.
    std::vector<int> order;
    // Register 2002 holds both the end of the mask and the clock settings, so it is written twice.
    // The second write must keep the mask bits, which Positions has just read back from it.
    for (const Write& write : TakeWrites())
        order.push_back(write.first);
    EXPECT_THAT(order, ElementsAre(2000, 2001, 2002, 2002));

    struct Case
    {
        double rate;
        uint32_t exponent;
        bool doubleRate;
        // 0 means that the run length is not checked for this rate.
        int runLength;
    };
    // 50e6 is the last rate without the double-rate bit. One hertz more sets the bit, and the run
    // length drops from 13 to 7; at 1e8 it is back at 13.
    for (const Case& c : {Case {50e6, 0, false, 13}, Case {50000001, 0, true, 7}, Case {1e8, 0, true, 13},
                          Case {1.7e8, 0, true, 0}})
    {
        SCOPED_TRACE(c.rate);
        m_Nrz->SetDataRate(c.rate);
        EXPECT_EQ(Exponent(), c.exponent);
        EXPECT_EQ(DoubleRate(), c.doubleRate);
        if (c.runLength != 0)
        {
            EXPECT_EQ(m_Nrz->GetMaxRunLength(), c.runLength);
        }
        EXPECT_EQ(m_Nrz->GetDataRate(), c.rate);
    }
    // Coming back from a higher rate replaces the whole mask: twelve positions exactly six apart,
    // with none of the earlier ones left over.
    m_Nrz->SetDataRate(50e6);
    EXPECT_THAT(Positions(), ElementsAre(8, 14, 20, 26, 32, 38, 44, 50, 56, 62, 68, 74));
}

TEST_F(SamplerTest, NrzRefusalsKeepTheStoredRateAndWriteNothing)
{
    // Sets a known rate that every refused call below must leave in place, then discards its
    // writes so that the later emptiness checks count only the refused calls.
    m_Nrz->SetDataRate(10e6);
    TakeWrites();
    struct Case
    {
        double rate;
        uint32_t runLength;
        const char* message;
    };
    // There are two upper limits with different messages, one hit at 1.8e8 and the other at 2.1e8.
    // At 10e6 a run of 12 bits fails because that rate allows 11. The last rate is half the lowest
    // possible one and would need exponent 32, which a five-bit field cannot hold.
    for (const Case& c :
         {Case {1.8e8, 0, "NRZ data rate too high"}, Case {2.1e8, 0, "Data rate too high for NRZ sampler"},
          Case {10e6, 12, "NRZ run length too high (12 bit requested, but only 11 bit achievable)"},
          Case {0, 0, "NRZ data rate too low"}, Case {-1, 0, "NRZ data rate too low"},
          Case {3e8 / (6 * 4294967296.0) / 2, 0, "NRZ data rate too low"}})
    {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(ThrownMessage([&] { m_Nrz->SetDataRateAndRunLength(c.runLength, c.rate); }), c.message);
        EXPECT_EQ(m_Nrz->GetDataRate(), 10e6);
        EXPECT_TRUE(TakeWrites().empty());
    }
    // The lowest rate whose divider still fits the exponent field.
    m_Nrz->SetDataRate(3e8 / (6 * 4294967296.0) * 1.01);
    EXPECT_EQ(Exponent(), 31u);
}

TEST_F(SamplerTest, PwmRatesGiveTheirExponent)
{
    // 33.9e6 has to stay last in the list: it is the rate that the refused calls further down are
    // expected to leave stored.
    for (const auto& [rate, exponent] :
         std::vector<std::pair<double, uint32_t>> {{10e6, 0}, {1e6, 4}, {1e4, 10}, {33.9e6, 0}})
    {
        SCOPED_TRACE(rate);
        m_Pwm->SetDataRate(rate);
        EXPECT_EQ(Sim().WrittenRegister(2003) & 0x1F, exponent);
        EXPECT_EQ(m_Pwm->GetDataRate(), rate);
    }
    TakeWrites();
    for (const auto& [rate, message] : std::vector<std::pair<double, std::string>> {
             {34e6, "PWM data rate too high"}, {0, "PWM data rate too low"}, {1e-3, "PWM data rate too low"}})
    {
        SCOPED_TRACE(rate);
        EXPECT_EQ(ThrownMessage([&] { m_Pwm->SetDataRate(rate); }), message);
        EXPECT_EQ(m_Pwm->GetDataRate(), 33.9e6);
    }
    EXPECT_TRUE(TakeWrites().empty());
}

TEST_F(SamplerTest, PwmEdgeAndInversionAgreeWithTheRegisterAfterReset)
{
    m_Pwm->SetFallingEdge();
    m_Pwm->EnableInversion();
    // Bits 10 and 11 carry the edge and the inversion: 0x800 stands for falling and inverted,
    // 0x400 after the reset for rising and not inverted. The exponent in the low five bits is 0 in
    // both cases.
    EXPECT_EQ(Sim().WrittenRegister(2003), 0x800u);
    // The register and the settings held in the objects are reset by separate calls, so all three
    // are needed before the two sides can agree again.
    m_Hardware->Reset();
    m_PwmHw->Reset();
    m_Pwm->Reset();
    EXPECT_TRUE(m_Pwm->IsRisingEdge());
    EXPECT_FALSE(m_Pwm->IsInverted());
    EXPECT_EQ(Sim().WrittenRegister(2003), 0x400u);
    EXPECT_EQ(m_Pwm->GetDataRate(), 10e6);
}

TEST_F(SamplerTest, SamplerModeAndSourceGoToTheirBits)
{
    // Both samplers share the hardware object and the rate units, so their settings land in
    // different bits of the same registers.
    PatternSampler sampler3(3, m_Hardware, m_Nrz, m_Pwm);
    PatternSampler sampler1(1, m_Hardware, m_Nrz, m_Pwm);
    sampler3.SetType(0);
    EXPECT_EQ(Sim().WrittenRegister(2003), 1u << 15);
    EXPECT_EQ(sampler3.GetType(), 0);
    // The refused type must not replace the stored one, which is checked right after.
    EXPECT_EQ(ThrownMessage([&] { sampler3.SetType(2); }), "Invalid pattern sampler type");
    EXPECT_EQ(sampler3.GetType(), 0);

    // Register 12 has four bits for each sampler, holding the input channel plus one. Slot 6,
    // connector 1 is channel 2 * 6 + 1 = 13, so sampler 1 gets 14 in bits 4-7. Slot 0, connector 0
    // gives sampler 3 the value 1 in bits 12-15, which is 0x1000.
    sampler1.AssignInput(FrontendInputLocation(6, 1));
    sampler3.AssignInput(FrontendInputLocation(0, 0));
    EXPECT_EQ(Sim().WrittenRegister(12), 0x1000u | 14u << 4);
    EXPECT_TRUE(sampler1.IsSourceAssigned());
    TakeWrites();
    // A default-constructed location counts as unassigned, and slot 7 is one beyond the last
    // usable slot. The same goes for sampler index 4, and for nine mask bytes where 80 positions
    // fill ten. All of them must fail before a register is touched.
    EXPECT_EQ(ThrownMessage([&] { sampler1.AssignInput(FrontendInputLocation()); }), "Connector is not assigned");
    EXPECT_EQ(ThrownMessage([&] { sampler1.AssignInput(FrontendInputLocation(7, 0)); }),
              "Invalid source channel for sampler");
    EXPECT_EQ(ThrownMessage([&] { m_Hardware->SetSamplerPwm(4); }), "Invalid sampler index");
    EXPECT_EQ(ThrownMessage([&] { m_Hardware->SetNrzSamplerBits(std::vector<uint8_t>(9)); }),
              "Invalid NRZ sampler bits");
    EXPECT_TRUE(TakeWrites().empty());
    // Reset drops the source and returns the type to 1.
    sampler1.Reset();
    EXPECT_FALSE(sampler1.IsSourceAssigned());
    EXPECT_EQ(sampler1.GetType(), 1);
}

// Sixteen detectors share one pattern memory of sixteen 48-bit blocks, and detector d starts its
// segment at block d. The detector list is built by a lambda that hands out m_Hardware, so
// m_Hardware must stay declared before it.
class DetectorTest : public BoardBench
{
protected:
    DetectorTest() { TakeWrites(); }

    std::shared_ptr<PatternDetectorHw> m_Hardware = std::make_shared<PatternDetectorHw>(m_Fpga);
    std::vector<std::shared_ptr<PatternDetector>> m_Detectors = [this] {
        std::vector<std::shared_ptr<PatternDetector>> detectors;
        for (int d = 0; d < 16; ++d)
            detectors.push_back(std::make_shared<PatternDetector>(d, m_Hardware));
        return detectors;
    }();

    uint16_t ValueWord(int w) { return Word(128, w); }
    uint16_t MaskWord(int w) { return Word(160, w); }
    // Two 16-bit words share a register, the even one in the low half. Word 5 of the values is
    // therefore the high half of register 130. A block takes three words, so block b starts at
    // word 3 * b.
    uint16_t Word(int base, int w) { return static_cast<uint16_t>(Sim().WrittenRegister(base + w / 2) >> (16 * (w % 2))); }
};

TEST_F(DetectorTest, SegmentsGrowOverFreeBlocksAndStopAtOthers)
{
    // 48 bits fill block 3 exactly. A 49th bit needs block 4, which detector 4 owns by then, so
    // the call fails and detector 3 keeps its one block.
    m_Detectors[3]->SetPattern(std::string(48, '1'));
    EXPECT_EQ(m_Hardware->CountOwnedBlocks(3), 1);
    m_Detectors[4]->DefineSegment(1);
    EXPECT_EQ(ThrownMessage([&] { m_Detectors[3]->SetPattern(std::string(49, '1')); }),
              "Detector segment size overlaps with other segments");
    EXPECT_EQ(m_Hardware->CountOwnedBlocks(3), 1);
    // Block 15 is the last one: 96 bits would run past the memory, while 48 just fit.
    EXPECT_EQ(ThrownMessage([&] { m_Detectors[15]->DefineSegment(96); }),
              "Detector segment size exceeds available memory");
    m_Detectors[15]->DefineSegment(48);
    EXPECT_EQ(ThrownMessage([&] { m_Detectors[0]->SetPattern(""); }), "Pattern detector segment cannot be zero bits");
    EXPECT_EQ(ThrownMessage([&] { m_Hardware->ReleaseSegment(16); }), "Invalid pattern detector segment index");

    m_Detectors[3]->ReleaseSegment();
    m_Detectors[4]->ReleaseSegment();
    // 144 bits take blocks 2, 3 and 4. Detectors 3 and 4 are then unavailable although they define
    // nothing themselves, and the release gives both blocks back.
    m_Detectors[2]->DefineSegment(3 * 48);
    EXPECT_TRUE(m_Detectors[2]->IsAvailable());
    EXPECT_FALSE(m_Detectors[3]->IsAvailable());
    EXPECT_FALSE(m_Detectors[4]->IsAvailable());
    m_Detectors[2]->ReleaseSegment();
    EXPECT_TRUE(m_Detectors[3]->IsAvailable());
    EXPECT_TRUE(m_Detectors[4]->IsAvailable());
}

TEST_F(DetectorTest, StartMaskBeginsASegmentBehindEveryUsedOne)
{
    m_Hardware->Reset();
    m_Detectors[0]->DefineSegment(96);
    m_Detectors[2]->DefineSegment(1);
    // A set bit marks the start of a segment. 0xD has bits 0, 2 and 3 set: detector 0 covers
    // blocks 0 and 1, so bit 1 stays clear; detector 2 starts at block 2, and bit 3 closes its
    // segment.
    EXPECT_EQ(Sim().WrittenRegister(96), 0xDu);
    m_Hardware->Reset();
    // Detector 0 alone: the free blocks behind it must not join its segment.
    m_Detectors[0]->DefineSegment(48);
    EXPECT_EQ(Sim().WrittenRegister(96), 0x3u);
}

TEST_F(DetectorTest, PatternIsAlignedToTheSegmentEnd)
{
    // Ten characters in a 48-bit segment are padded in front with 38 ignored bits. The '1' sets
    // value and mask, the '0' sets only the mask, and '-' sets neither.
    m_Detectors[1]->SetPattern("1-0-------");
    // Pad 38: bits 38, 39, 40 of the segment are word 2 of block 1, bits 6, 7, 8.
    EXPECT_EQ(ValueWord(3 * 1 + 2), 1u << 6);
    EXPECT_EQ(MaskWord(3 * 1 + 2), (1u << 6) | (1u << 8));
    EXPECT_EQ(MaskWord(3 * 1 + 0), 0u);
    // All 48 registers, value before mask for each pair.
    const std::vector<Write> writes = TakeWrites();
    // One write of the start mask, then 24 value and 24 mask registers. The whole memory goes out
    // each time, not just the block that changed.
    ASSERT_EQ(writes.size(), 1u + 48u);
    EXPECT_EQ(writes[0].first, 96);
    EXPECT_EQ(writes[1].first, 128);
    EXPECT_EQ(writes[2].first, 160);
    EXPECT_EQ(writes[48].first, 160 + 23);
}

TEST_F(DetectorTest, ABadCharacterChangesNothing)
{
    m_Detectors[1]->SetPattern("1111");
    TakeWrites();
    // With 61 characters the pattern would also need a second block. The character check must come
    // before the segment grows, or the block count below would be 2.
    EXPECT_EQ(ThrownMessage([&] { m_Detectors[1]->SetPattern(std::string(60, '0') + "x"); }),
              "Invalid pattern bit: \"x\", must be '0', '1' or '-'");
    EXPECT_EQ(m_Hardware->CountOwnedBlocks(1), 1);
    EXPECT_TRUE(TakeWrites().empty());
    // Another detector's write-out shows the old pattern unchanged.
    m_Detectors[5]->SetPattern("0");
    EXPECT_EQ(ValueWord(3 * 1 + 2), 0xF000u);
    EXPECT_EQ(MaskWord(3 * 1 + 2), 0xF000u);
    EXPECT_EQ(ValueWord(3 * 1 + 0), 0u);
}

TEST_F(DetectorTest, SourceChannelFillsTheFieldOfEveryBlock)
{
    // 96 bits cover blocks 5 and 6. Register 97 has a three-bit source field at bit 3 * block, so
    // the channel goes to bits 15 and 18 alike.
    m_Detectors[5]->DefineSegment(96);
    m_Detectors[5]->SetSourceChannel(3);
    EXPECT_EQ(Sim().WrittenRegister(97), 3u << 15 | 3u << 18);
    EXPECT_EQ(m_Detectors[5]->GetSourceChannel(), 3);
    // Block 10 keeps only the two low bits; blocks beyond it have no field.
    m_Detectors[10]->DefineSegment(96);
    // The field of block 10 starts at bit 30, so only two of its bits fit into the register and
    // channel 7 is cut to 3. The segment also covers block 11, which has no field.
    m_Detectors[10]->SetSourceChannel(7);
    EXPECT_EQ(Sim().WrittenRegister(97), 3u << 15 | 3u << 18 | 3u << 30);
    EXPECT_TRUE(PatternDetectorHw::FitsSourceBlocks(10, 48));
    // The 49th bit would reach into block 11.
    EXPECT_FALSE(PatternDetectorHw::FitsSourceBlocks(10, 49));
    EXPECT_FALSE(PatternDetectorHw::FitsSourceBlocks(11, 1));
}

class EdgeLevelTriggerTest : public BoardBench
{
protected:
    EdgeLevelTriggerTest() { TakeWrites(); }
    EdgeLevelTrigger m_Trigger {2, m_Fpga};
};

TEST_F(EdgeLevelTriggerTest, FlagsAndInputsShareOneRegister)
{
    // For trigger 2 the flags and the input mask share register 66: the low flag is bit 17, the
    // rising flag bit 14, and the inputs start at bit 0. The input bit is 2 * slot + connector, so
    // (0, 1) and (3, 0) give bits 1 and 6, or 0x42.
    m_Trigger.SetLow(true);
    EXPECT_EQ(TakeWrites(), (std::vector<Write> {{66, 0x20000}}));
    m_Trigger.Configure(true, false, false, false);
    m_Trigger.SetInputs({FrontendInputLocation(0, 1), FrontendInputLocation(3, 0)});
    EXPECT_EQ(Sim().WrittenRegister(66), 0x4042u);
    // A second set replaces the first; an empty one still writes.
    m_Trigger.SetInputs({FrontendInputLocation(6, 1)});
    EXPECT_EQ(Sim().WrittenRegister(66), 0x4000u | 1u << 13);
    TakeWrites();
    m_Trigger.SetInputs({});
    EXPECT_EQ(TakeWrites(), (std::vector<Write> {{66, 0x4000}}));
    EXPECT_TRUE(m_Trigger.GetRising());
    EXPECT_FALSE(m_Trigger.GetLow());

    // The first location is valid and the second is not; the error has to come before the register
    // write, so the trigger does not run with half the inputs.
    EXPECT_EQ(ThrownMessage([&] { m_Trigger.SetInputs({FrontendInputLocation(1, 0), FrontendInputLocation()}); }),
              "Connector is not assigned");
    EXPECT_TRUE(TakeWrites().empty());
    std::vector<FrontendConnectorLocation> inputs;
    m_Trigger.GetInputs(inputs);
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].m_Slot, 1u);
    // Reset empties the stored input list without writing the register.
    m_Trigger.Reset();
    m_Trigger.GetInputs(inputs);
    EXPECT_TRUE(inputs.empty());
    EXPECT_TRUE(TakeWrites().empty());
}

// The capture units alone: a recorder fed by what a sequencer channel played.
TEST(SimulatedCaptureUnitsTest, AnInputCabledToASequencerChannelCarriesWhatItPlayed)
{
    VeltraneSimulation::SimulatedCaptureUnits units;
    // Input 4 is cabled to sequencer channel 2, which shows up as bit 2 in the mask of channels in
    // use.
    units.SetFrontendInput(4, {0, "", 2u});
    EXPECT_EQ(units.SequencerChannelsInUse(), 1u << 2);
    units.WriteRegister(12, 5);          // channel 4 into sampler 0
    units.WriteRegister(18, 1u << 30);   // recorder 0 on event 30
    units.WriteRegister(17, 0);          // no post-trigger words
    units.WriteRegister(16, 1);          // start, no pre-trigger words: waiting at once
    units.WriteRegister(3, 1u << 30);    // the event comes with the first cycle
    VeltraneSimulation::SimulatedPatternEngine::Output played;
    // Request asks which channels have to be supplied for the next stretch, and Advance then
    // consumes their bits; the mask must be read before the bits are filled in.
    units.Request(played);
    EXPECT_EQ(played.channels, 1u << 2);
    // The pattern is asymmetric, so a wrong bit order would show. The engine has the earliest bit
    // in bit 0 and the recorder has it in bit 31, so the recorded word reads as the played
    // sequence from left to right.
    played.bits[2][0] = ~uint64_t {0} << 10 | 0b1110010110u; // 0110100111 (earliest in bit 0), then 1s
    units.Advance(played, 64);
    // The fallback 0 differs from the expected 4, so a register that returns no value fails the
    // check.
    EXPECT_EQ(units.ReadRegister(4).value_or(0) & 0x7, 4u);
    // The played bits, the earliest in bit 31.
    EXPECT_EQ(units.RecorderMemory(0), 0b01101001111111111111111111111111u);
}

} // namespace
