/*
 * Brings up the link to the kernel module and runs control writes and data exchanges over it.
 * Construction loads the module if it is absent, then opens the control and data devices. Mode
 * switches go through the control device, while byte and word transfers share one locked
 * write-then-read step on the data device. A short write or read ends in a HardwareException.
 */
#include "hardware/IoAccess.h"

#include "common/HardwareException.h"
#include "common/InternalCodeException.h"
#include "common/Logger.h"
#include "common/SystemUtilities.h"
#include "platform/WaitClock.h"

#include <boost/endian/conversion.hpp>

#include <chrono>
#include <regex>

namespace VeltraneKsm7100
{

using VeltraneInstrument::HardwareException;

namespace
{

const std::string kControlDevicePath = "/dev/ksm7100ctrl";
const std::string kDataDevicePath = "/dev/ksm7100data";
const std::string kKernelModuleDirectoryPattern = "/lib/modules/*/extra/";
const std::string kKernelModuleName = "ksm7100";
const std::string kKernelModuleExtension = ".ko";

constexpr std::chrono::milliseconds kModeSwitchPause(10);

std::unique_ptr<VeltraneInstrument::PlatformDevice> OpenPlatformDevice(const std::string& systemPath)
{
    return VeltraneInstrument::Platform::Instance().OpenDevice(systemPath);
}

} // namespace

IoAccess::IoAccess() : IoAccess(OpenPlatformDevice)
{
}

IoAccess::IoAccess(const DeviceOpener& openDevice)
{
    EnsureKernelModuleLoaded();
    OpenDevices(openDevice);
}

IoAccess::~IoAccess()
{
    CloseDevices();
}

bool IoAccess::IsKernelModuleLoaded()
{
    const std::string modules = VeltraneInstrument::RunShellCommand("lsmod");
    // The word boundaries keep a longer name such as ksm7100ctrl from counting as the loaded
    // module.
    return std::regex_search(modules, std::regex("\\b" + kKernelModuleName + "\\b"));
}

void IoAccess::LoadKernelModule()
{
    // The asterisk stands for the kernel release directory and is left for the shell to expand.
    VeltraneInstrument::RunShellCommand("insmod " + kKernelModuleDirectoryPattern + kKernelModuleName +
                                        kKernelModuleExtension);
}

void IoAccess::EnsureKernelModuleLoaded()
{
    if (IsKernelModuleLoaded())
        return;
    VeltraneInstrument::Logger::Info("Loading kernel module");
    LoadKernelModule();
}

// The devices are owned by their members, so a control device opened before a failed
// data device is closed again when the construction ends with the exception.
void IoAccess::OpenDevices(const DeviceOpener& openDevice)
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    m_ControlDevice = openDevice(kControlDevicePath);
    if (!m_ControlDevice)
        throw HardwareException("Could not open KSM-7100 control device");
    m_DataDevice = openDevice(kDataDevicePath);
    if (!m_DataDevice)
    {
        m_ControlDevice.reset();
        throw HardwareException("Could not open KSM-7100 data device");
    }
}

void IoAccess::CloseDevices()
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    m_ControlDevice.reset();
    m_DataDevice.reset();
}

void IoAccess::WriteControl(uint8_t byte)
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_ControlDevice->Write(&byte, 1) != 1)
        throw HardwareException("Write access to KSM-7100 control device failed");
}

// Both flags are dropped before the control byte goes out, so neither mode is reported if the
// write throws. modeFlag refers to one of these two members and is set only after the 10 ms pause.
void IoAccess::SwitchMode(uint8_t controlByte, bool& modeFlag)
{
    m_RegisterMode = false;
    m_ProgrammingMode = false;
    WriteControl(controlByte);
    VeltraneInstrument::WaitClock::SleepFor(kModeSwitchPause);
    modeFlag = true;
}

void IoAccess::EnterProgrammingMode()
{
    SwitchMode('p', m_ProgrammingMode);
}

void IoAccess::EnterRegisterMode()
{
    SwitchMode('r', m_RegisterMode);
}

void IoAccess::Transfer(void* buffer, int length)
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    TransferLocked(buffer, length);
}

// Expects the caller to hold m_Mutex, which is not recursive, so locking it again here would
// deadlock. A length of 0 touches no device.
void IoAccess::TransferLocked(void* buffer, int length)
{
    if (length == 0)
        return;
    // A negative length fails like the write system call it would reach.
    if (length < 0 || m_DataDevice->Write(buffer, static_cast<std::size_t>(length)) != length)
        throw HardwareException("Write access to KSM-7100 data device failed");
    if (m_DataDevice->Read(buffer, static_cast<std::size_t>(length)) != length)
        throw HardwareException("Read access on KSM-7100 data device failed");
}

void IoAccess::TransferWords(uint32_t* words, int count)
{
    const uint32_t byteCount = static_cast<uint32_t>(count) * 4u;
    // A negative count becomes a huge unsigned value and is refused here too; 1024 words fill the
    // 4096-byte buffer exactly, 1025 are refused.
    if (static_cast<uint32_t>(count) > kMaxTransferBytes / 4)
        throw VeltraneInstrument::InternalCodeException("SPI payload too large");

    // Locked before staging begins, because all word transfers share the one buffer. The word
    // 0x12345678 is staged as bytes 12 34 56 78 whatever the host byte order.
    const std::lock_guard<std::mutex> lock(m_Mutex);
    uint8_t* const staging = m_StagingBuffer.data();
    for (int i = 0; i < count; ++i)
        boost::endian::store_big_u32(staging + 4 * i, words[i]);
    TransferLocked(staging, static_cast<int>(byteCount));
    for (int i = 0; i < count; ++i)
        words[i] = boost::endian::load_big_u32(staging + 4 * i);
}

} // namespace VeltraneKsm7100
