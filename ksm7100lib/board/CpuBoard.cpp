/*
 * Loads the board's identity values in the constructor and keeps them in members, so the getters
 * do no file access and a file changed later goes unnoticed by an existing object. Each reader
 * hands IdentityFile a path, a fallback and a warning text.
 */
#include "board/CpuBoard.h"

#include "board/IdentityFile.h"
#include "common/SystemUtilities.h"

namespace VeltraneKsm7100
{

CpuBoard::CpuBoard()
{
    ReadSerialNumber();
    ReadHardwareRevision();
    ReadSystemVersion();
}

void CpuBoard::ReadSerialNumber()
{
    // The instrument serial number stands in only when there is no CPU serial file.
    const char* const cpuSerial = "/mnt/user/cpu_serial";
    // Only the existence of the CPU file decides: if it exists but yields no value, the dummy is
    // used, not the instrument serial.
    m_SerialNumber = IdentityFile::ReadText(VeltraneInstrument::FileExists(cpuSerial) ? cpuSerial : "/mnt/user/serial",
                                            "DE000000",
                                            "Unable to access CPU serial number file, using dummy serial number");
}

void CpuBoard::ReadHardwareRevision()
{
    m_HardwareRevision = IdentityFile::ReadVersion<VeltraneInstrument::HardwareVersionType>(
        "/mnt/user/hwrev", "0.0", "Unable to read from the CPU hardware revision file, using dummy revision");
}

void CpuBoard::ReadSystemVersion()
{
    m_SystemVersion = IdentityFile::ReadVersion<VeltraneInstrument::SoftwareVersionType>(
        "/usr/share/kvo_version", "0.00", "Unable to access instrument system version file, using dummy version");
}

} // namespace VeltraneKsm7100
