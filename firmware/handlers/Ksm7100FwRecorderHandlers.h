#pragma once

#include "Ksm7100FwHandlerGroup.h"

namespace VeltraneKsm7100
{

class PatternRecorder;

// The RECorder commands: each recorder's source and events (kept by the source
// manager), its runs and its state, and the download of a finished capture as bits or
// as sequencer states. The downloads queue their answer in chunks while they hold the
// HardwareMutex, letting it go for a moment after each chunk.
class Ksm7100FwRecorderHandlers : public Ksm7100FwHandlerGroup
{
public:
    explicit Ksm7100FwRecorderHandlers(const Ksm7100FwHandlerContext& context);

    // The most a download holds at a time.
    static constexpr unsigned int kPatternChunkBytes = 32768;
    static constexpr unsigned int kStateChunk = 16384;

private:
    static Commands MakeCommands();

    void HandleSource(Dispatcher& dispatcher);
    void HandleSourceQuery(Dispatcher& dispatcher);
    void HandleEvents(Dispatcher& dispatcher);
    void HandleEventCount(Dispatcher& dispatcher);
    void HandleEventQuery(Dispatcher& dispatcher);
    void HandleRun(Dispatcher& dispatcher);
    void HandleStop(Dispatcher& dispatcher);
    void HandleStatus(Dispatcher& dispatcher);
    void HandlePatternDownload(Dispatcher& dispatcher);
    void HandlePatternBits(Dispatcher& dispatcher);
    void HandleStateDownload(Dispatcher& dispatcher);
    void HandleStateCount(Dispatcher& dispatcher);

    // The recorder must hold a finished capture of pattern data (or of states).
    static void CheckPattern(PatternRecorder& recorder);
    static void CheckStates(PatternRecorder& recorder, bool download);
};

} // namespace VeltraneKsm7100
