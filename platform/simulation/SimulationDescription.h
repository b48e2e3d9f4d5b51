#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace VeltraneSimulation
{

// The simulated instrument's description: the file "instrument.json" in the simulation
// directory, a plain JSON document that says what the simulated machine holds. It is
// read anew on every Load, so a test or a user may edit it while the firmware runs;
// a missing file is written out with the default instrument.
class SimulationDescription
{
public:
    explicit SimulationDescription(std::string root);

    // The description as it stands in the file now (the default when it is missing
    // or cannot be parsed).
    nlohmann::json Load() const;
    void Save(const nlohmann::json& description) const;
    // Changes the file: each key of an object in the patch changes that key, any
    // other value (null included) replaces what stood there. Tests set fault switches
    // this way: Update({{"faults", {{"clockLost", true}}}}).
    void Update(const nlohmann::json& patch) const;
    void WriteDefaultIfMissing() const;

    static nlohmann::json Default();
    // How many descriptions this process saved so far: a change that the file's time
    // stamp may not show when two saves come within one clock tick.
    static uint64_t SaveCount();
    std::string FilePath() const;

private:
    std::string m_Root;
};

} // namespace VeltraneSimulation
