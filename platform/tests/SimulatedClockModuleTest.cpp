// The simulated clock module on its own: the PLL worked out from its registers, lock
// acquisition, the frequency meter, the DAC, and description changes.
#include "HardwareBench.h"
#include "simulation/HardwareConfiguration.h"
#include "simulation/SimulatedCentralFpga.h"
#include "simulation/SimulatedClockModule.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace VeltraneSimulation;
using nlohmann::json;

namespace
{

// Flags are tested in what Look returns, which is the raw answer shifted down by 3, so this is bit
// 30 of the exchanged word.
constexpr uint32_t kLocked = 1u << 27;
// Bit 21 of a meter answer, directly above the 21 bits of the count, so a ready answer compares as
// this flag or-ed with the count.
constexpr uint32_t kReady = 0x200000;

// Drives one clock module directly, without the FPGA or a boot. Tests write module registers
// through Exchange, which reach the PLL, its VCO part, the frequency meter and the DAC, and then
// compare the answers with the model's own accessors. The constructor plugs a default module; a
// test that calls Plug again gets a fresh one with none of the earlier register contents. Most
// register sequences depend on order: supply first, then the PLL registers, then enough looks for
// the lock.
class ClockModel : public testing::Test
{
protected:
    ClockModel() { Plug(json::object()); }

    // A new module of the clock kind from the entry's keys over the defaults; CPLD
    // commands not busy, PLL lock after `pllLock` status looks.
    void Plug(const json& entry, long pllLock = 3, const std::string& mode = "polls")
    {
        // The same table serves both modes: pllLock 3 means three polls or three microseconds,
        // depending on the key it is stored under.
        const json table = {{"cpldCommand", 0}, {"pllLock", pllLock}, {"frequencyGate", 1}};
        m_Description = {{"clockModule", entry},
                         {"timing", {{"mode", mode}, {mode == "time" ? "microseconds" : "polls", table}}}};
        const HardwareConfiguration configuration = HardwareConfiguration::FromDescription(m_Description);
        // Only Plug reads the timing. Describe passes on the module entry alone, so a changed lock
        // time needs a new Plug.
        m_Timing = configuration.timing;
        m_Module = std::make_unique<SimulatedClockModule>(*configuration.modules[0], m_Backplane, 0);
    }
    // The entry changed while the module runs (a null is kept, as in the file).
    void Describe(const json& patch)
    {
        // A merge_patch of the whole entry would delete a key given as null, but null is a value
        // here: no external reference connected. Objects are merged instead of replaced, so
        // patching one fault keeps the others.
        for (const auto& [key, value] : patch.items())
            if (value.is_object())
                m_Description["clockModule"][key].merge_patch(value);
            else
                m_Description["clockModule"][key] = value;
        m_Module->SetConfiguration(*HardwareConfiguration::FromDescription(m_Description).modules[0]);
    }

    uint32_t Exchange(uint32_t word) { return m_Module->Exchange(word, m_Timing); }
    // The low four bits carry the register number and the rest the data: Write(2, 0x1E) sends
    // 0x1E2.
    void Write(unsigned reg, uint32_t data) { Exchange((data << 4) | reg); }
    // One status look: flags and latch.
    uint32_t Look() { return Exchange(0) >> 3; }
    // Ten looks are more than the default three of the lock time, so an acquisition is over
    // afterwards in polls mode. In time mode they do not bring the lock nearer.
    void Settle()
    {
        for (int i = 0; i < 10; ++i)
            Look();
    }
    // Register 5 selects the PLL address and register 6 then carries the data, so the two writes
    // must stay in this order.
    void WritePll(unsigned address, uint32_t data)
    {
        Write(5, address);
        Write(6, data);
    }
    uint32_t ReadPll(unsigned address)
    {
        Write(5, address);
        // Bit 24, just above the 24 data bits, makes this a read; the value comes with the next
        // look.
        Write(6, 0x1000000);
        return Look() & 0xFFFFFF;
    }
    // VCO registers are reached through PLL register 5: subsystem in bits 0 to 2 (here 0),
    // register from bit 3, data from bit 7. WriteVco(2, 22) writes 16 + 2816 = 0xB10.
    void WriteVco(unsigned reg, uint32_t data) { WritePll(5, (reg << 3) | (data << 7)); }
    uint32_t Meter()
    {
        Write(7, 0);
        return Look() & 0xFFFFFF;
    }

