#pragma once

#include "Ksm7100FwHandlerGroup.h"
#include "Ksm7100FwKeywordTable.h"

#include <cstdint>
#include <string>
#include <vector>

namespace VeltraneKsm7100
{

class Sequencer;
struct SequencerStatus;

// The SEQuencer commands: patterns and sequence programs downloaded into the
// sequencer, run control, the start condition, the divided clock and the state and
// step queries.
//
// A pattern is downloaded piece by piece as the engine delivers a long string or block
// (8192 characters or bytes a piece): each piece is packed and handed to the sequencer
// before the next is fetched, so no pattern is ever held whole. The HardwareMutex is
// held from before the first piece to the end, also while the next piece is awaited,
// and let go only for one yield after each piece.
class Ksm7100FwSequencerHandlers : public Ksm7100FwHandlerGroup
{
public:
    explicit Ksm7100FwSequencerHandlers(const Ksm7100FwHandlerContext& context);

    // The longest sequence program text SEQuencer:SEQuence:DOWNload takes.
    static constexpr unsigned int kMaxSequenceLength = 100000;

    // Switches on again the trigger outputs that carry a sequencer trigger line the
    // current program drives; the others are left as they are. Takes the
    // HardwareMutex (nested in a handler).
    void ReapplyTriggerOutputs();

    // The pattern bytes of a text of '0' and '1' characters, the first character the
    // most significant bit of the first byte, filled up with zero bytes to whole 4-byte
    // words. Any other character: ArgumentOutOfRangeException "Invalid binary pattern
    // data (must be '1' and '0' only)".
    static void PackPatternText(const std::string& text, std::vector<uint8_t>& bytes);

private:
    static Commands MakeCommands();

    void HandlePatternDownload(Dispatcher& dispatcher);
    void HandleSequenceDownload(Dispatcher& dispatcher);
    void HandleSequenceQuery(Dispatcher& dispatcher);
    void HandleClear(Dispatcher& dispatcher);
    void HandleRun(Dispatcher& dispatcher);
    void HandleStop(Dispatcher& dispatcher);
    void HandleClockGenerator(Dispatcher& dispatcher);
    void HandleCondition(Dispatcher& dispatcher);
    void HandleConditionQuery(Dispatcher& dispatcher);
    void HandleStateQuery(Dispatcher& dispatcher);
    // SEQuencer:STRobe and its queries work on the built-in event "manual".
    void HandleStrobe(Dispatcher& dispatcher);
    void HandleStrobeBitQuery(Dispatcher& dispatcher);
    void HandleStrobeMaskQuery(Dispatcher& dispatcher);
    void HandleConditionSource(Dispatcher& dispatcher);
    void HandleConditionSourceQuery(Dispatcher& dispatcher);

    // The two data forms of a pattern download: each piece handed to the sequencer at
    // the offset reached, then the HardwareMutex let go for one yield
    // (Ksm7100FwHardwareLock::LetOthersIn); returns the pattern's length in bits.
    uint32_t DownloadPatternText(Dispatcher& dispatcher, Ksm7100FwHardwareLock& lock,
                                 Sequencer& sequencer, const std::string& name, uint32_t channel, uint32_t& offset);
    uint32_t DownloadPatternBlock(Dispatcher& dispatcher, Ksm7100FwHardwareLock& lock,
                                  Sequencer& sequencer, const std::string& name, uint32_t channel,
                                  uint32_t& offset);

    // One trigger output of ReapplyTriggerOutputs, driven the mask of the sequencer
    // trigger lines the program drives.
    static void SwitchOnIfDriven(Ksm7100& instrument, unsigned int index, uint32_t driven);

    // SEQuencer:CONDition:LEVels:<level> (the one flag replaced, all four written back)
    // and its query, level 0 rising, 1 falling, 2 high, 3 low.
    static Handler LevelCommand(int level);
    static Handler LevelQuery(int level);
    // A step query: what read(sequencer, status) gives while the sequencer executes a
    // step, otherwise in any other state and on every failure (the status read, the
    // look-ups), which it never reports.
    template <typename Value, typename Read, typename Answer>
    static Handler StepQuery(Read read, Value otherwise, void (Dispatcher::*answer)(Answer));
    // The step number of the status field, and the text a getter gives for it.
    static Handler StepNumberQuery(int SequencerStatus::*step);
    static Handler StepTextQuery(int SequencerStatus::*step, std::string (Sequencer::*text)(int) const);

    // SEQuencer:CONDition's start modes (true: triggered).
    static const Ksm7100FwKeywordTable<bool>& ConditionModes();
};

} // namespace VeltraneKsm7100
