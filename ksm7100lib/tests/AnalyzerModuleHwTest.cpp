// The analyzer module's driver, inputs and module against the simulated analyzer CPLD:
// the words it sends, what the model's DAC, relays and comparators end up with.
#include "analyzer/AnalyzerInput.h"
#include "analyzer/AnalyzerModule.h"
#include "analyzer/AnalyzerModuleHw.h"
#include "board/RetriggerDelay.h"
#include "board/TransceiverController.h"
#include "CalBlob.h"
#include "LogText.h"
#include "platform/simulation/SimulatedAnalyzerModule.h"
#include "platform/simulation/SimulatedCentralFpga.h"
#include "SimulatedInstrument.h"
#include "ThrownMessage.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

using namespace VeltraneKsm7100;
using namespace Ksm7100Test;
using VeltraneSimulation::SimulatedAnalyzerModule;

namespace
{

constexpr unsigned kSlot = 2; // the analyzer of the default instrument
constexpr uint16_t kDate = (25u << 9) | (6u << 5) | 30; // 2025-06-30

std::vector<uint16_t> Words(const CalWords& words)
{
    return *words;
}

// A valid record of an input (format 0x1F or 0x20) on the nominal lines.
std::vector<uint16_t> InputBlob(uint16_t format)
{
    return Words(NominalThresholdBlob(static_cast<uint16_t>(21u << 8 | format), kDate, 21.5f));
}

// Builds drivers for one analyzer module on a simulated instrument. A test that needs other
// hardware describes it first, calls Make for fresh driver objects and then resets, because the
// calibration is read during the reset.
class AnalyzerModuleHwTest : public SimulatedInstrument
{
protected:
    void SetUp() override
    {
        m_Fpga = MakeFpga();
        m_Fpga->StartModulesIfEnabled();
        Make();
    }

    // New driver objects on the same FPGA (a changed description applies at once).
    void Make()
    {
        m_Transceivers = std::make_shared<TransceiverController>(m_Fpga);
        // SPI channels count from 1, hence slot index plus one. The 25 is the relay pace in
        // milliseconds that the relay test measures.
        m_Hardware = std::make_shared<AnalyzerModuleHw>(kSlot + 1, kSlot, m_Fpga, m_Transceivers,
                                                        std::make_shared<RetriggerDelay>(25, false));
        m_Inputs[0] = std::make_shared<AnalyzerInput>(FrontendInputLocation(kSlot, 0), m_Hardware);
        m_Inputs[1] = std::make_shared<AnalyzerInput>(FrontendInputLocation(kSlot, 1), m_Hardware);
    }

    static void DescribeAnalyzer(const nlohmann::json& patch)
    {
        nlohmann::json slots = nlohmann::json::array({nullptr, nullptr, nullptr});
        slots[kSlot] = patch;
        Describe({{"slots", slots}});
    }
    // The entry of the default analyzer with other keys.
    static nlohmann::json Analyzer(const nlohmann::json& patch = nlohmann::json::object())
    {
        nlohmann::json entry = VeltraneSimulation::HardwareConfiguration::DefaultModule("analyzer");
        // merge_patch replaces the keys given and keeps the rest. A value that is not an object
        // would replace the whole entry, so it is left out.
        if (patch.is_object())
            entry.merge_patch(patch);
        return entry;
    }
    // Dereferences the model's pointer, so the description must have an analyzer in this slot.
    static SimulatedAnalyzerModule& Model() { return *Hardware().Fpga().AnalyzerModule(kSlot); }

    // The CPLD words sent to the module's SPI channel, in order.
    std::vector<uint32_t> CpldWords() const
    {
        std::vector<uint32_t> words;
        // For slot index 2 the first word is 0x302, with SPI channel 3 in the upper byte. Second
        // words of 0 are skipped, so tests compare only words that carry something.
        for (const std::vector<uint32_t>& sent : m_Trace.SentWords())
            if (sent.size() == 2 && sent[0] == (((kSlot + 1) << 8) | 2) && sent[1] != 0)
                words.push_back(sent[1]);
        return words;
    }

