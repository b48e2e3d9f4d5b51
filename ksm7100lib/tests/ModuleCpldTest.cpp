// The module CPLD protocol against the simulated module CPLDs: bring-up, user flash,
// identification texts, status errors, temperature and rails; and the clock module's
// clock-change signals.
#include "clock/ClockModuleHw.h"
#include "common/HardwareException.h"
#include "common/InternalCodeException.h"
#include "ExpectException.h"
#include "SimulatedInstrument.h"

using namespace VeltraneKsm7100;
using namespace Ksm7100Test;
using VeltraneInstrument::HardwareException;

namespace
{

// A front-end module's hardware with the generic CPLD operations only.
class FrontendHw : public ModuleCpld
{
public:
    // The first constructor argument is the CPLD channel and the second the zero-based slot. Slots
    // sit one channel up because channel 0 is the clock module, so FrontendHw(2) talks to channel
    // 3 and its errors say "slot 3".
    FrontendHw(int slot, std::shared_ptr<CentralFpga> fpga) : ModuleCpld(slot + 1, slot, std::move(fpga)) {}
    uint32_t GetTemperatureCommand() override { return 4; }
    uint32_t GetDataShift() override { return 0; }
    uint32_t GetDataMask() override { return 0xFFFF; }
};

// Each test gets an FPGA whose modules are started and an empty trace. A test builds its own
// module object on m_Fpga, lets it talk, and then compares the object's answers with the simulated
// module's registers and flash or with the words found in the trace.
class ModuleCpldTest : public SimulatedInstrument
{
protected:
    void SetUp() override
    {
        m_Fpga = MakeFpga();
        m_Fpga->StartModulesIfEnabled();
        // Starting the modules may leave frames in the trace. They are dropped here, because the
        // tests count frames from zero and look at the first word sent.
        m_Trace.Clear();
    }

    // A changed description takes effect on the modules at the next m_Fpga->Reset(), so tests call
    // that before they use the hardware again.
    void DescribeClock(const nlohmann::json& patch) { Describe({{"clockModule", patch}}); }

    // The CPLD words sent on a channel, in order.
    std::vector<uint32_t> CpldWords(int channel) const
    {
        std::vector<uint32_t> words;
        // A CPLD word travels as a two-word frame: a header with the channel above bit 8 and 2 in
        // the low byte, then the word itself. For channel 3 the header is 0x302.
        for (const std::vector<uint32_t>& sent : m_Trace.SentWords())
            if (sent.size() == 2 && sent[0] == ((uint32_t(channel) << 8) | 2))
                words.push_back(sent[1]);
        return words;
    }

    std::size_t UserFlashSelects(int channel) const
    {
        std::size_t selects = 0;
        // The low 12 bits select the user flash and the bits above them carry the address, so the
        // mask counts selects of any address. 0x12C011, for instance, selects address 0x12C.
        for (uint32_t word : CpldWords(channel))
            selects += (word & 0xFFF) == 0x011 ? 1 : 0;
        return selects;
    }

    VeltraneSimulation::SimulatedModuleCpld& SimulatedModule(unsigned channel)
    {
        return *Hardware().Fpga().Module(channel);
    }

    std::shared_ptr<CentralFpga> m_Fpga;
};

const char* const kInvalidAddress = "Invalid user flash memory address";

} // namespace

TEST_F(ModuleCpldTest, BringUpPowersTheRailsAndReadsTheFlashOnce)
{
    ClockModuleHw clock(m_Fpga);
    // The constructor exchanges nothing with the hardware. Until the flash has been read the
    // serial number is the placeholder "?".
    EXPECT_EQ("?", clock.GetSerialNumber());
    EXPECT_EQ(0u, m_Trace.DataFrames().size());
    clock.Reset();
    EXPECT_EQ(0x1Eu, SimulatedModule(0).Register(2)); // the rails and the PLL supply
    EXPECT_EQ("DE100001", clock.GetSerialNumber());
    EXPECT_EQ("1.1", clock.GetHardwareVersion().ToString());
    EXPECT_EQ("1.0", clock.GetConfigwareVersion().ToString());
    // Versions and identification, then the trigger calibration: its header, then the
    // whole 22-word blob.
    EXPECT_EQ(4u + 1 + 22, UserFlashSelects(0));

    // The power goes away on the simulated module itself, without the driver object being told.
    // Initialize must bring register 2 back to 0x1E, yet select no flash address, since the
    // identification is kept from the first Reset.
    SimulatedModule(0).PowerDown();
    m_Trace.Clear();
    clock.Initialize();
    EXPECT_EQ(0x1Eu, SimulatedModule(0).Register(2));
    EXPECT_EQ(0u, UserFlashSelects(0));
}

