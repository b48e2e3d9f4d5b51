#pragma once

#include "hardware/IResettable.h"
#include "hardware/Ksm7100HardwareComponent.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace VeltraneKsm7100
{

class CentralFpga;

// The comparison memory of the sixteen pattern detectors: 16 blocks of 48 bits, each
// with value and care bits. Detector d's segment starts at block d and may extend over
// the following free blocks. Register 96 marks where segments start, register 97
// holds each block's source sampler (3 bits per block; blocks 11 to 15 have no field
// in it), registers 128+k and 160+k the value and care words 2k and 2k+1.
class PatternDetectorHw : public Ksm7100HardwareComponent, public IResettable
{
public:
    static constexpr uint32_t kBlockCount = 16;
    static constexpr uint32_t kBitsPerBlock = 48;
    // Blocks beyond this one have no source field in register 97.
    static constexpr uint32_t kLastBlockWithSource = 10;

    explicit PatternDetectorHw(std::shared_ptr<CentralFpga> fpga);
    ~PatternDetectorHw() override = default;

    // Shadow, words and block table cleared; writes nothing.
    void Reset() override;

    bool IsBlockAvailable(uint32_t detector) const;
    void DefineSegment(uint32_t detector, uint32_t bits);
    void DefineSegmentBlocks(uint32_t detector, uint32_t blocks);
    void ReleaseSegment(uint32_t detector);
    // One character per bit: '1', '0' or '-' (don't care), aligned to the segment's end.
    void SetSegmentPattern(uint32_t detector, const std::string& text);
    void SetSegmentSourceChannel(uint32_t detector, uint32_t channel);
    int CountOwnedBlocks(uint32_t detector) const;
    static uint32_t BitsToBlocks(uint32_t bits);
    void WriteStartMask();
    void WritePatternRegisters();

    // Whether a segment of this many bits for the detector would reach only blocks
    // that have a source field.
    static bool FitsSourceBlocks(uint32_t detector, uint32_t bits);

private:
    struct Block
    {
        bool used = false;
        int owner = 0;
    };

    void CheckSegment(uint32_t detector, uint32_t blocks) const;

    std::shared_ptr<CentralFpga> m_Fpga;
    uint32_t m_SourceShadow = 0;
    std::array<uint16_t, 3 * kBlockCount> m_ValueWords {};
    std::array<uint16_t, 3 * kBlockCount> m_MaskWords {};
    std::array<Block, kBlockCount> m_Blocks {};
};

} // namespace VeltraneKsm7100
