/*
 * Keeps the pattern table, the program and shadow copies of shared registers in memory and writes
 * the hardware from them. A new program is only validated and marked pending; PrepareRun, called
 * by Start, writes it to sequence memory with the pattern addresses known by then. Pattern and
 * sequence writes first read the status word and are refused unless the sequencer is stopped. A
 * register holding several settings is changed in its shadow and written whole, so the other bits
 * survive. The clock handlers stop a running sequencer, rewrite registers and start it again.
 */
#include "sequencer/Sequencer.h"

#include "common/ArgumentOutOfRangeException.h"
#include "common/InvalidOperationException.h"
#include "common/Logger.h"
#include "hardware/CentralFpga.h"
#include "hardware/IClockSource.h"
#include "sequencer/SequenceAssembler.h"
#include "sequencer/SequenceEncoder.h"
#include "sequencer/SequencerGotoInstruction.h"
#include "sequencer/SequencerPlayInstruction.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace VeltraneKsm7100
{

using VeltraneInstrument::ArgumentOutOfRangeException;
using VeltraneInstrument::InvalidOperationException;
namespace Logger = VeltraneInstrument::Logger;

namespace
{

constexpr int kControlRegister = 1;
constexpr int kFirstTriggerEventRegister = 112;
constexpr int kDividerRegister = 1000;
constexpr int kConditionRegister = 1001;
constexpr int kTriggerRegister = 1007;
constexpr int kPulseRegister = 1008;

constexpr uint32_t kRunBit = 1u << 0;
constexpr uint32_t kTriggeredStartBit = 1u << 1;
// Sources take bits 0..13 and the four flags below bits 14..17 of the same register, so each
// setter must leave the other's bits alone.
constexpr uint32_t kConditionSourceBits = 0x3FFF;
constexpr uint32_t kConditionRisingBit = 1u << 14;
constexpr uint32_t kConditionFallingBit = 1u << 15;
constexpr uint32_t kConditionHighBit = 1u << 16;
constexpr uint32_t kConditionLowBit = 1u << 17;
// Twenty bits hold the cycle count minus one: 0..0xFFFFF stands for 1..0x100000 cycles, up to
// kMaxPulseCycles.
constexpr uint32_t kPulseCycleBits = 0xFFFFF;

constexpr uint32_t kPatternWriteOp = 5;
constexpr uint32_t kSequenceWriteOp = 3;

constexpr const char* kTriggerIndexMessage = "Invalid trigger index";
constexpr const char* kStartTriggerIndexMessage = "Invalid sequencer trigger index";

int MapStateCode(uint32_t code)
{
    switch (code)
    {
    case 0:
    case 1:
    case 2:
    case 3:
        return static_cast<int>(code);
    case 8:
        return 4;
    case 9:
        return 5;
    case 11:
        return 6;
    case 12:
        return 7;
    // An unlisted code must not become 0, because the download checks take 0 as stopped and would
    // then let writes through.
    default:
        return 8;
    }
}

void SetBit(uint32_t& word, uint32_t bit, bool on)
{
    if (on)
        word |= bit;
    else
        word &= ~bit;
}

// Rounds bytes up to 32-bit words: 8 gives 2, 9 gives 3. In 64 bits the addition cannot wrap for a
// 32-bit size.
uint64_t WordsOf(uint64_t size)
{
    return (size + 3) / 4;
}

std::string PrintfNumber(const char* format, long value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, static_cast<int>(value));
    return text;
}

} // namespace

Sequencer::Sequencer(std::shared_ptr<CentralFpga> fpga, std::shared_ptr<IClockSource> clockHw,
                     std::shared_ptr<OutputChannelMux> outputChannelMux)
    : m_ClockHw(std::move(clockHw)), m_Fpga(std::move(fpga)), m_OutputChannelMux(std::move(outputChannelMux)),
      m_BlockBuffer(kMaxBlockWords + 2)
{
    // Both handlers capture this, so the connections are kept for the destructor to remove; a
    // later clock change would otherwise call into a destroyed object.
    m_AboutToChangeConnection = m_ClockHw->RegisterClockAboutToChangeHandler(1, [this] { OnClockAboutToChange(); });
    m_ChangedConnection = m_ClockHw->RegisterClockChangedHandler(1, [this] { OnClockChanged(); });
}

