/*
 * Serves the control and data devices by passing their writes to a flash model and an FPGA model
 * under one mutex. WriteControl sets the mode, and Exchange uses that mode to choose which model
 * answers. Both call Refresh first, so a changed description reaches m_Configuration, the flash
 * and the FPGA before the bytes are handled. ReadConfiguration records what was read last, and
 * Refresh compares against that record. Refresh and ExchangeWords take no lock themselves and rely
 * on their callers holding it.
 */
#include "simulation/SimulatedHardware.h"

#include <boost/endian/conversion.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace VeltraneSimulation
{

namespace
{

// A failed stat is stored as an all-zero status, so a file that is missing both times counts as
// unchanged.
bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

HardwareConfiguration ReadConfiguration(const SimulationDescription& description, struct stat& status,
                                        uint64_t& saveCount)
{
    // The save count and the file status are taken before the load. A change made during the load
    // then differs from what was recorded, and the next Refresh reads the file again.
    saveCount = SimulationDescription::SaveCount();
    if (::stat(description.FilePath().c_str(), &status) != 0)
        status = {};
    return HardwareConfiguration::FromDescription(description.Load());
}

} // namespace

// Member order matters here: m_DescriptionStat and m_DescriptionSaves are declared before
// m_Configuration, so their own initializers have already run when ReadConfiguration fills them.
// The flash comes after the configuration it is built from.
SimulatedHardware::SimulatedHardware(std::string root, const SimulationDescription& description)
    : m_Root(std::move(root)),
      m_Description(description),
      m_DescriptionWatch(description.FilePath()),
      m_Configuration(ReadConfiguration(description, m_DescriptionStat, m_DescriptionSaves)),
      m_Flash(FlashImagePath(m_Root), m_Configuration)
{
    m_Fpga.SetDirectory(m_Root);
    m_Fpga.StartRunning(m_Configuration, m_Flash.IsConfigurationErased());
}

std::string SimulatedHardware::FlashImagePath(const std::string& root)
{
    return root + "/state/configuration-flash.bin";
}

void SimulatedHardware::Refresh()
{
    // Runs at every exchange. The watch tells of each change to the file as soon as it
    // is made (even one that keeps its size and time stamp); without a watch the
    // file's status is compared with the one it had when last read.
    const bool saved = SimulationDescription::SaveCount() != m_DescriptionSaves;
    const bool touched = m_DescriptionWatch.Changed();
    if (!saved && !touched)
        return;
    // A save counted in this process skips the status comparison, so its content is read even if
    // inode, size and time stamp all came out equal.
    if (!saved && !m_DescriptionWatch.IsWatching())
    {
        struct stat current {};
        if (::stat(m_Description.FilePath().c_str(), &current) != 0)
            current = {};
        if (SameFile(current, m_DescriptionStat))
            return;
    }
    m_Configuration = ReadConfiguration(m_Description, m_DescriptionStat, m_DescriptionSaves);
    m_Flash.Configure(m_Configuration);
    m_Fpga.Configure(m_Configuration);
}

const HardwareConfiguration& SimulatedHardware::Configuration()
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    Refresh();
    // The reference stays valid after the lock is released, but a later Refresh assigns new values
    // to the same object.
    return m_Configuration;
}

void SimulatedHardware::ResetFlashImage()
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    Refresh();
    m_Flash.WriteDefaultImage(m_Configuration);
}

void SimulatedHardware::RestoreDefaultInstrument()
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    nlohmann::json description = SimulationDescription::Default();
    const nlohmann::json current = m_Description.Load();
    if (current.contains("network"))
        description["network"] = current["network"];
    m_Description.Save(description);
    // Brings the saved description into m_Configuration, which the flash and FPGA steps below are
    // built from.
    Refresh();
    m_Flash.PowerUp(m_Configuration);
    m_Flash.WriteDefaultImage(m_Configuration);
    // A new FPGA object has lost its directory, so that is set again before the start. The flash
    // image must already be written, because the start depends on whether the configuration area
    // is erased.
    m_Fpga = SimulatedCentralFpga();
    m_Fpga.SetDirectory(m_Root);
    m_Fpga.StartRunning(m_Configuration, m_Flash.IsConfigurationErased());
    m_ProgrammingMode = false;
}