TEST_F(ModuleCpldTest, IdentificationWordsGiveVersionsAndSerialTexts)
{
    const std::vector<std::pair<nlohmann::json, std::string>> serials = {
        {12345, "DE012345"}, {nullptr, "??000000"}, {1234567, "DE1234567"}};
    for (const auto& [serial, text] : serials)
    {
        std::vector<uint16_t>& flash = SimulatedModule(3).UserFlash();
        // The high byte is the major and the low byte the minor version, so 0x0102 reads as "1.2".
        flash[1] = 0x0102;
        flash[2] = 0x0203;
        // The serial number is split with its low half first. 1234567 is 0x12D687, so word 3 holds
        // 0xD687 and word 4 holds 0x12.
        flash[3] = serial.is_null() ? 0 : serial.get<uint32_t>() & 0xFFFF;
        flash[4] = serial.is_null() ? 0x8000 : serial.get<uint32_t>() >> 16;
        FrontendHw module(2, m_Fpga);
        module.LoadFlashData();
        EXPECT_EQ(text, module.GetSerialNumber());
        EXPECT_EQ("1.2", module.GetHardwareVersion().ToString());
        EXPECT_EQ("2.3", module.GetConfigwareVersion().ToString());
    }
}

TEST_F(ModuleCpldTest, UserFlashReadsAreBoundedToTheFlash)
{
    FrontendHw module(2, m_Fpga);
    std::vector<uint16_t>& flash = SimulatedModule(3).UserFlash();
    // 511 is the last address of the flash, so a read of two words from 510 is the furthest that
    // is still allowed.
    flash[510] = 0xBEEF;
    flash[511] = 0x1234;
    uint16_t words[2] = {};
    module.ReadUserFlash(510, 2, words);
    EXPECT_EQ(0xBEEF, words[0]);
    EXPECT_EQ(0x1234, words[1]);

    m_Trace.Clear();
    // The cases are a read that starts inside and ends outside, an empty read whose address is
    // already outside, a count whose double wraps to 0 in 32 bits, and a start well past the end.
    const std::vector<std::pair<uint32_t, uint32_t>> outside = {{511, 2}, {512, 0}, {0, 0x80000000u}, {600, 1}};
    // The lambda copies address and count by name because C++17 does not let a lambda capture
    // structured bindings directly.
    for (const auto& [address, count] : outside)
        ExpectThrowWithMessage<VeltraneInstrument::InternalCodeException>(
            [&, address = address, count = count] { module.ReadUserFlash(address, count, words); }, kInvalidAddress);
    // An empty read at a valid address is accepted and sends nothing. The frame count below
    // therefore covers the refused reads as well, which must fail before they reach the hardware.
    module.ReadUserFlash(0, 0, words);
    EXPECT_EQ(0u, m_Trace.DataFrames().size());

    flash[300] = 0x300;
    module.ReadUserFlash(300, 1, words);
    EXPECT_EQ(0x300, words[0]);
    // Words of 0 are left out so that just the commands are compared: address 300 (0x12C) shifted
    // above the select code 0x011, then the read command 0x21.
    std::vector<uint32_t> commands;
    for (uint32_t word : CpldWords(3))
        if (word != 0)
            commands.push_back(word);
    EXPECT_EQ((std::vector<uint32_t>{0x12C011, 0x21}), commands);
}

TEST_F(ModuleCpldTest, StatusErrorsNameTheSlot)
{
    Describe({{"slots", {nullptr, nullptr, {{"kind", "analyzer"}, {"faults", {{"invalidAccess", true}}}}}}});
    DescribeClock({{"faults", {{"invalidAccess", true}}}});
    m_Fpga->Reset(); // plugs the changed modules in
    FrontendHw analyzer(2, m_Fpga);
    ExpectThrowWithMessage<HardwareException>([&] { analyzer.ReadStatus(); },
                                              "CPLD interface on module in slot 3 reports an invalid access");
    ExpectThrowWithMessage<HardwareException>([&] { analyzer.CheckReady(); },
                                              "CPLD interface on module in slot 3 reports an invalid access");
    ClockModuleHw clock(m_Fpga);
    ExpectThrowWithMessage<HardwareException>([&] { clock.WriteRegister(3, 1); },
                                              "CPLD interface on module in slot 0 reports an invalid access");
    // Index 6 is slot 7 in the message. A slot that gives no proper answer is told apart from a
    // module that reports an invalid access.
    FrontendHw empty(6, m_Fpga);
    ExpectThrowWithMessage<HardwareException>([&] { empty.ReadStatus(); },
                                              "CPLD interface on module in slot 7 does not respond properly");
}

