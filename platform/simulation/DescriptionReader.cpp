#include "simulation/DescriptionReader.h"

namespace VeltraneSimulation
{

namespace DescriptionReader
{

const nlohmann::json& Member(const nlohmann::json& object, const char* key)
{
    static const nlohmann::json none;
    return object.is_object() && object.contains(key) ? object.at(key) : none;
}

double Number(const nlohmann::json& object, const char* key, double fallback)
{
    const nlohmann::json& value = Member(object, key);
    return value.is_number() ? value.get<double>() : fallback;
}

bool Flag(const nlohmann::json& object, const char* key)
{
    const nlohmann::json& value = Member(object, key);
    return value.is_boolean() && value.get<bool>();
}

nlohmann::json Section(const nlohmann::json& description, const char* name)
{
    const nlohmann::json& section = Member(description, name);
    return section.is_object() ? section : nlohmann::json::object();
}

} // namespace DescriptionReader

} // namespace VeltraneSimulation
