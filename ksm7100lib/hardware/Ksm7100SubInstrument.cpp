/*
 * Keeps the registry of live sub-instruments and the tree links between them, and prints both.
 * Constructor and destructor maintain the registry, AddChild gives a parent shared ownership of a
 * child, and the two throw helpers serve the look-up templates in the header.
 */
#include "hardware/Ksm7100SubInstrument.h"

#include "common/ArgumentOutOfRangeException.h"
#include "hardware/InstanceList.h"

#include <iostream>
#include <typeinfo>

namespace VeltraneKsm7100
{

std::list<Ksm7100SubInstrument*>& Ksm7100SubInstrument::Instances()
{
    static std::list<Ksm7100SubInstrument*> instances;
    return instances;
}

Ksm7100SubInstrument::Ksm7100SubInstrument()
{
    Instances().push_back(this);
}

Ksm7100SubInstrument::~Ksm7100SubInstrument()
{
    InstanceList::Remove(Instances(), this);
    // Releases the children in attach order; one that is still owned elsewhere lives on.
    for (std::shared_ptr<Ksm7100SubInstrument>& child : m_Children)
        child.reset();
}

void Ksm7100SubInstrument::AddChild(const std::shared_ptr<Ksm7100SubInstrument>& child)
{
    m_Children.push_back(child);
}

void Ksm7100SubInstrument::PrintTree()
{
    PrintTree(this, 0);
}

// The recursion ends at nodes without children, so the tree must hold no cycle and no empty
// pointer. Direct children of the start print unindented at depth 0, grandchildren with two
// blanks.
void Ksm7100SubInstrument::PrintTree(Ksm7100SubInstrument* node, int depth)
{
    for (std::shared_ptr<Ksm7100SubInstrument> child : node->m_Children)
    {
        for (int level = 0; level < depth; ++level)
            std::cout << "  ";
        const Ksm7100SubInstrument& instance = *child;
        std::cout << "- " << typeid(instance).name() << std::endl;
        PrintTree(child.get(), depth + 1);
    }
}

unsigned Ksm7100SubInstrument::GetInstanceCount()
{
    return static_cast<unsigned>(Instances().size());
}

void Ksm7100SubInstrument::PrintInstances()
{
    InstanceList::Print(Instances(), "Ksm7100SubInstrument");
}

void Ksm7100SubInstrument::ThrowNotFound()
{
    throw VeltraneInstrument::ArgumentOutOfRangeException("The requested sub-instrument was not found");
}

void Ksm7100SubInstrument::ThrowNotUnique()
{
    throw VeltraneInstrument::ArgumentOutOfRangeException("The requested sub-instrument is not unique");
}

} // namespace VeltraneKsm7100
