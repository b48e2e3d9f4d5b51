#pragma once

#include "hardware/IProductNumber.h"
#include "hardware/ISerialNumber.h"
#include "hardware/Ksm7100SubInstrument.h"

#include <string>

namespace VeltraneKsm7100
{

// The whole instrument: its product number ("/mnt/user/pn") and serial number
// ("/mnt/user/serial"), read once at construction, which the instrument reports as
// its own. A file that gives no value yields the default with a WARNING line.
class Mainframe : public Ksm7100SubInstrument, public IProductNumber, public ISerialNumber
{
public:
    Mainframe();
    ~Mainframe() override = default;

    std::string GetProductNumber() override { return m_ProductNumber; }
    std::string GetSerialNumber() override { return m_SerialNumber; }

private:
    void ReadProductNumber();
    void ReadSerialNumber();

    std::string m_ProductNumber;
    std::string m_SerialNumber;
};

} // namespace VeltraneKsm7100