Sequencer::~Sequencer()
{
    m_ClockHw->UnregisterClockAboutToChangeHandler(m_AboutToChangeConnection);
    m_ClockHw->UnregisterClockChangedHandler(m_ChangedConnection);
}

// ---- Reset and self-test ----

void Sequencer::Reset()
{
    // The shadows are cleared before any write because the calls below build their register words
    // from them: from 0, the eight trigger calls end at 0xFF.
    m_ControlShadow = 0;
    m_ConditionShadow = 0;
    m_DividerShadow = 0;
    m_TriggerShadow = 0;
    m_PulseShadow = 0;
    m_Patterns.clear();
    m_Instructions.clear();
    m_TriggerPulseCycles = 1;
    m_TriggerPulseLength = 1e-6;
    m_SequenceState = NoSequence;
    m_TriggeredCondition = false;
    m_ConditionRising = m_ConditionFalling = m_ConditionHigh = m_ConditionLow = false;
    for (auto& events : m_TriggerEvents)
        events.clear();
    m_TriggerPolarity.fill(true);
    m_TriggerPulseMode.fill(true);
    m_StepPatternNames.clear();
    m_SequenceText.clear();
    m_UsedTriggerMask = 0;

    ApplyTriggerPulseLength(true);
    for (uint32_t trigger = 0; trigger < kTriggerCount; ++trigger)
        SetTriggerOutputLevel(trigger, true);
    for (uint32_t trigger = 0; trigger < kTriggerCount; ++trigger)
        SetTriggerOutputPulseMode(trigger, true);
}

// Each part has its own try block, so a failure adds its message and the later parts still run.
// The test pattern and program stay set afterwards.
bool Sequencer::SelfTest(std::vector<std::string>& errors)
{
    bool passed = true;
    try
    {
        const std::vector<uint8_t> zeros(0x100000, 0);
        DownloadPattern("test", 0, static_cast<uint32_t>(zeros.size()), zeros.data());
    }
    catch (const std::exception& e)
    {
        errors.push_back(std::string("sequencer pattern download failed (") + e.what() + ")");
        passed = false;
    }
    try
    {
        // The play length covers the whole pattern, 0x100000 bytes * 8 = 0x800000 bits, and the
        // GOTO repeats it until the run bit is cleared. SetInstructions only validates here; Start
        // below writes the entries.
        SequencerProgram program;
        program.push_back(std::make_shared<SequencerPlayInstruction>("dummy", "l1", "test", 0x800000, 0));
        program.push_back(std::make_shared<SequencerGotoInstruction>("dummy", "l2", 0, "l1"));
        SetInstructions(program);
    }
    catch (const std::exception& e)
    {
        errors.push_back(std::string("sequence download failed (") + e.what() + ")");
        passed = false;
    }
    try
    {
        Start();
        m_ControlShadow &= ~kRunBit;
        WriteControl();
    }
    catch (const std::exception& e)
    {
        errors.push_back(std::string("sequencer start/stop failed (") + e.what() + ")");
        passed = false;
    }
    return passed;
}

// ---- Run control and status ----

void Sequencer::Start()
{
    // Has to come before the run bit, since sequence entries are refused unless the sequencer is
    // stopped. If it throws, the control register is not written.
    PrepareRun();
    m_ControlShadow |= kRunBit;
    WriteControl();
}

void Sequencer::Stop()
{
    m_ControlShadow &= ~kRunBit;
    WriteControl();
}

