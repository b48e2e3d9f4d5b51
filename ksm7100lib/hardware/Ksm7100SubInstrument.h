#pragma once

#include <list>
#include <memory>
#include <vector>

namespace VeltraneKsm7100
{

// Base of every user-visible part of the instrument. Sub-instruments form a tree
// through their children (shared ownership, attach order), and the look-up templates
// below find parts by their dynamic type: all walks are depth-first and pre-order,
// never count the node they start at, and number the matches of a type in walk order,
// so output number 3 means the same thing everywhere. Each live instance is listed in
// a process-wide registry (in construction order); the registry owns nothing. Not
// thread-safe: the tree is built once at start-up and only read afterwards.
class Ksm7100SubInstrument
{
public:
    Ksm7100SubInstrument();
    virtual ~Ksm7100SubInstrument();

    Ksm7100SubInstrument(const Ksm7100SubInstrument&) = delete;
    Ksm7100SubInstrument& operator=(const Ksm7100SubInstrument&) = delete;

    // Appends the child; no check for duplicates, cycles or an empty pointer.
    void AddChild(const std::shared_ptr<Ksm7100SubInstrument>& child);

    // The tree below this node (not the node itself), one "- <type name>" line per
    // node, indented by two blanks per level.
    void PrintTree();
    static void PrintTree(Ksm7100SubInstrument* node, int depth);

    static unsigned GetInstanceCount();
    static void PrintInstances();

    // Number of T nodes strictly below node (a T inside a T counts for both).
    template <class T>
    static unsigned CountOfType(Ksm7100SubInstrument* node);
    template <class T>
    unsigned CountOfType() { return CountOfType<T>(this); }

    // Stores the T node below node in result; a second one throws.
    template <class T>
    static void FindUnique(Ksm7100SubInstrument* node, std::shared_ptr<T>& result);

    // Stores the T node with number index in result, numbering from counter.
    template <class T>
    static void FindByIndex(Ksm7100SubInstrument* node, std::shared_ptr<T>& result, unsigned index,
                            unsigned& counter);
    template <class T>
    static void FindByIndex(Ksm7100SubInstrument* node, std::shared_ptr<T>& result, unsigned index);

    // The only T below this node; throws when there is none or more than one.
    template <class T>
    std::shared_ptr<T> GetSubInstrument();

    // The T with number index below this node (numbers start at 0).
    template <class T>
    std::shared_ptr<T> GetSubInstrument(unsigned index) { return GetSubInstrument<T>(this, index); }
    template <class T>
    static std::shared_ptr<T> GetSubInstrument(Ksm7100SubInstrument* node, unsigned index);

    // The count that the index form accepts: the same as CountOfType.
    template <class T>
    unsigned GetSubInstrumentCount() { return CountOfType<T>(this); }
    template <class T>
    static unsigned GetSubInstrumentCount(Ksm7100SubInstrument* node) { return CountOfType<T>(node); }

protected:
    std::vector<std::shared_ptr<Ksm7100SubInstrument>> m_Children;

private:
    static std::list<Ksm7100SubInstrument*>& Instances();
    static void ThrowNotFound();
    static void ThrowNotUnique();
};

template <class T>
unsigned Ksm7100SubInstrument::CountOfType(Ksm7100SubInstrument* node)
{
    unsigned count = 0;
    for (std::shared_ptr<Ksm7100SubInstrument> child : node->m_Children)
    {
        if (std::dynamic_pointer_cast<T>(child))
            ++count;
        count += CountOfType<T>(child.get());
    }
    return count;
}

template <class T>
void Ksm7100SubInstrument::FindUnique(Ksm7100SubInstrument* node, std::shared_ptr<T>& result)
{
    for (std::shared_ptr<Ksm7100SubInstrument> child : node->m_Children)
    {
        if (std::shared_ptr<T> match = std::dynamic_pointer_cast<T>(child))
        {
            if (result)
                ThrowNotUnique();
            result = match;
        }
        FindUnique<T>(child.get(), result);
    }
}

template <class T>
void Ksm7100SubInstrument::FindByIndex(Ksm7100SubInstrument* node, std::shared_ptr<T>& result, unsigned index,
                                       unsigned& counter)
{
    for (std::shared_ptr<Ksm7100SubInstrument> child : node->m_Children)
    {
        if (std::shared_ptr<T> match = std::dynamic_pointer_cast<T>(child))
        {
            if (counter == index)
            {
                result = match;
                return;
            }
            ++counter;
        }
        FindByIndex<T>(child.get(), result, index, counter);
        if (result)
            return;
    }
}

template <class T>
void Ksm7100SubInstrument::FindByIndex(Ksm7100SubInstrument* node, std::shared_ptr<T>& result, unsigned index)
{
    unsigned counter = 0;
    FindByIndex<T>(node, result, index, counter);
}

template <class T>
std::shared_ptr<T> Ksm7100SubInstrument::GetSubInstrument()
{
    std::shared_ptr<T> result;
    FindUnique<T>(this, result);
    if (!result)
        ThrowNotFound();
    return result;
}

template <class T>
std::shared_ptr<T> Ksm7100SubInstrument::GetSubInstrument(Ksm7100SubInstrument* node, unsigned index)
{
    std::shared_ptr<T> result;
    FindByIndex<T>(node, result, index);
    if (!result)
        ThrowNotFound();
    return result;
}

} // namespace VeltraneKsm7100
