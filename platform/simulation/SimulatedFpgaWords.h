#pragma once

#include <cstdint>

namespace VeltraneSimulation
{

// The simulated central FPGA's own names for its word protocol's operations (bits
// 0-7 of request word 0) and for the registers of its signal path, as the model
// reads them (see the README).
namespace FpgaWords
{

enum Operation : uint32_t
{
    kStatusPoll = 0x00,
    kWriteRegister = 0x01,          // registers 0..255
    kSendSpi = 0x02,
    kWriteSequenceEntry = 0x03,
    kWritePatternBlock = 0x05,
    kReadRegister = 0x06,
    kReadRecorderBlock = 0x07,
    kWriteSamplerRegister = 0x08,   // registers 2000..2255, never busy
    kWriteSequencerRegister = 0x09, // registers 1000..1255
    kAbort = 0xFE,
};

// The register number of a write operation's field.
inline unsigned WrittenRegisterOf(uint32_t operation, unsigned field)
{
    return (operation == kWriteRegister ? 0 : operation == kWriteSequencerRegister ? 1000 : 2000) + field;
}

// Written registers (full numbers).
enum Register : unsigned
{
    kEvents = 3,             // write: raise events; read: the latch
    kEcho = 7,               // bits 2-9 come back in read register 254
    kSlotEnables = 9,        // bit s: front-end slot s powered
    kErrorCounterControl = 11,
    kSamplerSources = 12,    // nibble i: sampler i's input + 1
    kLinkEnables = 32,       // bit 1 + k: link k (2 x slot + connector)
    kTransmitterTaps = 37,   // a nibble a link, links 0..6; 38 links 7..13
    kClockDivider = 1000,    // data rate = clock / (value + 1)
    kOutputSelectors = 1002, // five bits an output over 1002..1004
    kDividedClockCount = 1005,
    kGeneratorModes = 1006,  // two bits an output
    kSamplerWindowLate = 2000,
    kSamplerWindowMiddle = 2001,
    kSamplerClock = 2002,
    kSamplerModes = 2003,
};

// Read registers beside those the board functions and capture units answer.
enum ReadRegister : unsigned
{
    kEventLatch = 3,
    kSpiAnswer = 9,
    kBoardTemperature = 13,
    kBlockCrc = 253,
    kEchoRead = 254,
    kConfigwareRevision = 255,
};

// The sources an output's selector (registers 1002-1004, five bits an output) names
// beside sequencer channels 0..11.
enum OutputSource : unsigned
{
    kSequencerTriggerSource = 12, // 12..15: sequencer trigger lines 0..3
    kDividedClockSource = 16,
    kFixedTestSource = 17,        // the fixed test source B (a PRBS)
};

// Register 1006's code of an output sending PAM4 (generator mode 3).
constexpr uint32_t kPam4ModeCode = 0b10;

} // namespace FpgaWords

} // namespace VeltraneSimulation
