#pragma once

#include "hardware/IEventSource.h"
#include "hardware/IResettable.h"
#include "hardware/Ksm7100SubInstrument.h"

#include <cstdint>
#include <memory>
#include <string>

namespace VeltraneKsm7100
{

class PatternDetectorHw;

// One pattern detector (0 to 15), event source 8 + its number; everything goes to the
// shared comparison memory with the detector's number.
class PatternDetector : public Ksm7100SubInstrument, public IResettable, public IEventSource
{
public:
    PatternDetector(int number, std::shared_ptr<PatternDetectorHw> hardware);
    ~PatternDetector() override = default;

    // Forgets the source channel; the shared memory has its own reset.
    void Reset() override;
    bool IsAvailable() const;
    void DefineSegment(uint32_t bits);
    void SetPattern(const std::string& text);
    void SetSourceChannel(uint32_t channel);
    void ReleaseSegment();
    int GetNumber() const { return m_Number; }
    int GetSourceChannel() const { return m_SourceChannel; }

private:
    std::shared_ptr<PatternDetectorHw> m_Hardware;
    int m_Number;
    int m_SourceChannel = 0;
};

} // namespace VeltraneKsm7100