TEST_F(ModuleCpldTest, BusyCpldsPassTheReadyCheckOnlyWhenTheyEndInTime)
{
    DescribeClock({{"faults", {{"commandBusy", 2}}}});
    m_Fpga->Reset();
    ClockModuleHw clock(m_Fpga);
    // The first transfer passes and leaves the CPLD busy, and the next one is refused at once.
    // CheckReady instead waits, so a busy count of 2 runs out within its patience, while -1
    // further down never does.
    clock.Transfer(0x21);
    ExpectThrowWithMessage<HardwareException>([&] { clock.Transfer(0x21); },
                                              "CPLD interface on module in slot 0 reports that it is busy");
    clock.CheckReady();

    DescribeClock({{"faults", {{"commandBusy", -1}}}});
    m_Fpga->Reset();
    clock.Transfer(0x21);
    ExpectThrowWithMessage<HardwareException>([&] { clock.CheckReady(); },
                                              "CPLD interface on module in slot 0 does not become ready");
}

TEST_F(ModuleCpldTest, TemperatureIsTheSensorReading)
{
    ClockModuleHw clock(m_Fpga);
    EXPECT_DOUBLE_EQ(30.0, clock.GetTemperature());
    // The first word sent for a reading is the clock module's temperature command, 4. Nothing
    // precedes it, since SetUp cleared the trace and the constructor sends nothing.
    EXPECT_EQ(4u, CpldWords(0).front());

    DescribeClock({{"faults", {{"temperatureNeverReady", true}}}});
    m_Fpga->Reset();
    ExpectThrowWithMessage<HardwareException>([&] { clock.GetTemperature(); },
                                              "Temperature sensor on module in slot 0 does not get ready");
}

TEST_F(ModuleCpldTest, ARailThatNeverComesUpFailsThePowerUp)
{
    DescribeClock({{"faults", {{"railsNeverGood", true}}}});
    m_Fpga->Reset();
    ClockModuleHw clock(m_Fpga);
    ExpectThrowWithMessage<HardwareException>([&] { clock.Reset(); },
                                              "+3.3V buck converter on module in slot 0 does not turn on");
    // Power-up fails before the flash is read, so the identification still shows the placeholder.
    EXPECT_EQ("?", clock.GetSerialNumber());
}

TEST(ClockModuleHwSignals, HandlersRunByPriorityThenRegistrationOrder)
{
    // Signals and the default clock frequency need no hardware, so a null FPGA is enough here.
    ClockModuleHw clock(nullptr);
    std::string calls;
    // The name is captured by value because the handler outlives this call, whereas calls is
    // shared by reference to record the order.
    auto handler = [&calls](char name) { return [&calls, name] { calls += name; }; };
    clock.RegisterClockAboutToChangeHandler(1, handler('a'));
    const auto b = clock.RegisterClockAboutToChangeHandler(0, handler('b'));
    clock.RegisterClockAboutToChangeHandler(1, handler('c'));
    clock.RegisterClockAboutToChangeHandler(0, handler('d'));
    clock.RegisterClockChangedHandler(1, handler('x'));
    clock.EmitClockAboutToChange();
    // Priority 0 runs before priority 1, and equal priorities keep their registration order: b and
    // d, then a and c. The x handler belongs to the other signal and stays silent.
    EXPECT_EQ("bdac", calls);

    calls.clear();
    clock.UnregisterClockAboutToChangeHandler(b);
    // Removing the same registration twice has no effect the second time, and the handlers d, a
    // and c remain.
    clock.UnregisterClockAboutToChangeHandler(b);
    clock.EmitClockAboutToChange();
    clock.EmitClockChanged();
    EXPECT_EQ("dacx", calls);

    // -1 and 2 lie just outside the accepted priorities 0 and 1. The emit that follows shows that
    // a refused handler was not registered on the way.
    for (int priority : {-1, 2})
        ExpectThrowWithMessage<VeltraneInstrument::InternalCodeException>(
            [&] { clock.RegisterClockChangedHandler(priority, handler('z')); }, "Invalid handler priority");
    calls.clear();
    clock.EmitClockChanged();
    EXPECT_EQ("x", calls);
    EXPECT_DOUBLE_EQ(100e6, clock.GetClockFrequency());
}