    void Reset()
    {
        m_Hardware->PreReset();
        m_Hardware->Reset();
        m_Inputs[0]->Reset();
        m_Inputs[1]->Reset();
    }

    std::shared_ptr<CentralFpga> m_Fpga;
    std::shared_ptr<TransceiverController> m_Transceivers;
    std::shared_ptr<AnalyzerModuleHw> m_Hardware;
    std::shared_ptr<AnalyzerInput> m_Inputs[2];
};

} // namespace

TEST_F(AnalyzerModuleHwTest, ResetPowersTheRailsSetsUpTheLinkAndPutsTheDacAtHalfScale)
{
    // Drops what SetUp has sent, so the first word seen is the reset's own.
    m_Trace.Clear();
    m_Hardware->Reset();
    const std::vector<uint32_t> words = CpldWords();
    // Rails one after the other, then control bit 10 once the link is set up.
    ASSERT_GE(words.size(), 3u);
    // The low four bits name the register and the rest is its value: 0x22 is 2 in register 2, 0x62
    // is 6 there, and 0x4003 is 0x400 in register 3.
    EXPECT_EQ((std::vector<uint32_t> {0x22, 0x62, 0x4003}), std::vector<uint32_t>(words.begin(), words.begin() + 3));
    // Link 0 of the slot enabled (bit 1 + 2 x slot), link 1 not, tap 0 on link 0.
    EXPECT_EQ(1u << (1 + 2 * kSlot), Hardware().Fpga().WrittenRegister(32) & (3u << (1 + 2 * kSlot)));
    // Four bits per link and two links per slot put link 0 of slot index 2 at bit 16.
    EXPECT_EQ(0u, (Hardware().Fpga().WrittenRegister(37) >> (4 * 2 * kSlot)) & 0xF);
    EXPECT_TRUE(Model().IsLinkSetUp());
    // The DAC reset word, then channels 0, 1 and 2 at half scale, each written and updated.
    EXPECT_EQ((std::vector<uint32_t> {0x770000, 0x308000, 0x318000, 0x328000}), Model().Dac().Words());
    EXPECT_EQ(1u, Model().DacResets());
    // Half of 4095 is 2047.5, rounded up to 2048, the 0x800 inside each level word above.
    for (unsigned channel = 0; channel < 3; ++channel)
        EXPECT_EQ(2048, Model().Dac().Code(channel));
    // Flags cleared: the control register holds only the link bit.
    EXPECT_EQ(0x400u, Model().Register(3));
    EXPECT_EQ(0x400u, m_Hardware->GetControlShadow());
    EXPECT_EQ(0x6u, Model().Register(2));
    EXPECT_FALSE(m_Hardware->IsLegacyModule());
}

// Covers both conversions. Without a valid record 0.5 V terminated is 50 + 0.5 x 6.9 = 53.45 %,
// and 53.45 % of 4095 rounds to 2189; on the default tables 7.28 V is full scale, so the same
// voltage gives 53.434 % and 2188. Unterminated inputs cover half the voltage range, which is why
// 4.0 V comes to 105.2 % and is refused.
TEST_F(AnalyzerModuleHwTest, ThresholdsBecomeDacCodesThroughTheCalibrationOrTheUncalibratedRule)
{
    struct Case
    {
        const char* record;
        // Empty keeps the model's default tables; a list with the single word 0 gives a record
        // that fails to load.
        std::vector<uint16_t> calibration;
        bool terminated;
        double volts;
        int code; // -1: refused
    };
    const std::vector<uint16_t> none {0};
    const Case cases[] = {
        {"no valid record", none, true, 0.5, 2189},
        {"no valid record", none, false, 0.5, 2330},
        {"no valid record", none, false, -3.5, 70},
        {"no valid record", none, false, 3.5, 4025},
        {"no valid record", none, false, 4.0, -1},
        {"no valid record", none, false, std::numeric_limits<double>::quiet_NaN(), -1},
        {"default tables", {}, true, 0.5, 2188},
        {"default tables", {}, false, 0.5, 2329},
        {"default tables", {}, true, 1.0, 2329},
        {"default tables", {}, false, 1.0, 2610},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.record) + (c.terminated ? " terminated " : " unterminated ") +
                     std::to_string(c.volts));
        if (!c.calibration.empty())
            DescribeAnalyzer(Analyzer({{"calibration", c.calibration}}));
        else
            DescribeAnalyzer(Analyzer());
        Make();
        m_Hardware->Reset();
        // Taken after the reset, when the channel stands at half scale, to show that a refused
        // level changes nothing.
        const uint16_t before = Model().Dac().Code(0);
        const std::string error = ThrownMessage([&] { m_Hardware->SetThreshold(0, c.terminated, c.volts); });
        if (c.code < 0)
        {
            EXPECT_EQ("Analyzer threshold level out of range", error);
            EXPECT_EQ(before, Model().Dac().Code(0));
        }
        else
        {
            EXPECT_EQ("", error);
            EXPECT_EQ(c.code, Model().Dac().Code(0));
        }
    }
}

