/*
 * Brings up the simulated FPGA with its clock module and turns the recorded wire trace into
 * register accesses for the tests. The Take methods share that one trace and empty it whole, so
 * asking for writes also discards the pending reads, and the other way round.
 */
#include "BoardBench.h"

namespace Ksm7100Test
{

void BoardBench::PowerUp()
{
    m_Clock.reset();
    m_Fpga = MakeFpga();
    m_Clock = std::make_shared<VeltraneKsm7100::ClockModuleHw>(m_Fpga);
    m_Trace.Clear();
}

void BoardBench::SetBoard(uint16_t boardId, const std::string& version)
{
    Describe({{"fpga", {{"boardId", boardId}, {"boardVersion", version}}}});
    Hardware().ResetFlashImage();
    PowerUp();
}

std::vector<BoardBench::Write> BoardBench::TakeWrites()
{
    std::vector<Write> writes = RegisterWrites();
    m_Trace.Clear();
    return writes;
}

std::vector<uint32_t> BoardBench::TakeWritesTo(int reg)
{
    std::vector<uint32_t> values;
    for (const Write& write : TakeWrites())
        if (write.first == reg)
            values.push_back(write.second);
    return values;
}

std::vector<int> BoardBench::TakeReads()
{
    std::vector<int> reads;
    // A read shows as three words with 6 in the low byte of the first; the register is in the byte
    // above, so 0x0206 yields 2.
    for (const std::vector<uint32_t>& words : m_Trace.SentWords())
        if (words.size() == 3 && (words[0] & 0xFF) == 6)
            reads.push_back(static_cast<int>((words[0] >> 8) & 0xFF));
    m_Trace.Clear();
    return reads;
}

} // namespace Ksm7100Test
