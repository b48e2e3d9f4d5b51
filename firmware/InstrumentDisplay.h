#pragma once

#include <memory>

namespace VeltraneKsm7100
{

class Display;

// The texts of the two front-panel lines while the service runs.
class InstrumentDisplay
{
public:
    explicit InstrumentDisplay(std::shared_ptr<Display> display);
    virtual ~InstrumentDisplay();

private:
    std::shared_ptr<Display> m_Display;
};

} // namespace VeltraneKsm7100
