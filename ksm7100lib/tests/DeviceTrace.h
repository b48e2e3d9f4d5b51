#pragma once

#include "hardware/IoAccess.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Ksm7100Test
{

using Bytes = std::vector<uint8_t>;

// Every exchange made on the instrument's devices: what was written and what the
// device answered.
class DeviceTrace
{
public:
    struct Exchange
    {
        bool control;
        Bytes sent;
        Bytes answer;
    };

    // An opener for IoAccess that opens the devices through the platform and records
    // their exchanges here.
    VeltraneKsm7100::IoAccess::DeviceOpener Opener();

    void Clear() { m_Exchanges.clear(); }
    const std::vector<Exchange>& Exchanges() const { return m_Exchanges; }
    // The control bytes written, in order.
    std::string ControlBytes() const;
    // The data-device frames written.
    std::vector<Bytes> DataFrames() const;
    // The data-device frames read as big-endian words (sent or answered).
    std::vector<std::vector<uint32_t>> SentWords() const;
    std::vector<std::vector<uint32_t>> AnswerWords() const;
    // The first words of the frames sent, one per transaction.
    std::vector<uint32_t> CommandWords() const;

    std::vector<Exchange> m_Exchanges;
};

} // namespace Ksm7100Test
