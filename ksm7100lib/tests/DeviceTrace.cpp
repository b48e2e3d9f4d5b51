/*
 * Records the traffic between IoAccess and the instrument's devices by wrapping each device that
 * the platform opens. A write starts a new exchange, and the read after it fills in that
 * exchange's answer. The wrappers share one list in the DeviceTrace and hold a reference to it, so
 * the trace must outlive the devices it opened. The query methods then filter that list by device
 * and turn the frames into words.
 */
#include "DeviceTrace.h"

#include "platform/Platform.h"

namespace Ksm7100Test
{

namespace
{

class TracingDevice : public VeltraneInstrument::PlatformDevice
{
public:
    TracingDevice(std::unique_ptr<VeltraneInstrument::PlatformDevice> device, bool control, DeviceTrace& trace)
        : m_Device(std::move(device)), m_Control(control), m_Trace(trace)
    {
    }

    ssize_t Write(const void* data, std::size_t count) override
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        // Stored before forwarding, so a write that fails is recorded too, with all the bytes that
        // were asked for.
        m_Trace.m_Exchanges.push_back({m_Control, Bytes(bytes, bytes + count), {}});
        return m_Device->Write(data, count);
    }

    ssize_t Read(void* data, std::size_t count) override
    {
        const ssize_t result = m_Device->Read(data, count);
        // Errors and empty reads leave the answer alone, and a read with no exchange in the list
        // is passed on unrecorded. A second read after the same write replaces the first answer.
        if (result > 0 && !m_Trace.m_Exchanges.empty())
            m_Trace.m_Exchanges.back().answer.assign(static_cast<uint8_t*>(data),
                                                     static_cast<uint8_t*>(data) + result);
        return result;
    }

private:
    std::unique_ptr<VeltraneInstrument::PlatformDevice> m_Device;
    bool m_Control;
    DeviceTrace& m_Trace;
};

std::vector<uint32_t> Words(const Bytes& bytes)
{
    std::vector<uint32_t> words;
    // Bytes 12 34 56 78 (hex) become 0x12345678. One to three bytes left at the end are dropped,
    // so 10 bytes give two words.
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4)
        words.push_back(uint32_t(bytes[i]) << 24 | uint32_t(bytes[i + 1]) << 16 | uint32_t(bytes[i + 2]) << 8 |
                        bytes[i + 3]);
    return words;
}

} // namespace

VeltraneKsm7100::IoAccess::DeviceOpener DeviceTrace::Opener()
{
    return [this](const std::string& path) -> std::unique_ptr<VeltraneInstrument::PlatformDevice> {
        auto device = VeltraneInstrument::Platform::Instance().OpenDevice(path);
        // A failed open stays a null pointer, so the caller sees the same result as without the
        // trace.
        if (!device)
            return nullptr;
        return std::make_unique<TracingDevice>(std::move(device), path == "/dev/ksm7100ctrl", *this);
    };
}

std::string DeviceTrace::ControlBytes() const
{
    std::string bytes;
    for (const Exchange& exchange : m_Exchanges)
        if (exchange.control)
            bytes.append(exchange.sent.begin(), exchange.sent.end());
    return bytes;
}

std::vector<Bytes> DeviceTrace::DataFrames() const
{
    std::vector<Bytes> frames;
    for (const Exchange& exchange : m_Exchanges)
        if (!exchange.control)
            frames.push_back(exchange.sent);
    return frames;
}

std::vector<std::vector<uint32_t>> DeviceTrace::SentWords() const
{
    std::vector<std::vector<uint32_t>> transactions;
    for (const Bytes& frame : DataFrames())
        transactions.push_back(Words(frame));
    return transactions;
}

std::vector<std::vector<uint32_t>> DeviceTrace::AnswerWords() const
{
    std::vector<std::vector<uint32_t>> transactions;
    // Unanswered exchanges give an empty entry, so the index matches that of SentWords.
    for (const Exchange& exchange : m_Exchanges)
        if (!exchange.control)
            transactions.push_back(Words(exchange.answer));
    return transactions;
}

std::vector<uint32_t> DeviceTrace::CommandWords() const
{
    std::vector<uint32_t> commands;
    // Frames shorter than four bytes have no word and are skipped.
    for (const std::vector<uint32_t>& words : SentWords())
        if (!words.empty())
            commands.push_back(words.front());
    return commands;
}

} // namespace Ksm7100Test
