#pragma once

#include "hardware/IResettable.h"
#include "hardware/Ksm7100SubInstrument.h"

#include <array>
#include <cstdint>
#include <memory>
#include <stack>
#include <string>
#include <utility>

namespace VeltraneKsm7100
{

class CentralFpga;

// The front panel's two-line, 16-column character display, driven through FPGA
// register 13 (HD44780-style controller): instruction c as (c << 8) | 5, data byte b
// as (b << 8) | 7, 0x80000000 re-initialises the controller. Before every word except
// that one the controller's ready flag (FPGA status flag bit 1) is awaited for up to
// 2 s. The texts last sent to the two lines are cached, and screens can be saved on a
// stack and restored, which re-initialising the controller uses to keep the text.
class Display : public Ksm7100SubInstrument, public IResettable
{
public:
    using Glyph = std::array<uint8_t, 8>;

    explicit Display(std::shared_ptr<CentralFpga> fpga);
    ~Display() override = default;

    // Forgets the cached lines; the stack and the controller are not touched.
    void Reset() override;

    // The text padded with blanks to 16 characters (a longer one is not cut).
    void SetLinePadded(unsigned int line, const std::string& text);
    // Line 0 or 1; at most 16 characters are sent, the whole text is cached.
    void SetLine(unsigned int line, const std::string& text);
    // Custom character 0 to 7 from eight rows, the top row first.
    void DefineGlyph(unsigned int glyph, const Glyph& rows);
    // Re-initialises the controller and shows the cached lines again.
    void Reinitialize();
    void PushText();
    void PopText();
    void Clear();
    bool IsReady();
    void SendInitWord();

    // The primitive steps, each after the ready wait.
    void SelectLine(unsigned int line);
    void SetCgramAddress(unsigned int address);
    void WriteData(uint8_t byte);
    void WriteText(const std::string& text);
    void WaitReady();

    const std::string& GetCachedLine(unsigned int line) const { return m_Lines.at(line); }
    std::size_t GetStackDepth() const { return m_Stack.size(); }

private:
    void WriteWord(uint32_t word);
    void SendInstruction(uint8_t code);

    std::shared_ptr<CentralFpga> m_Fpga;
    std::stack<std::pair<std::string, std::string>> m_Stack;
    std::array<std::string, 2> m_Lines;
};

} // namespace VeltraneKsm7100
