/*
 * Passes each call to the shared comparison memory under the detector's own number. DefineSegment
 * or SetPattern has to come before SetSourceChannel, because the channel is given to the blocks
 * the detector owns at that moment.
 */
#include "capture/PatternDetector.h"

#include "capture/PatternDetectorHw.h"

namespace VeltraneKsm7100
{

PatternDetector::PatternDetector(int number, std::shared_ptr<PatternDetectorHw> hardware)
    : IEventSource(number + 8), m_Hardware(std::move(hardware)), m_Number(number)
{
}

void PatternDetector::Reset()
{
    m_SourceChannel = 0;
}

bool PatternDetector::IsAvailable() const
{
    return m_Hardware->IsBlockAvailable(static_cast<uint32_t>(m_Number));
}

void PatternDetector::DefineSegment(uint32_t bits)
{
    m_Hardware->DefineSegment(static_cast<uint32_t>(m_Number), bits);
}

void PatternDetector::SetPattern(const std::string& text)
{
    m_Hardware->SetSegmentPattern(static_cast<uint32_t>(m_Number), text);
}

void PatternDetector::SetSourceChannel(uint32_t channel)
{
    // The hardware call comes first, so a refused channel does not replace the remembered one.
    m_Hardware->SetSegmentSourceChannel(static_cast<uint32_t>(m_Number), channel);
    m_SourceChannel = static_cast<int>(channel);
}

void PatternDetector::ReleaseSegment()
{
    m_Hardware->ReleaseSegment(static_cast<uint32_t>(m_Number));
}

} // namespace VeltraneKsm7100
