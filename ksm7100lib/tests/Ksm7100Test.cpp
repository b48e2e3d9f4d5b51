/*
 * Builds the whole instrument on a simulated frame and checks the component tree, the counting and
 * indexed getters with their error texts, the warnings in the log, and the reset and self-test
 * passes. A test that needs another frame or a fault at start-up calls Describe or SetFault first,
 * because the constructor does the probing. Tree and Kind flatten the component tree into names,
 * which are compared with lists that WithCapture completes. The order tests work on the component
 * lists instead: they compare class names, slot indexes and object addresses, so that one object
 * can be recognised in several lists.
 */
#include "analyzer/AnalyzerInput.h"
#include "analyzer/AnalyzerModule.h"
#include "trigger/TriggerInput.h"
#include "trigger/TriggerModule.h"
#include "trigger/TriggerOutput.h"
#include "ksm7100/Ksm7100.h"
#include "relay/RelayModule.h"
#include "relay/RelayModuleSwitch.h"
#include "solidstate/SolidStateSwitchModule.h"
#include "solidstate/SolidStateSwitchModuleDifferentialSwitch.h"

#include "board/CpuBoard.h"
#include "board/DebugIo.h"
#include "board/Display.h"
#include "board/ErrorCounter.h"
#include "board/EventSignals.h"
#include "board/FpgaBoard.h"
#include "board/LanResetButton.h"
#include "board/Mainframe.h"
#include "board/MemoryTester.h"
#include "capture/EdgeLevelTrigger.h"
#include "capture/NrzSamplerCommon.h"
#include "capture/PatternDetector.h"
#include "capture/PatternRecorder.h"
#include "capture/PatternSampler.h"
#include "capture/PwmSamplerCommon.h"
#include "clock/ClockModule.h"
#include "clock/ClockModuleHw.h"
#include "common/HardwareException.h"
#include "generator/GeneratorModule.h"
#include "generator/GeneratorOutput.h"
#include "hardware/ModuleCpld.h"
#include "LogText.h"
#include "modules/UnsupportedModule.h"
#include "sequencer/DividedClockGenerator.h"
#include "sequencer/Sequencer.h"
#include "SimulatedInstrument.h"
#include "ThrownMessage.h"

#include <boost/core/demangle.hpp>
#include <gmock/gmock.h>

#include <algorithm>
#include <typeinfo>

namespace Ksm7100Test
{
namespace
{

using namespace VeltraneKsm7100;
using nlohmann::json;
using testing::ElementsAre;
using testing::ElementsAreArray;

// The helpers are static and work on the instrument passed in, so a test can describe its frame
// before it constructs the instrument.
class Ksm7100Test : public SimulatedInstrument
{
protected:
    // The nodes of the tree in walk order, by kind; a placeholder as "?" + its slot and
    // reason.
    static std::vector<std::string> Tree(Ksm7100& instrument)
    {
        std::vector<std::string> kinds;
        Ksm7100SubInstrument* root = instrument.GetRoot().get();
        // The index counts through the whole tree below the root, channels included, which is why
        // a module's outputs follow it directly in the result. The root itself is not listed.
        for (unsigned int index = 0; index < Ksm7100SubInstrument::CountOfType<Ksm7100SubInstrument>(root); ++index)
        {
            std::shared_ptr<Ksm7100SubInstrument> node;
            Ksm7100SubInstrument::FindByIndex(root, node, index);
            kinds.push_back(Kind(node));
        }
        return kinds;
    }

