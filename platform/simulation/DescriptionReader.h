#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <utility>
#include <vector>

namespace VeltraneSimulation
{

// The one reader of the simulated instrument's description (instrument.json) for the
// models: what a key holds, or the fallback when it is missing or of another type, so
// that a description with a wrong value takes the default instrument's.
namespace DescriptionReader
{

// The value under a key of an object, or nothing (null).
const nlohmann::json& Member(const nlohmann::json& object, const char* key);

// The value under a key, or the fallback when the key is missing or holds another type.
template <typename T>
T Value(const nlohmann::json& object, const char* key, T fallback)
{
    const nlohmann::json& value = Member(object, key);
    if (value.is_null())
        return fallback;
    try
    {
        return value.get<T>();
    }
    catch (const nlohmann::json::exception&)
    {
        return fallback;
    }
}

// The element of an array, or nothing (null) past its end or for another type.
const nlohmann::json& Element(const nlohmann::json& array, std::size_t index);
// Whether a value is true.
bool IsTrue(const nlohmann::json& value);
// The ranges [[from, to], ...] under a key: the pairs of numbers, in order.
std::vector<std::pair<double, double>> Ranges(const nlohmann::json& object, const char* key);

// A number (of any kind) under a key, or the fallback.
double Number(const nlohmann::json& object, const char* key, double fallback);
// Whether the key holds true.
bool Flag(const nlohmann::json& object, const char* key);
// The object under a key, or an empty object.
nlohmann::json Section(const nlohmann::json& description, const char* name);

} // namespace DescriptionReader

} // namespace VeltraneSimulation