void Sequencer::PrepareRun()
{
    if (m_SequenceState == SequenceDownloaded)
        return;
    // Without a program exactly one pattern is required, as two would leave open which to play.
    // BuildAutoSequence leaves the state pending, so the made-up program is written below like a
    // given one.
    if (m_SequenceState == NoSequence)
    {
        if (m_Patterns.size() != 1)
            throw InvalidOperationException("No sequence was provided, cannot proceed");
        BuildAutoSequence();
    }
    DownloadSequence(m_Instructions, false);
    // Reached only when all entries were written; after an exception the state stays pending and
    // the next start writes the program again from step 0.
    m_SequenceState = SequenceDownloaded;
}

// For example 0x100E4 gives code 9 in bits 2..5, so state 5, then current step 3 and pattern step
// 2. Both step fields are nine bits wide, 0..511.
SequencerStatus Sequencer::DecodeStatus(uint32_t word)
{
    SequencerStatus status;
    status.state = MapStateCode((word >> 2) & 0xF);
    status.currentStep = static_cast<int>((word >> 6) & 0x1FF);
    status.patternStep = static_cast<int>((word >> 15) & 0x1FF);
    return status;
}

// Reads the hardware on every call, so GetState and GetCurrentAddress called in turn may describe
// different moments; use one result of this method when the values must belong together.
SequencerStatus Sequencer::ReadStatus()
{
    return DecodeStatus(m_Fpga->ReadStatus());
}

int Sequencer::GetState()
{
    return ReadStatus().state;
}

bool Sequencer::IsIdle()
{
    return GetState() == 0;
}

int Sequencer::GetCurrentAddress()
{
    return ReadStatus().currentStep;
}

int Sequencer::GetPatternStep()
{
    return ReadStatus().patternStep;
}

void Sequencer::WriteControl()
{
    m_Fpga->WriteRegister(kControlRegister, m_ControlShadow);
}

// ---- Start condition ----

void Sequencer::SetTriggeredCondition()
{
    // This bit shares its register with the run bit; going through the shadow leaves run control
    // as it is.
    m_TriggeredCondition = true;
    m_ControlShadow |= kTriggeredStartBit;
    WriteControl();
}

void Sequencer::SetImmediateCondition()
{
    m_TriggeredCondition = false;
    m_ControlShadow &= ~kTriggeredStartBit;
    WriteControl();
}

void Sequencer::SetConditionLevels(bool rising, bool falling, bool high, bool low)
{
    m_ConditionRising = rising;
    m_ConditionFalling = falling;
    m_ConditionHigh = high;
    m_ConditionLow = low;
    SetBit(m_ConditionShadow, kConditionRisingBit, rising);
    SetBit(m_ConditionShadow, kConditionFallingBit, falling);
    SetBit(m_ConditionShadow, kConditionHighBit, high);
    SetBit(m_ConditionShadow, kConditionLowBit, low);
    WriteCondition();
}

void Sequencer::GetConditionLevels(bool& rising, bool& falling, bool& high, bool& low) const
{
    rising = m_ConditionRising;
    falling = m_ConditionFalling;
    high = m_ConditionHigh;
    low = m_ConditionLow;
}

void Sequencer::SetConditionSourceMask(uint32_t mask)
{
    if (mask & ~kConditionSourceBits)
        throw ArgumentOutOfRangeException("Invalid channel mask for triggered sequencer start");
    // Replaces the source bits and keeps the flags: shadow 0x14003 with mask 0x5 becomes 0x14005.
    m_ConditionShadow = (m_ConditionShadow & ~kConditionSourceBits) | mask;
    WriteCondition();
}

uint32_t Sequencer::GetConditionSourceMask() const
{
    return m_ConditionShadow & kConditionSourceBits;
}

void Sequencer::WriteCondition()
{
    m_Fpga->WriteRegister(kConditionRegister, m_ConditionShadow);
}

// ---- Trigger lines ----

void Sequencer::CheckTrigger(uint32_t trigger, const char* message)
{
    if (trigger >= kTriggerCount)
        throw ArgumentOutOfRangeException(message);
}

