/*
 * Keeps plain pointers to the living groups and calls one hook on each, forwards in creation order
 * or, for the reset of settings, backwards. Groups enter and leave through their own constructor
 * and destructor.
 */
#include "Ksm7100FwHandlerGroups.h"

#include "Ksm7100FwHandlerGroup.h"

#include <algorithm>
#include <memory>

namespace VeltraneKsm7100
{

std::shared_ptr<Ksm7100FwHandlerGroups> MakeEmptyHandlerGroups()
{
    return std::make_shared<Ksm7100FwHandlerGroups>();
}

void Ksm7100FwHandlerGroups::ApplyPendingSettings()
{
    RunInCreationOrder(&Ksm7100FwHandlerGroup::ApplyPendingSettings);
}

void Ksm7100FwHandlerGroups::ClearPending()
{
    RunInCreationOrder(&Ksm7100FwHandlerGroup::ClearPending);
}

void Ksm7100FwHandlerGroups::ResetSettings()
{
    for (auto group = m_Groups.rbegin(); group != m_Groups.rend(); ++group)
        (*group)->ResetSettings();
}

void Ksm7100FwHandlerGroups::ReapplyAfterReset()
{
    RunInCreationOrder(&Ksm7100FwHandlerGroup::ReapplyAfterReset);
}

void Ksm7100FwHandlerGroups::Add(Ksm7100FwHandlerGroup& group)
{
    m_Groups.push_back(&group);
}

void Ksm7100FwHandlerGroups::Remove(const Ksm7100FwHandlerGroup& group)
{
    // Closes the gap without reordering the remaining groups; a group that is not in the list
    // changes nothing.
    m_Groups.erase(std::remove(m_Groups.begin(), m_Groups.end(), &group), m_Groups.end());
}

void Ksm7100FwHandlerGroups::RunInCreationOrder(void (Ksm7100FwHandlerGroup::*hook)())
{
    // The call through the member pointer is virtual, so a group's override runs. A hook must not
    // make or destroy groups, which would invalidate this iteration.
    for (Ksm7100FwHandlerGroup* group : m_Groups)
        (group->*hook)();
}

} // namespace VeltraneKsm7100
