#pragma once

#include "common/HardwareVersionType.h"
#include "common/SoftwareVersionType.h"
#include "hardware/ISerialNumber.h"
#include "hardware/Ksm7100SubInstrument.h"

#include <string>

namespace VeltraneKsm7100
{

// The embedded Linux board the firmware runs on: its serial number
// ("/mnt/user/cpu_serial", else "/mnt/user/serial"), hardware revision
// ("/mnt/user/hwrev") and system image version ("/usr/share/kvo_version"), read once
// at construction. A file that gives no value yields the default with a WARNING line.
class CpuBoard : public Ksm7100SubInstrument, public ISerialNumber
{
public:
    CpuBoard();
    ~CpuBoard() override = default;

    std::string GetSerialNumber() override { return m_SerialNumber; }
    VeltraneInstrument::VersionType GetHardwareRevision() const { return m_HardwareRevision; }
    VeltraneInstrument::VersionType GetSystemVersion() const { return m_SystemVersion; }

private:
    void ReadSerialNumber();
    void ReadHardwareRevision();
    void ReadSystemVersion();

    std::string m_SerialNumber;
    VeltraneInstrument::SoftwareVersionType m_SystemVersion;
    VeltraneInstrument::HardwareVersionType m_HardwareRevision;
};

} // namespace VeltraneKsm7100
