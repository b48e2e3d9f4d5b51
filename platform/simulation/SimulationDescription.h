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
//
// A file that cannot be read or parsed is never taken for the default instrument: at
// the start (Check) it is an error naming the file and the parser's position; later in
// the process the description last read stays in use, with one warning through
// Platform::Warn for each unreadable content (not one for each read).
class SimulationDescription
{
public:
    explicit SimulationDescription(std::string root);

    // The description as it stands in the file now: the default when the file is
    // missing; when it cannot be read or parsed, the one this process read last from
    // the same file (and a warning), or, when there is none, a std::runtime_error
    // "Cannot read the simulated instrument's description <file>: <reason>".
    nlohmann::json Load() const;
    // Reads the file as Load does, but an unreadable one is always the error.
    nlohmann::json Check() const;
    // Writes the file whole (WriteWorldFile); throws when it cannot be written.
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