    // Supply on and the PLL set to reference / r x n / k, integer mode unless a
    // fraction is given, pump current code 12.
    void Program(unsigned r, unsigned n, unsigned k, uint32_t fraction = 0)
    {
        // Bit 4 is the PLL's supply. It has to come first, because an unsupplied PLL ignores
        // register writes.
        Write(2, 0x1E);
        // 0x60C is 12 x 128 + 12: the code 12 in bits 0 to 6 and again in bits 7 to 13.
        WritePll(9, 0x60C);
        WritePll(2, r);
        WritePll(6, fraction != 0 ? 0x200B4A : 0x2003CA);
        WriteVco(2, k);
        WritePll(3, n);
        // The fraction counts in 2^24ths, so 1 << 23 adds one half to N.
        WritePll(4, fraction);
        Settle();
    }

    json m_Description;
    TimingConfiguration m_Timing;
    SimulatedCentralFpga m_Backplane; // the module's place; the module looks at nothing of it
    std::unique_ptr<SimulatedClockModule> m_Module;
};

} // namespace

TEST_F(ClockModel, TheProgrammedPllLocksAfterItsTimeAndTheMeterCountsAfterItsGate)
{
    Program(1, 220, 22);
    // Program has already settled, so the lock is up; writing even the same N drops it and starts
    // the count from zero.
    WritePll(3, 220); // restarts the acquisition
    int unlocked = 0;
    while ((Look() & kLocked) == 0 && unlocked < 100)
        ++unlocked;
    EXPECT_EQ(3, unlocked);
    EXPECT_DOUBLE_EQ(100e6, m_Module->ClockFrequency());

    // The clock changed with the lock: one meter read inside the gate, then the count.
    WritePll(3, 221);
    // The lock must be back before the meter is read, as the gate starts anew when the clock
    // changes.
    Settle();
    EXPECT_EQ(0u, Meter());
    EXPECT_EQ(kReady | 1004545, Meter()); // 100.4545 MHz in 100 Hz
    EXPECT_EQ(kReady | 1004545, Meter());

    // Fractional: 10 MHz x 220.5 / 22; the mode bit decides whether the fraction counts.
    Program(1, 220, 22, 1u << 23);
    EXPECT_DOUBLE_EQ(100.227272727272727e6, m_Module->ClockFrequency());
    // The fraction stays in its register, yet N counts as 220 again: 10 MHz x 220 / 22.
    WritePll(6, 0x2003CA);
    Settle();
    EXPECT_DOUBLE_EQ(100e6, m_Module->ClockFrequency());
}

TEST_F(ClockModel, EveryLockConditionIsNeeded)
{
    struct Case
    {
        const char* label;
        json entry;
        std::function<void()> program;
        bool locks;
    };
    const json fast = {{"internalReference", 100e6}};
    // The failing cases keep the other conditions met where they can. PFD 5 kHz is 10 MHz / 2000,
    // and times 440000 it gives the same 2.2 GHz VCO as the valid case. Fractional N 19 gives 1.95
    // GHz, between the 1.6 and 2.05 GHz of cases that lock, so N itself is what fails.
    const Case cases[] = {
        {"valid", json::object(), [this] { Program(1, 220, 22); }, true},
        {"R 0", json::object(), [this] { Program(0, 220, 22); }, false},
        {"PFD 5 kHz", json::object(), [this] { Program(2000, 440000, 22); }, false},
        {"PFD 6 kHz", json::object(), [this] { Program(1666, 377629, 34); }, true},
        {"PFD 125 MHz", {{"internalReference", 250e6}}, [this] { Program(2, 18, 22); }, false},
        {"integer N 15", fast, [this] { Program(1, 15, 1); }, false},
        {"integer N 16", fast, [this] { Program(1, 16, 1); }, true},
        {"fractional N 19", fast, [this] { Program(1, 19, 1, 1u << 23); }, false},
        {"fractional N 20", fast, [this] { Program(1, 20, 1, 1u << 23); }, true},
        {"VCO 1.4 GHz", json::object(), [this] { Program(1, 140, 14); }, false},
        {"VCO 3.1 GHz", json::object(), [this] { Program(1, 310, 30); }, false},
        {"k odd", json::object(), [this] { Program(1, 220, 23); }, false},
        {"k 64 is 0", json::object(), [this] { Program(1, 256, 64); }, false},
        {"k 62", json::object(), [this] { Program(1, 248, 62); }, true},
        {"pump code 0", json::object(),
         [this] {
             Program(1, 220, 22);
             WritePll(9, 0x3000); // a code in bits 7..13 only
         },
         false},
        {"supply off", json::object(),
         [this] {
             Program(1, 220, 22);
             Write(2, 0xE);
         },
         false},
        {"external, none connected", {{"externalReference", nullptr}},
         [this] {
             Program(1, 220, 22);
             Write(3, 0x2);
         },
         false},
        {"external 10 MHz", json::object(),
         [this] {
             Program(1, 220, 22);
             Write(3, 0x2);
         },
         true},
        {"fault", {{"faults", {{"pllNeverLocks", true}}}}, [this] { Program(1, 220, 22); }, false},
    };
    for (const Case& c : cases)
    {
        Plug(c.entry);
        c.program();
        // Program settles by itself, but some cases write once more after it, and a reference
        // change restarts the lock.
        Settle();
        EXPECT_EQ(c.locks, m_Module->IsPllLocked()) << c.label;
        EXPECT_EQ(c.locks, (Look() & kLocked) != 0) << c.label;
        EXPECT_EQ(c.locks, m_Module->ClockFrequency() > 0) << c.label;
    }
}

