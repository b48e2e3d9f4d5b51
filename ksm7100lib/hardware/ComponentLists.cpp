/*
 * Walks the three reset lists phase by phase and fills the self-test list from a component tree.
 * Reset and SelfTest only read the lists, so enlisting and TakeSelfTestsFrom have to come first;
 * with empty lists Reset does nothing and SelfTest returns true.
 */
#include "hardware/ComponentLists.h"

#include "hardware/Ksm7100SubInstrument.h"

namespace VeltraneKsm7100
{

void ComponentLists::TakeSelfTestsFrom(Ksm7100SubInstrument* root)
{
    // Clearing first keeps a repeated call from listing each sub-instrument twice.
    m_SelfTest.clear();
    const unsigned count = Ksm7100SubInstrument::CountOfType<ISelftestable>(root);
    for (unsigned index = 0; index < count; ++index)
    {
        std::shared_ptr<ISelftestable> entry;
        Ksm7100SubInstrument::FindByIndex<ISelftestable>(root, entry, index);
        m_SelfTest.push_back(entry);
    }
}

void ComponentLists::Reset() const
{
    for (std::shared_ptr<IPreResettable> entry : m_PreReset)
        entry->PreReset();
    for (std::shared_ptr<IResettable> entry : m_Reset)
        entry->Reset();
    for (std::shared_ptr<IPostResettable> entry : m_PostReset)
        entry->PostReset();
}

bool ComponentLists::SelfTest(std::vector<std::string>& errors) const
{
    bool passed = true;
    for (std::shared_ptr<ISelftestable> entry : m_SelfTest)
    {
        if (!entry->SelfTest(errors))
            passed = false;
    }
    return passed;
}

} // namespace VeltraneKsm7100
