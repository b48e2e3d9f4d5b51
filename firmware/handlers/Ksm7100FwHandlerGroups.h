#pragma once

#include <vector>

namespace VeltraneKsm7100
{

class Ksm7100FwHandlerGroup;

// The handler groups in the order they were made, which is also the order in which
// their headers were registered, and the firmware's hooks run over all of them, so
// that a group cannot be left out. A group joins when it is made and leaves when it
// is destroyed; the list does not own the groups (the firmware does).
//
// Used by the dispatcher thread only, once start-up has made the groups.
class Ksm7100FwHandlerGroups
{
public:
    // End of a transaction, in the order the groups were made: the clock group's
    // settings before the generator group's, which depend on the data rate. The first
    // exception ends the run.
    void ApplyPendingSettings();
    // End of a transaction, after applying, in the order the groups were made. The
    // first exception ends the run.
    void ClearPending();
    // *RST, after the hardware reset, in the reverse order: a group before the groups
    // it was made after (the generator group's settings before the clock group's).
    void ResetSettings();
    // *RST's last step, in the order the groups were made.
    void ReapplyAfterReset();

private:
    friend class Ksm7100FwHandlerGroup;

    void Add(Ksm7100FwHandlerGroup& group);
    void Remove(const Ksm7100FwHandlerGroup& group);
    void RunInCreationOrder(void (Ksm7100FwHandlerGroup::*hook)());

    std::vector<Ksm7100FwHandlerGroup*> m_Groups;
};

} // namespace VeltraneKsm7100
