#pragma once

#include "hardware/IPostResettable.h"
#include "hardware/IPreResettable.h"
#include "hardware/IResettable.h"
#include "hardware/ISelftestable.h"

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace VeltraneKsm7100
{

class Ksm7100SubInstrument;

// The lists that the instrument's reset and self-test passes walk. A component is
// enlisted once, at its place in the declared order of the build, and joins the list
// of every reset-phase interface it implements, so pre-reset, reset and post-reset
// run in that one order. The self-test runs over the sub-instruments in the order of
// the tree (a module before its channels), taken from it once the tree is complete.
class ComponentLists
{
public:
    // Enlists each component, in the order given.
    template <class... Component>
    void Enlist(const std::shared_ptr<Component>&... components)
    {
        (EnlistOne(components), ...);
    }

    // Takes the self-testable sub-instruments below root, in walk order.
    void TakeSelfTestsFrom(Ksm7100SubInstrument* root);

    // All pre-resets, then all resets, then all post-resets; an exception ends the pass
    // where it happens.
    void Reset() const;
    // Runs every self-test, collecting their messages; false when one failed. The
    // later entries still run after a failure.
    bool SelfTest(std::vector<std::string>& errors) const;

    const std::vector<std::shared_ptr<IPreResettable>>& PreResetList() const { return m_PreReset; }
    const std::vector<std::shared_ptr<IResettable>>& ResetList() const { return m_Reset; }
    const std::vector<std::shared_ptr<IPostResettable>>& PostResetList() const { return m_PostReset; }
    const std::vector<std::shared_ptr<ISelftestable>>& SelfTestList() const { return m_SelfTest; }

private:
    template <class Component>
    void EnlistOne(const std::shared_ptr<Component>& component)
    {
        static_assert(std::is_base_of_v<IResettable, Component>, "every enlisted component is resettable");
        if constexpr (std::is_base_of_v<IPreResettable, Component>)
            m_PreReset.push_back(component);
        m_Reset.push_back(component);
        if constexpr (std::is_base_of_v<IPostResettable, Component>)
            m_PostReset.push_back(component);
    }

    std::vector<std::shared_ptr<IPreResettable>> m_PreReset;
    std::vector<std::shared_ptr<IResettable>> m_Reset;
    std::vector<std::shared_ptr<IPostResettable>> m_PostReset;
    std::vector<std::shared_ptr<ISelftestable>> m_SelfTest;
};

} // namespace VeltraneKsm7100
