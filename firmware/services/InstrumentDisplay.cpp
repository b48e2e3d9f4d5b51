/*
 * Tracks what each of the two panel lines should show and turns the passing of time into panel
 * writes. SetLine, ShowTemporary and Blink change the state and may write at once, while Update
 * later carries out blink steps and ends temporary messages. Blinking and a temporary message
 * exclude each other on a line, as starting one clears the other's flag, and both measure time
 * from the same m_LastChange entry.
 */
#include "InstrumentDisplay.h"

#include "common/InternalCodeException.h"
#include "platform/WaitClock.h"

#include <algorithm>
#include <limits>

namespace VeltraneKsm7100
{

namespace
{

// The last 16 characters of a text.
std::string LastCharacters(const std::string& text)
{
    const std::size_t length = InstrumentDisplay::kLineLength;
    return text.size() > length ? text.substr(text.size() - length) : text;
}

} // namespace

InstrumentDisplay::InstrumentDisplay(std::shared_ptr<Display> display) : m_Display(std::move(display))
{
    Clear();
}

InstrumentDisplay::~InstrumentDisplay() = default;

// Blink counts and time stamps may keep old values, because they are read only under a flag whose
// setter renews them.
void InstrumentDisplay::Clear()
{
    for (unsigned int line = 0; line < 2; ++line)
    {
        m_Lines[line].clear();
        m_TemporaryTexts[line].clear();
        m_Blinking[line] = false;
        m_TemporaryActive[line] = false;
    }
}

void InstrumentDisplay::SetLine(unsigned int line, const std::string& text)
{
    CheckLine(line);
    const std::string shown = LastCharacters(text);
    if (shown == m_Lines[line])
        return;
    // A blinking line shows its text while the number of steps left is even; a
    // temporary message hides it until the message ends.
    const bool visible = m_Blinking[line] ? m_BlinkTogglesLeft[line] % 2 == 0 : !m_TemporaryActive[line];
    // Once blinking has run out the count stays at 0, which is even, so new text is written
    // directly.
    if (visible)
        Write(line, shown);
    // Stored even while hidden, so that the next visible blink step or the end of the message
    // shows the newest text.
    m_Lines[line] = shown;
}

void InstrumentDisplay::ShowTemporary(unsigned int line, const std::string& text)
{
    CheckLine(line);
    m_TemporaryTexts[line] = LastCharacters(text);
    m_TemporaryActive[line] = true;
    // UpdateLine tests blinking first, so a flag left set would let blink steps overwrite the
    // message.
    m_Blinking[line] = false;
    m_LastChange[line] = VeltraneInstrument::WaitClock::Now();
    Write(line, m_TemporaryTexts[line]);
}

void InstrumentDisplay::Blink(const std::vector<unsigned int>& lines, unsigned int seconds)
{
    for (unsigned int line : lines)
    {
        CheckLine(line);
        if (!m_Blinking[line])
        {
            Write(line, "");
            m_LastChange[line] = VeltraneInstrument::WaitClock::Now();
        }
        m_BlinkTogglesLeft[line] = BlinkStepsFor(seconds);
        m_Blinking[line] = true;
        m_TemporaryActive[line] = false;
    }
}

void InstrumentDisplay::Update()
{
    const std::chrono::steady_clock::time_point now = VeltraneInstrument::WaitClock::Now();
    // Both lines get the same time, so lines that step in one call stay together afterwards.
    UpdateLine(0, now);
    UpdateLine(1, now);
}

void InstrumentDisplay::DefineGlyph(unsigned int glyph, const Display::Glyph& rows)
{
    m_Display->DefineGlyph(glyph, rows);
}

// (seconds x 1000 / 2) / 275, in 64 bits so that no duration wraps to a short blink.
int32_t InstrumentDisplay::BlinkStepsFor(unsigned int seconds)
{
    // 3 s gives 1500 / 275 = 5 steps, or 2750 ms; the largest argument would exceed int32_t and is
    // capped.
    const unsigned long long steps = (static_cast<unsigned long long>(seconds) * 1000 / 2) / 275;
    return static_cast<int32_t>(std::min<unsigned long long>(steps, std::numeric_limits<int32_t>::max()));
}

void InstrumentDisplay::CheckLine(unsigned int line) const
{
    if (line > 1)
        throw VeltraneInstrument::InternalCodeException("Invalid display line index");
}

void InstrumentDisplay::Write(unsigned int line, const std::string& text)
{
    m_Display->SetLinePadded(line, text);
}

void InstrumentDisplay::UpdateLine(unsigned int line, std::chrono::steady_clock::time_point now)
{
    if (m_Blinking[line] && m_BlinkTogglesLeft[line] > 0)
    {
        if (ElapsedMs(line, now) < kBlinkStepMs)
            return;
        // Odd: the text comes back; even: the line goes blank. The last step (1)
        // always leaves the text shown.
        Write(line, m_BlinkTogglesLeft[line] % 2 == 1 ? m_Lines[line] : std::string());
        --m_BlinkTogglesLeft[line];
        // Counted from now, not from the due time: a late call delays the following steps instead
        // of running several at once.
        m_LastChange[line] = now;
    }
    else if (m_TemporaryActive[line] && ElapsedMs(line, now) >= kTemporaryMs)
    {
        m_TemporaryActive[line] = false;
        Write(line, m_Lines[line]);
    }
}

unsigned long long InstrumentDisplay::ElapsedMs(unsigned int line, std::chrono::steady_clock::time_point now) const
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_LastChange[line]).count();
    // A negative difference cast to unsigned would become huge and end the wait at once.
    return elapsed < 0 ? 0 : static_cast<unsigned long long>(elapsed);
}

} // namespace VeltraneKsm7100
