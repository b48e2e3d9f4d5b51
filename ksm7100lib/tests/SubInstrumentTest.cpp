// The component bases: instance registries, the child tree and the look-up by type
// and index.
#include "common/ArgumentOutOfRangeException.h"
#include "ExpectException.h"
#include "hardware/IEventSource.h"
#include "hardware/Ksm7100HardwareComponent.h"
#include "hardware/Ksm7100SubInstrument.h"

#include <gtest/gtest.h>

#include <typeinfo>

using namespace VeltraneKsm7100;

namespace
{

// Common base of Module and Channel, so that a look-up by Part matches both levels of the tree,
// while Display stays outside it.
class Part : public Ksm7100SubInstrument
{
};
class Module : public Part
{
};
class Channel : public Part
{
};
class Display : public Ksm7100SubInstrument
{
};
class Trigger : public Ksm7100SubInstrument, public IEventSource
{
public:
    explicit Trigger(int index) : IEventSource(index) {}
};

class ComponentA : public Ksm7100HardwareComponent
{
};
class ComponentB : public Ksm7100HardwareComponent
{
};

// The text of type_info::name() differs between compilers, so the expected lines are built from it
// instead of being written out.
std::string Line(const std::string& indent, const std::type_info& type)
{
    return indent + "- " + type.name() + "\n";
}

// Google Test allows one capture of stdout at a time, so calls of this function cannot be nested.
template <class Print>
std::string Output(Print print)
{
    testing::internal::CaptureStdout();
    print();
    return testing::internal::GetCapturedStdout();
}

// A root with two modules of two channels each, attached as the instrument model does.
struct Tree
{
    Tree()
    {
        // The list is filled module by module, so channel c of module m is channels[2 * m + c],
        // and channels[3] is the last one of modules[1]. The struct holds its own pointers beside
        // those of the parents.
        for (auto& module : modules)
        {
            module = std::make_shared<Module>();
            root->AddChild(module);
            for (int c = 0; c < 2; ++c)
            {
                channels.push_back(std::make_shared<Channel>());
                module->AddChild(channels.back());
            }
        }
    }
    std::shared_ptr<Ksm7100SubInstrument> root = std::make_shared<Ksm7100SubInstrument>();
    std::shared_ptr<Module> modules[2];
    std::vector<std::shared_ptr<Channel>> channels;
};

// Both look-up failures have the same exception type; only the message tells a missing match from
// an ambiguous one.
void ExpectThrowsMessage(const std::function<void()>& call, const std::string& message)
{
    Ksm7100Test::ExpectThrowWithMessage<VeltraneInstrument::ArgumentOutOfRangeException>(call, message);
}

const char* const kNotFound = "The requested sub-instrument was not found";
const char* const kNotUnique = "The requested sub-instrument is not unique";

} // namespace

TEST(InstanceRegistry, ListsLiveInstancesInConstructionOrderPerBase)
{
    // This holds only if no component from an earlier test in the process is still alive.
    EXPECT_EQ(0u, Ksm7100HardwareComponent::GetInstanceCount());
    EXPECT_EQ("Instances of Ksm7100HardwareComponent:\n", Output(Ksm7100HardwareComponent::PrintInstances));
    {
        auto first = std::make_unique<ComponentA>();
        auto second = std::make_unique<ComponentB>();
        auto third = std::make_unique<ComponentB>();
        Display display;
        // Removing the middle one shows that the others keep their order: ComponentA, then
        // ComponentB.
        second.reset();
        EXPECT_EQ(2u, Ksm7100HardwareComponent::GetInstanceCount());
        EXPECT_EQ("Instances of Ksm7100HardwareComponent:\n" + Line("", typeid(ComponentA)) +
                      Line("", typeid(ComponentB)),
                  Output(Ksm7100HardwareComponent::PrintInstances));
        // The display is counted here and not above, since the two bases keep separate registries.
        EXPECT_EQ(1u, Ksm7100SubInstrument::GetInstanceCount());
        EXPECT_EQ("Instances of Ksm7100SubInstrument:\n" + Line("", typeid(Display)),
                  Output(Ksm7100SubInstrument::PrintInstances));
    }
    EXPECT_EQ(0u, Ksm7100HardwareComponent::GetInstanceCount());
    EXPECT_EQ(0u, Ksm7100SubInstrument::GetInstanceCount());
}

