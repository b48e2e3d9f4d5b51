// The generator module's CPLD driver: the words it sends (read from the device trace)
// and what the simulated generator makes of them.
#include "board/Backplane.h"
#include "board/GeneratorModeMux.h"
#include "board/OutputChannelMux.h"
#include "board/RetriggerDelay.h"
#include "board/TransceiverController.h"
#include "calibration/GeneratorModuleCalData.h"
#include "clock/ClockModuleHw.h"
#include "common/ArgumentOutOfRangeException.h"
#include "common/HardwareException.h"
#include "common/InvalidOperationException.h"
#include "generator/GeneratorModule.h"
#include "generator/GeneratorModuleHw.h"
#include "generator/GeneratorOutputHw.h"
#include "LogText.h"
#include "platform/simulation/SimulatedCentralFpga.h"
#include "platform/simulation/SimulatedGeneratorCpld.h"
#include "platform/simulation/SimulatedRelaySwitchLog.h"
#include "SimulatedInstrument.h"
#include "ThrownMessage.h"

#include <gmock/gmock.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

using namespace VeltraneKsm7100;
using namespace Ksm7100Test;
using testing::ElementsAre;
using VeltraneSimulation::SimulatedGeneratorCpld;

namespace
{

// A generator module in slot 0 (SPI channel 1) with the given identification.
class GeneratorModuleHwTest : public SimulatedInstrument
{
protected:
    // Versions carry the major number in the high byte and the minor in the low one, so 257 is 1.1
    // and 256 is 1.0. The description must be in place before the FPGA is made from it. The
    // generator driver is left without a reset, so each test does that itself, before or within
    // what it records.
    void Build(unsigned productId = 52121, unsigned hardwareId = 257, unsigned configwareId = 256)
    {
        Describe({{"slots", {{{"kind", "generator"}, {"productId", productId}, {"hardwareId", hardwareId},
                              {"configwareId", configwareId}}}}});
        m_Fpga = MakeFpga();
        m_Fpga->StartModulesIfEnabled();
        m_Clock = std::make_shared<ClockModuleHw>(m_Fpga);
        m_Clock->Reset();
        m_Links = std::make_shared<TransceiverController>(m_Fpga);
        // The relay delay in milliseconds; the PreReset test finds at least this time between two
        // switchings.
        m_Relays = std::make_shared<RetriggerDelay>(25, false);
        // SPI channel first, then the slot counted from zero. Messages count slots from one, so
        // this module appears as slot 1.
        m_Hw = std::make_shared<GeneratorModuleHw>(1, 0, m_Fpga, m_Clock, m_Links, m_Relays);
    }

    // Looked up again at each call, since Build makes a new FPGA. The reference cast throws if the
    // channel holds no generator.
    static SimulatedGeneratorCpld& Model()
    {
        return dynamic_cast<SimulatedGeneratorCpld&>(*Hardware().Fpga().Module(1));
    }

    // The CPLD words sent to the module, status polls left out.
    std::vector<uint32_t> CpldWords() const
    {
        std::vector<uint32_t> words;
        // A CPLD transfer has two words: a header with channel 1 and the value 2 in its low byte,
        // then the CPLD word itself. A zero second word is a status poll.
        for (const std::vector<uint32_t>& sent : m_Trace.SentWords())
            if (sent.size() == 2 && sent[0] == ((1u << 8) | 2) && sent[1] != 0)
                words.push_back(sent[1]);
        return words;
    }

    // Clearing the trace first keeps the words of Build and Reset out of the result. An action
    // that throws would leave without a result, so callers expecting a refusal catch it inside the
    // action.
    std::vector<uint32_t> WordsOf(const std::function<void()>& action)
    {
        m_Trace.Clear();
        action();
        return CpldWords();
    }

    // The register number takes the low four bits and the data the 28 above; higher data bits are
    // shifted out.
    static constexpr uint32_t Word(unsigned reg, uint32_t data) { return (data << 4) | reg; }

    std::shared_ptr<CentralFpga> m_Fpga;
    std::shared_ptr<ClockModuleHw> m_Clock;
    std::shared_ptr<TransceiverController> m_Links;
    std::shared_ptr<RetriggerDelay> m_Relays;
    std::shared_ptr<GeneratorModuleHw> m_Hw;
};

} // namespace