    // The casts are tried from top to bottom and the first match wins, so a class derived from
    // another one in this chain has to be tested before its base. A null node fails all the casts
    // and ends as "other", as does a component without a branch here, so a new component needs its
    // own branch before a tree comparison can name it.
    static std::string Kind(const std::shared_ptr<Ksm7100SubInstrument>& node)
    {
        // "?-1/0" is a placeholder for slot -1 with reason 0, "?0/2" one for slot 0 with reason 2.
        if (auto placeholder = std::dynamic_pointer_cast<UnsupportedModule>(node))
            return "?" + std::to_string(placeholder->GetSlot()) + "/" + std::to_string(placeholder->GetReason());
        if (std::dynamic_pointer_cast<ClockModule>(node))
            return "ClockModule";
        if (std::dynamic_pointer_cast<AnalyzerModule>(node))
            return "AnalyzerModule";
        if (std::dynamic_pointer_cast<AnalyzerInput>(node))
            return "AnalyzerInput";
        if (std::dynamic_pointer_cast<TriggerModule>(node))
            return "TriggerModule";
        if (std::dynamic_pointer_cast<TriggerInput>(node))
            return "TriggerInput";
        if (std::dynamic_pointer_cast<TriggerOutput>(node))
            return "TriggerOutput";
        if (std::dynamic_pointer_cast<Sequencer>(node))
            return "Sequencer";
        if (std::dynamic_pointer_cast<GeneratorModule>(node))
            return "GeneratorModule";
        if (std::dynamic_pointer_cast<GeneratorOutput>(node))
            return "GeneratorOutput";
        if (std::dynamic_pointer_cast<FpgaBoard>(node))
            return "FpgaBoard";
        if (std::dynamic_pointer_cast<CpuBoard>(node))
            return "CpuBoard";
        if (std::dynamic_pointer_cast<MemoryTester>(node))
            return "MemoryTester";
        if (std::dynamic_pointer_cast<Mainframe>(node))
            return "Mainframe";
        if (std::dynamic_pointer_cast<DebugIo>(node))
            return "DebugIo";
        if (std::dynamic_pointer_cast<EventSignals>(node))
            return "EventSignals";
        if (std::dynamic_pointer_cast<Display>(node))
            return "Display";
        if (std::dynamic_pointer_cast<LanResetButton>(node))
            return "LanResetButton";
        if (std::dynamic_pointer_cast<ErrorCounter>(node))
            return "ErrorCounter";
        if (std::dynamic_pointer_cast<RelayModule>(node))
            return "RelayModule";
        if (std::dynamic_pointer_cast<SolidStateSwitchModule>(node))
            return "SolidStateSwitchModule";
        if (std::dynamic_pointer_cast<SolidStateSwitchModuleDifferentialSwitch>(node))
            return "SolidStateSwitch";
        // The position is part of the name, so a tree comparison also checks where a switch sits:
        // "RelaySwitch4/1" is slot 4, connector 1.
        if (const auto relay = std::dynamic_pointer_cast<RelayModuleSwitch>(node))
            return "RelaySwitch" + std::to_string(relay->GetConnectorLocation().m_Slot) + "/" +
                   std::to_string(relay->GetConnectorLocation().m_Connector);
        if (std::dynamic_pointer_cast<NrzSamplerCommon>(node))
            return "NrzSamplerCommon";
        if (std::dynamic_pointer_cast<PwmSamplerCommon>(node))
            return "PwmSamplerCommon";
        if (std::dynamic_pointer_cast<PatternSampler>(node))
            return "PatternSampler";
        if (std::dynamic_pointer_cast<PatternRecorder>(node))
            return "PatternRecorder";
        if (std::dynamic_pointer_cast<PatternDetector>(node))
            return "PatternDetector";
        if (std::dynamic_pointer_cast<EdgeLevelTrigger>(node))
            return "EdgeLevelTrigger";
        if (std::dynamic_pointer_cast<DividedClockGenerator>(node))
            return "DividedClockGenerator";
        return "other";
    }

    // The tree with the capture and event components, which follow the slots.
    static std::vector<std::string> WithCapture(std::vector<std::string> beforeMainframe, bool withClock = true)
    {
        // Taken by value and moved, so the caller's list becomes the start of the result. The
        // capture part adds 2 + 4 + 4 + 16 + 8 = 34 entries and the fixed parts 6, so 40 names are
        // appended, or 41 with the divided clock generator.
        std::vector<std::string> kinds = std::move(beforeMainframe);
        kinds.push_back("NrzSamplerCommon");
        kinds.push_back("PwmSamplerCommon");
        kinds.insert(kinds.end(), 4, "PatternSampler");
        kinds.insert(kinds.end(), 4, "PatternRecorder");
        kinds.insert(kinds.end(), 16, "PatternDetector");
        kinds.insert(kinds.end(), 8, "EdgeLevelTrigger");
        for (const char* kind : {"Mainframe", "DebugIo", "EventSignals", "Display", "LanResetButton", "ErrorCounter"})
            kinds.push_back(kind);
        // The divided clock generator depends on the clock module and comes last in the tree, so
        // leaving it out does not shift the other entries.
        if (withClock)
            kinds.push_back("DividedClockGenerator");
        return kinds;
    }

