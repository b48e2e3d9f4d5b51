#pragma once

#include "hardware/IResettable.h"
#include "hardware/Ksm7100SubInstrument.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace VeltraneKsm7100
{

class CentralFpga;

// One of the four pattern recorders. It captures a sampler's data or the sequencer's
// step stream around a trigger event into its own area of recorder memory (0x80000
// words), and reads the capture back as bytes or as decoded sequencer states.
//
// Write registers 16+3i (control: start and stop pulses, source, pre-trigger words),
// 17+3i (post-trigger words) and 18+3i (event mask); read registers 4+i (state,
// trigger position, overflow, memory ready) and 16+i (write address). The run state
// lives in the FPGA; the object keeps what a read-out needs.
class PatternRecorder : public Ksm7100SubInstrument, public IResettable
{
public:
    static constexpr uint32_t kAreaWords = 0x80000;
    static constexpr uint32_t kMaxBlockWords = 1022;

    PatternRecorder(int index, std::shared_ptr<CentralFpga> fpga);
    ~PatternRecorder() override = default;

    // Every member cleared; writes nothing.
    void Reset() override;

    void SetSourceChannel(uint32_t channel);
    void RecordSequencerStates();
    bool IsRecordingSequencerStates() const { return m_StateMode; }
    // The state mode taken over at the last start.
    bool HoldsSequencerStates() const { return m_StartedStateMode; }
    void SetEventSignals(const std::vector<int>& events);
    std::vector<int> GetEventSignals() const { return m_Events; }
    // Sizes in words, bits or sequencer states (16 bits each); a capture that the
    // recorder's area cannot hold is refused before anything is written.
    void SetCaptureBuffer(uint32_t pre, uint32_t post);
    void SetCaptureBufferBits(uint32_t pre, uint32_t post);
    void SetCaptureBufferSamples(uint32_t pre, uint32_t post);

    void Start();
    void Stop();
    int GetState();
    bool IsFinished();
    void CheckOverflow();
    void WaitFinished(uint32_t timeoutMs);
    void WaitFinishedDefault();
    void WaitMemoryReady();

    uint32_t GetGranularityBytes() const { return 4; }
    uint32_t GetSequencerStateWidth() const;
    void ComputeReadWindow(int& first, int& last, bool& empty);
    void GetReadWindow(uint32_t& start, uint32_t& length);
    uint32_t GetRecordedLength();
    uint32_t GetRecordedStateCount();
    uint32_t GetMemoryBase() const;
    void ReadMemoryWords(uint32_t address, uint32_t count, std::vector<uint8_t>& bytes);
    void ReadPattern(std::vector<uint8_t>& bytes, uint32_t offset, uint32_t count);
    void ReadPatternBits(std::vector<uint8_t>& bytes, uint32_t offset, uint32_t count);
    void ReadAllPattern(std::vector<uint8_t>& bytes);
    void ReadSequencerStates(std::vector<uint16_t>& states, uint32_t first, uint32_t count);
    void ReadAllSequencerStates(std::vector<uint16_t>& states);
    void ReadPatternWhenStopped(uint32_t address, uint32_t count, std::vector<uint8_t>& bytes);

    int GetIndex() const { return m_Index; }

private:
    int ControlRegister() const;
    uint32_t ReadStatus();
    int StateOf(uint32_t status) const;
    void CheckStateMode() const;
    void SetCaptureBufferWords(uint64_t preWords, uint64_t postWords);
    void SetCaptureBufferBits64(uint64_t pre, uint64_t post);
    void ClearDecoder();
    // One 16-bit sample through the state decoder; true with a state.
    bool DecodeSample(uint16_t sample, uint16_t& state);

    std::shared_ptr<CentralFpga> m_Fpga;
    int m_Index;
    uint32_t m_PreSize = 0;
    uint32_t m_PostSize = 0;
    uint32_t m_StartedPreSize = 0;
    uint32_t m_StartedPostSize = 0;
    std::vector<int> m_Events;
    int m_SourceChannel = 0;
    bool m_StateMode = false;
    bool m_StartedStateMode = false;
    int m_StopState = 0;
    uint32_t m_DecoderWord = 0;
    int m_DecoderBits = 0; // stream bits in the decoder word (16 or 32 once a sample came)
    int m_SyncPosition = 0;
    bool m_Synced = false;
    int m_LastStateIndex = 0;
    uint32_t m_ControlShadow = 0;
    uint32_t m_PostShadow = 0;
    uint32_t m_EventShadow = 0;
    std::array<uint32_t, kMaxBlockWords + 2> m_Transfer {};
};

} // namespace VeltraneKsm7100