// Writes the events as a bit mask to the line's own register, 112 + trigger: {0, 5, 40} gives
// 0x21. The list is stored as given, so GetStartTriggers also returns duplicates and events that
// the mask leaves out.
void Sequencer::SetStartTriggers(uint32_t trigger, const std::vector<int>& events)
{
    CheckTrigger(trigger, kStartTriggerIndexMessage);
    m_TriggerEvents[trigger] = events;
    uint32_t mask = 0;
    for (int event : events)
    {
        // Shifting a 32-bit value by a negative count or by 32 and more is undefined, so such
        // events set no bit.
        if (event >= 0 && event < 32)
            mask |= 1u << event;
    }
    m_Fpga->WriteRegister(kFirstTriggerEventRegister + static_cast<int>(trigger), mask);
}

std::vector<int> Sequencer::GetStartTriggers(uint32_t trigger) const
{
    CheckTrigger(trigger, kStartTriggerIndexMessage);
    return m_TriggerEvents[trigger];
}

// The trigger register packs two settings per line: bits 0..3 hold the polarity, bits 4..7 the
// pulse mode.
void Sequencer::SetTriggerBit(unsigned int bit, bool on)
{
    SetBit(m_TriggerShadow, 1u << bit, on);
    WriteTriggerShadow();
}

void Sequencer::WriteTriggerShadow()
{
    m_Fpga->WriteRegister(kTriggerRegister, m_TriggerShadow);
}

void Sequencer::SetTriggerOutputLevel(uint32_t trigger, bool polarity)
{
    CheckTrigger(trigger, kTriggerIndexMessage);
    SetTriggerBit(trigger, polarity);
    m_TriggerPolarity[trigger] = polarity;
}

bool Sequencer::GetTriggerOutputLevel(uint32_t trigger) const
{
    CheckTrigger(trigger, kTriggerIndexMessage);
    return m_TriggerPolarity[trigger];
}

void Sequencer::SetTriggerOutputPulseMode(uint32_t trigger, bool pulse)
{
    CheckTrigger(trigger, kTriggerIndexMessage);
    SetTriggerBit(trigger + 4, pulse);
    m_TriggerPulseMode[trigger] = pulse;
}

bool Sequencer::GetTriggerOutputPulseMode(uint32_t trigger) const
{
    CheckTrigger(trigger, kTriggerIndexMessage);
    return m_TriggerPulseMode[trigger];
}

double Sequencer::ClockFrequency() const
{
    return m_ClockHw->GetClockFrequency();
}

void Sequencer::SetTriggerPulseLength(double seconds)
{
    const double f = ClockFrequency();
    const double max = kMaxPulseCycles / f;
    // The 1 ns margin admits a length that exceeds the maximum only by rounding. At 100 MHz the
    // maximum is 0x100000 / 1e8 s = 10.48576 ms, reported as 10486 us.
    if (max + 1e-9 < seconds)
        throw ArgumentOutOfRangeException("The requested trigger pulse length is too high (" +
                                          PrintfNumber("%d", std::lround(max / 1e-6)) + " us max.)");
    // ApplyTriggerPulseLength takes the length from the member, so the new value is stored first
    // and put back if it is refused or the write fails.
    const double previous = m_TriggerPulseLength;
    m_TriggerPulseLength = seconds;
    try
    {
        ApplyTriggerPulseLength(false);
    }
    catch (...)
    {
        m_TriggerPulseLength = previous;
        throw;
    }
}