TEST_F(ClockModel, InTimeModeTheLockTakesItsMicroseconds)
{
    Plug(json::object(), 60000000, "time"); // a minute: not over within the test
    Program(1, 220, 22);
    EXPECT_FALSE(m_Module->IsPllLocked());
    Plug(json::object(), 0, "time");
    Program(1, 220, 22);
    EXPECT_TRUE(m_Module->IsPllLocked());
}

TEST_F(ClockModel, OnlyDividerModeAndReferenceChangesRestartTheLock)
{
    Program(1, 220, 22);
    struct Case
    {
        const char* label;
        std::function<void()> write;
        bool restarts;
    };
    // The cases run in order on one module. The divider and mode writes repeat the values already
    // there, so the write itself restarts the lock. The last case keeps bits 1 and 2 as the bypass
    // case left them; without them it would change the reference too.
    const Case cases[] = {
        {"R", [&] { WritePll(2, 1); }, true},
        {"N", [&] { WritePll(3, 220); }, true},
        {"fraction", [&] { WritePll(4, 0); }, true},
        {"mode", [&] { WritePll(6, 0x2003CA); }, true},
        {"k", [&] { WriteVco(2, 22); }, true},
        {"reference", [&] { Write(3, 0x2); }, true},
        {"bypass", [&] { Write(3, 0x6); }, true},
        {"pump", [&] { WritePll(9, 0x60C); }, false},
        {"lock detect", [&] { WritePll(7, 0x14D); }, false},
        {"VCO 3", [&] { WriteVco(3, 0x9F); }, false},
        {"LEDs, relay, bit 10", [&] { Write(3, 0x7E6); }, false},
    };
    for (const Case& c : cases)
    {
        c.write();
        EXPECT_EQ(c.restarts, (Look() & kLocked) == 0) << c.label;
        Settle();
        EXPECT_TRUE(m_Module->IsPllLocked()) << c.label;
    }
}

TEST_F(ClockModel, WithoutSupplyThePllForgetsItsRegistersAndAnswersNothing)
{
    Program(1, 220, 22);
    EXPECT_EQ(0xA7975u, ReadPll(0));
    EXPECT_EQ(220u, ReadPll(3));
    EXPECT_EQ(22u, m_Module->Pll().VcoRegister(2));
    Write(2, 0xE);
    EXPECT_EQ(0u, ReadPll(0));
    WritePll(3, 100); // ignored
    Write(2, 0x1E);
    EXPECT_EQ(0xA7975u, ReadPll(0));
    // Neither the 220 from before nor the 100 written while the supply was off.
    EXPECT_EQ(0u, ReadPll(3));
    EXPECT_EQ(0u, m_Module->Pll().VcoRegister(2));
    EXPECT_EQ(0, m_Module->ClockFrequency());
}

TEST_F(ClockModel, VcoWritesNeedTheirSubsystemAndTheClosingWordChangesNothing)
{
    Program(1, 220, 22);
    WritePll(5, (2 << 3) | (30 << 7) | 1); // subsystem 1
    WritePll(5, 0);
    EXPECT_EQ(22u, m_Module->Pll().VcoRegister(2));
    EXPECT_EQ(0u, m_Module->Pll().VcoRegister(0));
    WriteVco(7, 0xF9);
    EXPECT_EQ(0xF9u, m_Module->Pll().VcoRegister(7));
}

