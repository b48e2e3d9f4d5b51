#pragma once

#include "hardware/Ksm7100HardwareComponent.h"
#include "platform/Platform.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace VeltraneKsm7100
{

// The driver access: the only code that talks to the instrument's kernel module. It
// makes sure the module is loaded, opens its control and data devices, switches the
// hardware between programming mode ('p': the FPGA is stopped and the data device
// reaches the configuration flash) and register mode ('r': the FPGA starts from its
// flash and the data device carries its 32-bit word protocol), and moves byte and word
// buffers through the data device. Every write of n bytes to the data device is one
// full-duplex exchange whose n answer bytes the next read returns. One mutex keeps
// each single control write and exchange whole; callers serialise longer sequences.
class IoAccess : public Ksm7100HardwareComponent
{
public:
    // Opens one of the instrument's devices by its system path; nullptr when it cannot.
    using DeviceOpener =
        std::function<std::unique_ptr<VeltraneInstrument::PlatformDevice>(const std::string& systemPath)>;

    // Ensures the kernel module, then opens both devices through the platform.
    IoAccess();
    // The same with the devices opened by the given opener.
    explicit IoAccess(const DeviceOpener& openDevice);
    ~IoAccess() override;

    bool IsKernelModuleLoaded();
    void LoadKernelModule();
    void EnsureKernelModuleLoaded();

    void WriteControl(uint8_t byte);
    void EnterProgrammingMode();
    void EnterRegisterMode();
    bool IsRegisterMode() const { return m_RegisterMode; }
    bool IsProgrammingMode() const { return m_ProgrammingMode; }

    // One exchange of length bytes: the buffer is sent and replaced by the answer.
    void Transfer(void* buffer, int length);
    // One exchange of count 32-bit words (at most 1024), each most significant byte
    // first on the wire, replaced in place by the reply words.
    void TransferWords(uint32_t* words, int count);

    static constexpr std::size_t kMaxTransferBytes = 4096;

private:
    void OpenDevices(const DeviceOpener& openDevice);
    void CloseDevices();
    void SwitchMode(uint8_t controlByte, bool& modeFlag);
    void TransferLocked(void* buffer, int length);

    std::unique_ptr<VeltraneInstrument::PlatformDevice> m_DataDevice;
    std::unique_ptr<VeltraneInstrument::PlatformDevice> m_ControlDevice;
    std::mutex m_Mutex;
    std::array<uint8_t, kMaxTransferBytes> m_StagingBuffer{};
    bool m_RegisterMode = false;
    bool m_ProgrammingMode = false;
};

} // namespace VeltraneKsm7100