// Rounds the stored length up to whole cycles: at 100 MHz, 125 ns are 12.5 cycles, so 13 are used
// and 12 goes into the register.
void Sequencer::ApplyTriggerPulseLength(bool force)
{
    const double f = ClockFrequency();
    // Clamped while still a double: a large negative length has no integer value.
    double cycles = std::ceil(f * m_TriggerPulseLength);
    // The negated comparison also turns NaN into 1; converting NaN to an integer would be
    // undefined.
    if (!(cycles >= 1))
        cycles = 1;
    cycles = std::min(cycles, static_cast<double>(kMaxPulseCycles));
    const uint32_t c = static_cast<uint32_t>(cycles);
    // Rounding up adds less than one cycle, so ordinary lengths pass, and 0 passes with its one
    // cycle. NaN and lengths below -0.5 cycles are refused. A forced call keeps the clamped count
    // instead.
    if (!force && !(std::fabs(m_TriggerPulseLength - c / f) < 1.5 / f))
        throw ArgumentOutOfRangeException("The requested trigger pulse length is out of range");
    m_PulseShadow = (m_PulseShadow & ~kPulseCycleBits) | (c - 1);
    m_Fpga->WriteRegister(kPulseRegister, m_PulseShadow);
    m_TriggerPulseCycles = c;
}

// Gives the length in effect after rounding and clamping, while GetTriggerPulseLength gives the
// requested one.
double Sequencer::GetTriggerPulseDuration() const
{
    return m_TriggerPulseCycles / ClockFrequency();
}

double Sequencer::GetCyclePeriod() const
{
    return 1 / ClockFrequency();
}

double Sequencer::GetMaxTriggerPulseLength() const
{
    return kMaxPulseCycles / ClockFrequency();
}

// ---- Patterns ----

void Sequencer::AllocatePattern(const std::string& name, uint32_t size, uint32_t bitLength)
{
    auto found = m_Patterns.find(name);
    // A known pattern keeps its address and can only grow in place; a new one goes behind the
    // last. Growth into a following pattern is refused below, since patterns are not moved.
    const uint32_t address = found == m_Patterns.end() ? GetNextFreePatternAddress() : found->second.address;
    if (!IsMemoryAvailable(address, size))
        throw InvalidOperationException("Not enough free memory to store pattern");
    if (!IsRangeFree(address, size, name))
        throw InvalidOperationException("Not enough contiguous memory to store pattern");
    if (found == m_Patterns.end())
    {
        m_Patterns.emplace(name, SequencerPatternEntry {name, address, size, bitLength});
        return;
    }
    // A part that ends inside the pattern does not shrink it, but the bit length follows the
    // latest part: after 512 bytes, a part ending at 256 leaves size 512 and bitLength 2048.
    found->second.size = std::max(found->second.size, size);
    found->second.bitLength = bitLength;
}

// A pattern may arrive in several parts and channel by channel; each call reserves the range up to
// the end of its part and then writes. With length 0 the data is not read, but the range up to
// offset is still reserved.
void Sequencer::DownloadPatternPart(const std::string& name, uint32_t channel, uint32_t offset, uint32_t length,
                                    const uint8_t* data)
{
    if (offset % 4 != 0)
        throw ArgumentOutOfRangeException("Invalid pattern offset (must be a multiple of " + PrintfNumber("%d", 4) +
                                          " bytes)");
    if (length % 4 != 0)
        throw ArgumentOutOfRangeException("Invalid pattern length (must be a multiple of " + PrintfNumber("%d", 4) +
                                          " bytes)");
    // Refusals first, so that a refused part leaves the table as it was.
    CheckPatternWrite(length, channel);
    // A range past 32 bits cannot be allocated at all.
    const uint64_t end = static_cast<uint64_t>(offset) + length;
    // Compared in 64 bits before the casts, as offset 0xFFFFFFFC plus 8 would wrap to 4. Below
    // this limit end * 8 fits 32 bits too.
    if (end >= kBankBytes)
        throw InvalidOperationException("Not enough free memory to store pattern");
    AllocatePattern(name, static_cast<uint32_t>(end), static_cast<uint32_t>(end * 8));
    // The table that the entries were checked against may have changed, so the next PrepareRun
    // looks the patterns up and writes the program again.
    if (m_SequenceState == SequenceDownloaded)
        m_SequenceState = SequencePending;
    // Offsets count bytes and addresses count words: offset 0x40 in a pattern at word 0x100 starts
    // at word 0x110.
    WritePatternBlocks(m_Patterns.at(name).address + offset / 4, length, channel, data);
}