TEST_F(ClockModel, ChipIdGlitchesAreCountedAndReArmedOnlyByTheirOwnKey)
{
    Plug({{"faults", {{"pllChipIdGlitches", 2}}}});
    Write(2, 0x1E);
    EXPECT_EQ(0u, ReadPll(0));
    EXPECT_EQ(0u, ReadPll(0));
    EXPECT_EQ(0xA7975u, ReadPll(0));
    // The entry still says 2 glitches, but a change to another key must not start them again.
    Describe({{"pllChipId", 12345}});
    EXPECT_EQ(12345u, ReadPll(0));
    // A negative number never runs out.
    Describe({{"faults", {{"pllChipIdGlitches", -1}}}});
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(0u, ReadPll(0));
}

TEST_F(ClockModel, BypassReferencesAndLiveDescriptionChanges)
{
    Plug({{"externalReference", 12e6}});
    Program(1, 220, 22);
    // Bit 2 bypasses the PLL, so the reference itself is the clock; bit 1 chooses the external
    // one.
    Write(3, 0x4);
    EXPECT_EQ(10e6, m_Module->ClockFrequency());
    Write(3, 0x6);
    EXPECT_EQ(12e6, m_Module->ClockFrequency());
    Describe({{"externalReference", nullptr}});
    EXPECT_EQ(0, m_Module->ClockFrequency());

    // Another internal reference moves the locked clock with it; the registers stay.
    Write(3, 0);
    Describe({{"internalReference", 9.4e6}});
    Settle();
    EXPECT_EQ(220u, m_Module->Pll().FeedbackDivider());
    EXPECT_DOUBLE_EQ(94e6, m_Module->ClockFrequency());
    // The fault takes away the lock and with it the clock, while PllOutput still gives what the
    // registers work out to: 9.4 MHz x 220 / 22.
    Describe({{"faults", {{"pllNeverLocks", true}}}});
    EXPECT_EQ(0, m_Module->ClockFrequency());
    EXPECT_DOUBLE_EQ(94e6, m_Module->PllOutput());
}

TEST_F(ClockModel, TheMeterCountsModuloItsWidthUnlessItNeverGetsReady)
{
    Plug({{"internalReference", 250e6}});
    Write(3, 0x4); // bypassed: 250 MHz
    Settle();
    // The first read falls inside the gate and is dropped.
    Meter();
    // 250 MHz is 2500000 steps of 100 Hz; less 2^21 that leaves 402848, and the ready flag is
    // untouched by the overflow.
    EXPECT_EQ(kReady | (2500000 % 2097152), Meter());
    Describe({{"faults", {{"frequencyMeterNeverReady", true}}}});
    EXPECT_EQ(0u, Meter());
}

TEST_F(ClockModel, DacWordsArriveThroughRegisterEight)
{
    // The low four bits of the 24-bit DAC word are not sent, so codes sit from bit 4 up; the rest
    // goes into the data from bit 8.
    const auto send = [this](uint32_t word) { Write(8, (word >> 4) << 8); };
    send(0x770000);
    send(0x300000 | (2 << 16) | (2048 << 4));
    send(0x000000 | (1 << 16) | (100 << 4)); // no update bits: ignored
    send(0x300000 | (5 << 16) | (7 << 4));   // no channel 5
    EXPECT_EQ(2048, m_Module->Dac().Code(2));
    EXPECT_EQ(0, m_Module->Dac().Code(1));
    // Ignored words are recorded as well.
    EXPECT_EQ(4u, m_Module->Dac().Words().size());
    // This word sets the codes back to 0, as channel 2 shows.
    send(0x770000);
    EXPECT_EQ(0, m_Module->Dac().Code(2));
}

using ClockPosition = Ksm7100SimulationTest::HardwareBench;

TEST_F(ClockPosition, TheClockEntryIsTheClockKindAndTheFpgaShowsTheSequencerState)
{
    ASSERT_NE(nullptr, Hardware().Fpga().ClockModule());
    // The state is in bits 5 to 8 of the raw answer.
    EXPECT_EQ(0u, (Transact({0})[0] >> 5) & 0xF);
    Describe({{"faults", {{"sequencerState", 9}}}});
    EXPECT_EQ(9u, (Transact({0})[0] >> 5) & 0xF);
    Describe({{"clockModule", {{"kind", "generic"}}}});
    // A changed module kind takes effect at the next start, not while running.
    Boot();
    EXPECT_EQ(nullptr, Hardware().Fpga().ClockModule());
}
