#pragma once

#include <algorithm>
#include <iostream>
#include <list>
#include <string>
#include <typeinfo>

namespace VeltraneKsm7100
{

// The two helpers shared by the instance registries of the component bases.
namespace InstanceList
{

// Unlinks the first entry equal to instance, if any.
template <class T>
void Remove(std::list<T*>& instances, T* instance)
{
    const auto found = std::find(instances.begin(), instances.end(), instance);
    if (found != instances.end())
        instances.erase(found);
}

// The heading "Instances of <baseName>:" and one "- <dynamic type name>" line per
// entry, each line flushed.
template <class T>
void Print(const std::list<T*>& instances, const std::string& baseName)
{
    std::cout << "Instances of " << baseName << ":" << std::endl;
    for (const T* instance : instances)
        std::cout << "- " << typeid(*instance).name() << std::endl;
}

} // namespace InstanceList

} // namespace VeltraneKsm7100
