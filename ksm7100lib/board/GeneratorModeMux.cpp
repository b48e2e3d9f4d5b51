/*
 * Packs a two-bit mode for each module output into one shadow word and writes that word whole to
 * the FPGA. SetMode validates, changes its two bits and writes at once, while GetMode decodes the
 * shadow without touching the hardware. Reset clears just the shadow, so the register keeps its
 * old modes until the next SetMode or clock change writes it.
 */
#include "board/GeneratorModeMux.h"

#include "board/OutputChannelMux.h"
#include "common/ArgumentOutOfRangeException.h"
#include "common/InternalCodeException.h"
#include "hardware/CentralFpga.h"
#include "hardware/IClockSource.h"

namespace VeltraneKsm7100
{

namespace
{

constexpr int kModeRegister = 1006;
// Mode number to its code and back.
constexpr uint32_t kModeCodes[] = {0b00, 0b01, 0b11, 0b10};
constexpr unsigned kModesOfCodes[] = {0, 1, 3, 2};

} // namespace

GeneratorModeMux::GeneratorModeMux(std::shared_ptr<CentralFpga> fpga, std::shared_ptr<IClockSource> clockModule)
    : m_Fpga(std::move(fpga)), m_ClockModule(std::move(clockModule))
{
    if (!m_ClockModule)
        throw VeltraneInstrument::InternalCodeException("The generator mode mux needs a clock module");
    m_ChangedHandle = m_ClockModule->RegisterClockChangedHandler(1, [this] { OnClockChanged(); });
}

GeneratorModeMux::~GeneratorModeMux()
{
    // The handler captured `this`, so it has to be gone before the object is.
    m_ClockModule->UnregisterClockChangedHandler(m_ChangedHandle);
}

void GeneratorModeMux::Reset()
{
    m_ModeShadow = 0;
}

// The shared numbering bounds just the sum: connector 2 of slot 0 would pass as output 2, which is
// connector 0 of slot 1. The extra test rejects such aliases.
unsigned GeneratorModeMux::OutputNumber(const FrontendOutputLocation& location)
{
    const unsigned output = OutputChannelMux::OutputNumber(location);
    if (location.m_Connector > 1)
        throw VeltraneInstrument::ArgumentOutOfRangeException("Invalid front-end/output index");
    return output;
}

void GeneratorModeMux::SetMode(const FrontendOutputLocation& location, unsigned int mode)
{
    const unsigned output = OutputNumber(location);
    if (mode >= std::size(kModeCodes))
        throw VeltraneInstrument::ArgumentOutOfRangeException("Unsupported generator mode");
    // Mode 2 on output 3 has code 11 at shift 6, so an empty shadow becomes 0xC0.
    m_ModeShadow = (m_ModeShadow & ~(3u << (2 * output))) | (kModeCodes[mode] << (2 * output));
    WriteModeRegister();
}

unsigned int GeneratorModeMux::GetMode(const FrontendOutputLocation& location)
{
    return kModesOfCodes[(m_ModeShadow >> (2 * OutputNumber(location))) & 3];
}

void GeneratorModeMux::WriteModeRegister()
{
    m_Fpga->WriteRegister(kModeRegister, m_ModeShadow);
}

void GeneratorModeMux::OnClockChanged()
{
    WriteModeRegister();
}

} // namespace VeltraneKsm7100
