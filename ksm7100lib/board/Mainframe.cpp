/*
 * Loads both identity strings in the constructor, so the getters return stored text and a file
 * changed later does not show in this object. The two reads are independent: one falling back
 * leaves the other's value alone.
 */
#include "board/Mainframe.h"

#include "board/IdentityFile.h"

namespace VeltraneKsm7100
{

Mainframe::Mainframe()
{
    ReadProductNumber();
    ReadSerialNumber();
}

void Mainframe::ReadProductNumber()
{
    m_ProductNumber = IdentityFile::ReadText("/mnt/user/pn", "KSM-7100Q",
                                             "Unable to access instrument product number file, using default product number");
}

void Mainframe::ReadSerialNumber()
{
    m_SerialNumber = IdentityFile::ReadText("/mnt/user/serial", "DE000000",
                                            "Unable to access instrument serial number file, using dummy serial number");
}

} // namespace VeltraneKsm7100
