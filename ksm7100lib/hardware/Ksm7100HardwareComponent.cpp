/*
 * Keeps the process-wide list of live components: the constructor appends the object, the
 * destructor unlinks it, and the count and the printout read the list.
 */
#include "hardware/Ksm7100HardwareComponent.h"

#include "hardware/InstanceList.h"

namespace VeltraneKsm7100
{

std::list<Ksm7100HardwareComponent*>& Ksm7100HardwareComponent::Instances()
{
    // Created on first use, so a component built during static initialisation can already
    // register.
    static std::list<Ksm7100HardwareComponent*> instances;
    return instances;
}

Ksm7100HardwareComponent::Ksm7100HardwareComponent()
{
    Instances().push_back(this);
}

Ksm7100HardwareComponent::~Ksm7100HardwareComponent()
{
    InstanceList::Remove(Instances(), this);
}

unsigned Ksm7100HardwareComponent::GetInstanceCount()
{
    return static_cast<unsigned>(Instances().size());
}

void Ksm7100HardwareComponent::PrintInstances()
{
    InstanceList::Print(Instances(), "Ksm7100HardwareComponent");
}

} // namespace VeltraneKsm7100
