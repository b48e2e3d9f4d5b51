/*
 * Builds the start-up settings in two layers: the constructor fills in the built-in values, then
 * Read overwrites those the source gives. Each number passes the same type and range check, so a
 * bad entry costs only itself. The listen address is taken from the source without such a check.
 */
#include "FirmwareSettings.h"

#include "common/Logger.h"
#include "connectionlib/network/SocketConnectionManager.h"
#include "platform/Platform.h"
#include "scpilib/ScpiResponseDataScheduler.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace VeltraneKsm7100
{

using namespace VeltraneInstrument;

namespace
{

// Replaces the value by the section's entry when it is an integer within the bounds.
template <typename Value>
void Take(const nlohmann::json& section, const char* key, long long minimum, long long maximum, Value& value)
{
    // An absent key keeps the value silently. The test must also come first because operator[] on
    // a const json requires the key to exist.
    if (!section.contains(key))
        return;
    const nlohmann::json& entry = section[key];
    // The text "5025" and the fraction 5025.0 are refused, and so is a port of 70000, which the
    // cast to 16 bits would turn into 4464.
    if (entry.is_number_integer() && entry.get<long long>() >= minimum && entry.get<long long>() <= maximum)
        value = static_cast<Value>(entry.get<long long>());
    else
        Logger::Warning("Ignoring the firmware setting ", key, " of the simulated instrument: ", entry.dump());
}

} // namespace

FirmwareSettings::FirmwareSettings()
    : tcpPort(SocketConnectionManager::DefaultPort), listenAddress("0.0.0.0"),
      responseEnqueueWaitMs(ScpiResponseDataScheduler::DefaultEnqueueWaitMs)
{
}

FirmwareSettings FirmwareSettings::Read()
{
    return Read(Platform::Instance());
}

FirmwareSettings FirmwareSettings::Read(const SettingsSource& source)
{
    FirmwareSettings settings;
    settings.listenAddress = source.ListenAddress();
    const nlohmann::json section = source.Settings("firmware");
    // The largest wait that fits an int, the type of responseEnqueueWaitMs.
    constexpr long long longest = std::numeric_limits<int>::max();
    Take(section, "tcpPort", 1, 65535, settings.tcpPort);
    Take(section, "transactionWaitMs", 1, longest, settings.requestScheduler.transactionWaitMs);
    Take(section, "housekeepingPeriodMs", 1, longest, settings.requestScheduler.housekeepingPeriodMs);
    Take(section, "closedSourceLifetimeMs", 1, longest, settings.requestScheduler.closedSourceLifetimeMs);
    Take(section, "abandonedTransactionMs", 1, longest, settings.requestScheduler.abandonedTransactionMs);
    Take(section, "responseEnqueueWaitMs", 1, longest, settings.responseEnqueueWaitMs);
    return settings;
}

} // namespace VeltraneKsm7100
