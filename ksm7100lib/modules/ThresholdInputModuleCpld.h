#pragma once

#include "hardware/IPreResettable.h"
#include "hardware/ModuleCpld.h"

#include <cstdint>
#include <memory>
#include <string>

namespace VeltraneKsm7100
{

class RetriggerDelay;
class ThresholdDacCalData;
class TransceiverController;

// The CPLD part that analyzer and trigger modules share: two comparator inputs with a
// threshold DAC, termination relays and delay fields, behind the same registers.
//
// Register 2 power (0x2 +5V buck converter, 0x4 -5V LDO; status bits 16 and 17 report
// them good); register 3 control (bits 0, 1 termination relay of input 0, 1 off; bit 2
// pulsed; bits 4-6 and 7-9 the thermometer delay codes of input 0 and 1; bit 10 set
// once the data link is set up; the rest the module's own); register 5 the 24-bit DAC
// word as (word >> 4) << 8 (command bits 20 and 21 write and update, channel in bits
// 16-19, code in bits 4-15; 0x770000 resets the DAC). Registers 2 and 3 are write-only
// and kept in shadows; every write sends the whole shadow. Relay switches wait on the
// instrument's relay retrigger delay first.
class ThresholdInputModuleCpld : public ModuleCpld, public IPreResettable
{
public:
    // The module kind's messages.
    struct Texts
    {
        const char* input;          // "analyzer input": names the blobs in the load warning
        const char* inputIndex;     // refused input index
        const char* levelRange;     // DAC level outside -1e-6..1.000001
        const char* channelIndex;   // DAC channel above 3 (an internal error)
    };

    uint32_t GetTemperatureCommand() override { return 4; }
    uint32_t GetDataShift() override { return 0; }
    uint32_t GetDataMask() override { return 0xFFFF; }
    // +5V buck converter, then -5V LDO.
    void PowerUp() override;
    // Link 0 of the slot enabled with tap 0, link 1 disabled, the links reset; then
    // control bit 10.
    void AfterPowerUp() override;

    // Level -1e-6..1.000001 of full scale on channel 0..3; update makes the DAC output
    // it at once. Nothing is written when refused.
    void SetDacLevel(unsigned channel, double level, bool update);
    // One 24-bit DAC word through register 5, then the ready check.
    void WriteToDac(uint32_t dacWord);
    // The DAC reset word, 1 ms, then channels 0, 1 and 2 at half scale.
    void InitAndResetDac();
    // Control bit 2 set, 5 us, cleared.
    void PulseControlBit2();
    void WritePowerRegister();
    void WriteControlRegister();

    uint32_t GetPowerShadow() const { return m_PowerShadow; }
    uint32_t GetControlShadow() const { return m_ControlShadow; }

protected:
    ThresholdInputModuleCpld(int spiChannel, int slotIndex, std::shared_ptr<CentralFpga> fpga,
                             std::shared_ptr<TransceiverController> transceiverController,
                             std::shared_ptr<RetriggerDelay> relayDelay, const Texts& texts);

    // Input 0 or 1, else ArgumentOutOfRangeException with the kind's message.
    void RequireInput(unsigned index) const;
    // The blob at the user-flash address (its header's high byte: the words after it),
    // parsed into the record for input channel 0 or 1; the address moves past it. A
    // blob that cannot be read or parsed: WARNING "Could not load cal table for
    // <input> channel N of module in slot S, using default cal data" and the defaults.
    void ReadInputCalBlob(uint32_t& address, unsigned channel, ThresholdDacCalData& record);
    // The termination relay of an input (after the relay delay).
    void SwitchTerminationRelay(unsigned index, bool off);
    // Any relay bit of register 3 (after the relay delay).
    void SwitchRelay(uint32_t bit, bool on);
    // The 3-bit delay field of an input (bits 4-6, 7-9) as 000, 001, 011 or 111 for
    // 0..3 steps; other steps: ArgumentOutOfRangeException "Trigger input delay out of
    // range".
    void WriteDelayField(unsigned index, int steps);
    void SetControlBit(uint32_t bit, bool on);
    // Both shadows 0, nothing written.
    void ClearShadows();

    std::shared_ptr<TransceiverController> m_TransceiverController;
    uint32_t m_PowerShadow = 0;
    uint32_t m_ControlShadow = 0;

private:
    std::shared_ptr<RetriggerDelay> m_RelayDelay;
    Texts m_Texts;
};

} // namespace VeltraneKsm7100
