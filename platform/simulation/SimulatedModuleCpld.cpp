/*
 * Answers each SPI word with the state from before that word, then carries the word out through
 * HandleCommand. The latch, the busy period and the invalid-access flag carry a command's effect
 * over to the following exchanges. Derived kinds hook in through the virtual methods that Exchange
 * calls in a fixed order.
 */
#include "simulation/SimulatedModuleCpld.h"

#include "simulation/WorldFiles.h"

#include <stdexcept>

namespace VeltraneSimulation
{

// The user flash is taken from m_Configuration because the parameter has been moved from by then.
// This relies on m_Configuration being declared before m_UserFlash.
SimulatedModuleCpld::SimulatedModuleCpld(ModuleConfiguration configuration, const SimulatedBackplane& backplane,
                                         unsigned channel)
    : m_Configuration(std::move(configuration)), m_Backplane(backplane), m_Channel(channel),
      m_UserFlash(m_Configuration.UserFlash())
{
}

// The user flash is replaced by the new description's content, while registers, latch and busy
// state stay.
void SimulatedModuleCpld::SetConfiguration(ModuleConfiguration configuration)
{
    m_Configuration = std::move(configuration);
    m_UserFlash = m_Configuration.UserFlash();
}

uint32_t SimulatedModuleCpld::Exchange(uint32_t word, const TimingConfiguration& timing)
{
    uint32_t status = 3;
    if (m_Configuration.invalidAccess || m_InvalidAccess || RefusesExchange(word))
        status = 6;
    else if (m_Busy.Poll())
        status = 5;
    // Cleared here so that an unknown command spoils only the one answer that follows it.
    m_InvalidAccess = false;
    const uint32_t answer = ((StatusFlags() | m_Latch) << 3) | status;
    AfterAnswer(timing);
    // A word that arrives during a busy or refused exchange is dropped, not queued, so the sender
    // has to repeat it.
    if (status == 3 && word != 0)
        m_InvalidAccess = !HandleCommand(word & 0xF, word >> 4, timing);
    return answer;
}

void SimulatedModuleCpld::PowerDown()
{
    m_Registers.fill(0);
    m_SelectedAddress = 0;
    m_Latch = 0;
    m_InvalidAccess = false;
    m_Busy.Clear();
    m_Temperature.Reset();
}

void SimulatedModuleCpld::SetStateFilePath(const std::string& path)
{
    m_StatePath = path;
    // Forgetting the last text makes the next non-empty text go to the new path even if it is
    // unchanged.
    m_WrittenState.clear();
}

void SimulatedModuleCpld::WriteStateFile(const std::string& text)
{
    if (m_StatePath.empty() || text == m_WrittenState)
        return;
    try
    {
        // Whole, so a reader never meets half of it; a full disk only loses the record.
        WriteWorldFile(m_StatePath, text);
        // Set only after the write succeeded, so a failed write is tried again at the next call
        // with the same text.
        m_WrittenState = text;
    }
    catch (const std::runtime_error&)
    {
    }
}

void SimulatedModuleCpld::StartCommandBusy(const TimingConfiguration& timing)
{
    m_Busy.Start(m_Configuration.commandBusy.value_or(timing.cpldCommand), timing.timeBased);
}

bool SimulatedModuleCpld::HandleCommand(unsigned reg, uint32_t data, const TimingConfiguration& timing)
{
    if (reg == 1)
    {
        // The word 0x5011 carries data 0x501 for register 1 and selects word 5. The word 0x21 then
        // reads it into the latch.
        if ((data & 0xFF) == 1)
            m_SelectedAddress = (data >> 8) & 0x1FF;
        else if (data == 2)
            m_Latch = m_UserFlash.at(m_SelectedAddress);
        else
            return false;
        StartCommandBusy(timing);
        return true;
    }
    if ((data << 4 | reg) == m_Configuration.temperatureCommand)
    {
        m_Latch = m_Temperature.Request(m_Configuration.temperature, timing.temperatureConversion, timing.timeBased,
                                        m_Configuration.temperatureNeverReady);
        StartCommandBusy(timing);
        return true;
    }
    m_Registers[reg] = data;
    return true;
}

uint32_t SimulatedModuleCpld::StatusFlags() const
{
    uint32_t flags = m_Configuration.statusFlags;
    if (m_Configuration.railsNeverGood)
        return flags;
    // The answer shifts the flags left by 3, so bit 28 is the highest that still fits into 32
    // bits. A rail with mask 0 always counts as good.
    for (const RailConfiguration& rail : m_Configuration.rails)
        if (rail.goodBit < 29 && (m_Registers.at(rail.reg & 0xF) & rail.mask) == rail.mask)
            flags |= 1u << rail.goodBit;
    return flags;
}

} // namespace VeltraneSimulation
