/*
 * Talks to a module's CPLD by exchanging 32-bit SPI words through the central FPGA, and builds
 * start-up, flash reading and temperature reading on that. An answer carries a status in its low
 * three bits and data above them; Transfer turns any status but valid into an exception, while
 * CheckReady waits out the busy one. Initialize powers the module up, then loads versions, serial
 * number and calibration data unless an earlier load succeeded.
 */
#include "hardware/ModuleCpld.h"

#include "calibration/CalData.h"
#include "common/ArgumentOutOfRangeException.h"
#include "common/HardwareException.h"
#include "common/InternalCodeException.h"
#include "common/Logger.h"
#include "common/Timeout.h"
#include "hardware/CentralFpga.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace VeltraneKsm7100
{

using VeltraneInstrument::HardwareException;

namespace
{

constexpr uint32_t kValid = 3;
constexpr uint32_t kBusy = 5;
constexpr uint32_t kInvalidAccess = 6;
constexpr uint32_t kReadyTimeoutMs = 3000;
constexpr uint32_t kRailTimeoutMs = 500;
constexpr uint32_t kTemperatureTimeoutMs = 3000;
constexpr uint32_t kReadSelectedWord = 0x21;

// Places the low nine address bits above twelve fixed ones: word 5 gives 0x5011.
uint32_t SelectUserFlashWord(uint32_t address)
{
    return ((address & 0x1FF) << 12) | 0x11;
}

} // namespace

ModuleCpld::ModuleCpld(int spiChannel, int slotIndex, std::shared_ptr<CentralFpga> fpga)
    : m_Fpga(std::move(fpga)), m_SpiChannel(spiChannel), m_SlotIndex(slotIndex)
{
}

std::string ModuleCpld::SlotText() const
{
    return " on module in slot " + std::to_string(m_SlotIndex + 1);
}

std::string ModuleCpld::CpldMessage(const std::string& ending) const
{
    return "CPLD interface" + SlotText() + ending;
}

void ModuleCpld::ReadCalBlob(uint32_t& address, CalData& record, const std::string& what, bool variant)
{
    try
    {
        uint16_t header = 0;
        // The high byte of the first word holds the record length minus one, header included:
        // 0x1F00 means 32 words, read again from the header on.
        ReadUserFlash(address, 1, &header);
        const uint32_t length = (header >> 8) + 1u;
        auto words = std::make_shared<std::vector<uint16_t>>(length);
        ReadUserFlash(address, length, words->data());
        // Moved on before parsing, so a record that fails to parse still leaves address at the
        // next one.
        address += length;
        record.Parse(words, variant);
    }
    catch (...)
    {
        // Any failure ends in default data instead of an exception, so one unusable table does not
        // stop the loading of the module.
        VeltraneInstrument::Logger::Warning("Could not load cal table for ", what, " of module in slot ",
                                            GetSlotIndex() + 1, ", using default cal data");
        record.SetDefaults();
    }
}

uint32_t ModuleCpld::ThresholdDacWord(unsigned int channel, double level, uint32_t command,
                                      const char* channelMessage, const char* levelMessage)
{
    if (channel > 3)
        throw VeltraneInstrument::InternalCodeException(channelMessage);
    // Written so that a level that is not a number fails too.
    if (!(level >= -1e-6 && level <= 1.000001))
        throw VeltraneInstrument::ArgumentOutOfRangeException(levelMessage);
    // Level 0.5 gives 2047.5, rounded to 2048, so channel 2 yields 0x28000 combined with the
    // command. Negative results are raised to 0 before the cast, which would turn them into huge
    // values.
    const long rounded = std::lround(level * 4095);
    const uint32_t code = std::min<uint32_t>(static_cast<uint32_t>(std::max(rounded, 0L)), 4095);
    return (channel << 16) | (code << 4) | command;
}

uint32_t ModuleCpld::Transfer(uint32_t word)
{
    const uint32_t answer = m_Fpga->ExchangeSpiWord(m_SpiChannel, word);
    switch (answer & 7)
    {
    case kValid: return answer >> 3;
    case kBusy: throw HardwareException(CpldMessage(" reports that it is busy"));
    case kInvalidAccess: throw HardwareException(CpldMessage(" reports an invalid access"));
    default: throw HardwareException(CpldMessage(" does not respond properly"));
    }
}

uint32_t ModuleCpld::ReadStatus()
{
    return Transfer(0);
}

uint32_t ModuleCpld::ReadData()
{
    const uint32_t shift = GetDataShift();
    const uint32_t data = Transfer(0);
    return (shift >= 32 ? 0 : data >> shift) & GetDataMask();
}

void ModuleCpld::WriteRegister(uint32_t reg, uint32_t data)
{
    Transfer((data << 4) | (reg & 0xF));
}

void ModuleCpld::CheckReady()
{
    VeltraneInstrument::Timeout timeout(kReadyTimeoutMs);
    while (true)
    {
        // Exchanged directly, not through Transfer, which would throw on the busy status this loop
        // waits out.
        const uint32_t status = m_Fpga->ExchangeSpiWord(m_SpiChannel, 0) & 7;
        if (status == kValid)
            return;
        if (status == kInvalidAccess)
            throw HardwareException(CpldMessage(" reports an invalid access"));
        if (status != kBusy)
            throw HardwareException(CpldMessage(" does not respond properly"));
        timeout.ThrowHardwareExceptionIfExpired(CpldMessage(" does not become ready"));
    }
}

void ModuleCpld::PowerOnRail(const std::string& name, const std::function<void()>& enable,
                             const std::function<bool()>& isGood)
{
    enable();
    VeltraneInstrument::Timeout timeout(kRailTimeoutMs);
    while (!isGood())
        timeout.ThrowHardwareExceptionIfExpired(name + SlotText() + " does not turn on");
}

void ModuleCpld::ReadUserFlash(uint32_t address, uint32_t count, uint16_t* output)
{
    // A count with its top bit set is refused before the sum, which could otherwise wrap around
    // and look small.
    if (address >= kUserFlashSize || (count & 0x80000000u) || address + count > kUserFlashSize)
        throw VeltraneInstrument::InternalCodeException("Invalid user flash memory address");
    for (uint32_t i = 0; i < count; ++i)
    {
        // The CPLD must be ready again before each next exchange, because Transfer throws when the
        // answer says busy.
        Transfer(SelectUserFlashWord(address + i));
        CheckReady();
        Transfer(kReadSelectedWord);
        CheckReady();
        output[i] = static_cast<uint16_t>(ReadData());
    }
}

void ModuleCpld::ReadVersions(uint32_t& address)
{
    uint16_t words[2];
    ReadUserFlash(address, 2, words);
    address += 2;
    m_HardwareVersion = VeltraneInstrument::HardwareVersionType(words[0] >> 8, words[0] & 0xFF);
    m_ConfigwareVersion = VeltraneInstrument::ConfigwareVersionType(words[1] >> 8, words[1] & 0xFF);
}

void ModuleCpld::ReadIdentification(uint32_t& address)
{
    uint16_t words[2];
    ReadUserFlash(address, 2, words);
    address += 2;
    // The low word comes first. Bit 31 picks the prefix and the other 31 bits are the number,
    // padded to six digits: words 0x3039 and 0 give DE012345.
    const uint32_t value = uint32_t(words[1]) << 16 | words[0];
    char digits[16];
    std::snprintf(digits, sizeof digits, "%06u", value & 0x7FFFFFFF);
    m_SerialNumber = ((value & 0x80000000u) ? "??" : "DE") + std::string(digits);
}

double ModuleCpld::GetTemperature()
{
    VeltraneInstrument::Timeout timeout(kTemperatureTimeoutMs);
    while (true)
    {
        // The command is sent anew in each round, until bit 0 of the value marks the reading as
        // usable.
        Transfer(GetTemperatureCommand());
        CheckReady();
        const uint32_t value = ReadData();
        if (value & 1)
            return CentralFpga::DecodeTemperature(value);
        timeout.ThrowHardwareExceptionIfExpired("Temperature sensor" + SlotText() + " does not get ready");
    }
}

void ModuleCpld::LoadFlashData()
{
    // Each reader advances address past its own words, which fixes the order of the calls:
    // versions take words 1 and 2, identification 3 and 4, and calibration data starts at 5.
    uint32_t address = 1;
    ReadVersions(address);
    ReadIdentification(address);
    ReadCalData(address);
    // Set last, so a load that throws is tried again by the next EnsureFlashDataLoaded.
    m_FlashDataLoaded = true;
}

void ModuleCpld::Initialize()
{
    PowerUp();
    AfterPowerUp();
    EnsureFlashDataLoaded();
}

void ModuleCpld::EnsureFlashDataLoaded()
{
    if (!m_FlashDataLoaded)
        LoadFlashData();
}

} // namespace VeltraneKsm7100
