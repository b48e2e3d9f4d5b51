/*
 * Turns a JSON description of the simulated instrument into typed configuration. FromDescription
 * lays the description over DefaultDescription and hands each section to its reader; a value that
 * is missing or of an unusable type falls back to a default there. Modules go through a second
 * merge: ReadModule lays each entry over the defaults of its kind, so a slot entry may name just
 * its kind and what differs. A null in a module entry removes a default, and the steps before
 * ReadModule must therefore preserve it. UserFlash later lays a module's identity and calibration
 * out as 16-bit words.
 */
#include "simulation/HardwareConfiguration.h"

#include "simulation/DescriptionReader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace VeltraneSimulation
{

namespace
{

using nlohmann::json;

using DescriptionReader::Value;

// An absent key, a null, a fraction or a text all give no value, which callers can tell apart from
// a stored 0.
std::optional<uint32_t> OptionalNumber(const json& object, const char* key)
{
    if (!object.is_object() || !object.contains(key) || !object.at(key).is_number_integer())
        return std::nullopt;
    return object.at(key).get<uint32_t>();
}

void AppendFloat(json& words, float value)
{
    // The bit pattern is split high word first: 25.0 is 0x41C80000 and becomes 0x41C8, 0x0000.
    // UserFlash stores the serial number the other way round, low word first.
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    words.push_back(bits >> 16);
    words.push_back(bits & 0xFFFF);
}

// A threshold calibration blob of one input (format code in the header's low byte):
// calibrated 2026-01-15 at 25.0 degrees, with the nominal threshold-to-DAC-percent
// lines of the unterminated (+-3.64 V) and the terminated (+-7.28 V) input.
json ThresholdCalibration(unsigned formatCode)
{
    json words = json::array();
    words.push_back(0);                       // header, completed below
    // The day takes bits 0 to 4, the month bits 5 to 8 and the year since 2000 the bits above,
    // which gives 0x342F.
    words.push_back((26u << 9) | (1u << 5) | 15); // 2026-01-15
    AppendFloat(words, 25.0f);
    for (float fullScale : {3.64f, 7.28f})
    {
        // Each line is a point count followed by (volts, percent) pairs, two words a float: 1 + 2
        // x 4 = 9 words.
        words.push_back(2);
        AppendFloat(words, -fullScale);
        AppendFloat(words, 0.0f);
        AppendFloat(words, fullScale);
        AppendFloat(words, 100.0f);
    }
    // The high byte is the number of words after the header, known only now. Here 1 + 2 + 2 x 9 =
    // 21 words follow, so format code 0x29 gives 0x1529. A longer table changes this count by
    // itself.
    words[0] = ((words.size() - 1) << 8) | formatCode;
    return words;
}

// A generator output's calibration blob (format code 0x15 or 0x16): calibrated
// 2026-01-15 at 25.0 degrees, fixed level 30 %, and tables that give the uncalibrated
// formulas: offset 50 + 8.5 x V open and 50 + 17 x V terminated, amplitude 25 x V and
// 50 x V, trims 10 % (z = x + (y - 10) / 100 over -4..4 V and 0..100 %), trips
// 50 + 6.4 x V.
json GeneratorCalibration(unsigned formatCode)
{
    json words = json::array();
    words.push_back(0);                           // header, completed below
    words.push_back((26u << 9) | (1u << 5) | 15); // 2026-01-15
    AppendFloat(words, 25.0f);
    AppendFloat(words, 30.0f);
    // Writes one table as a point count and then its x, y pairs. A table of two points takes 9
    // words.
    const auto table = [&words](std::initializer_list<std::pair<float, float>> points) {
        words.push_back(points.size());
        for (const auto& [x, y] : points)
        {
            AppendFloat(words, x);
            AppendFloat(words, y);
        }
    };
    // These four tables run from percent to volts, the inverse of the formulas above: the open
    // offset at 5 V is 50 + 8.5 x 5 = 92.5 %, hence the point (92.5, 5).
    table({{7.5f, -5.0f}, {92.5f, 5.0f}});
    table({{7.5f, -2.5f}, {92.5f, 2.5f}});
    table({{0.0f, 0.0f}, {100.0f, 4.0f}});
    table({{0.0f, 0.0f}, {100.0f, 2.0f}});
    for (int trim = 0; trim < 4; ++trim)
    {
        // A trim is a grid: the number of x and of y values, then both axes, then the z values, 2
        // + 2 x 4 + 2 x 4 = 18 words.
        words.push_back(2);
        words.push_back(2);
        for (float value : {-4.0f, 4.0f, 0.0f, 100.0f})
            AppendFloat(words, value);
        // The order of the loops is part of the format, with y running fastest: z is -4.1, -3.1,
        // 3.9, 4.9 for (-4, 0), (-4, 100), (4, 0), (4, 100).
        for (float x : {-4.0f, 4.0f})
            for (float y : {0.0f, 100.0f})
                AppendFloat(words, x + (y - 10.0f) / 100.0f);
    }
    // The trip tables run the other way, from volts to percent: 50 + 6.4 x 7.8125 = 100.
    table({{-7.8125f, 0.0f}, {7.8125f, 100.0f}});
    table({{-7.8125f, 0.0f}, {7.8125f, 100.0f}});
    // 131 words follow the header: 5 for date, temperature and fixed level, 36 for the first four
    // tables, 72 for the trims and 18 for the trips. The header for code 0x15 is thus 0x8315. The
    // count must stay below 256 to fit the high byte of a 16-bit word.
    words[0] = ((words.size() - 1) << 8) | formatCode;
    return words;
}

// The patch's values over the target, key by key in objects; unlike a merge patch a
// null is kept, so that a module entry can still say "none" to its kind's defaults.
void Overlay(json& target, const json& patch)
{
    // Anything but two objects ends the recursion and is replaced whole, arrays included.
    if (!patch.is_object() || !target.is_object())
    {
        target = patch;
        return;
    }
    // target[key] creates a null for a key the target lacks, which the next level then replaces
    // with the patch's value.
    for (const auto& [key, value] : patch.items())
        Overlay(target[key], value);
}

// Joins two arrays into one flat list, so two calibration blobs follow each other word by word;
// push_back would nest the second one. The first is taken by value and the caller's array stays as
// it was.
json Concatenated(json first, const json& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

json Rail(unsigned reg, uint32_t mask, unsigned goodBit)
{
    return {{"register", reg}, {"mask", mask}, {"goodBit", goodBit}};
}

// Builds the keys that every kind of module shares; DefaultModule adds the ones of a single kind
// afterwards. A null commandBusy means that no value is set, which ReadModule keeps apart from 0.
json Module(const std::string& kind, unsigned productId, unsigned hardwareId, unsigned configwareId,
            unsigned temperatureCommand, json rails, json calibration)
{
    return {{"kind", kind},
            {"productId", productId},
            {"hardwareId", hardwareId},
            {"configwareId", configwareId},
            {"serial", 100000},
            {"calibration", std::move(calibration)},
            {"temperature", 30.0},
            {"temperatureCommand", temperatureCommand},
            {"rails", std::move(rails)},
            {"statusFlags", 0},
            {"faults",
             {{"commandBusy", nullptr},
              {"invalidAccess", false},
              {"railsNeverGood", false},
              {"temperatureNeverReady", false}}}};
}

// The arguments are all of type long and go by position, so a swapped pair compiles silently; keep
// the calls in DefaultDescription in step with this order. The same keys serve both tables, as
// poll counts in one and microseconds in the other.
json Timing(long boot, long registerWrite, long spiSend, long cpldCommand, long temperatureConversion,
            long flashStatusWrite, long flashPageProgram, long flashSectorErase, long flashBulkErase, long pllLock,
            long frequencyGate, long levelUpdate)
{
    return {{"boot", boot},
            {"registerWrite", registerWrite},
            {"spiSend", spiSend},
            {"block", 0},
            {"cpldCommand", cpldCommand},
            {"temperatureConversion", temperatureConversion},
            {"flashStatusWrite", flashStatusWrite},
            {"flashPageProgram", flashPageProgram},
            {"flashSectorErase", flashSectorErase},
            {"flashBulkErase", flashBulkErase},
            {"pllLock", pllLock},
            {"frequencyGate", frequencyGate},
            {"levelUpdate", levelUpdate}};
}

json WithRelaySwitch(json timing, long relaySwitch)
{
    timing["relaySwitch"] = relaySwitch;
    return timing;
}

TimingConfiguration ReadTiming(const json& timing)
{
    TimingConfiguration result;
    result.timeBased = Value<std::string>(timing, "mode", "polls") == "time";
    // Only the table of the chosen mode is read, so changes to the other one have no effect. A key
    // missing from the chosen table counts as 0.
    const json table = Value<json>(timing, result.timeBased ? "microseconds" : "polls", json::object());
    result.boot = Value<long>(table, "boot", 0);
    result.registerWrite = Value<long>(table, "registerWrite", 0);
    result.spiSend = Value<long>(table, "spiSend", 0);
    result.block = Value<long>(table, "block", 0);
    result.cpldCommand = Value<long>(table, "cpldCommand", 0);
    result.temperatureConversion = Value<long>(table, "temperatureConversion", 0);
    result.flashStatusWrite = Value<long>(table, "flashStatusWrite", 0);
    result.flashPageProgram = Value<long>(table, "flashPageProgram", 0);
    result.flashSectorErase = Value<long>(table, "flashSectorErase", 0);
    result.flashBulkErase = Value<long>(table, "flashBulkErase", 0);
    result.pllLock = Value<long>(table, "pllLock", 0);
    result.frequencyGate = Value<long>(table, "frequencyGate", 0);
    result.levelUpdate = Value<long>(table, "levelUpdate", 0);
    result.relaySwitch = Value<long>(table, "relaySwitch", 0);
    return result;
}

PatternEngineConfiguration ReadPatternEngine(const json& section)
{
    PatternEngineConfiguration result;
    const std::string mode = Value<std::string>(section, "mode", "time");
    // An unknown mode text means time here, whereas ReadTiming takes it as polls.
    result.timeBased = mode != "polls";
    // Counts must be whole numbers of 0 or more, the slowdown a positive number.
    const auto count = [&section](const char* key, uint64_t fallback) {
        if (!section.is_object() || !section.contains(key))
            return fallback;
        const json& value = section.at(key);
        // Unsigned is tested first because it covers values above the signed 64-bit range. The
        // signed branch takes a non-negative number that was stored as signed; -5 and 3.0 both
        // give the fallback.
        if (value.is_number_unsigned())
            return value.get<uint64_t>();
        return value.is_number_integer() && value.get<int64_t>() >= 0 ? static_cast<uint64_t>(value.get<int64_t>())
                                                                      : fallback;
    };
    result.startCycles = count("startCycles", result.startCycles);
    result.cyclesPerExchange = count("cyclesPerExchange", result.cyclesPerExchange);
    const double slowdown = Value<double>(section, "slowdown", result.slowdown);
    // A NaN fails the comparison and an infinity the second test, so the default stays in both
    // cases.
    if (slowdown > 0 && std::isfinite(slowdown))
        result.slowdown = slowdown;
    return result;
}

FaultConfiguration ReadFaults(const json& faults)
{
    FaultConfiguration result;
    // The list is converted as a whole: one element that is not a text makes the entire list
    // empty.
    result.missingDevices = Value<std::vector<std::string>>(faults, "missingDevices", {});
    result.kernelModuleMissing = Value<bool>(faults, "kernelModuleMissing", false);
    result.controlWriteFails = Value<bool>(faults, "controlWriteFails", false);
    result.dataShortWrite = Value<bool>(faults, "dataShortWrite", false);
    result.dataShortRead = Value<bool>(faults, "dataShortRead", false);
    result.fpgaNeverBoots = Value<bool>(faults, "fpgaNeverBoots", false);
    result.echoWrong = Value<bool>(faults, "echoWrong", false);
    result.fpgaStatus = OptionalNumber(faults, "fpgaStatus");
    result.clockLost = Value<bool>(faults, "clockLost", false);
    result.crcCorruption = Value<bool>(faults, "crcCorruption", false);
    result.boardTemperatureNeverReady = Value<bool>(faults, "boardTemperatureNeverReady", false);
    result.displayNeverReady = Value<bool>(faults, "displayNeverReady", false);
    result.flashBusyStuck = Value<bool>(faults, "flashBusyStuck", false);
    result.sequencerState = OptionalNumber(faults, "sequencerState");
    result.shellFails = Value<bool>(faults, "shellFails", false);
    // Only the low four bits are kept, so 0x12 becomes 2. Without a value the state stays unset.
    if (result.sequencerState)
        *result.sequencerState &= 0xF;
    return result;
}

// Gives no module for an entry that is not an object, such as the null of an empty slot. Otherwise
// the fields are read from the kind's defaults with the entry merged over them.
std::optional<ModuleConfiguration> ReadModule(const json& entry)
{
    if (!entry.is_object())
        return std::nullopt;
    json merged = HardwareConfiguration::DefaultModule(Value<std::string>(entry, "kind", ""));
    // A merge patch deletes the keys that the entry sets to null. {"kind": "relay", "serial":
    // null} thus loses the default serial 100000 and yields a module without one.
    merged.merge_patch(entry);

    ModuleConfiguration module;
    // The merged JSON is kept whole because keys of a single kind, such as "prbs", "inputs" or
    // "relayType", have no field filled here.
    module.source = merged;
    module.kind = Value<std::string>(merged, "kind", "");
    module.productId = Value<uint16_t>(merged, "productId", 0);
    module.hardwareId = Value<uint16_t>(merged, "hardwareId", 0);
    module.configwareId = Value<uint16_t>(merged, "configwareId", 0);
    module.serial = OptionalNumber(merged, "serial");
    module.calibration = Value<std::vector<uint16_t>>(merged, "calibration", {});
    module.temperature = Value<double>(merged, "temperature", 30.0);
    module.temperatureCommand = Value<unsigned>(merged, "temperatureCommand", 4);
    for (const json& rail : Value<json>(merged, "rails", json::array()))
        module.rails.push_back({Value<unsigned>(rail, "register", 0), Value<uint32_t>(rail, "mask", 0),
                                Value<unsigned>(rail, "goodBit", 0)});
    module.statusFlags = Value<uint32_t>(merged, "statusFlags", 0);
    const json faults = Value<json>(merged, "faults", json::object());
    // Only an integer sets commandBusy; the default null leaves it as it was constructed.
    if (faults.is_object() && faults.contains("commandBusy") && faults["commandBusy"].is_number_integer())
        module.commandBusy = faults["commandBusy"].get<long>();
    module.invalidAccess = Value<bool>(faults, "invalidAccess", false);
    module.railsNeverGood = Value<bool>(faults, "railsNeverGood", false);
    module.temperatureNeverReady = Value<bool>(faults, "temperatureNeverReady", false);
    return module;
}

// "1.1" as major and minor; the fallback when the text is no such pair.
void ReadVersion(const std::string& text, uint8_t& major, uint8_t& minor)
{
    unsigned a = 0;
    unsigned b = 0;
    char end = 0;
    // The trailing %c detects leftover text: "1.1" converts two items and is accepted, "1.1a"
    // converts three and "1" only one. A part above 255 is refused too, and then neither output is
    // touched.
    if (std::sscanf(text.c_str(), "%u.%u%c", &a, &b, &end) == 2 && a < 256 && b < 256)
    {
        major = static_cast<uint8_t>(a);
        minor = static_cast<uint8_t>(b);
    }
}

} // namespace

// Lays out 512 words: the three identifiers, the serial number in two words, then the calibration
// from word 5, with zeros in the rest.
std::vector<uint16_t> ModuleConfiguration::UserFlash() const
{
    std::vector<uint16_t> words(512, 0);
    words[0] = productId;
    words[1] = hardwareId;
    words[2] = configwareId;
    // Bit 31 marks a missing serial number, so it is masked off a real one. 100000 is 0x000186A0
    // and is stored as 0x86A0, 0x0001; no serial number gives 0x0000, 0x8000.
    const uint32_t serialWords = serial ? (*serial & 0x7FFFFFFFu) : 0x80000000u;
    words[3] = static_cast<uint16_t>(serialWords & 0xFFFF);
    words[4] = static_cast<uint16_t>(serialWords >> 16);
    // At most 507 words fit behind the five of the head; a longer calibration is cut there. The
    // generator's two blobs take 2 x 132 = 264.
    std::copy_n(calibration.begin(), std::min<std::size_t>(calibration.size(), words.size() - 5), words.begin() + 5);
    return words;
}

// Serves both DefaultDescription and ReadModule, so a default changed here also reaches described
// modules that do not set the key.
json HardwareConfiguration::DefaultModule(const std::string& kind)
{
    if (kind == "clock")
    {
        json clock = Module(kind, 52111, 257, 256, 4, {Rail(2, 0x4, 25), Rail(2, 0x2, 25), Rail(2, 0x8, 26)},
                            ThresholdCalibration(0x29));
        clock["internalReference"] = 10e6;
        clock["externalReference"] = 10e6;
        clock["pllChipId"] = 0xA7975;
        clock["faults"]["pllNeverLocks"] = false;
        clock["faults"]["pllChipIdGlitches"] = 0;
        clock["faults"]["frequencyMeterNeverReady"] = false;
        return clock;
    }
    if (kind == "generator")
    {
        // Two complete blobs with their own headers, one for each format code, stored back to
        // back.
        json generator = Module(kind, 52121, 257, 256, 9, {Rail(2, 0x8, 20), Rail(2, 0x10, 21), Rail(2, 0x20, 22)},
                                Concatenated(GeneratorCalibration(0x15), GeneratorCalibration(0x16)));
        generator["prbs"] = {{"skewPs", 1000.0}, {"badWindow", 0.2}};
        generator["faults"]["levelUpdateStuck"] = {false, false};
        generator["faults"]["outputNotGood"] = {false, false};
        generator["faults"]["outputForcedVolts"] = {nullptr, nullptr};
        generator["faults"]["prbsNoBits"] = false;
        generator["faults"]["prbsAlwaysErrors"] = false;
        generator["faults"]["prbsFailingDelays"] = json::array();
        return generator;
    }
    if (kind == "trigger")
        return Module(kind, 52141, 257, 256, 4, {Rail(2, 0x2, 16), Rail(2, 0x4, 17)},
                      Concatenated(ThresholdCalibration(0x29), ThresholdCalibration(0x2A)));
    if (kind == "analyzer")
    {
        json analyzer = Module(kind, 52131, 257, 256, 4, {Rail(2, 0x2, 16), Rail(2, 0x4, 17)},
                               Concatenated(ThresholdCalibration(0x1F), ThresholdCalibration(0x20)));
        analyzer["inputs"] = json::array({{{"level", 0.0}, {"sensitivity", 0.01}}, {{"level", 0.0}, {"sensitivity", 0.01}}});
        return analyzer;
    }
    if (kind == "relay")
    {
        json relay = Module(kind, 52320, 257, 257, 4, json::array(), {1, 40});
        relay["relayType"] = 0;
        for (const char* fault : {"relayStuck", "relayDriverInvalid", "relayDriverWrongPath", "relayFeedbackBothHigh",
                                  "relayFeedbackBothLow", "relayFlickerOnce"})
            relay["faults"][fault] = {false, false};
        return relay;
    }
    if (kind == "solidStateSwitch")
        return Module(kind, 52420, 257, 256, 5, {Rail(2, 0x2, 16), Rail(2, 0x4, 17), Rail(2, 0x8, 18)},
                      ThresholdCalibration(0x29));
    // An unknown or empty kind still gives a module, with zero identifiers, no rails and no
    // calibration.
    return Module(kind, 0, 0, 0, 4, json::array(), json::array());
}

json HardwareConfiguration::DefaultDescription()
{
    json clock = DefaultModule("clock");
    clock["serial"] = 100001;
    json slots = json::array();
    const char* const kinds[] = {"generator", "generator", "analyzer", "trigger", "relay", "solidStateSwitch"};
    unsigned serial = 100011;
    // The order of the kinds is the order of the slots, and the serial numbers run from 100011 in
    // slot 0 to 100016 in slot 5.
    for (const char* kind : kinds)
    {
        json module = DefaultModule(kind);
        module["serial"] = serial++;
        slots.push_back(module);
    }
    slots.push_back(nullptr); // slot 6 is empty
    // A cable from generator output (slot 0, connector 0) into analyzer input 0.
    slots[2]["inputs"][0] = {{"cable",
                              {{"slot", 0},
                               {"connector", 0},
                               {"attenuation", 1.0},
                               {"broken", false},
                               {"noise", 0.0},
                               {"dropout", 0.0}}},
                             {"sensitivity", 0.01}};

    // The nested braces become JSON objects because each inner pair starts with a text.
    // FromDescription relies on these sections for whatever the caller's description leaves out.
    return {
        {"fpga",
         {{"boardId", 52101},
          {"boardVersion", "1.1"},
          {"serial", "DE654321"},
          {"configware", 48},
          {"temperature", 35.0}}},
        {"flash", {{"capacityCode", 21}, {"statusRegister", 0}}},
        {"identity",
         {{"/mnt/user/serial", "DE123456"},
          {"/mnt/user/pn", "KSM-7100Q"},
          {"/mnt/user/cpu_serial", "DE200001"},
          {"/mnt/user/hwrev", "1.0"},
          {"/usr/share/kvo_version", "1.00"}}},
        {"clockModule", clock},
        {"slots", slots},
        {"timing",
         {{"mode", "polls"},
          {"polls", WithRelaySwitch(Timing(3, 1, 1, 1, 1, 1, 1, 2, 3, 2, 1, 2), 3)},
          {"microseconds",
           WithRelaySwitch(Timing(100000, 50, 20, 50, 2000, 500, 300, 30000, 300000, 1000, 10000, 20), 2000)}}},
        {"faults",
         {{"missingDevices", json::array()},
          {"kernelModuleMissing", false},
          {"controlWriteFails", false},
          {"dataShortWrite", false},
          {"dataShortRead", false},
          {"fpgaNeverBoots", false},
          {"echoWrong", false},
          {"fpgaStatus", nullptr},
          {"clockLost", false},
          {"crcCorruption", false},
          {"boardTemperatureNeverReady", false},
          {"displayNeverReady", false},
          {"flashBusyStuck", false},
          {"sequencerState", nullptr},
          {"shellFails", false}}},
        {"patternEngine",
         {{"mode", "time"}, {"startCycles", 16}, {"cyclesPerExchange", 64}, {"slowdown", 1.0}}},
    };
}

// Never fails on a section of the wrong type: the readers then use their fallbacks. A description
// that is not an object gives the default instrument.
HardwareConfiguration HardwareConfiguration::FromDescription(const json& description)
{
    json merged = DefaultDescription();
    if (description.is_object())
    {
        // Objects are merged key by key, but arrays are replaced whole. A description with a
        // single entry in "slots" therefore leaves the other six slots empty, and nulls inside its
        // entries reach ReadModule untouched.
        merged.merge_patch(description);
        // The clock entry is merged with its kind's defaults once more (ReadModule):
        // its nulls must reach that merge.
        if (description.contains("clockModule") && description["clockModule"].is_object())
        {
            // Starts again from the defaults, since the merge above has already deleted the keys
            // that were set to null. With {"serial": null}, the clock would otherwise get the
            // serial number 100000 back from its kind's defaults.
            json clock = DefaultDescription()["clockModule"];
            Overlay(clock, description["clockModule"]);
            merged["clockModule"] = clock;
        }
    }

    HardwareConfiguration result;
    const json fpga = Value<json>(merged, "fpga", json::object());
    result.boardId = Value<uint16_t>(fpga, "boardId", result.boardId);
    ReadVersion(Value<std::string>(fpga, "boardVersion", "1.1"), result.boardVersionMajor, result.boardVersionMinor);
    result.boardSerial = Value<std::string>(fpga, "serial", result.boardSerial);
    result.configwareRevision = Value<uint32_t>(fpga, "configware", result.configwareRevision);
    result.boardTemperature = Value<double>(fpga, "temperature", result.boardTemperature);

    const json flash = Value<json>(merged, "flash", json::object());
    result.flashCapacityCode = Value<uint8_t>(flash, "capacityCode", result.flashCapacityCode);
    result.flashStatusRegister = Value<uint8_t>(flash, "statusRegister", 0);

    // Index 0 belongs to the clock module and slot n is stored at n + 1. A "clockModule" of null
    // was deleted by the merge, so null is read here and there is no clock module.
    result.modules[0] = ReadModule(Value<json>(merged, "clockModule", nullptr));
    const json slots = Value<json>(merged, "slots", json::array());
    // Entries past the seventh are ignored, and a shorter list leaves the remaining modules as
    // they were constructed.
    for (std::size_t slot = 0; slot < 7 && slots.is_array() && slot < slots.size(); ++slot)
        result.modules[slot + 1] = ReadModule(slots[slot]);

    result.timing = ReadTiming(Value<json>(merged, "timing", json::object()));
    result.patternEngine = ReadPatternEngine(Value<json>(merged, "patternEngine", json::object()));
    result.faults = ReadFaults(Value<json>(merged, "faults", json::object()));
    return result;
}

} // namespace VeltraneSimulation
