/*
 * Divides the comparison memory into blocks and lends runs of them to detectors; a segment starts
 * at the block with its detector's number. Setting a pattern claims the blocks, writes the segment
 * starts, then rebuilds the value and care words and writes them all. The block table, pattern
 * words and source shadow are the master copy from which the registers are written, so changes
 * must go through them.
 */
#include "capture/PatternDetectorHw.h"

#include "common/ArgumentOutOfRangeException.h"
#include "hardware/CentralFpga.h"

namespace VeltraneKsm7100
{

using VeltraneInstrument::ArgumentOutOfRangeException;

namespace
{

// FPGA registers.
constexpr int kStartMaskRegister = 96;
constexpr int kSourceChannelRegister = 97;
// Two 16-bit words a register, 24 registers each for the value and the care bits.
constexpr int kFirstValueRegister = 128;
constexpr int kFirstMaskRegister = 160;
// Two words a register give 48 words, three for each of the 16 blocks.
constexpr int kPatternRegisterCount = 24;

void CheckDetector(uint32_t detector)
{
    if (detector >= PatternDetectorHw::kBlockCount)
        throw ArgumentOutOfRangeException("Invalid pattern detector segment index");
}

} // namespace

PatternDetectorHw::PatternDetectorHw(std::shared_ptr<CentralFpga> fpga) : m_Fpga(std::move(fpga)) {}

// Clears the copies in memory; the registers keep their content until the next write.
void PatternDetectorHw::Reset()
{
    m_SourceShadow = 0;
    m_ValueWords.fill(0);
    m_MaskWords.fill(0);
    m_Blocks.fill(Block {});
}

bool PatternDetectorHw::IsBlockAvailable(uint32_t detector) const
{
    CheckDetector(detector);
    const Block& block = m_Blocks[detector];
    // A detector's own block counts as available, and just the first block is looked at, not the
    // length of a later segment.
    return !block.used || block.owner == static_cast<int>(detector);
}

uint32_t PatternDetectorHw::BitsToBlocks(uint32_t bits)
{
    // Rounds up without adding to bits first, which could overflow near the top of the range.
    return bits / kBitsPerBlock + (bits % kBitsPerBlock != 0 ? 1 : 0);
}

bool PatternDetectorHw::FitsSourceBlocks(uint32_t detector, uint32_t bits)
{
    const uint32_t blocks = BitsToBlocks(bits);
    // Zero blocks is tested first because the subtraction would wrap around for detector 0.
    return detector <= kLastBlockWithSource && (blocks == 0 || detector + blocks - 1 <= kLastBlockWithSource);
}

void PatternDetectorHw::DefineSegment(uint32_t detector, uint32_t bits)
{
    CheckDetector(detector);
    DefineSegmentBlocks(detector, BitsToBlocks(bits));
}

// Changes nothing, so callers can run it before they touch the block table.
void PatternDetectorHw::CheckSegment(uint32_t detector, uint32_t blocks) const
{
    CheckDetector(detector);
    if (blocks == 0)
        throw ArgumentOutOfRangeException("Pattern detector segment cannot be zero bits");
    if (detector + blocks > kBlockCount)
        throw ArgumentOutOfRangeException("Detector segment size exceeds available memory");
    // Blocks the detector already owns are no overlap, so a segment can be resized in place.
    for (uint32_t b = detector; b < detector + blocks; ++b)
        if (m_Blocks[b].used && m_Blocks[b].owner != static_cast<int>(detector))
            throw ArgumentOutOfRangeException("Detector segment size overlaps with other segments");
}

void PatternDetectorHw::DefineSegmentBlocks(uint32_t detector, uint32_t blocks)
{
    // The check precedes the release below, so a refused size leaves the old segment intact.
    CheckSegment(detector, blocks);
    // Frees the old blocks first; otherwise a segment shrunk from three blocks to one would keep
    // the last two.
    for (Block& block : m_Blocks)
        if (block.used && block.owner == static_cast<int>(detector))
            block = Block {};
    for (uint32_t b = detector; b < detector + blocks; ++b)
        m_Blocks[b] = Block {true, static_cast<int>(detector)};
    WriteStartMask();
}

// Frees the blocks in the table without a register write; the start mask follows with the next
// segment definition.
void PatternDetectorHw::ReleaseSegment(uint32_t detector)
{
    CheckDetector(detector);
    for (Block& block : m_Blocks)
        if (block.used && block.owner == static_cast<int>(detector))
            block = Block {};
}

int PatternDetectorHw::CountOwnedBlocks(uint32_t detector) const
{
    int count = 0;
    for (const Block& block : m_Blocks)
        if (block.used && block.owner == static_cast<int>(detector))
            ++count;
    return count;
}

void PatternDetectorHw::WriteStartMask()
{
    // A segment starts wherever the owner changes; a free block right behind a used
    // one starts a segment of its own too, so that it does not extend the one before.
    uint32_t mask = 1;
    for (uint32_t b = 1; b < kBlockCount; ++b)
    {
        const Block& block = m_Blocks[b];
        const Block& previous = m_Blocks[b - 1];
        // A free block counts as owner 0, the same as a block of detector 0, so the second
        // condition below is needed to separate the two. With block 0 owned by detector 0, block 1
        // free and blocks 2 and 3 owned by detector 2, the mask is 0x17.
        const int owner = block.used ? block.owner : 0;
        const int previousOwner = previous.used ? previous.owner : 0;
        if (owner != previousOwner || (!block.used && previous.used))
            mask |= 1u << b;
    }
    m_Fpga->WriteRegister(kStartMaskRegister, mask);
}

void PatternDetectorHw::WritePatternRegisters()
{
    for (int k = 0; k < kPatternRegisterCount; ++k)
    {
        // The even word goes into the low half. The cast makes the shift unsigned, so a set top
        // bit cannot overflow a signed int.
        m_Fpga->WriteRegister(kFirstValueRegister + k, uint32_t(m_ValueWords[2 * k + 1]) << 16 | m_ValueWords[2 * k]);
        m_Fpga->WriteRegister(kFirstMaskRegister + k, uint32_t(m_MaskWords[2 * k + 1]) << 16 | m_MaskWords[2 * k]);
    }
}

void PatternDetectorHw::SetSegmentPattern(uint32_t detector, const std::string& text)
{
    // Every character is checked before the segment or any word changes.
    for (char c : text)
        if (c != '0' && c != '1' && c != '-')
            throw ArgumentOutOfRangeException(std::string("Invalid pattern bit: \"") + c +
                                              "\", must be '0', '1' or '-'");
    // An empty text passes the character check and is refused here as a segment of zero bits.
    DefineSegment(detector, static_cast<uint32_t>(text.size()));
    const uint32_t capacity = kBitsPerBlock * static_cast<uint32_t>(CountOwnedBlocks(detector));
    if (text.size() > capacity)
        throw ArgumentOutOfRangeException("Detector pattern is too long, maximum length is " +
                                          std::to_string(capacity) + " bits");
    // Each block has three words, so detector 2 starts at word 6.
    const uint32_t firstWord = 3 * detector;
    for (uint32_t w = firstWord; w < firstWord + capacity / 16; ++w)
        m_ValueWords[w] = m_MaskWords[w] = 0;
    // The text is aligned to the end of the segment and the unused bits in front stay don't-care.
    // For 40 characters in a 48-bit block the pad is 8: the first character lands in bit 8 of the
    // first word, the last in bit 15 of the third.
    const uint32_t pad = capacity - static_cast<uint32_t>(text.size());
    for (uint32_t p = 0; p < text.size(); ++p)
    {
        const uint32_t q = pad + p;
        const uint16_t bit = static_cast<uint16_t>(1u << (q % 16));
        const uint32_t word = firstWord + q / 16;
        // A '0' sets the care bit alone, a '1' sets care and value, and a '-' leaves both clear.
        if (text[p] != '-')
            m_MaskWords[word] |= bit;
        if (text[p] == '1')
            m_ValueWords[word] |= bit;
    }
    WritePatternRegisters();
}

void PatternDetectorHw::SetSegmentSourceChannel(uint32_t detector, uint32_t channel)
{
    // Checks the index and refuses a detector whose first block belongs to another segment.
    CheckSegment(detector, 1);
    // Owned blocks lie in one run from the detector's number, so their count gives the range.
    // Without a segment it is 0 and the shadow is written unchanged.
    const uint32_t blocks = static_cast<uint32_t>(CountOwnedBlocks(detector));
    for (uint32_t b = detector; b < detector + blocks; ++b)
    {
        // Each block has a 3-bit field, block 2 for example bits 6 to 8. A shift of 32 or more
        // would be undefined, hence the test below.
        const uint32_t shift = 3 * b;
        if (shift >= 32)
            continue; // no field for this block
        m_SourceShadow = (m_SourceShadow & ~(0x7u << shift)) | (channel & 0x7) << shift;
    }
    m_Fpga->WriteRegister(kSourceChannelRegister, m_SourceShadow);
}

} // namespace VeltraneKsm7100
