/*
 * Looks up values in a JSON description so that a missing key, a wrong type or an index past the
 * end gives a shared null, which the readers built on Member turn into a fallback, false or an
 * empty result.
 */
#include "simulation/DescriptionReader.h"

namespace VeltraneSimulation
{

namespace DescriptionReader
{

const nlohmann::json& Member(const nlohmann::json& object, const char* key)
{
    // A reference is returned, so the null must outlive the call.
    static const nlohmann::json none;
    return object.is_object() && object.contains(key) ? object.at(key) : none;
}

const nlohmann::json& Element(const nlohmann::json& array, std::size_t index)
{
    static const nlohmann::json none;
    return array.is_array() && index < array.size() ? array[index] : none;
}

bool IsTrue(const nlohmann::json& value)
{
    return value.is_boolean() && value.get<bool>();
}

std::vector<std::pair<double, double>> Ranges(const nlohmann::json& object, const char* key)
{
    std::vector<std::pair<double, double>> ranges;
    const nlohmann::json& list = Member(object, key);
    // A malformed entry is dropped and the others kept: [[1, 2], [3], ["a", 4]] gives only (1, 2).
    if (list.is_array())
        for (const nlohmann::json& range : list)
            if (range.is_array() && range.size() == 2 && range[0].is_number() && range[1].is_number())
                ranges.emplace_back(range[0].get<double>(), range[1].get<double>());
    return ranges;
}

double Number(const nlohmann::json& object, const char* key, double fallback)
{
    const nlohmann::json& value = Member(object, key);
    return value.is_number() ? value.get<double>() : fallback;
}

bool Flag(const nlohmann::json& object, const char* key)
{
    return IsTrue(Member(object, key));
}

nlohmann::json Section(const nlohmann::json& description, const char* name)
{
    // Returned by value, because the empty object is a temporary.
    const nlohmann::json& section = Member(description, name);
    return section.is_object() ? section : nlohmann::json::object();
}

} // namespace DescriptionReader

} // namespace VeltraneSimulation