void Sequencer::DownloadPatternPart(const std::string& name, uint32_t channel, uint32_t offset,
                                    const std::vector<uint8_t>& data)
{
    DownloadPatternPart(name, channel, offset, static_cast<uint32_t>(data.size()), data.data());
}

void Sequencer::DownloadPattern(const std::string& name, uint32_t channel, uint32_t length, const uint8_t* data)
{
    DownloadPatternPart(name, channel, 0, length, data);
}

// Writes at a raw address without consulting or changing the pattern table, so keeping clear of
// named patterns is up to the caller. The length need not be a multiple of 4.
uint32_t Sequencer::WritePatternMemory(uint32_t wordAddress, uint32_t length, uint32_t channel, const uint8_t* data)
{
    CheckPatternWrite(length, channel);
    return WritePatternBlocks(wordAddress, length, channel, data);
}

void Sequencer::CheckPatternWrite(uint32_t length, uint32_t channel)
{
    if (ReadStatus().state != 0)
        throw InvalidOperationException("Cannot download pattern while sequencer is running");
    if (length != 0 && channel >= kChannelCount)
        throw ArgumentOutOfRangeException("Invalid sequencer channel index");
}

// Splits the data into commands of at most 1022 words: 4096 bytes are 1024 words, sent as 1022 and
// 2. Callers run CheckPatternWrite first; state and channel are not checked here.
uint32_t Sequencer::WritePatternBlocks(uint32_t wordAddress, uint32_t length, uint32_t channel, const uint8_t* data)
{
    if (length == 0)
        return 0;
    // Rounds up without adding to length, which could wrap near the 32-bit limit; this relies on
    // the zero case having returned.
    const uint32_t words = (length - 1) / 4 + 1;
    uint32_t* const buffer = m_BlockBuffer.data();
    for (uint32_t sent = 0; sent < words;)
    {
        const uint32_t block = std::min(words - sent, kMaxBlockWords);
        // The operation fills the low eight bits and the word address the 24 above. The next word
        // selects the bank by one bit per channel.
        buffer[0] = ((wordAddress + sent) << 8) | kPatternWriteOp;
        buffer[1] = 1u << channel;
        const uint8_t* bytes = data + static_cast<size_t>(sent) * 4;
        const uint32_t bytesLeft = length - sent * 4;
        for (uint32_t i = 0; i < block; ++i, bytes += 4)
        {
            // bytesLeft counts from the start of this block, so word i is complete when at least
            // (i + 1) * 4 bytes are left. Bytes are joined low byte first, whatever the host's
            // byte order.
            if (bytesLeft >= (i + 1) * 4)
            {
                buffer[2 + i] = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                                uint32_t(bytes[3]) << 24;
                continue;
            }
            // Only the last word can be short: of 10 bytes, word 2 gets bytes 8 and 9 and zeros
            // above, without reading past the data.
            uint32_t word = 0;
            for (uint32_t k = 0; i * 4 + k < bytesLeft; ++k)
                word |= uint32_t(bytes[k]) << (8 * k);
            buffer[2 + i] = word;
        }
        m_Fpga->WaitReadyDefault();
        m_Fpga->TransmitWithCrc(buffer, static_cast<int>(block + 2), 1);
        sent += block;
    }
    m_Fpga->WaitReadyDefault();
    m_Fpga->Nop();
    return words;
}

// Takes the highest end of all patterns and does not look for gaps: one pattern of 10 bytes at
// word 0 gives 3, an empty table 0.
uint32_t Sequencer::GetNextFreePatternAddress() const
{
    uint64_t next = 0;
    for (const auto& pattern : m_Patterns)
        next = std::max(next, pattern.second.address + WordsOf(pattern.second.size));
    return static_cast<uint32_t>(next);
}