void SimulatedHardware::SetTracing(bool on)
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    m_Tracing = on;
    m_Trace.clear();
}

std::vector<TransferRecord> SimulatedHardware::TakeTrace()
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    // Leaves an empty trace behind while tracing itself stays on.
    return std::exchange(m_Trace, {});
}

bool SimulatedHardware::IsDeviceMissing(const std::string& systemPath)
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    Refresh();
    const auto& missing = m_Configuration.faults.missingDevices;
    return std::find(missing.begin(), missing.end(), systemPath) != missing.end();
}

bool SimulatedHardware::DataReadIsShort()
{
    // The read takes the answer of the exchange its write made, under the description
    // that exchange saw.
    const std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Configuration.faults.dataShortRead;
}

ssize_t SimulatedHardware::WriteControl(const void* data, std::size_t count)
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    Refresh();
    // The fault is tested before the length, so a write of the wrong length also gets EIO while it
    // is set. Neither failure is traced or changes the mode.
    if (m_Configuration.faults.controlWriteFails)
    {
        errno = EIO;
        return -1;
    }
    if (count != 1)
    {
        errno = EINVAL;
        return -1;
    }
    const auto mode = *static_cast<const uint8_t*>(data);
    // Recorded before the switch, so the entry for a 'p' sent in register mode still shows
    // register mode.
    if (m_Tracing)
        m_Trace.push_back({true, m_ProgrammingMode, {mode}, {}});
    if (mode == 'p')
    {
        m_ProgrammingMode = true;
        m_Fpga.Stop();
    }
    else if (mode == 'r')
    {
        m_ProgrammingMode = false;
        m_Fpga.Start(m_Configuration, m_Flash.IsConfigurationErased());
    }
    return 1; // other bytes change nothing
}

ssize_t SimulatedHardware::Exchange(const void* data, std::size_t count, std::vector<uint8_t>& answer)
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    Refresh();
    if (count > kMaximumExchange)
    {
        errno = EMSGSIZE;
        return -1;
    }
    // Neither model sees the bytes, nothing is traced and `answer` keeps its old content. An empty
    // write cannot fall short, so it goes on normally.
    if (m_Configuration.faults.dataShortWrite && count > 0)
        return static_cast<ssize_t>(count - 1); // the exchange broke off: no answer
    // The answer starts as a copy of the data because the flash exchange works in place on this
    // buffer.
    answer.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + count);
    if (m_ProgrammingMode)
        m_Flash.Exchange(answer.data(), answer.size());
    else
        ExchangeWords(static_cast<const uint8_t*>(data), count, answer.data());
    if (m_Tracing)
        m_Trace.push_back({false, m_ProgrammingMode,
                           std::vector<uint8_t>(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + count),
                           answer});
    return static_cast<ssize_t>(count);
}

void SimulatedHardware::ExchangeWords(const uint8_t* data, std::size_t count, uint8_t* answer)
{
    // m_Words serves as both input and output: the FPGA replaces each word with its reply. With 10
    // bytes, two whole words fill answer bytes 0 to 7 and the final fill zeroes bytes 8 and 9.
    TransferRecord::Words(data, count, m_Words);
    const std::size_t words = m_Words.size();
    m_Fpga.Exchange(m_Words.data(), words);
    const uint32_t* const reply = m_Words.data();
    for (std::size_t i = 0; i < words; ++i)
        boost::endian::store_big_u32(answer + 4 * i, reply[i]);
    std::fill(answer + 4 * words, answer + count, 0);
}

} // namespace VeltraneSimulation