TEST_F(AnalyzerModuleHwTest, RawDacLevelsAreRangeCheckedWithTheirTolerance)
{
    m_Hardware->Reset();
    // Slightly over full scale is accepted and held at 4095, as is slightly below zero at 0;
    // 1.00001 is already too far and leaves the previous code.
    m_Hardware->SetThresholdDacRaw(1, 1.0000005);
    EXPECT_EQ(4095, Model().Dac().Code(1));
    m_Hardware->SetThresholdDacRaw(1, -1e-7);
    EXPECT_EQ(0, Model().Dac().Code(1));
    EXPECT_EQ("Analyzer threshold level out of range", ThrownMessage([&] { m_Hardware->SetThresholdDacRaw(1, 1.00001); }));
    EXPECT_EQ(0, Model().Dac().Code(1));
    // A word without the update bits changes no output.
    m_Hardware->SetDacLevel(1, 0.25, false);
    EXPECT_EQ(0, Model().Dac().Code(1));
    // The DAC has a channel 2, but only 0 and 1 belong to inputs.
    EXPECT_EQ("Invalid analyzer input index", ThrownMessage([&] { m_Hardware->SetThresholdDacRaw(2, 0.5); }));
}

// Each input accepts only its own format, 0x1F for input 0 and 0x20 for input 1, and falls back on
// defaults by itself: a bad record for input 1 does not spoil input 0.
TEST_F(AnalyzerModuleHwTest, CalibrationBlobsAreCheckedPerInput)
{
    struct Case
    {
        const char* name;
        std::vector<uint16_t> calibration;
        bool valid0;
        bool valid1;
        const char* warning;
    };
    std::vector<uint16_t> twiceInput0 = InputBlob(0x1F);
    // Loops over a new blob, because appending to the vector being walked would invalidate its
    // iterators.
    for (uint16_t word : InputBlob(0x1F))
        twiceInput0.push_back(word);
    std::vector<uint16_t> headerOnly {0x0020};
    std::vector<uint16_t> inputs = InputBlob(0x1F);
    for (uint16_t word : InputBlob(0x20))
        inputs.push_back(word);
    const Case cases[] = {
        {"both inputs", inputs, true, true, nullptr},
        {"input 0's format for input 1", twiceInput0, true, false,
         "WARNING: Could not load cal table for analyzer input channel 1 of module in slot 3, using default cal data"},
        {"nothing after the header", {0x0000}, false, false,
         "WARNING: Could not load cal table for analyzer input channel 0 of module in slot 3, using default cal data"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DescribeAnalyzer(Analyzer({{"calibration", c.calibration}}));
        Make();
        const LogText log;
        m_Hardware->Reset();
        EXPECT_EQ(c.valid0, m_Inputs[0]->IsCalibrationValid());
        EXPECT_EQ(c.valid1, m_Inputs[1]->IsCalibrationValid());
        if (c.warning)
            EXPECT_TRUE(log.Contains(c.warning)) << log.Since();
        else
            EXPECT_EQ("", log.Since());
    }
    // Input 1's rejected blob holds 2025-06-30 and 21.5 degrees too, so the defaults found there
    // show that nothing of it was kept.
    DescribeAnalyzer(Analyzer({{"calibration", twiceInput0}}));
    Make();
    m_Hardware->Reset();
    unsigned year = 0, month = 0, day = 0;
    m_Inputs[1]->GetCalibrationDate(year, month, day);
    EXPECT_EQ((std::vector<unsigned> {2000, 1, 1}), (std::vector<unsigned> {year, month, day}));
    EXPECT_EQ(25.0, m_Inputs[1]->GetCalibrationTemperature());
    m_Inputs[0]->GetCalibrationDate(year, month, day);
    EXPECT_EQ((std::vector<unsigned> {2025, 6, 30}), (std::vector<unsigned> {year, month, day}));
    EXPECT_EQ(21.5, m_Inputs[0]->GetCalibrationTemperature());
}

TEST_F(AnalyzerModuleHwTest, ALegacyModuleIsIdentifiedByItsFlashPattern)
{
    // The ids of 257 are 0x0101, so each byte of ids and serial is 0x01. The driver takes this as
    // the mark of a legacy module and reports version 0.1 and serial DE000001 in place of the
    // stored numbers.
    DescribeAnalyzer(Analyzer({{"productId", 257}, {"hardwareId", 257}, {"configwareId", 257}, {"serial", 0x01010101}}));
    Make();
    m_Hardware->Reset();
    AnalyzerModule module(m_Hardware);
    EXPECT_TRUE(m_Hardware->IsLegacyModule());
    EXPECT_EQ("0.1", module.GetHardwareVersion().ToString());
    EXPECT_EQ("0.1", module.GetConfigwareVersion().ToString());
    EXPECT_EQ("DE000001", module.GetSerialNumber());
    EXPECT_EQ("KSM-7130P", module.GetProductNumber());
    EXPECT_EQ(static_cast<int>(kSlot), module.GetSlotIndex());
}

TEST_F(AnalyzerModuleHwTest, TheProductNumberFollowsTheHardwareVersion)
{
    // Only the hardware id is patched. 0x0101 alone does not make a legacy module: with the other
    // values at their defaults it gives the Q product, where the legacy pattern gives P.
    const std::pair<int, const char*> cases[] = {
        {0x0100, "KSM-7130P"}, {0x0101, "KSM-7130Q"}, {0x0102, "KSM-7130P"}, {0x0202, "KSM-7130Q"}};
    for (const auto& [hardwareId, product] : cases)
    {
        SCOPED_TRACE(hardwareId);
        DescribeAnalyzer(Analyzer({{"hardwareId", hardwareId}}));
        Make();
        m_Hardware->Reset();
        EXPECT_EQ(product, AnalyzerModule(m_Hardware).GetProductNumber());
    }
}

TEST_F(AnalyzerModuleHwTest, RelaysSwitchOneAtATimeAtTheRetriggerPace)
{
    Reset();
    // Relay changes up to here do not count; clearing them leaves just the eight that follow, four
    // from the setters and four from the pre-reset.
    Model().ClearRelayChanges();
    m_Inputs[0]->DisableTermination();
    m_Inputs[1]->SetDifferential();
    m_Inputs[1]->DisableTermination();
    m_Inputs[0]->SetDifferential();
    EXPECT_FALSE(Model().IsTerminated(0) || Model().IsTerminated(1));
    EXPECT_TRUE(Model().IsDifferential(0) && Model().IsDifferential(1));
    // Switching the termination writes the stored threshold again for the new state.
    EXPECT_EQ(2329, Model().Dac().Code(0));

    // The pre-reset puts every relay back, again at the pace.
    m_Hardware->PreReset();
    EXPECT_TRUE(Model().IsTerminated(0) && Model().IsTerminated(1));
    EXPECT_FALSE(Model().IsDifferential(0) || Model().IsDifferential(1));

    const std::vector<SimulatedAnalyzerModule::RelayChange>& changes = Model().RelayChanges();
    ASSERT_EQ(8u, changes.size());
    // Bits 0 and 1 are the terminations, 13 and 14 the differential relays of inputs 0 and 1. The
    // setters appear in call order, the pre-reset works input by input.
    EXPECT_EQ((std::vector<unsigned> {0, 14, 1, 13, 0, 13, 1, 14}), [&] {
        std::vector<unsigned> bits;
        for (const auto& change : changes)
            bits.push_back(change.bit);
        return bits;
    }());
    // Neighbours are compared across the whole list, so the pace must also hold between the last
    // setter and the pre-reset's first relay.
    for (std::size_t i = 1; i < changes.size(); ++i)
        EXPECT_GE(changes[i].time - changes[i - 1].time, std::chrono::milliseconds(25)) << i;
}

// The setters keep the requested value before they touch the hardware, so a call that throws still
// changes what the getter returns while the DAC keeps its code.
TEST_F(AnalyzerModuleHwTest, InputSettersStoreBeforeTheyNeedTheConnector)
{
    Reset();
    // A threshold out of the DAC's reach is still reported.
    m_Inputs[0]->DisableTermination();
    EXPECT_EQ("Analyzer threshold level out of range", ThrownMessage([&] { m_Inputs[0]->SetThreshold(4.0); }));
    EXPECT_EQ(4.0, m_Inputs[0]->GetThreshold());
    EXPECT_EQ(2329, Model().Dac().Code(0));

    // A default location has no connector, so each setter below throws once its value is stored.
    AnalyzerInput unassigned(FrontendInputLocation(), m_Hardware);
    EXPECT_EQ("Connector is not assigned", ThrownMessage([&] { unassigned.DisableTermination(); }));
    EXPECT_FALSE(unassigned.IsTerminated());
    EXPECT_EQ("Connector is not assigned", ThrownMessage([&] { unassigned.EnableTermination(); }));
    EXPECT_TRUE(unassigned.IsTerminated());
    EXPECT_EQ("Connector is not assigned", ThrownMessage([&] { unassigned.SetThresholdDacRaw(0.7); }));
    EXPECT_EQ(0.0, unassigned.GetThreshold());
}

TEST_F(AnalyzerModuleHwTest, TriggerInputFieldsAndTheirRanges)
{
    m_Hardware->Reset();
    // The delay becomes a run of ones: 2 gives 011 in bits 7 to 9 for input 1, and 3 gives 111 in
    // bits 4 to 6 for input 0.
    m_Hardware->SetTriggerInputDelay(1, 2);
    EXPECT_EQ(0x3u, (Model().Register(3) >> 7) & 0x7);
    m_Hardware->SetTriggerInputDelay(0, 3);
    EXPECT_EQ(0x7u, (Model().Register(3) >> 4) & 0x7);
    m_Hardware->SetTriggerInputFlag(1, true);
    EXPECT_EQ(1u, (Model().Register(3) >> 18) & 1);
    const uint32_t before = Model().Register(3);
    EXPECT_EQ("Trigger input delay out of range", ThrownMessage([&] { m_Hardware->SetTriggerInputDelay(1, 4); }));
    EXPECT_EQ("Invalid trigger input index", ThrownMessage([&] { m_Hardware->SetTriggerInputDelay(2, 0); }));
    EXPECT_EQ("Invalid trigger input index", ThrownMessage([&] { m_Hardware->SetTriggerInputFlag(-1, true); }));
    EXPECT_EQ(before, Model().Register(3));
    // A reset clears both flags.
    m_Hardware->Reset();
    EXPECT_EQ(0u, (Model().Register(3) >> 17) & 3);
}

TEST_F(AnalyzerModuleHwTest, FaultsOfTheModuleEndTheReset)
{
    struct Case
    {
        const char* fault;
        nlohmann::json value;
        const char* message;
    };
    // With no rail ever good the reset stops at the first one, +5V. Messages count slots from 1,
    // so slot index 2 reads as slot 3.
    const Case cases[] = {
        {"railsNeverGood", true, "+5V buck converter on module in slot 3 does not turn on"},
        {"invalidAccess", true, "CPLD interface on module in slot 3 reports an invalid access"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fault);
        DescribeAnalyzer(Analyzer({{"faults", {{c.fault, c.value}}}}));
        Make();
        EXPECT_EQ(c.message, ThrownMessage([&] { m_Hardware->Reset(); }));
    }
    // A CPLD that stays busy after a DAC write.
    DescribeAnalyzer(Analyzer());
    Make();
    // A reset writes the DAC as well, so the fault is described only after it; the same driver
    // then meets it at SetThresholdDacRaw.
    m_Hardware->Reset();
    DescribeAnalyzer(Analyzer({{"faults", {{"commandBusy", -1}}}}));
    EXPECT_EQ("CPLD interface on module in slot 3 does not become ready",
              ThrownMessage([&] { m_Hardware->SetThresholdDacRaw(0, 0.5); }));
}

TEST_F(AnalyzerModuleHwTest, TheComparatorSeesTheSignalAgainstTheThreshold)
{
    struct Case
    {
        const char* name;
        nlohmann::json input;
        bool differential;
        bool terminated;
        double threshold;
        bool high;
        bool low;
    };
    // The flags high and low tell whether the signal is seen above and below the threshold, so a
    // signal with two levels sets both. With the offset, 1.0 V acts as 1.1 V and 1.05 V stays low.
    // A differential input compares with 0 V: 0.1 V is high despite a threshold of 3.0 V, and
    // exactly 0 V counts as low.
    const Case cases[] = {
        {"fixed level above", {{"level", 1.2}}, false, true, 1.0, true, false},
        {"fixed level below", {{"level", 0.8}}, false, false, 1.0, false, true},
        {"two levels", {{"levels", {0.0, 1.0}}}, false, true, 0.5, true, true},
        {"offset raises the threshold", {{"level", 1.05}, {"thresholdOffset", 0.1}}, false, true, 1.0, false, true},
        {"differential ignores the DAC", {{"level", 0.1}}, true, true, 3.0, true, false},
        {"differential at 0 V", {{"level", 0.0}}, true, true, -3.0, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DescribeAnalyzer(Analyzer({{"inputs", nlohmann::json::array({c.input, {{"level", 0.0}}})}}));
        Make();
        Reset();
        if (c.differential)
            m_Inputs[0]->SetDifferential();
        if (!c.terminated)
            m_Inputs[0]->DisableTermination();
        m_Inputs[0]->SetThreshold(c.threshold);
        // Two front-end inputs per slot: index 4 is input 0 of slot index 2.
        const SimulatedAnalyzerModule::Levels levels = Hardware().Fpga().FrontendInput(2 * kSlot);
        EXPECT_EQ(c.high, levels.high);
        EXPECT_EQ(c.low, levels.low);
    }
    // On the default tables the threshold is the one asked for within a DAC step.
    m_Inputs[1]->SetThreshold(1.0);
    // One code is the span divided by 4095: 14.56 V terminated gives about 3.6 mV, 7.28 V
    // unterminated about 1.8 mV.
    EXPECT_NEAR(1.0, Model().Threshold(1), 14.56 / 4095);
    m_Inputs[1]->DisableTermination();
    EXPECT_NEAR(1.0, Model().Threshold(1), 7.28 / 4095);
}

TEST_F(AnalyzerModuleHwTest, NothingReachesTheFpgaBeforeTheLinkIsSetUp)
{
    DescribeAnalyzer(Analyzer({{"inputs", nlohmann::json::array({{{"level", 2.0}}, {{"level", 2.0}}})}}));
    Make();
    // PowerUp and AfterPowerUp are called one by one instead of Reset, to look between them: the 2
    // V signal stays invisible until AfterPowerUp has set up the link.
    EXPECT_FALSE(Hardware().Fpga().FrontendInput(2 * kSlot).high);
    m_Hardware->PowerUp();
    EXPECT_FALSE(Hardware().Fpga().FrontendInput(2 * kSlot).high);
    m_Hardware->AfterPowerUp();
    EXPECT_TRUE(Hardware().Fpga().FrontendInput(2 * kSlot).high);
    // Link 0 disabled again: the FPGA no longer receives it.
    m_Transceivers->DisableLink(kSlot, 0);
    EXPECT_FALSE(Hardware().Fpga().FrontendInput(2 * kSlot).high);
}