    static json Modules(const std::string& kind, int count)
    {
        json slots = json::array();
        // The array has seven entries whatever the count, with the modules packed from slot 0: a
        // count of 6 fills slots 0 to 5 and leaves slot 6 null.
        for (int slot = 0; slot < 7; ++slot)
            slots.push_back(slot < count ? json {{"kind", kind}} : json(nullptr));
        return slots;
    }
};

TEST_F(Ksm7100Test, BuildsTheFrameInItsFixedOrder)
{
    Ksm7100 instrument;
    // The modules appear in slot order: generators in 0 and 1, then analyzer and trigger, the
    // relay in 4 and the solid-state switch in 5. An empty slot adds no node and no placeholder.
    EXPECT_THAT(Tree(instrument),
                ElementsAreArray(WithCapture({"ClockModule", "FpgaBoard", "CpuBoard", "Sequencer", "GeneratorModule",
                                              "GeneratorOutput", "GeneratorOutput", "GeneratorModule",
                                              "GeneratorOutput", "GeneratorOutput", "AnalyzerModule",
                                              "AnalyzerInput", "AnalyzerInput", "TriggerModule", "TriggerInput",
                                              "TriggerInput", "TriggerOutput", "TriggerOutput", "RelayModule",
                                              "RelaySwitch4/0", "RelaySwitch4/1", "SolidStateSwitchModule",
                                              "SolidStateSwitch"})));
    EXPECT_EQ(instrument.GetProductNumber(), "KSM-7100Q");
    EXPECT_EQ(instrument.GetSerialNumber(), "DE123456");
    EXPECT_EQ(instrument.Count<UnsupportedModule>(), 0u);
    EXPECT_EQ(instrument.Count<GeneratorModule>(), 2u);
    EXPECT_EQ(instrument.Count<GeneratorOutput>(), 4u);
    // Outputs count over the instrument: output 3 is connector 1 of the second module.
    EXPECT_EQ(instrument.Get<GeneratorOutput>(3)->GetLocation().GetSlot(), 1u);
    EXPECT_EQ(instrument.Get<GeneratorOutput>(3)->GetLocation().GetConnector(), 1u);
    // Equal shared pointers mean the same object, so the way through the module and the count over
    // the instrument must lead to one output, not to two that look alike.
    EXPECT_EQ(instrument.Get<GeneratorModule>(1)->GetOutput(1), instrument.Get<GeneratorOutput>(3));
    // With four outputs the valid indexes are 0 to 3, so 4 is the first one outside. The checks on
    // the other kinds also use the first index past the end.
    EXPECT_EQ(ThrownMessage([&] { instrument.Get<GeneratorOutput>(4); }), "No generator output with index 4 found");
    EXPECT_EQ(ThrownMessage([&] { instrument.Get<GeneratorModule>(2); }), "No generator module with index 2 found");
    EXPECT_EQ(instrument.Count<SolidStateSwitchModule>(), 1u);
    EXPECT_EQ(instrument.Count<SolidStateSwitchModuleDifferentialSwitch>(), 1u);
    EXPECT_EQ(instrument.Get<SolidStateSwitchModuleDifferentialSwitch>(0)->GetLocation().m_Slot, 5u);
    EXPECT_EQ(ThrownMessage([&] { instrument.Get<SolidStateSwitchModule>(1); }),
              "No solid-state switch module with index 1 found");
    EXPECT_EQ(ThrownMessage([&] { instrument.Get<SolidStateSwitchModuleDifferentialSwitch>(1); }),
              "No solid-state switch with index 1 found");
    EXPECT_EQ(instrument.Count<RelayModule>(), 1u);
    EXPECT_EQ(instrument.Count<RelayModuleSwitch>(), 2u);
    EXPECT_TRUE(instrument.Has<ClockModule>());
    EXPECT_TRUE(instrument.Has<Sequencer>());
    EXPECT_TRUE(instrument.Has<DividedClockGenerator>());
    EXPECT_NE(instrument.Get<DividedClockGenerator>(), nullptr);
    EXPECT_EQ(instrument.Get<ClockModule>()->GetProductNumber(), "KSM-7110Q");
    EXPECT_FALSE(instrument.Has<MemoryTester>());
    // A second reset pass (as *RST runs it) starts again from the first entry; the
    // sequencer's reset comes after the FPGA's restart, so its registers stay set.
    instrument.Get<Sequencer>()->SetTriggerOutputLevel(0, false);
    // Moves the divider away from its default, so that the value checked after the reset cannot
    // simply be left over from the construction.
    instrument.Get<DividedClockGenerator>()->SetDivider(256);
    // The register holds half the divider less one: 256 / 2 - 1 = 127 here, and 2 / 2 - 1 = 0
    // after the reset.
    EXPECT_EQ(127u, Hardware().Fpga().WrittenRegister(1005));
    EXPECT_NO_THROW(instrument.Reset());
    EXPECT_EQ(0xFFu, Hardware().Fpga().WrittenRegister(1007));
    EXPECT_EQ(99u, Hardware().Fpga().WrittenRegister(1008));
    // The divided clock's divider 2 reaches its register through the clock module's
    // post-reset clock change.
    EXPECT_EQ(0u, Hardware().Fpga().WrittenRegister(1005));
}

TEST_F(Ksm7100Test, GettersNameWhatIsMissing)
{
    Ksm7100 instrument;
    EXPECT_EQ(ThrownMessage([&] { instrument.Get<MemoryTester>(); }), "No memory tester found");
    EXPECT_EQ(ThrownMessage([&] { instrument.Get<UnsupportedModule>(6); }),
              "No unsupported module placeholder with index 6 found");
    // The index is unsigned, so -1 becomes 2^32 - 1 = 4294967295. It must be refused like any
    // index that is too large, and the message prints it without a sign.
    EXPECT_EQ(ThrownMessage([&] { instrument.Get<UnsupportedModule>(static_cast<unsigned int>(-1)); }),
              "No unsupported module placeholder with index 4294967295 found");
    EXPECT_NE(instrument.Get<Display>(), nullptr);
    EXPECT_NE(instrument.Get<LanResetButton>(), nullptr);
    EXPECT_NE(instrument.Get<ErrorCounter>(), nullptr);
    EXPECT_NE(instrument.Get<EventSignals>(), nullptr);
    EXPECT_NE(instrument.Get<DebugIo>(), nullptr);
}

TEST_F(Ksm7100Test, CaptureGettersCountAndNameWhatIsMissing)
{
    Ksm7100 instrument;
    EXPECT_EQ(instrument.Count<PatternSampler>(), 4u);
    EXPECT_EQ(instrument.Count<PatternRecorder>(), 4u);
    EXPECT_EQ(instrument.Count<PatternDetector>(), 16u);
    EXPECT_EQ(instrument.Count<EdgeLevelTrigger>(), 8u);
    EXPECT_EQ(instrument.Get<PatternRecorder>(3)->GetIndex(), 3);
    // Edge/level triggers and pattern detectors share one numbering of event sources. The last of
    // the 8 triggers has index 7 and the last of the 16 detectors 8 + 15 = 23, so the detectors
    // follow the triggers without overlap.
    EXPECT_EQ(instrument.Get<PatternDetector>(15)->GetEventSourceIndex(), 23);
    EXPECT_EQ(instrument.Get<EdgeLevelTrigger>(7)->GetEventSourceIndex(), 7);
    EXPECT_NE(instrument.Get<NrzSamplerCommon>(), nullptr);
    EXPECT_NE(instrument.Get<PwmSamplerCommon>(), nullptr);
    // This getter answers with the general text, while the ones below name the kind and the index.
    // Code that compares messages has to expect both forms.
    EXPECT_EQ(ThrownMessage([&] { instrument.Get<PatternRecorder>(4); }), "The requested sub-instrument was not found");
    EXPECT_EQ(ThrownMessage([&] { instrument.Get<PatternSampler>(4); }), "No pattern sampler with index 4 found");
    EXPECT_EQ(ThrownMessage([&] { instrument.Get<PatternDetector>(16); }), "No pattern detector with index 16 found");
    EXPECT_EQ(ThrownMessage([&] { instrument.Get<EdgeLevelTrigger>(8); }), "No edge/level trigger with index 8 found");
}

TEST_F(Ksm7100Test, MemoryTestConfigwareProbesNoSlot)
{
    Describe({{"fpga", {{"configware", 47}}}});
    Ksm7100 instrument;
    // With this configware the memory tester stands where the sequencer, the slot modules and the
    // capture components would be. The clock module and the divided clock generator remain, so
    // their absence from a tree points to the clock and not to the configware.
    EXPECT_THAT(Tree(instrument), ElementsAreArray({"ClockModule", "FpgaBoard", "CpuBoard", "MemoryTester",
                                                    "Mainframe", "DebugIo", "EventSignals", "Display",
                                                    "LanResetButton", "ErrorCounter", "DividedClockGenerator"}));
    EXPECT_TRUE(instrument.Has<MemoryTester>());
    EXPECT_NE(instrument.Get<MemoryTester>(), nullptr);
    EXPECT_EQ(instrument.Count<PatternRecorder>(), 0u);
}

TEST_F(Ksm7100Test, AnUnknownClockModuleLeavesTheClockDependentModulesUnbuilt)
{
    Describe({{"clockModule", {{"kind", "clock"}, {"productId", 52112}}},
              {"slots", {{{"kind", "generator"}}, nullptr, {{"kind", "relay"}}}}});
    // Created before the instrument, because the warnings are written while the constructor runs.
    const LogText log;
    Ksm7100 instrument;
    // The capture components are built without a clock module too.
    EXPECT_THAT(Tree(instrument),
                ElementsAreArray(WithCapture({"?-1/0", "FpgaBoard", "CpuBoard", "?0/2", "RelayModule", "RelaySwitch2/0",
                                              "RelaySwitch2/1"},
                                             false)));
    EXPECT_TRUE(log.Contains("WARNING: Found an unknown clock module with with PRID=52112, HWID=257, CWID=256\n"));
    EXPECT_TRUE(log.Contains("WARNING: Clock will not be instantiated\n"));
    EXPECT_TRUE(log.Contains("WARNING: Generator module will not be instantiated (requires clock module)\n"));
    // The placeholder in the tree does not count as a clock module: Has answers false and Get
    // throws, just as if the module were absent.
    EXPECT_FALSE(instrument.Has<ClockModule>());
    EXPECT_FALSE(instrument.Has<Sequencer>());
    EXPECT_EQ(ThrownMessage([&] { instrument.Get<ClockModule>(); }), "No clock module found");
    EXPECT_EQ(ThrownMessage([&] { instrument.Get<Sequencer>(); }), "No sequencer found");
}

TEST_F(Ksm7100Test, ARecognisedClockModuleIsBuiltWithoutAWarningOrPlaceholder)
{
    // A 1.0 module as well as the default 1.1 one.
    Describe({{"clockModule", {{"kind", "clock"}, {"productId", 52110}, {"hardwareId", 256}, {"configwareId", 256}}}});
    const LogText log;
    Ksm7100 instrument;
    // A fragment of the warning about unknown clock modules. Leaving out the numbers makes the
    // check hold for whatever identification would be logged.
    EXPECT_FALSE(log.Contains("clock module with"));
    EXPECT_FALSE(log.Contains("Clock will not be instantiated"));
    EXPECT_EQ(Tree(instrument).front(), "ClockModule");
    // The hardware id decides the last letter: 256 is 0x100, or 1.0, and gives P here, while the
    // default 257, 0x101 or 1.1, gives the Q checked for the default frame.
    EXPECT_EQ(instrument.Get<ClockModule>()->GetProductNumber(), "KSM-7110P");
}

TEST_F(Ksm7100Test, WithoutAClockModuleNothingClockDependentIsBuilt)
{
    Describe({{"clockModule", nullptr}});
    const LogText log;
    Ksm7100 instrument;
    EXPECT_TRUE(log.Contains("WARNING: Found no clock module\n"));
    EXPECT_TRUE(log.Contains("WARNING: Clock will not be instantiated\n"));
    EXPECT_TRUE(log.Contains("WARNING: Sequencer will not be instantiated (requires clock module)\n"));
    EXPECT_TRUE(log.Contains("WARNING: Divided clock generator will not be instantiated (requires clock module)\n"));
    // An absent clock module leaves no placeholder, so the tree starts with the FPGA board. An
    // unknown one does leave a placeholder, "?-1/0", in that place.
    EXPECT_EQ(Tree(instrument).front(), "FpgaBoard");
    // The last entry is otherwise the divided clock generator, which is not built here.
    EXPECT_EQ(Tree(instrument).back(), "ErrorCounter");
    EXPECT_FALSE(instrument.Has<ClockModule>());
    EXPECT_FALSE(instrument.Has<Sequencer>());
    EXPECT_FALSE(instrument.Has<DividedClockGenerator>());
    EXPECT_EQ(ThrownMessage([&] { instrument.Get<DividedClockGenerator>(); }), "No divided clock generator found");
}

TEST_F(Ksm7100Test, TheResetPassAppliesTheClockAndTheSelfTestBeginsWithIt)
{
    Ksm7100 instrument;
    const std::shared_ptr<ClockModule> clock = instrument.Get<ClockModule>();
    int changes = 0;
    clock->GetHardware()->RegisterClockChangedHandler(1, [&] { ++changes; });
    // Leaves the default rate, so that the frequency checked below shows that the reset put it
    // back. The handler is already registered at this point, and the later count of 1 means that
    // setting the rate does not signal a change by itself.
    clock->SetDataRate(50e6);
    instrument.Reset();
    // The post-reset step applied the default clock once, with the signals.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(clock->IsLocked());
    EXPECT_DOUBLE_EQ(clock->GetClockFrequency(), 100e6);
    std::vector<std::string> errors;
    EXPECT_TRUE(instrument.SelfTest(errors));
    EXPECT_TRUE(errors.empty());
    // The counter is not cleared in between: the self-test adds three changes to the one from the
    // reset.
    EXPECT_EQ(changes, 4);
}

TEST_F(Ksm7100Test, ModulesOverTheLimitOfTheirClassBecomePlaceholders)
{
    Describe({{"slots", Modules("generator", 6)}});
    const LogText log;
    Ksm7100 instrument;
    std::vector<int> reasons;
    for (unsigned int index = 0; index < instrument.Count<UnsupportedModule>(); ++index)
        reasons.push_back(instrument.Get<UnsupportedModule>(index)->GetReason());
    // Reason 1 marks a module over the limit of its class. Five of the six generators are built,
    // and the sixth, in slot 5, is the one replaced, so the limit is used up in slot order.
    EXPECT_THAT(reasons, ElementsAre(1));
    EXPECT_EQ(instrument.Count<GeneratorModule>(), 5u);
    EXPECT_EQ(instrument.Get<UnsupportedModule>(0)->GetSlot(), 5);
    EXPECT_TRUE(log.Contains("WARNING: Too many generator modules\n"));
}

TEST_F(Ksm7100Test, SevenRelayModulesAreAllWithinTheirLimit)
{
    Describe({{"slots", Modules("relay", 7)}});
    const LogText log;
    Ksm7100 instrument;
    EXPECT_EQ(instrument.Count<UnsupportedModule>(), 0u);
    EXPECT_EQ(instrument.Count<RelayModule>(), 7u);
    EXPECT_EQ(instrument.Count<RelayModuleSwitch>(), 14u);
    // Two switches per module put switch 13 in slot 13 / 2 = 6, the last of the seven slots.
    EXPECT_EQ(instrument.Get<RelayModuleSwitch>(13)->GetConnectorLocation().m_Slot, 6u);
    EXPECT_EQ(instrument.Get<RelayModule>(6)->GetSlotIndex(), 6);
    EXPECT_EQ(ThrownMessage([&] { instrument.Get<RelayModuleSwitch>(14); }), "No relay switch with index 14 found");
    EXPECT_EQ(ThrownMessage([&] { instrument.Get<RelayModule>(7); }), "No relay module with index 7 found");
    EXPECT_FALSE(log.Contains("Too many"));
}

TEST_F(Ksm7100Test, TheSequencerReadsItsStateFromTheFpgaStatusWord)
{
    Ksm7100 instrument;
    const std::shared_ptr<Sequencer> sequencer = instrument.Get<Sequencer>();
    // Field code -> state: 0..3 as they are, 8 4, 9 5, 11 6, 12 7, any other 8.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 2},  {3, 3},  {4, 8},  {7, 8},
                                         {8, 4}, {9, 5}, {10, 8}, {11, 6}, {12, 7}, {15, 8}};
    for (const auto& [code, state] : cases)
    {
        // The description changes while the instrument exists, and the same sequencer object must
        // report the new code. The state therefore has to be read from the device on each call and
        // may not be kept from the construction.
        Describe({{"faults", {{"sequencerState", code}}}});
        EXPECT_EQ(state, sequencer->GetState()) << "code " << code;
    }
    // Steps: bits 6..14 and 15..23.
    const SequencerStatus status = Sequencer::DecodeStatus((5u << 15) | (300u << 6) | (9u << 2));
    // The code field starts at bit 2, so 9 << 2 is code 9, which the table above turns into state
    // 5. The step 300 needs nine bits and fills its field up to the top bit, so a mask that is one
    // bit short would return 44.
    EXPECT_EQ(5, status.state);
    EXPECT_EQ(300, status.currentStep);
    EXPECT_EQ(5, status.patternStep);
}

TEST_F(Ksm7100Test, AnFpgaThatDoesNotPowerUpLeavesNoInstrument)
{
    SetFault("fpgaNeverBoots", true);
    // The declaration is the statement under test, so the instrument exists just inside the macro.
    // The constructor has to throw and not hand out an instrument without a running FPGA.
    EXPECT_THROW(Ksm7100 instrument, VeltraneInstrument::HardwareException);
}

// The order in which the passes run the components, checked against the rules it must
// keep, on the default frame and on one with gaps and the kinds mixed up.
class Ksm7100OrderTest : public Ksm7100Test
{
protected:
    // The class of each entry, without its namespace.
    template <class Entry>
    static std::vector<std::string> ClassesOf(const std::vector<std::shared_ptr<Entry>>& list)
    {
        std::vector<std::string> classes;
        for (const std::shared_ptr<Entry>& entry : list)
        {
            // Dereferencing gives typeid the object's own class; the type of the pointer would
            // yield the interface of the list for each entry.
            const std::string name = boost::core::demangle(typeid(*entry).name());
            // Keeps what follows the last colon, so "VeltraneKsm7100::ClockModule" becomes
            // "ClockModule". Without a colon rfind returns npos, npos + 1 wraps to 0, and the
            // whole name is kept.
            classes.push_back(name.substr(name.rfind(':') + 1));
        }
        return classes;
    }

