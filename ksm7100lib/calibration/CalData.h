#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace VeltraneKsm7100
{

// A calibration blob as read from a module's user flash: 16-bit words in flash order.
using CalWords = std::shared_ptr<std::vector<uint16_t>>;

// Base of every calibration record. A blob starts with a format word (checked by the
// subclass), the calibration date word and the calibration temperature as a float;
// the subclass's own values and tables follow from word 4. The static readers take
// the blob and a running position, which each successful read advances; a read past
// the end throws HardwareException "Invalid cal data" and leaves the position alone.
class CalData
{
public:
    CalData() = default;
    virtual ~CalData() = default;

    // Decodes a blob; throws on a malformed one (the owning module then falls back to
    // SetDefaults). `variant` picks which format word the subclass accepts.
    virtual void Parse(const CalWords& words, bool variant) = 0;
    // 2000-01-01, 25.0 degrees, no tables; IsValid false.
    virtual void SetDefaults() = 0;
    virtual bool IsValid() = 0;

    virtual void GetDate(unsigned int& year, unsigned int& month, unsigned int& day);
    virtual void SetDate(unsigned int year, unsigned int month, unsigned int day);
    virtual double GetTemperature();
    // Kept in single precision, as the blob holds it.
    virtual void SetTemperature(double temperature);

    static uint16_t ReadWord(CalWords words, unsigned int& position);
    // Two words, the high half first, as an IEEE 754 single widened to double.
    static double ReadFloat(CalWords words, unsigned int& position);
    // Bits 15-9 year - 2000, bits 8-5 month, bits 4-0 day; no range test.
    static void DecodeDate(uint16_t word, unsigned int& year, unsigned int& month, unsigned int& day);

protected:
    // Words 1 to 3 of a blob (date and temperature) into the record; position 1 on
    // entry, 4 on return.
    void ReadHeader(const CalWords& words, unsigned int& position);
    // The date and temperature defaults of every record.
    void SetDefaultDateAndTemperature();

    unsigned int m_Year = 2000;
    unsigned int m_Month = 1;
    unsigned int m_Day = 1;
    float m_Temperature = 25.0f;
};

} // namespace VeltraneKsm7100