bool Sequencer::IsMemoryAvailable(uint32_t wordAddress, uint32_t size) const
{
    // The comparison is strict: 4 bytes at word 0x7FFFF end exactly at 0x200000 and are refused.
    return static_cast<uint64_t>(wordAddress) * 4 + size < kBankBytes;
}

bool Sequencer::IsRangeFree(uint32_t wordAddress, uint32_t size) const
{
    return RangeFree(wordAddress, size, nullptr);
}

bool Sequencer::IsRangeFree(uint32_t wordAddress, uint32_t size, const std::string& ownName) const
{
    return RangeFree(wordAddress, size, &ownName);
}

bool Sequencer::RangeFree(uint32_t wordAddress, uint32_t size, const std::string* ownName) const
{
    const uint64_t first = wordAddress;
    const uint64_t end = first + WordsOf(size);
    if (end == first)
        return true;
    for (const auto& pattern : m_Patterns)
    {
        // A pattern growing in place must not collide with the words it already holds.
        if (ownName && pattern.first == *ownName)
            continue;
        const uint64_t otherFirst = pattern.second.address;
        const uint64_t otherEnd = otherFirst + WordsOf(pattern.second.size);
        // Half-open ranges overlap when each starts before the other ends: [3, 6) and [6, 8) do
        // not, [3, 7) and [6, 8) do.
        if (otherFirst < end && first < otherEnd)
            return false;
    }
    return true;
}

void Sequencer::DeleteAllPatterns()
{
    m_Patterns.clear();
    m_Instructions.clear();
    m_SequenceState = NoSequence;
}

void Sequencer::ClearPatternTable()
{
    // Program and state stay. A program already in sequence memory still starts, since PrepareRun
    // returns before any look-up; a pending one with a PLAY step fails there until its pattern is
    // back.
    m_Patterns.clear();
}

// ---- Program ----

void Sequencer::SetSequence(const std::string& text)
{
    SetInstructions(SequenceAssembler::Assemble(text));
    // SetInstructions clears the text, so it is stored afterwards. A text that fails to assemble
    // or validate throws earlier and leaves the old program and text.
    m_SequenceText = text;
}

// Touches no hardware, so a program can be set before its patterns are loaded or while the
// sequencer runs.
void Sequencer::SetInstructions(const SequencerProgram& program)
{
    // DownloadSequence zeroes the mask before encoding; without the restore, a refused program
    // would leave its partial mask beside the old program.
    const uint32_t previousMask = m_UsedTriggerMask;
    try
    {
        DownloadSequence(program, true);
    }
    catch (...)
    {
        m_UsedTriggerMask = previousMask;
        throw;
    }
    m_SequenceText.clear();
    m_Instructions = program;
    m_SequenceState = SequencePending;
}

void Sequencer::ClearSequence()
{
    m_Instructions.clear();
    m_SequenceState = NoSequence;
}

// Runs both passes in one loop. A write pass sends each entry as soon as it is encoded, so a
// failure at step 5 leaves entries 0..4 overwritten.
void Sequencer::DownloadSequence(SequencerProgram program, bool validateOnly)
{
    // The names belong to the program last written, so validating another one must not disturb
    // them.
    if (!validateOnly)
        m_StepPatternNames.clear();
    m_UsedTriggerMask = 0;
    SequenceEncoder::PatternLookup lookup;
    // The look-up is not told which step asks, so the lambda reads this variable by reference; it
    // has to be set before each EncodeStep call.
    int step = 0;
    if (!validateOnly)
    {
        lookup = [this, &step](const std::string& name, uint32_t& address, uint32_t& size) {
            auto found = m_Patterns.find(name);
            if (found == m_Patterns.end())
                return false;
            m_StepPatternNames[step] = name;
            address = found->second.address;
            size = found->second.size;
            return true;
        };
    }
    for (size_t index = 0; index < program.size(); ++index)
    {
        step = static_cast<int>(index);
        const uint64_t entry = SequenceEncoder::EncodeStep(program, index, lookup, m_UsedTriggerMask);
        if (!validateOnly)
            WriteSequenceEntry(static_cast<uint32_t>(index), SequenceEncoder::LowWord(entry),
                               SequenceEncoder::HighWord(entry));
    }
}

