/*
 * Builds a small byte frame for each flash command and lets one IoAccess transfer overwrite it
 * with the answer. Erases, page programs and the two register writes set the write-enable latch
 * right before the command and return only after the write cycle has ended, so a following read
 * finds the flash ready. Status polling in WaitReady paces this. The mode calls pass straight
 * through to IoAccess, and no command here checks the mode.
 */
#include "hardware/EpcqAccess.h"

#include "common/HardwareException.h"
#include "common/Timeout.h"
#include "hardware/IoAccess.h"

#include <algorithm>
#include <array>
#include <string>

namespace VeltraneKsm7100
{

using VeltraneInstrument::HardwareException;

namespace
{

enum Opcode : uint8_t
{
    kWriteEnable = 0x06,
    kReadDeviceId = 0x9F,
    kReadStatus = 0x05,
    kWriteStatus = 0x01,
    kReadBytes = 0x03,
    kReadConfiguration = 0xB5,
    kWriteConfiguration = 0xB1,
    kBulkErase = 0xC7,
    kEraseSector = 0xD8,
    kWriteBytes = 0x02,
};

constexpr uint8_t kStatusWriteInProgress = 0x01;
constexpr uint8_t kHighestProtectableCode = 22;

// The command byte followed by the 24-bit address, most significant byte first.
void PutCommand(uint8_t* frame, uint8_t opcode, uint32_t address)
{
    frame[0] = opcode;
    frame[1] = static_cast<uint8_t>(address >> 16);
    frame[2] = static_cast<uint8_t>(address >> 8);
    frame[3] = static_cast<uint8_t>(address);
}

} // namespace

EpcqAccess::EpcqAccess(std::shared_ptr<IoAccess> ioAccess) : m_IoAccess(std::move(ioAccess))
{
}

void EpcqAccess::EnterProgrammingMode()
{
    m_IoAccess->EnterProgrammingMode();
}

void EpcqAccess::EnterRegisterMode()
{
    m_IoAccess->EnterRegisterMode();
}

bool EpcqAccess::IsProgrammingMode() const
{
    return m_IoAccess->IsProgrammingMode();
}

bool EpcqAccess::IsRegisterMode() const
{
    return m_IoAccess->IsRegisterMode();
}

// The latch serves one write or erase: the flash clears it when the cycle ends, so each such
// command needs its own call.
void EpcqAccess::WriteEnable()
{
    uint8_t frame[] = {kWriteEnable};
    m_IoAccess->Transfer(frame, sizeof frame);
}

uint8_t EpcqAccess::ReadDeviceId()
{
    uint8_t frame[] = {kReadDeviceId, 0, 0, 0};
    m_IoAccess->Transfer(frame, sizeof frame);
    // The code arrives in the last byte; the two answer bytes before it are dropped.
    return frame[3];
}

uint32_t EpcqAccess::GetDeviceSize()
{
    const uint8_t code = ReadDeviceId();
    // Codes 21 to 25 are the base-2 logarithm of the size, for example 23 gives 2^23 = 8 MiB. Code
    // 32 breaks the pattern and means 2^26 = 64 MiB, so a plain shift by the code would not do.
    switch (code)
    {
    case 21: return 2u << 20;
    case 22: return 4u << 20;
    case 23: return 8u << 20;
    case 24: return 16u << 20;
    case 25: return 32u << 20;
    case 32: return 64u << 20;
    case 0: throw HardwareException("Unknown FPGA configuration device ID (0 - probably the connection is broken)");
    default: throw HardwareException("Unknown FPGA configuration device ID (" + std::to_string(code) + ")");
    }
}

uint8_t EpcqAccess::ReadStatus()
{
    uint8_t frame[] = {kReadStatus, 0};
    m_IoAccess->Transfer(frame, sizeof frame);
    return frame[1];
}

// A serial flash ignores a status write without the write-enable latch, and runs a
// write cycle after one.
void EpcqAccess::WriteStatus(uint8_t value)
{
    WriteEnable();
    uint8_t frame[] = {kWriteStatus, value};
    m_IoAccess->Transfer(frame, sizeof frame);
    WaitReady(kReadyTimeoutMs);
}

void EpcqAccess::Read(uint32_t address, uint32_t count, uint8_t* output)
{
    // After the first chunk the fillers are whatever the previous answer left.
    std::array<uint8_t, 4 + kPageSize> frame{};
    // With the 4 command bytes, a read of 600 bytes takes transfers of 260, 260 and 92 bytes; a
    // count of 0 sends nothing. There is no ready wait here.
    for (uint32_t offset = 0; offset < count; offset += kPageSize)
    {
        const uint32_t chunk = std::min(kPageSize, count - offset);
        PutCommand(frame.data(), kReadBytes, address + offset);
        m_IoAccess->Transfer(frame.data(), static_cast<int>(chunk + 4));
        std::copy_n(frame.data() + 4, chunk, output + offset);
    }
}

void EpcqAccess::WaitReady(uint32_t timeoutMs)
{
    VeltraneInstrument::Timeout timeout(timeoutMs);
    // The status is read before the time-out is looked at, so a flash that is already idle passes
    // even with a time-out of 0.
    while (ReadStatus() & kStatusWriteInProgress)
        timeout.ThrowHardwareExceptionIfExpired("FPGA configuration memory does not become ready");
}

void EpcqAccess::SendAddressCommand(uint8_t opcode, uint32_t address)
{
    uint8_t frame[4];
    PutCommand(frame, opcode, address);
    m_IoAccess->Transfer(frame, sizeof frame);
}

void EpcqAccess::BulkErase()
{
    // A busy flash ignores the write enable, so an earlier cycle must end first. The wait after
    // the command gets 70 s instead of the usual 3 s because the whole device is erased.
    WaitReady(kReadyTimeoutMs);
    WriteEnable();
    uint8_t frame[] = {kBulkErase};
    m_IoAccess->Transfer(frame, sizeof frame);
    WaitReady(kBulkEraseTimeoutMs);
}

void EpcqAccess::EraseSector(uint32_t address)
{
    WaitReady(kReadyTimeoutMs);
    WriteEnable();
    SendAddressCommand(kEraseSector, address);
    WaitReady(kReadyTimeoutMs);
}

void EpcqAccess::WritePages(uint32_t address, uint32_t count, const uint8_t* data, bool skipBlank)
{
    std::array<uint8_t, 4 + kPageSize> frame;
    // Chunks are counted from the address, not from page borders, so the address must be
    // page-aligned: a page program that runs past the end of its page wraps to the page's start.
    for (uint32_t offset = 0; offset < count; offset += kPageSize)
    {
        const uint32_t chunk = std::min(kPageSize, count - offset);
        const uint8_t* page = data + offset;
        // Leaving out a blank page is right only on erased flash, whose bytes already read 0xFF;
        // programming can only turn ones into zeros.
        if (skipBlank && std::all_of(page, page + chunk, [](uint8_t byte) { return byte == 0xFF; }))
            continue;
        PutCommand(frame.data(), kWriteBytes, address + offset);
        std::copy_n(page, chunk, frame.data() + 4);
        // The order matters: the previous page must be finished before the flash accepts the write
        // enable, and the latch must be set anew for each page.
        WaitReady(kReadyTimeoutMs);
        WriteEnable();
        m_IoAccess->Transfer(frame.data(), static_cast<int>(chunk + 4));
    }
    // The loop waits before a page, not after it, so the last page still needs its wait.
    WaitReady(kReadyTimeoutMs);
}

void EpcqAccess::CheckNotProtected()
{
    if (ReadStatus() & 0x1C)
        throw HardwareException("FPGA configuration memory is protected");
}

void EpcqAccess::RequireBlockProtectionSupported()
{
    if (ReadDeviceId() > kHighestProtectableCode)
        throw HardwareException("Writing block protection bits is not implemented for this device");
}

std::shared_ptr<EpcqBlockProtectionBits> EpcqAccess::ReadBlockProtectionBits()
{
    RequireBlockProtectionSupported();
    const uint8_t status = ReadStatus();
    auto bits = std::make_shared<EpcqBlockProtectionBits>();
    bits->m_P0 = status & 0x20;
    bits->m_P1 = status & 0x10;
    bits->m_P2 = status & 0x08;
    bits->m_P3 = status & 0x04;
    return bits;
}

void EpcqAccess::WriteBlockProtectionBits(bool p0, bool p1, bool p2, bool p3)
{
    RequireBlockProtectionSupported();
    WriteStatus(static_cast<uint8_t>((p0 ? 0x20 : 0) | (p1 ? 0x10 : 0) | (p2 ? 0x08 : 0) | (p3 ? 0x04 : 0) | 0x02));
}

void EpcqAccess::ClearBlockProtection()
{
    WriteBlockProtectionBits(false, false, false, false);
}

void EpcqAccess::SetBlockProtection()
{
    WriteBlockProtectionBits(true, true, true, true);
}

std::shared_ptr<EpcqConfigurationRegister> EpcqAccess::ReadConfigurationRegister()
{
    uint8_t frame[] = {kReadConfiguration, 0, 0};
    m_IoAccess->Transfer(frame, sizeof frame);
    auto configuration = std::make_shared<EpcqConfigurationRegister>();
    // The upper four bits of the second register byte hold the count: 0x8F gives 8.
    configuration->m_DummyCycles = frame[2] >> 4;
    configuration->m_Flag = !(frame[1] & 0x80);
    return configuration;
}

void EpcqAccess::WriteConfigurationRegister(const EpcqConfigurationRegister& configuration)
{
    WriteEnable();
    uint8_t frame[] = {kWriteConfiguration, static_cast<uint8_t>(0xFE | (configuration.m_Flag ? 0 : 1)),
                       static_cast<uint8_t>((configuration.m_DummyCycles << 4) | 0x0F)};
    m_IoAccess->Transfer(frame, sizeof frame);
    WaitReady(kReadyTimeoutMs);
}

void EpcqAccess::WriteDefaultConfiguration()
{
    if (ReadDeviceId() != 22)
        throw HardwareException("Writing default FPGA memory configuration is not implemented for this device");
    EpcqConfigurationRegister configuration;
    configuration.m_DummyCycles = 8;
    configuration.m_Flag = false;
    WriteConfigurationRegister(configuration);
}

} // namespace VeltraneKsm7100
