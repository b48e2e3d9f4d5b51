#pragma once

#include "ksm7100lib/board/Display.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VeltraneKsm7100
{

// The texts of the two front-panel lines while the service runs. Each line keeps a
// persistent text, may show a temporary message for 3 s before its persistent text
// returns, or may blink for a number of 550 ms steps (starting blank, ending with the
// text shown). The panel is written only when what it shows has to change.
//
// Not synchronised: every caller holds the HardwareMutex.
class InstrumentDisplay
{
public:
    static constexpr std::size_t kLineLength = 16;
    static constexpr unsigned kBlinkStepMs = 550;
    static constexpr unsigned kTemporaryMs = 3000;

    // Blinking and temporary messages are timed on the WaitClock.
    explicit InstrumentDisplay(std::shared_ptr<Display> display);
    virtual ~InstrumentDisplay();

    // Forgets every text and flag; the panel is not written.
    void Clear();
    // The persistent text of line 0 or 1 (InternalCodeException "Invalid display line
    // index" otherwise), cut to its last 16 characters.
    void SetLine(unsigned int line, const std::string& text);
    // Shows the text (its last 16 characters) in place of the line's own for 3 s.
    void ShowTemporary(unsigned int line, const std::string& text);
    // Lets the lines blink for the duration; a line that already blinks keeps its
    // timing and gets the new number of steps.
    void Blink(const std::vector<unsigned int>& lines, unsigned int seconds);
    // The periodic step (about every 100 ms): blink steps and expired temporary messages.
    void Update();
    void DefineGlyph(unsigned int glyph, const Display::Glyph& rows);

    // The number of blink steps for a duration: one per 550 ms, rounded down.
    static int32_t BlinkStepsFor(unsigned int seconds);

private:
    void CheckLine(unsigned int line) const;
    void Write(unsigned int line, const std::string& text);
    void UpdateLine(unsigned int line, std::chrono::steady_clock::time_point now);
    // Whole milliseconds since a line's last change.
    unsigned long long ElapsedMs(unsigned int line, std::chrono::steady_clock::time_point now) const;

    std::shared_ptr<Display> m_Display;
    std::array<std::string, 2> m_Lines;
    std::array<std::string, 2> m_TemporaryTexts;
    std::array<bool, 2> m_Blinking {};
    std::array<int32_t, 2> m_BlinkTogglesLeft {};
    std::array<bool, 2> m_TemporaryActive {};
    std::array<std::chrono::steady_clock::time_point, 2> m_LastChange {};
};

} // namespace VeltraneKsm7100