void Sequencer::WriteSequenceEntry(uint32_t index, uint32_t low, uint32_t high)
{
    if (ReadStatus().state != 0)
        throw InvalidOperationException("Cannot download sequence while sequencer is running");
    if (index >= SequenceEncoder::kSequenceMemoryEntries)
        throw ArgumentOutOfRangeException("Sequence address is out of range");
    // The index goes above the operation byte: entry 5 gives 0x503, followed by the low and the
    // high half.
    uint32_t words[3] = {(index << 8) | kSequenceWriteOp, low, high};
    m_Fpga->WaitReadyDefault();
    m_Fpga->TransmitWithCrc(words, 3, 1);
    m_Fpga->WaitReadyDefault();
    m_Fpga->Nop();
}

int Sequencer::FindLabel(const std::string& label, const SequencerProgram& program)
{
    return SequenceEncoder::FindLabel(label, program);
}

std::string Sequencer::GetStepLabel(int step) const
{
    if (step < 0 || static_cast<size_t>(step) >= m_Instructions.size() || !m_Instructions[step])
        throw ArgumentOutOfRangeException("Invalid step index, cannot determine step label");
    return m_Instructions[step]->GetLabel();
}

// Knows only the PLAY steps of the last write pass, so a GOTO step throws. GetStepLabel instead
// reads the current program, written or still pending.
std::string Sequencer::GetStepPatternName(int step) const
{
    auto found = m_StepPatternNames.find(step);
    if (found == m_StepPatternNames.end())
        throw ArgumentOutOfRangeException("Invalid step index, cannot determine pattern name");
    return found->second;
}

// Needs a non-empty table, which PrepareRun ensures. A pattern ramp of 4096 bits gives "start:
// PLAY ramp, 4096" and "GOTO start", an endless loop. The text passes the same checks as a given
// one, so fewer than 16 bits are refused.
void Sequencer::BuildAutoSequence()
{
    const SequencerPatternEntry& pattern = m_Patterns.begin()->second;
    Logger::Debug("Providing auto sequence for pattern \"", pattern.name, "\" (length is ", pattern.bitLength,
                  " bit)");
    const std::string text = "start: PLAY " + pattern.name + ", " +
                             PrintfNumber("%d", static_cast<long>(pattern.bitLength)) + "\nGOTO start";
    Logger::Debug("Auto sequence is \"", text, "\"");
    SetSequence(text);
}

// ---- Clock changes ----

void Sequencer::OnClockAboutToChange()
{
    // Both paths set the flag, because a stale true would make OnClockChanged start a sequencer
    // that was stopped.
    if (ReadStatus().state != 0)
    {
        m_RestartFlag = true;
        m_ControlShadow &= ~kRunBit;
        WriteControl();
        return;
    }
    m_RestartFlag = false;
}

void Sequencer::OnClockChanged()
{
    // Registers are restored before the restart so that the run uses the new settings. This writes
    // the old pulse count, which the next call replaces: 125 ns is 13 cycles at 100 MHz but 7 at
    // 50 MHz.
    RewriteRegisters();
    ApplyTriggerPulseLength(true);
    // Start goes through PrepareRun, so a program set during the interrupted run is written now
    // and takes over.
    if (m_RestartFlag)
        Start();
}

void Sequencer::RewriteRegisters()
{
    // The register holds the divider minus one, so a divider of 4 is written as 3.
    m_DividerShadow = m_ClockHw->GetDivider() - 1;
    m_Fpga->WriteRegister(kConditionRegister, m_ConditionShadow);
    m_Fpga->WriteRegister(kDividerRegister, m_DividerShadow);
    m_Fpga->WriteRegister(kTriggerRegister, m_TriggerShadow);
    m_Fpga->WriteRegister(kPulseRegister, m_PulseShadow);
}

} // namespace VeltraneKsm7100