TEST(SubInstrumentTree, PrintsTheTreeBelowTheNodeIndentedByLevel)
{
    Tree tree;
    // Printing starts below the node, so a channel without children prints nothing, and the root's
    // modules stand without indent.
    EXPECT_EQ("", Output([&] { tree.channels[0]->PrintTree(); }));
    const std::string module = Line("", typeid(Module)) + Line("  ", typeid(Channel)) + Line("  ", typeid(Channel));
    EXPECT_EQ(module + module, Output([&] { tree.root->PrintTree(); }));
}

TEST(SubInstrumentTree, ParentKeepsChildrenAliveAndReleasesThemWithItself)
{
    Tree tree;
    std::weak_ptr<Channel> channel = tree.channels[3];
    // After these two resets channels[3] is owned only by modules[1], and that module only by the
    // root.
    tree.channels.clear();
    tree.modules[1].reset();
    EXPECT_FALSE(channel.expired());
    tree.root.reset();
    // The test still holds modules[0] after the root is gone. The count of 0 then also shows that
    // no parent and child keep each other alive.
    tree.modules[0].reset();
    EXPECT_TRUE(channel.expired());
    EXPECT_EQ(0u, Ksm7100SubInstrument::GetInstanceCount());
}

TEST(SubInstrumentLookUp, NodeWithoutChildrenFindsNothing)
{
    Module module;
    // The starting node is itself a Module but is not counted.
    EXPECT_EQ(0u, module.CountOfType<Module>());
    ExpectThrowsMessage([&] { module.GetSubInstrument<Module>(); }, kNotFound);
    ExpectThrowsMessage([&] { module.GetSubInstrument<Module>(0); }, kNotFound);
}

TEST(SubInstrumentLookUp, NumbersMatchesInWalkOrderFromTheStartingNode)
{
    Tree tree;
    EXPECT_EQ(4u, tree.root->CountOfType<Channel>());
    EXPECT_EQ(4u, tree.root->GetSubInstrumentCount<Channel>());
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(tree.channels[i], tree.root->GetSubInstrument<Channel>(i)) << i;
    ExpectThrowsMessage([&] { tree.root->GetSubInstrument<Channel>(4); }, kNotFound);

    EXPECT_EQ(2u, tree.modules[1]->CountOfType<Channel>());
    // Numbers start afresh at the starting node: the third channel of the whole tree is number 0
    // below modules[1].
    EXPECT_EQ(tree.channels[2], tree.modules[1]->GetSubInstrument<Channel>(0));
    EXPECT_EQ(tree.channels[3], tree.modules[1]->GetSubInstrument<Channel>(1));
    EXPECT_EQ(tree.channels[3], Ksm7100SubInstrument::GetSubInstrument<Channel>(tree.modules[1].get(), 1));
    ExpectThrowsMessage([&] { tree.modules[1]->GetSubInstrument<Channel>(2); }, kNotFound);

    // A match is numbered before the matches in its own subtree, and counts with them.
    EXPECT_EQ(6u, tree.root->CountOfType<Part>());
    EXPECT_EQ(tree.modules[0], tree.root->GetSubInstrument<Part>(0));
    EXPECT_EQ(tree.channels[1], tree.root->GetSubInstrument<Part>(2));
    EXPECT_EQ(tree.modules[1], tree.root->GetSubInstrument<Part>(3));
}

TEST(SubInstrumentLookUp, UniqueLookUpSkipsTheStartAndRefusesASecondMatchAnywhere)
{
    Tree tree;
    // The walk only goes down, so modules[0] finds neither itself nor modules[1] beside it.
    ExpectThrowsMessage([&] { tree.modules[0]->GetSubInstrument<Module>(); }, kNotFound);
    auto display = std::make_shared<Display>();
    tree.modules[0]->AddChild(display);
    EXPECT_EQ(display, tree.root->GetSubInstrument<Display>());

    // The second display lies deeper than the first one.
    tree.channels[3]->AddChild(std::make_shared<Display>());
    // The search must go on through the whole subtree after its first match, or this display would
    // go unnoticed.
    ExpectThrowsMessage([&] { tree.root->GetSubInstrument<Display>(); }, kNotUnique);
    ExpectThrowsMessage([&] { tree.root->GetSubInstrument<Module>(); }, kNotUnique);
}

TEST(EventSource, ReturnsTheIndexGivenAtConstruction)
{
    EXPECT_EQ(3, Trigger(3).GetEventSourceIndex());
    EXPECT_EQ(11, Trigger(3 + 8).GetEventSourceIndex());
}
