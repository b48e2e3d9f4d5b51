#pragma once

#include "firmware/services/InstrumentDisplay.h"
#include "ksm7100lib/ksm7100/Ksm7100.h"
#include "testsupport/LogFileReader.h"
#include "testsupport/TestClock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace Ksm7100Test
{

// The firmware's instrument on the process's simulated instrument (put back to the
// default first, then changed by Configure), on a test clock that the test moves. The log goes to a file of the test's own.
class FirmwareBench : public LoggedTest
{
protected:
    void SetUp() override;

    // Changes of the simulated instrument's description, made before the instrument is
    // built.
    virtual void Configure() {}

    static void Describe(const nlohmann::json& patch);
    // A file of the simulated instrument's directory, by its path there ("control/...").
    static std::string WorldPath(const std::string& relativePath);
    static std::string ReadWorldFile(const std::string& relativePath);
    // The simulated interface's settings ("up", "running", "address", "dhcpAddress"),
    // key by key.
    static void SetInterface(const std::string& name, const nlohmann::json& settings);
    // Writes the interface's configuration file ("eth1") in the world.
    static void WriteNetworkFile(const std::string& name, const std::string& text);
    // The shell commands recorded after the first bytes of the record, one a line,
    // without the file system flushes.
    static std::string CommandsSince(std::size_t bytes);

    // The two visible lines of the front panel, blanks kept.
    static std::vector<std::string> PanelLines();
    static std::string PanelLine(unsigned int line);
    // A text as a panel line shows it: blank-padded to 16 characters.
    static std::string Padded(const std::string& text);
    // What the panel was sent since the last call, as text: "|" for every line
    // selection, then the characters written.
    static std::string PanelTraffic();
    // Starts recording the panel traffic.
    static void WatchPanel();

    void Advance(std::chrono::milliseconds duration) { m_TestClock.Advance(duration); }

    // The hardware waits, the display text manager and the background tasks run on it.
    // A reading moves it on by only 1 us, so what a test times stays to the millisecond;
    // sleeps move it at once.
    TestClock m_TestClock {std::chrono::microseconds(1)};
    std::shared_ptr<VeltraneKsm7100::Ksm7100> m_Instrument;
    std::shared_ptr<VeltraneKsm7100::InstrumentDisplay> m_Display;
};

} // namespace Ksm7100Test
