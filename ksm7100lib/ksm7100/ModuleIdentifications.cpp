/*
 * Keeps the accepted id triples of each front-end class in a function-local static list, built on
 * the first call and returned by reference, so a caller may hold the reference. The clock list is
 * fetched from the clock module class instead.
 */
#include "ksm7100/ModuleIdentifications.h"

#include "clock/ClockModule.h"

namespace VeltraneKsm7100
{

namespace ModuleIdentifications
{

const std::vector<ModuleProbingData>& ClockModule()
{
    return VeltraneKsm7100::ClockModule::GetProbingData();
}

const std::vector<ModuleProbingData>& GeneratorModule()
{
    static const std::vector<ModuleProbingData> list {
        {52120, 1, 2}, {52120, 1, 256}, {52120, 256, 256}, {52121, 257, 1}, {52121, 257, 11}, {52121, 257, 256}};
    return list;
}

const std::vector<ModuleProbingData>& TriggerModule()
{
    static const std::vector<ModuleProbingData> list {
        {52140, 256, 1}, {52140, 256, 2}, {52140, 256, 256}, {52141, 257, 1}, {52141, 257, 11}, {52141, 257, 256}};
    return list;
}

const std::vector<ModuleProbingData>& AnalyzerModule()
{
    // The entry {257, 257, 257} fits a module that reports 257 for all three words; the other
    // entries need product id 52130 or 52131.
    static const std::vector<ModuleProbingData> list {{257, 257, 257},     {52130, 256, 1},   {52130, 256, 256},
                                                      {52130, 258, 256},   {52131, 257, 1},   {52131, 257, 256},
                                                      {52131, 514, 256}};
    return list;
}

const std::vector<ModuleProbingData>& RelayModule()
{
    // RelayModuleHw::GetSupportedHardware holds the same five triples in a list of its own, so an
    // id added here does not appear there.
    static const std::vector<ModuleProbingData> list {
        {52320, 1, 1}, {52320, 256, 1}, {52320, 256, 256}, {52320, 257, 257}, {52320, 257, 267}};
    return list;
}

const std::vector<ModuleProbingData>& SolidStateSwitchModule()
{
    static const std::vector<ModuleProbingData> list {{52420, 256, 13}, {52420, 256, 256}, {52420, 257, 256}};
    return list;
}

} // namespace ModuleIdentifications

} // namespace VeltraneKsm7100