    // The cast to const void* gives the address of the complete object. The tree and the lists
    // hold the same component through different base classes, whose plain addresses may differ, so
    // comparing those could miss a match. It requires a polymorphic Entry.
    template <class Entry>
    static const void* Identity(const std::shared_ptr<Entry>& entry)
    {
        return dynamic_cast<const void*>(entry.get());
    }

    // The ASSERT macros return from the function they stand in, so this has to return void, and a
    // failed one ends these checks but not the test that called them.
    static void ExpectTheOrderingRules(Ksm7100& instrument)
    {
        const ComponentLists& lists = instrument.GetComponentLists();
        // Runs parallel to ResetList: reset[at] is the class name of the entry at the same index,
        // which the loop over the hardware further down relies on.
        const std::vector<std::string> reset = ClassesOf(lists.ResetList());
        // Every pass restarts the central FPGA first; the clock hardware's reset programs
        // the default clock before the clock module's own reset counts it as applied.
        ASSERT_GE(reset.size(), 3u);
        // The size check before this keeps begin() + 3 within the list.
        EXPECT_THAT(std::vector<std::string>(reset.begin(), reset.begin() + 3),
                    ElementsAre("CentralFpga", "ClockModuleHw", "ClockModule"));
        // The clock module's post-reset applies the default clock, with the clock-change
        // signals, before the modules that follow the clock re-program themselves.
        const std::vector<std::string> postReset = ClassesOf(lists.PostResetList());
        ASSERT_FALSE(postReset.empty());
        EXPECT_EQ(postReset.front(), "ClockModule");
        // Limits which classes may follow, not how many or in what order; the test on the default
        // frame pins the exact sequence.
        EXPECT_THAT(std::vector<std::string>(postReset.begin() + 1, postReset.end()),
                    testing::Each(testing::AnyOf("GeneratorModule", "TriggerOutput", "SolidStateSwitchModule")));

        // Pre-reset: the module hardware of every slot but a relay's, in slot order.
        std::vector<int> preResetSlots;
        for (const std::shared_ptr<IPreResettable>& entry : lists.PreResetList())
        {
            // The list holds interface pointers, so the slot index can be reached just by casting
            // to the hardware class. An entry of another class yields null and stops the checks at
            // the next line.
            const auto* hardware = dynamic_cast<const ModuleCpld*>(entry.get());
            ASSERT_NE(hardware, nullptr) << ClassesOf(lists.PreResetList()).front();
            preResetSlots.push_back(hardware->GetSlotIndex());
        }
        EXPECT_TRUE(std::is_sorted(preResetSlots.begin(), preResetSlots.end()));
        // Sorting alone would accept a slot that is missing or listed twice, so the number is
        // compared as well. The default frame gives 2 + 1 + 1 + 1 = 5, with the relay module left
        // out.
        EXPECT_EQ(preResetSlots.size(), instrument.Count<GeneratorModule>() + instrument.Count<TriggerModule>() +
                                            instrument.Count<AnalyzerModule>() +
                                            instrument.Count<SolidStateSwitchModule>());

        // Reset: each module's hardware, then everything of that module (the module and its
        // channels), before the hardware of the next slot.
        std::vector<std::size_t> hardwareAt;
        for (std::size_t at = 0; at < lists.ResetList().size(); ++at)
        {
            const auto* hardware = dynamic_cast<const ModuleCpld*>(lists.ResetList()[at].get());
            // The clock module's hardware belongs to no slot. Taking it as a start would shift the
            // pairing of modules and hardware by one, so it is excluded by its class name as well
            // as by a negative slot index.
            if (hardware != nullptr && hardware->GetSlotIndex() >= 0 && reset[at] != "ClockModuleHw")
                hardwareAt.push_back(at);
        }
        // Number of modules met so far in the tree. The tree and the reset list both go slot by
        // slot, so the module with this number belongs to the hardware entry with the same number.
        std::size_t moduleNumber = 0;
        for (unsigned int index = 0; index < instrument.Count<Ksm7100SubInstrument>(); ++index)
        {
            const std::shared_ptr<Ksm7100SubInstrument> node =
                instrument.GetRoot()->GetSubInstrument<Ksm7100SubInstrument>(index);
            // A new module class has to be added here; otherwise its nodes are skipped, the
            // pairing slips and the final count no longer agrees.
            const bool isModule = std::dynamic_pointer_cast<GeneratorModule>(node) ||
                                  std::dynamic_pointer_cast<TriggerModule>(node) ||
                                  std::dynamic_pointer_cast<AnalyzerModule>(node) ||
                                  std::dynamic_pointer_cast<RelayModule>(node) ||
                                  std::dynamic_pointer_cast<SolidStateSwitchModule>(node);
            if (!isModule)
                continue;
            ASSERT_LT(moduleNumber, hardwareAt.size());
            // The module's parts must lie strictly between its own hardware and the next one: with
            // hardware at 5 and 9, positions 6, 7 and 8 are allowed. For the last module the
            // window reaches to the end of the list.
            const std::size_t begin = hardwareAt[moduleNumber];
            const std::size_t end =
                moduleNumber + 1 < hardwareAt.size() ? hardwareAt[moduleNumber + 1] : lists.ResetList().size();
            // Advanced before the checks, so the failure message counts modules from 1.
            ++moduleNumber;
            std::vector<const void*> parts {Identity(node)};
            for (unsigned int child = 0; child < node->CountOfType<Ksm7100SubInstrument>(); ++child)
                parts.push_back(Identity(node->GetSubInstrument<Ksm7100SubInstrument>(child)));
            for (const void* part : parts)
            {
                // A part that is not in the list gives the end iterator, hence a position equal to
                // the list's size. That is never below end, so a part without a reset entry fails
                // the check as well.
                const auto found = std::find_if(lists.ResetList().begin(), lists.ResetList().end(),
                                                [&](const auto& entry) { return Identity(entry) == part; });
                const auto at = static_cast<std::size_t>(found - lists.ResetList().begin());
                EXPECT_TRUE(at > begin && at < end) << "a part of module " << moduleNumber << " resets at " << at;
            }
        }
        // A surplus hardware entry, with no module in the tree to match it, shows up here.
        EXPECT_EQ(moduleNumber, hardwareAt.size());
    }
};

TEST_F(Ksm7100OrderTest, TheDefaultFrameKeepsTheOrderingRules)
{
    Ksm7100 instrument;
    ExpectTheOrderingRules(instrument);
    // The self-test reports in the order a user sees the parts: the clock, the
    // sequencer, then slot by slot each module before its channels.
    std::vector<const void*> selfTests;
    for (const std::shared_ptr<ISelftestable>& entry : instrument.GetComponentLists().SelfTestList())
        selfTests.push_back(Identity(entry));
    // The matcher requires exactly these entries. The relay is represented by its two switches and
    // not by the module, the solid-state switch by the module and not by its switch, and the
    // trigger and analyzer modules have no entry.
    EXPECT_THAT(selfTests, ElementsAre(Identity(instrument.Get<ClockModule>()), Identity(instrument.Get<Sequencer>()),
                                       Identity(instrument.Get<GeneratorModule>(0)),
                                       Identity(instrument.Get<GeneratorOutput>(0)),
                                       Identity(instrument.Get<GeneratorOutput>(1)),
                                       Identity(instrument.Get<GeneratorModule>(1)),
                                       Identity(instrument.Get<GeneratorOutput>(2)),
                                       Identity(instrument.Get<GeneratorOutput>(3)),
                                       Identity(instrument.Get<RelayModuleSwitch>(0)),
                                       Identity(instrument.Get<RelayModuleSwitch>(1)),
                                       Identity(instrument.Get<SolidStateSwitchModule>(0))));
    // Stricter than the shared rules: it fixes the order of the followers, with both generator
    // modules before the trigger outputs, and their number.
    EXPECT_THAT(ClassesOf(instrument.GetComponentLists().PostResetList()),
                ElementsAre("ClockModule", "GeneratorModule", "GeneratorModule", "TriggerOutput", "TriggerOutput",
                            "SolidStateSwitchModule"));
}

TEST_F(Ksm7100OrderTest, AFrameWithGapsAndMixedKindsKeepsThem)
{
    // All seven slots are given: 1 and 5 are empty, and the kinds stand in another order than in
    // the default frame. Lists grouped by kind instead of by slot would pass there but fail here.
    Describe({{"slots",
               {{{"kind", "relay"}}, nullptr, {{"kind", "solidStateSwitch"}}, {{"kind", "trigger"}},
                {{"kind", "generator"}}, nullptr, {{"kind", "analyzer"}}}}});
    Ksm7100 instrument;
    ExpectTheOrderingRules(instrument);
    // The relay in slot 0 has no pre-reset entry, so the list begins with slot 2 and goes on with
    // 3, 4 and 6.
    EXPECT_THAT(ClassesOf(instrument.GetComponentLists().PreResetList()),
                ElementsAre("SolidStateSwitchModuleHw", "TriggerModuleHw", "GeneratorModuleHw", "AnalyzerModuleHw"));
}

TEST(UnsupportedModule, KeepsTheIdentificationAsText)
{
    // The product id stays decimal, while the other two codes become hexadecimal with capital
    // letters and no padding: 427 = 256 + 160 + 11 gives 0x1AB, and 10 gives 0xA.
    UnsupportedModule module(-1, ModuleProbingData(1234, 427, 10), UnsupportedModule::NeedsClockModule);
    EXPECT_EQ(module.GetProductNumber(), "1234");
    EXPECT_EQ(module.GetHardwareCode(), "0x1AB");
    EXPECT_EQ(module.GetConfigwareCode(), "0xA");
    EXPECT_EQ(module.GetSlot(), -1);
    // NeedsClockModule is the 2 that appears after the slash in "?0/2" for a generator without a
    // clock module. Renumbering the reasons would change the expected trees too.
    EXPECT_EQ(module.GetReason(), 2);
}

} // namespace
} // namespace Ksm7100Test