// Each case runs on a newly built and reset module, and a refused call must have sent nothing at
// all.
TEST_F(GeneratorModuleHwTest, WordFormatsOfLevelsDelaysAndLeds)
{
    struct Case
    {
        const char* name;
        unsigned hardwareId;
        std::function<void(GeneratorModuleHw&)> action;
        std::vector<uint32_t> words;
        std::string refusal;
    };
    // A DC-DAC word holds the chip in bit 0, the 12-bit code from bit 8 and the channel within the
    // chip from bit 20. Channel 13 is thus chip 1, channel 5, and 0.5 becomes code 0x800. Full
    // scale is 0xFFF, and a value a hair above it is held there. A swing of 0.25 is code 1024, or
    // 4095 - 1024 = 3071 where codes are complemented. The delay line counts in 10 ps steps, so
    // 10.24 ns is one step past the last code and is sent as 1023.
    const Case cases[] = {
        {"DC-DAC 13 without update", 257, [](GeneratorModuleHw& hw) { hw.SetDcDacLevel(13, false, 0.5); },
         {Word(10, 0x8580001)}, ""},
        {"DC-DAC 2 with update", 257, [](GeneratorModuleHw& hw) { hw.SetDcDacLevel(2, true, 1.0); },
         {Word(10, 0xB2FFF0 << 4)}, ""},
        {"DC-DAC just above full scale", 257, [](GeneratorModuleHw& hw) { hw.SetDcDacLevel(0, false, 1.0000005); },
         {Word(10, 0x80FFF0 << 4)}, ""},
        {"DC-DAC beyond full scale", 257, [](GeneratorModuleHw& hw) { hw.SetDcDacLevel(0, false, 1.000002); }, {},
         "Generator levels are out of range"},
        {"swing level 3 of output 1", 257, [](GeneratorModuleHw& hw) { hw.SetSwingLevel(1, 3, 0.25); },
         {Word(7, 1024u << 14)}, ""},
        {"swing level 3, complemented codes", 1, [](GeneratorModuleHw& hw) { hw.SetSwingLevel(1, 3, 0.25); },
         {Word(7, 3071u << 14)}, ""},
        {"longest extended delay", 257, [](GeneratorModuleHw& hw) { hw.SetDelayLine(3.072e-8); },
         {Word(3, (1021u << 2) | (2u << 21))}, ""},
        {"longest delay", 256, [](GeneratorModuleHw& hw) { hw.SetDelayLine(1.024e-8); }, {Word(3, 1023u << 2)}, ""},
        {"delay within the tolerance", 256, [](GeneratorModuleHw& hw) { hw.SetDelayLine(1.0244e-8); },
         {Word(3, 1023u << 2)}, ""},
        {"delay beyond the line", 256, [](GeneratorModuleHw& hw) { hw.SetDelayLine(1.03e-8); }, {},
         "Invalid generator module delay line value"},
        {"LED mode 2 without extended LEDs", 256, [](GeneratorModuleHw& hw) { hw.SetLedMode(2); }, {},
         "The requested generator LED mode is not supported by this hardware"},
        {"LED mode 5 without extended LEDs", 256, [](GeneratorModuleHw& hw) { hw.SetLedMode(5); },
         {Word(3, 0x3u << 17)}, ""},
        {"LED mode 4 with extended LEDs", 257, [](GeneratorModuleHw& hw) { hw.SetLedMode(4); },
         {Word(3, 0x7u << 24)}, ""},
        {"LED mode 6", 257, [](GeneratorModuleHw& hw) { hw.SetLedMode(6); }, {}, "Invalid generator LED mode"},
        {"output index 2", 257, [](GeneratorModuleHw& hw) { hw.SetDacClock(2, true); }, {},
         "Invalid generator output index"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Only hardware 257 is described with the product of the extended delay line; the older
        // versions share the other number.
        Build(c.hardwareId == 257 ? 52121 : 52120, c.hardwareId, 256);
        m_Hw->Reset();
        std::string refusal;
        // The refusal is caught inside the recorded action, so words sent before a throw would
        // still show up in the comparison.
        const std::vector<uint32_t> words = WordsOf([&] { refusal = ThrownMessage([&] { c.action(*m_Hw); }); });
        EXPECT_EQ(c.refusal, refusal);
        EXPECT_EQ(c.words, words);
    }
}

// Hardware 257 has the error counter even with configware 1, while hardware 256 needs configware 2
// for it. Extended delay and LEDs depend on the hardware alone, and hardware 1 is the one with
// inverted swing codes.
TEST_F(GeneratorModuleHwTest, VersionsSwitchTheFeatures)
{
    struct Case
    {
        unsigned hardwareId;
        unsigned configwareId;
        bool errorCounter;
        bool extended;
        bool inverted;
    };
    for (const Case& c : {Case {257, 1, true, true, false}, Case {256, 2, true, false, false},
                          Case {256, 1, false, false, false}, Case {1, 1, false, false, true}})
    {
        SCOPED_TRACE(std::to_string(c.hardwareId) + "/" + std::to_string(c.configwareId));
        Build(52121, c.hardwareId, c.configwareId);
        m_Hw->Reset();
        EXPECT_EQ(c.errorCounter, m_Hw->HasErrorCounter());
        EXPECT_EQ(c.extended, m_Hw->HasExtendedDelay());
        EXPECT_EQ(c.extended, m_Hw->HasExtendedLeds());
        EXPECT_EQ(c.inverted, m_Hw->HasInvertedSwing());
        // The extended line reaches three times as far.
        EXPECT_EQ(c.extended ? 3.072e-8 : 1.024e-8, m_Hw->GetMaxDelay());
        if (!c.errorCounter)
        {
            EXPECT_EQ("This generator module does not support an PRBS error counter",
                      ThrownMessage([&] { m_Hw->SetErrorCounterRun(true); }));
        }
    }
}

// The words are sorted by their register: 2 switches the power, 10 carries the DC-DAC words.
TEST_F(GeneratorModuleHwTest, ResetPowersTheRailsInOrderAndInitialisesBothDcDacs)
{
    Build();
    const std::vector<uint32_t> words = WordsOf([&] { m_Hw->Reset(); });
    std::vector<uint32_t> power;
    std::vector<uint32_t> dacs;
    for (uint32_t word : words)
    {
        if ((word & 0xF) == 2)
            power.push_back(word >> 4);
        if ((word & 0xF) == 10)
            dacs.push_back(word >> 4);
    }
    // Each word adds one bit and repeats the earlier ones, because the register is written whole
    // and a missing bit would turn its rail off again.
    EXPECT_THAT(power, ElementsAre(0x8, 0x18, 0x38, 0x3A, 0x3E));
    // The same word goes to both DAC chips, told apart by bit 0, and sets their channels to code
    // 0x7FF, the middle of the range.
    EXPECT_THAT(dacs, ElementsAre(0xC07FF00, 0xC07FF01));
    EXPECT_EQ(0x7FFu, Model().DacOutputCode(0));
    EXPECT_EQ(0x7FFu, Model().DacOutputCode(15));

    // The existing driver is reset against a module whose rails never report good. It stops at the
    // first rail and names it.
    Describe({{"slots", {{{"kind", "generator"}, {"faults", {{"railsNeverGood", true}}}}}}});
    EXPECT_EQ("+3.3V buck converter on module in slot 1 does not turn on", ThrownMessage([&] { m_Hw->Reset(); }));
}

// Right after a reset both relays are open, so PreReset has nothing to send. This saves the relays
// a needless switching and its waiting time.
TEST_F(GeneratorModuleHwTest, PreResetOpensOnlyTheRelaysThatAreOn)
{
    Build();
    m_Hw->Reset();
    EXPECT_TRUE(WordsOf([&] { m_Hw->PreReset(); }).empty());

    m_Hw->EnableOutput(1);
    EXPECT_TRUE(Model().IsRelayClosed(1));
    // The control bits are cleared first and the relay's strobe follows, since the relay takes
    // over its control bit only at the strobe.
    EXPECT_THAT(WordsOf([&] { m_Hw->PreReset(); }), ElementsAre(Word(3, 0), Word(8, 1u << 3)));
    EXPECT_FALSE(Model().IsRelayClosed(1));
    const auto switchings = VeltraneSimulation::SimulatedRelaySwitchLog::Instrument().Switchings();
    // The next check indexes the second last entry, so the test has to stop here if there are
    // fewer than two.
    ASSERT_GE(switchings.size(), 2u);
    EXPECT_GE(switchings.back().time - switchings[switchings.size() - 2].time, std::chrono::milliseconds(25));
}

// The DAC clock bit acts at once, while relays and DC-DAC levels are latched. This lets several
// levels be prepared and then changed together.
TEST_F(GeneratorModuleHwTest, ARelayMovesOnlyAtItsStrobeAndALevelOnlyAtTheLoadStrobe)
{
    Build();
    m_Hw->Reset();
    m_Hw->SetOutputAuxBits(0, false, false);
    // Control bit 0 written without its strobe: the relay stays open.
    m_Hw->SetDacClock(0, true);
    // False means no update: the code waits in the DAC, and the output keeps the 0x7FF of the
    // reset until the load strobe.
    m_Hw->SetDcDacLevel(0, false, 0.25);
    EXPECT_EQ(0x7FFu, Model().DacOutputCode(0));
    m_Hw->StrobeDcDacLoad();
    // 0.25 x 4095 = 1023.75, rounded to the nearest code.
    EXPECT_EQ(1024u, Model().DacOutputCode(0));
    EXPECT_TRUE(Model().IsDacClockOn(0));
    EXPECT_FALSE(Model().IsRelayClosed(0));
}

TEST_F(GeneratorModuleHwTest, CalibrationBlobsThatCannotBeReadLeaveTheDefaultsWithOneWarningEach)
{
    // One blob is full length but without a known header, the other is empty. Neither may make the
    // reset fail.
    for (const nlohmann::json& calibration : {nlohmann::json(std::vector<int>(300, 0xFFFF)), nlohmann::json::array()})
    {
        Build();
        Describe({{"slots", {{{"kind", "generator"}, {"calibration", calibration}}}}});
        m_Fpga = MakeFpga();
        m_Fpga->StartModulesIfEnabled();
        // The FPGA and the driver are made again for the new description; clock, links and relay
        // delay stay those of Build.
        m_Hw = std::make_shared<GeneratorModuleHw>(1, 0, m_Fpga, m_Clock, m_Links, m_Relays);
        // Must exist before the reset, which reads the tables and writes the warnings.
        const LogText log;
        m_Hw->Reset();
        EXPECT_FALSE(m_Hw->GetOutputCalData(0)->IsValid());
        EXPECT_FALSE(m_Hw->GetOutputCalData(1)->IsValid());
        // The warning counts the channel from zero but the slot from one.
        for (int output : {0, 1})
            EXPECT_TRUE(log.Contains("WARNING: Could not load cal table for generator channel " +
                                     std::to_string(output) + " of module in slot 1, using default cal data\n"));
    }
    // The default instrument's blobs are read.
    Build();
    m_Hw->Reset();
    EXPECT_TRUE(m_Hw->GetOutputCalData(0)->IsValid());
    EXPECT_TRUE(m_Hw->GetOutputCalData(1)->IsValid());
    EXPECT_EQ(30.0, m_Hw->GetOutputCalData(1)->GetFixedLevel());
}

// A module whose versions (hardware 1.0, configware 0.1) give no error counter: none of
// the accepted identifications does, so only a module built by hand meets these paths.
TEST_F(GeneratorModuleHwTest, WithoutTheErrorCounterTheModuleKeepsNoDelay)
{
    Build(52121, 256, 1);
    const auto outputs = std::make_shared<OutputChannelMux>(m_Fpga, m_Clock);
    const auto modes = std::make_shared<GeneratorModeMux>(m_Fpga, m_Clock);
    // Both outputs and the module share the one driver, so all their words go to the same CPLD.
    const auto hw0 = std::make_shared<GeneratorOutputHw>(FrontendOutputLocation(0, 0), m_Hw);
    const auto hw1 = std::make_shared<GeneratorOutputHw>(FrontendOutputLocation(0, 1), m_Hw);
    GeneratorModule module(m_Hw, outputs, modes, hw0, hw1, m_Clock, std::make_shared<Backplane>(m_Fpga));
    m_Hw->Reset();
    module.Reset();
    // The delay calibration relies on the error counter. Without it both calls return without
    // sending a word instead of throwing.
    const std::vector<uint32_t> words = WordsOf([&] {
        module.PostReset();
        module.CalibrateDelay();
    });
    EXPECT_TRUE(words.empty());
    EXPECT_EQ("Setting the delay with automatic Tx phase shift setting is not supported by this module",
              ThrownMessage([&] { module.SetDelay(1e-9); }));
    EXPECT_EQ("Data integrity check not supported", ThrownMessage([&] { module.CheckDataIntegrity(); }));
    std::vector<std::string> errors;
    // The self test reports the missing calibration as an error entry and does not throw.
    EXPECT_FALSE(module.SelfTest(errors));
    EXPECT_THAT(errors, ElementsAre("generator module (slot 1) delay range cannot be covered completely"));
    EXPECT_EQ("Uncal", module.DumpDelayCalibration());
    // The module was described with product 52121, so the product number follows the hardware
    // version and not the described product.
    EXPECT_EQ("KSM-7120P", module.GetProductNumber());
    // The explicit tap and delay still work.
    module.SetTransmitterDelay(2, 3e-9);
    // 3 ns in steps of 10 ps.
    EXPECT_EQ(300u, Model().EffectiveDelayCode());
}

// The header must match the record asked for, and the size must be exact. A refused record keeps
// its defaults and stays invalid.
TEST_F(GeneratorModuleHwTest, TheModuleRecordAcceptsOnlyItsOwnHeader)
{
    const auto blob = [](std::vector<uint16_t> words) { return std::make_shared<std::vector<uint16_t>>(words); };
    // Years since 2000 from bit 9, the month from bit 5 and the day in the low five bits:
    // 2026-01-15.
    const uint16_t date = (26 << 9) | (1 << 5) | 15;
    struct Case
    {
        std::vector<uint16_t> words;
        // Selects the expected header: 0x0302 for the second record, 0x0301 otherwise.
        bool second;
        std::string refusal;
    };
    // The last two words are a 32-bit float, high half first: 0x41C80000 is 25.0 degrees.
    const Case cases[] = {
        {{0x0301, date, 0x41C8, 0}, false, ""},
        {{0x0302, date, 0x41C8, 0}, true, ""},
        {{0x0302, date, 0x41C8, 0}, false, "Unrecognized generator module cal data format (header word is 0x0302)"},
        {{0x2301, date, 0x41C8, 0}, false, "Unrecognized generator module cal data format (header word is 0x2301)"},
        {{0x0301, date, 0x41C8}, false, "Invalid generator module cal data size (header word is 0x0301)"},
        {{}, false, "Invalid generator module cal data size"},
    };
    for (const Case& c : cases)
    {
        GeneratorModuleCalData record;
        EXPECT_EQ(c.refusal, ThrownMessage([&] { record.Parse(blob(c.words), c.second); }));
        EXPECT_EQ(c.refusal.empty(), record.IsValid());
        unsigned year = 0, month = 0, day = 0;
        record.GetDate(year, month, day);
        EXPECT_EQ(c.refusal.empty() ? 2026u : 2000u, year);
        // The default temperature is 25 as well, so this holds for refused records too.
        EXPECT_EQ(25.0, record.GetTemperature());
    }
}

// The CPLD reset is a pulse, bit 0 set and cleared again. It comes before the rails, which are
// then added one by one as in a normal reset.
TEST_F(GeneratorModuleHwTest, DebugPowerUpStrobesTheResetAndTurnsOnWhatItIsAskedFor)
{
    Build();
    m_Hw->Reset();
    const LogText log;
    const std::vector<uint32_t> words = WordsOf([&] { m_Hw->DebugPowerUp(true, true, false, false, false, false, true, false); });
    std::vector<uint32_t> power;
    for (uint32_t word : words)
        if ((word & 0xF) == 2)
            power.push_back(word >> 4);
    // Only the two rails asked for follow the pulse, so the sequence ends at 0x18 where Reset goes
    // on to 0x3E.
    EXPECT_THAT(power, ElementsAre(0x1, 0x0, 0x8, 0x18));
    EXPECT_TRUE(Model().IsDacClockOn(0));
    EXPECT_FALSE(Model().IsDacClockOn(1));
    EXPECT_EQ(0u, Hardware().Fpga().WrittenRegister(32) & (0x3u << 1)); // both links of slot 0 off
    for (const char* line : {"DEBUG: Generator module HW Debug initiated...\n", "DEBUG: Strobing CPLD reset\n",
                             "DEBUG: Turning on +3.3V buck converter (for clock and DACs)\n",
                             "DEBUG: Turning on +5V buck converter (for DC/diff amps and comparators)\n",
                             "DEBUG: Turning backplane transmitters off\n", "DEBUG: Enabling clock of 1st DAC\n"})
        EXPECT_TRUE(log.Contains(line)) << line;
}
