/*
 * Carries register, SPI and CRC-checked transfers to the FPGA and brings the board and its modules
 * up and down. Every exchange is an array of words that is sent and overwritten in place by the
 * reply, whose first word holds a status in its low three bits. Transact turns a status other than
 * done into an exception, while polling and power-up use the raw transfer so that they can go on.
 * The constructor stops the modules, identifies the board and checks the FPGA but does not start
 * modules; Reset stops, restarts and, outside minimal mode, starts them. Registers 8 and 9 are
 * written from shadows.
 */
#include "hardware/CentralFpga.h"

#include "common/ArgumentOutOfRangeException.h"
#include "common/HardwareBusyException.h"
#include "common/HardwareException.h"
#include "common/InternalCodeException.h"
#include "common/Logger.h"
#include "common/Timeout.h"
#include "hardware/EpcqProgrammer.h"
#include "hardware/IoAccess.h"
#include "platform/WaitClock.h"

#include <algorithm>
#include <chrono>
#include <sched.h>

namespace VeltraneKsm7100
{

using VeltraneInstrument::HardwareException;

namespace
{

// The operation fills the low byte of a command word. The three write operations each serve a
// register range of their own, chosen in WriteRegister.
enum Operation : uint32_t
{
    kStatusPoll = 0x00,
    kWriteRange1 = 0x01,
    kSpiSend = 0x02,
    kReadRegister = 0x06,
    kWriteRange3 = 0x08,
    kWriteRange2 = 0x09,
    kAbort = 0xFE,
};

// Module answers read over SPI carry the same done code in their low three bits, which is why
// SendModuleCommand can use StatusOf as well.
enum Status : uint32_t
{
    kDone = 3,
    kBusy = 5,
    kError = 6,
};

// Lies outside the 0 to 7 that SelectSpiChannel accepts, so the sensor code builds its command
// word itself.
constexpr int kTemperatureSensorChannel = 8;
constexpr int kTemperatureRegister = 13;
// Reading register 9 gives the module's answer, while writing register 9 sets the enable bits kept
// in m_Register9Shadow.
constexpr int kModuleAnswerRegister = 9;
constexpr int kCrcRegister = 253;
constexpr int kEchoReadRegister = 254;
constexpr int kDesignIdRegister = 255;
constexpr int kEchoWriteRegister = 7;
// Slots 0 to 6 use bits 0 to 6 of register 9; bit 7 is switched separately by SetRegister9Bit7.
constexpr int kSlotCount = 7;
constexpr uint32_t kRegisterWriteTimeoutMs = 5000;
constexpr uint32_t kPowerUpTimeoutMs = 5000;
constexpr uint32_t kIdentificationAddress = 0x1F0000;
constexpr uint32_t kIdentificationSize = 0x10000;

// Register and channel numbers travel in bits 8-15 of a command word.
uint32_t CommandWord(int number, uint32_t operation)
{
    // Register 9 with the read operation gives 0x0906. The mask keeps a number above 255 from
    // spilling into the upper half of the word.
    return ((static_cast<uint32_t>(number) << 8) & 0xFFFF) | operation;
}

uint32_t StatusOf(uint32_t replyWord)
{
    return replyWord & 7;
}

// The reaction to the status of a transaction that is not "done".
[[noreturn]] void ThrowStatus(uint32_t status)
{
    if (status == kBusy)
        throw VeltraneInstrument::HardwareBusyException("FPGA interface reports that it is busy");
    if (status == kError)
        throw HardwareException("FPGA interface reports an error");
    // Covers the remaining codes, among them 0 and 7, which is what a bus stuck at all zeros or
    // all ones would return.
    throw HardwareException("FPGA interface does not respond properly");
}

// Only the first 256 registers of each range can be named in a command word, and
// register reads reach the first range only.
void CheckRegister(int reg, bool write)
{
    const bool valid = write ? (reg >= 0 && reg < 256) || (reg >= 1000 && reg < 1256) || (reg >= 2000 && reg < 2256)
                             : reg >= 0 && reg < 256;
    if (!valid)
        throw VeltraneInstrument::InternalCodeException("Invalid FPGA register number");
}

void Pause(int milliseconds)
{
    VeltraneInstrument::WaitClock::SleepFor(std::chrono::milliseconds(milliseconds));
}

void ThrowIfCrcDiffers(const char* direction, uint32_t calculated, uint32_t reported)
{
    if (calculated != reported)
        throw HardwareException(std::string("Data ") + direction + " CRC mismatch (calculated: " +
                                std::to_string(calculated) + ", reported by FPGA: " + std::to_string(reported));
}

} // namespace

CentralFpga::CentralFpga(std::shared_ptr<IoAccess> ioAccess, std::shared_ptr<EpcqProgrammer> programmer,
                         bool minimalMode)
    : m_MinimalMode(minimalMode), m_IoAccess(std::move(ioAccess)), m_Programmer(std::move(programmer))
{
    StopModulesIgnoringErrors();
    Initialize();
}

void CentralFpga::Reset()
{
    m_Register8Shadow = 0;
    m_Register9Shadow = 0;
    m_CrcCheckEnabled = true;
    StopModules();
    Restart();
    if (!m_MinimalMode)
        StartModules();
}

// The buffer holds the reply afterwards, so a caller that still needs what it sent must use it
// before this call.
void CentralFpga::Transact(uint32_t* words, int count)
{
    m_IoAccess->TransferWords(words, count);
    const uint32_t status = StatusOf(words[0]);
    if (status != kDone)
        ThrowStatus(status);
}

void CentralFpga::TransferWords(uint32_t* words, int count)
{
    m_IoAccess->TransferWords(words, count);
}

uint32_t CentralFpga::ReadRegister(int reg)
{
    CheckRegister(reg, false);
    // The two spare words make room for the reply: word 0 brings the status and word 2 the
    // register value.
    uint32_t words[] = {CommandWord(reg, kReadRegister), 0, 0};
    Transact(words, 3);
    return words[2];
}

void CentralFpga::WriteRegister(int reg, uint32_t value)
{
    CheckRegister(reg, true);
    if (reg >= 2000)
    {
        // The third range returns as soon as the transaction is done, without the wait for
        // readiness that follows a write to the other two.
        uint32_t words[] = {CommandWord(reg - 2000, kWriteRange3), value};
        Transact(words, 2);
        return;
    }
    // The range base is subtracted to fit the number into eight bits: register 1005 becomes number
    // 5 with operation 0x09, so the word is 0x0509.
    uint32_t words[] = {reg < 1000 ? CommandWord(reg, kWriteRange1) : CommandWord(reg - 1000, kWriteRange2), value};
    Transact(words, 2);
    if (!PollUntilNotBusy(kRegisterWriteTimeoutMs))
    {
        // The pending transfer is aborted before throwing, so that the interface is not left in
        // the middle of it.
        AbortTransfer();
        throw VeltraneInstrument::HardwareBusyException(
            "FPGA interface does not become ready; probably the clock was lost");
    }
}

// A busy interface makes this throw, because it goes through Transact; to wait for the end of
// busy, use WaitReady. The low three status bits are shifted out of the result.
uint32_t CentralFpga::ReadStatus()
{
    uint32_t word = kStatusPoll;
    Transact(&word, 1);
    return word >> 3;
}

void CentralFpga::Nop()
{
    ReadStatus();
}

bool CentralFpga::PollUntilNotBusy(uint32_t timeoutMs)
{
    VeltraneInstrument::Timeout timeout(timeoutMs);
    while (true)
    {
        uint32_t word = kStatusPoll;
        // Transact cannot be used here, since it would throw on the busy status this loop waits
        // out.
        m_IoAccess->TransferWords(&word, 1);
        const uint32_t status = StatusOf(word);
        if (status == kDone)
            return true;
        if (status != kBusy)
            ThrowStatus(status);
        // Tested after the poll, so the status is read at least once however short the timeout is.
        // Any status other than done or busy throws at once.
        if (timeout.IsExpired())
            return false;
    }
}

void CentralFpga::WaitReady(uint32_t timeoutMs)
{
    if (!PollUntilNotBusy(timeoutMs))
        throw HardwareException("FPGA interface does not become ready");
}

void CentralFpga::WaitReadyDefault()
{
    WaitReady(kDefaultTimeoutMs);
}

// Sent as a raw transfer with the reply ignored, because an abort is used just when the status is
// expected to be bad.
void CentralFpga::AbortTransfer()
{
    uint32_t word = kAbort;
    m_IoAccess->TransferWords(&word, 1);
    Pause(1);
}

void CentralFpga::SelectSpiChannel(int channel, uint32_t word)
{
    if (channel < 0 || channel > 7)
        throw VeltraneInstrument::ArgumentOutOfRangeException("Invalid SPI channel index");
    uint32_t words[] = {CommandWord(channel, kSpiSend), word};
    Transact(words, 2);
}

uint32_t CentralFpga::ReadModuleStatus()
{
    return ReadRegister(kModuleAnswerRegister);
}

uint32_t CentralFpga::ReadDesignId()
{
    return ReadRegister(kDesignIdRegister);
}

// The order is fixed: the answer is in register 9 only once the SPI transfer has finished, hence
// the wait in between. The closing poll throws if the interface is not done after the read.
uint32_t CentralFpga::ExchangeSpiWord(int channel, uint32_t word)
{
    SelectSpiChannel(channel, word);
    WaitReadyDefault();
    const uint32_t answer = ReadModuleStatus();
    Nop();
    return answer;
}

void CentralFpga::TransmitWithCrc(uint32_t* words, int count, int crcStartIndex)
{
    if (!m_CrcCheckEnabled)
    {
        Transact(words, count);
        return;
    }
    // Computed before the transfer, because the reply overwrites the buffer. Words ahead of
    // crcStartIndex, such as a command word, are left out of the sum.
    const uint32_t calculated = m_Crc.Compute(words, crcStartIndex, count - crcStartIndex);
    // The value is discarded; the one compared is read again after the data.
    ReadRegister(kCrcRegister);
    Transact(words, count);
    WaitReadyDefault();
    ThrowIfCrcDiffers("transmit", calculated, ReadRegister(kCrcRegister));
}

void CentralFpga::ReceiveWithCrc(uint32_t* words, int count, int crcStartIndex)
{
    if (!m_CrcCheckEnabled)
    {
        Transact(words, count);
        return;
    }
    ReadRegister(kCrcRegister);
    Transact(words, count);
    WaitReadyDefault();
    const uint32_t reported = ReadRegister(kCrcRegister);
    // Here the sum can be formed only after the transfer, when the buffer holds the received data.
    ThrowIfCrcDiffers("receive", m_Crc.Compute(words, crcStartIndex, count - crcStartIndex), reported);
}

void CentralFpga::HoldSystemClock()
{
    // Replaces the whole register without a shadow, so its other bits become 0.
    WriteRegister(2, 1);
}

void CentralFpga::ReleaseSystemClock()
{
    WriteRegister(2, 0);
}

double CentralFpga::DecodeTemperature(uint32_t reading)
{
    // Bit 0 is the ready flag and is dropped; bits 1 to 13 are a signed count in steps of 0.0625.
    // A reading of 0x0321 gives 400, which is 25.0.
    int32_t value = static_cast<int32_t>((reading >> 1) & 0x1FFF);
    // Extends the sign of the 13-bit number: 0x3FE1 gives 0x1FF0, less 0x2000 is -16, which is
    // -1.0.
    if (value & 0x1000)
        value -= 0x2000;
    return value * 0.0625;
}

double CentralFpga::WaitForTemperatureSensor()
{
    VeltraneInstrument::Timeout timeout(kDefaultTimeoutMs);
    while (true)
    {
        // The sensor is addressed anew in every round, since the register is read after each SPI
        // transfer until bit 0 reports a valid reading.
        uint32_t words[] = {CommandWord(kTemperatureSensorChannel, kSpiSend), 0};
        Transact(words, 2);
        WaitReadyDefault();
        const uint32_t reading = ReadRegister(kTemperatureRegister);
        if (reading & 1)
            return DecodeTemperature(reading);
        timeout.ThrowHardwareExceptionIfExpired("Temperature sensor does not get ready");
    }
}

// The identification is read in programming mode and has to precede CheckSupportedFpga, which
// compares it. Register access starts only after the switch to register mode and the echo test.
void CentralFpga::Initialize()
{
    m_IoAccess->EnterProgrammingMode();
    ReadBoardIdentification();
    m_IoAccess->EnterRegisterMode();
    WaitForPowerUp();
    WaitReady(kDefaultTimeoutMs);
    CheckSupportedFpga();
}

void CentralFpga::ReadBoardIdentification()
{
    std::vector<uint8_t> block(kIdentificationSize);
    m_Programmer->Read(kIdentificationAddress, kIdentificationSize, block.data());
    // The board number is stored high byte first: 0xCB, 0x84 gives 52100. The two version bytes
    // and a zero-terminated serial number follow.
    m_BoardId = static_cast<uint16_t>(block[0] << 8 | block[1]);
    m_BoardVersion = VeltraneInstrument::HardwareVersionType(block[2], block[3]);
    const auto text = block.begin() + 4;
    // Without a zero byte the search stops at the end of the block, so the text never runs past
    // it.
    m_BoardSerialNumber.assign(text, std::find(text, block.end(), 0));
}

// Writes a changing value to one register and reads it back through another until five echoes in a
// row are right. Raw transfers are used because a bad status is normal until the FPGA is up.
void CentralFpga::WaitForPowerUp()
{
    VeltraneInstrument::Timeout timeout(kPowerUpTimeoutMs);
    uint32_t value = 1;
    int matches = 0;
    while (true)
    {
        // The test value sits in bits 2 to 9, and the read below shifts it back. The first round
        // sends 1 as 4, the second sends 3 as 12.
        uint32_t write[] = {CommandWord(kEchoWriteRegister, kWriteRange1), value << 2};
        m_IoAccess->TransferWords(write, 2);
        uint32_t read[] = {CommandWord(kEchoReadRegister, kReadRegister), 0, 0};
        m_IoAccess->TransferWords(read, 3);
        const uint32_t echo = (read[2] >> 2) & 0xFF;
        // One wrong echo starts the count again. As consecutive values differ, a constant reply
        // cannot match twice in a row.
        matches = echo == value ? matches + 1 : 0;
        if (matches == 5)
            return;
        timeout.ThrowHardwareExceptionIfExpired("FPGA does not power up");
        // Stays within 1 to 255: 1 is followed by 3, 253 by 255, 255 by 2 and 254 by 1. Zero is
        // never sent, so a dead bus reading zeros cannot pass.
        value = ((value + 1) % 255) + 1;
    }
}

std::vector<SupportedFpga> CentralFpga::BuildSupportedFpgaTable()
{
    // Each board and version is listed twice: revision 48 is the normal configware and revision 47
    // the memory test one.
    return {
        {52100, "1.0", 48, false}, {52101, "1.1", 48, false}, {52100, "1.2", 48, false}, {52101, "2.2", 48, false},
        {52100, "1.0", 47, true},  {52101, "1.1", 47, true},  {52100, "1.2", 47, true},  {52101, "2.2", 47, true},
    };
}

void CentralFpga::CheckSupportedFpga()
{
    // Minimal mode accepts any FPGA and leaves m_MemoryTestConfigware as it is.
    if (m_MinimalMode)
        return;
    const uint32_t revision = ReadDesignId();
    for (const SupportedFpga& row : BuildSupportedFpgaTable())
    {
        // All three values must agree; otherwise the exception below leaves through the
        // constructor and no object comes into being.
        if (row.m_BoardId == m_BoardId && m_BoardVersion == row.m_BoardVersion && row.m_ConfigwareRevision == revision)
        {
            m_MemoryTestConfigware = row.m_MemoryTestConfigware;
            return;
        }
    }
    throw HardwareException("The detected FPGA is not supported by this firmware (detected FPGA board " +
                            std::to_string(m_BoardId) + ", v" + m_BoardVersion.ToString() +
                            ", FPGA configware rev." + std::to_string(revision) + ")");
}

// Goes through the same mode changes as Initialize but keeps the board identification already read
// and does not check the FPGA again.
void CentralFpga::Restart()
{
    m_IoAccess->EnterProgrammingMode();
    m_IoAccess->EnterRegisterMode();
    WaitForPowerUp();
}

// Changes one bit and writes the whole shadow, so the other bits of the register keep the values
// last set through it.
void CentralFpga::SetShadowBit(uint32_t& shadow, int reg, int bit, bool on)
{
    if (on)
        shadow |= 1u << bit;
    else
        shadow &= ~(1u << bit);
    WriteRegister(reg, shadow);
}

void CentralFpga::SetFrontendEnable(int slot, bool on)
{
    if (slot < 0 || slot > 7)
        throw VeltraneInstrument::ArgumentOutOfRangeException("Invalid front-end index");
    SetShadowBit(m_Register9Shadow, 9, slot, on);
}

void CentralFpga::SetRegister9Bit7(bool on)
{
    SetShadowBit(m_Register9Shadow, 9, 7, on);
}

void CentralFpga::SetRegister8Bit0(bool on)
{
    SetShadowBit(m_Register8Shadow, 8, 0, on);
}

void CentralFpga::SetRegister8Bit1(bool on)
{
    SetShadowBit(m_Register8Shadow, 8, 1, on);
}

void CentralFpga::PulseRegister9Bit7()
{
    SetRegister9Bit7(true);
    Pause(1);
    SetRegister9Bit7(false);
    Pause(10);
}

void CentralFpga::PulseRegister8Bit1()
{
    SetRegister8Bit1(true);
    Pause(1);
    SetRegister8Bit1(false);
    Pause(10);
}

// Run with both shadows at 0, as in Reset, this ends with 0x80 in register 9 and 2 in register 8.
// StartModules undoes the steps in exactly the reverse order; keep the two in step.
void CentralFpga::StopModules()
{
    Pause(10);
    for (int slot = 0; slot < kSlotCount; ++slot)
    {
        SetFrontendEnable(slot, false);
        Pause(10);
    }
    SetRegister8Bit0(false);
    Pause(10);
    SetRegister9Bit7(true);
    Pause(10);
    SetRegister8Bit1(true);
    Pause(10);
}

void CentralFpga::StartModules()
{
    Pause(10);
    SetRegister8Bit1(false);
    Pause(10);
    SetRegister9Bit7(false);
    Pause(10);
    SetRegister8Bit0(true);
    Pause(10);
    for (int slot = 0; slot < kSlotCount; ++slot)
    {
        SetFrontendEnable(slot, true);
        Pause(10);
    }
}

// Used before Initialize, when the FPGA may not answer yet. The catch-all makes sure that the
// suppression depth is lowered again, and the message comes after that so this call does not
// suppress it.
void CentralFpga::StopModulesIgnoringErrors()
{
    bool failed = false;
    ++VeltraneInstrument::Logger::s_SuppressionDepth;
    try
    {
        StopModules();
    }
    catch (...)
    {
        failed = true;
    }
    --VeltraneInstrument::Logger::s_SuppressionDepth;
    if (failed)
        VeltraneInstrument::Logger::Debug("Unable to stop modules before hard reset; ignoring");
}

void CentralFpga::StartModulesIfEnabled()
{
    if (!m_MinimalMode)
        StartModules();
}

// Makes up to three attempts, each of which sends the command and then zero words until the module
// answers done. A module that refuses or stays silent gives false, but a fault of the FPGA
// interface itself still throws.
bool CentralFpga::SendModuleCommand(int channel, uint32_t command)
{
    // The command moves up four bits above a fixed 1: command 2 is sent as 0x21.
    const uint32_t cpldWord = (command << 4) | 1;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        if (StatusOf(ExchangeSpiWord(channel, cpldWord)) != kDone)
        {
            sched_yield();
            continue;
        }
        VeltraneInstrument::Timeout timeout(kDefaultTimeoutMs);
        while (true)
        {
            if (StatusOf(ExchangeSpiWord(channel, 0)) == kDone)
                return true;
            // Leaves only the inner loop, so the command is sent again if attempts remain, with a
            // fresh timeout.
            if (timeout.IsExpired())
                break;
        }
    }
    return false;
}

// Leaves result untouched when the answer is not done; otherwise the payload starts above the
// three status bits.
bool CentralFpga::ReadModuleWord(int channel, uint32_t& result)
{
    const uint32_t answer = ExchangeSpiWord(channel, 0);
    if (StatusOf(answer) != kDone)
        return false;
    result = answer >> 3;
    return true;
}

// Reads three 16-bit identifiers, each through two commands and a word read. For i = 2 the first
// command is 0x201. One failed step discards all of them and returns a default-constructed result.
ModuleProbingData CentralFpga::ProbeModule(int channel)
{
    uint32_t ids[3];
    for (uint32_t i = 0; i < 3; ++i)
    {
        uint32_t word = 0;
        if (!SendModuleCommand(channel, (i << 8) | 1) || !SendModuleCommand(channel, 2) ||
            !ReadModuleWord(channel, word))
            return ModuleProbingData();
        ids[i] = word & 0xFFFF;
    }
    return ModuleProbingData(ids[0], ids[1], ids[2]);
}

} // namespace VeltraneKsm7100
