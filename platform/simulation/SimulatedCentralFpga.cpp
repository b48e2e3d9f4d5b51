#include "simulation/SimulatedCentralFpga.h"

#include "simulation/SimulatedAnalyzerModule.h"
#include "simulation/SimulatedClockModule.h"
#include "simulation/SimulatedFpgaWords.h"
#include "simulation/SimulatedGeneratorCpld.h"
#include "simulation/SimulatedRelayModule.h"
#include "simulation/SimulatedSolidStateSwitchModule.h"
#include "simulation/SimulationDescription.h"
#include "simulation/SimulatedTriggerModule.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace VeltraneSimulation
{

namespace
{

constexpr uint32_t kDone = 3;
constexpr uint32_t kBusy = 5;
constexpr unsigned kFrontendSlots = 7;
// The most bit times an exchange runs the capture side on (0.66 ms at 100 MHz): about
// 0.1 ms of work in a release build, and a few in a sanitized one, whose searches and
// captures make thousands of exchanges.
constexpr uint64_t kMostLookedAtCycles = uint64_t {1} << 16;
// The bit-error counter alone looks at a run of them and counts the rest at the shares
// of bits and errors it saw there, so that it costs an exchange little; after a long
// quiet time (from 42 ms at 100 MHz) it looks at 2^20 (10 ms of signal, a few ms of
// work in a release build), so that the noise's errors of a long count come from a
// large sample.
constexpr uint64_t kCountedCycles = SimulatedPatternEngine::Output::kBits;
constexpr uint64_t kLongCount = uint64_t {1} << 22;
constexpr uint64_t kMostCountedCycles = uint64_t {1} << 20;
// Beyond a period, the bit times a detector looks back and a word, so that every
// window a detector sees of the repeating signal has been looked at.
constexpr uint64_t kLookBackMargin = 12 * 64 + 64;

template <typename Module>
std::unique_ptr<SimulatedModuleCpld> Make(const ModuleConfiguration& configuration,
                                          const SimulatedBackplane& backplane, unsigned channel)
{
    return std::make_unique<Module>(configuration, backplane, channel);
}

using ModuleMaker = std::unique_ptr<SimulatedModuleCpld> (*)(const ModuleConfiguration&, const SimulatedBackplane&,
                                                             unsigned);

// The kinds with registers of their own; every other entry gets the generic CPLD. The
// front-end kinds sit in slots only.
struct ModuleKind
{
    const char* kind;
    bool frontEnd;
    ModuleMaker make;
};
constexpr ModuleKind kModuleKinds[] = {
    {"clock", false, Make<SimulatedClockModule>},
    {"generator", true, Make<SimulatedGeneratorCpld>},
    {"analyzer", true, Make<SimulatedAnalyzerModule>},
    {"trigger", true, Make<SimulatedTriggerModule>},
    {"relay", true, Make<SimulatedRelayModule>},
    {"solidStateSwitch", true, Make<SimulatedSolidStateSwitchModule>},
};

// The module CPLD of a description entry, plugged into its SPI channel.
std::unique_ptr<SimulatedModuleCpld> MakeModule(const ModuleConfiguration& configuration,
                                                const SimulatedBackplane& backplane, unsigned channel)
{
    for (const ModuleKind& kind : kModuleKinds)
        if (configuration.kind == kind.kind && (channel > 0 || !kind.frontEnd))
            return kind.make(configuration, backplane, channel);
    return Make<SimulatedModuleCpld>(configuration, backplane, channel);
}

// Table k gives the CRC of a byte followed by k zero bytes.
struct CrcTables
{
    uint32_t table[8][256];

    CrcTables()
    {
        for (uint32_t byte = 0; byte < 256; ++byte)
        {
            uint32_t crc = byte;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (crc & 1 ? 0x82F63B78u : 0);
            table[0][byte] = crc;
        }
        for (int k = 1; k < 8; ++k)
            for (uint32_t byte = 0; byte < 256; ++byte)
                table[k][byte] = (table[k - 1][byte] >> 8) ^ table[0][table[k - 1][byte] & 0xFF];
    }

    const uint32_t* operator[](int k) const { return table[k]; }
};

} // namespace

SimulatedCentralFpga::SimulatedCentralFpga() : m_Output(std::make_unique<SimulatedPatternEngine::Output>()) {}

uint32_t SimulatedCentralFpga::Crc(const uint32_t* words, std::size_t count)
{
    // Reflected CRC-32C from 0xCAFEBABE, complemented, a word least significant byte
    // first, two words a step by slicing (tables of eight). Its own computation, not
    // the driver's, so that a fault in the driver's checksum shows as a mismatch.
    static const CrcTables tables;
    uint32_t crc = 0xCAFEBABE;
    std::size_t i = 0;
    for (; i + 2 <= count; i += 2)
    {
        const uint32_t low = words[i] ^ crc;
        const uint32_t high = words[i + 1];
        crc = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
              tables[4][low >> 24] ^ tables[3][high & 0xFF] ^ tables[2][(high >> 8) & 0xFF] ^
              tables[1][(high >> 16) & 0xFF] ^ tables[0][high >> 24];
    }
    if (i < count)
    {
        const uint32_t word = words[i] ^ crc;
        crc = tables[3][word & 0xFF] ^ tables[2][(word >> 8) & 0xFF] ^ tables[1][(word >> 16) & 0xFF] ^
              tables[0][word >> 24];
    }
    return ~crc;
}

void SimulatedCentralFpga::Configure(const HardwareConfiguration& configuration)
{
    m_Configuration = configuration;
    m_Board.Configure(configuration);
    m_PatternEngine.Configure(configuration.patternEngine, configuration.faults.sequencerState);
    m_Capture.Configure(m_Root.empty() ? nlohmann::json::object() : SimulationDescription(m_Root).Load());
    // A changed description of a module takes effect at once when the module stays
    // of its kind; modules plugged in or pulled, or of another kind, wait for a start.
    for (std::size_t channel = 0; channel < m_Modules.size(); ++channel)
    {
        const auto& entry = configuration.modules[channel];
        if (m_Modules[channel] && entry && entry->kind == m_Modules[channel]->Configuration().kind &&
            entry->source != m_Modules[channel]->Configuration().source)
            m_Modules[channel]->SetConfiguration(*entry);
    }
}

void SimulatedCentralFpga::SetDirectory(const std::string& root)
{
    m_Root = root;
    m_Board.SetDirectory(root);
    for (const auto& module : m_Modules)
        if (module)
            module->SetStateDirectory(root);
}

void SimulatedCentralFpga::PlugModules(const HardwareConfiguration& configuration)
{
    for (std::size_t channel = 0; channel < m_Modules.size(); ++channel)
    {
        const auto& entry = configuration.modules[channel];
        if (!entry)
            m_Modules[channel].reset();
        else if (!m_Modules[channel] || m_Modules[channel]->Configuration().source != entry->source)
        {
            m_Modules[channel] = MakeModule(*entry, *this, static_cast<unsigned>(channel));
            m_Modules[channel]->SetStateDirectory(m_Root);
        }
    }
}

void SimulatedCentralFpga::Reset()
{
    m_WrittenRegisters.clear();
    m_EventLatch = 0;
    m_SpiAnswer = 0;
    m_BoardTemperature = 0;
    m_BlockCrc = 0;
    m_TemperatureSensor.Reset();
    m_Busy.Clear();
    m_PatternEngine.Reset();
    m_Board.Reset();
    m_Capture.Reset();
    // The slot enables are gone, so the front-end modules lose their power.
    for (unsigned slot = 0; slot < kFrontendSlots; ++slot)
        if (m_Modules[slot + 1])
            m_Modules[slot + 1]->PowerDown();
}

void SimulatedCentralFpga::Stop()
{
    Reset();
    m_Running = false;
}

void SimulatedCentralFpga::Start(const HardwareConfiguration& configuration, bool configurationErased)
{
    Configure(configuration);
    Reset();
    PlugModules(configuration);
    m_Running = true;
    const bool neverStarts = configurationErased || configuration.faults.fpgaNeverBoots;
    m_Starting.Start(neverStarts ? -1 : configuration.timing.boot, configuration.timing.timeBased);
}

void SimulatedCentralFpga::StartRunning(const HardwareConfiguration& configuration, bool configurationErased)
{
    Start(configuration, configurationErased);
    if (!configurationErased && !configuration.faults.fpgaNeverBoots)
        m_Starting.Clear();
}

bool SimulatedCentralFpga::IsStarted() const
{
    return m_Running && !m_Starting.IsBusy();
}

uint32_t SimulatedCentralFpga::ArrivalStatus()
{
    if (m_InjectedCount > 0)
    {
        --m_InjectedCount;
        return m_InjectedStatus;
    }
    if (m_Configuration.faults.fpgaStatus)
        return *m_Configuration.faults.fpgaStatus & 0x7;
    return m_Busy.Poll() ? kBusy : kDone;
}

uint32_t SimulatedCentralFpga::StatusFlags()
{
    // Flag bit 1: the front-panel display controller is ready.
    // Flags 2..23: the sequencer's state code, current step and pattern step.
    const bool displayReady = m_Board.PollDisplayReady();
    const uint32_t display = m_Configuration.faults.displayNeverReady || !displayReady ? 0 : 0x2;
    return display | m_PatternEngine.StatusFlags();
}

void SimulatedCentralFpga::Exchange(uint32_t* words, std::size_t count)
{
    if (count == 0)
        return;
    if (!m_Running || m_Starting.Poll())
    {
        std::fill(words, words + count, 0);
        return;
    }
    // The signal path ran on since the last exchange.
    m_PatternEngine.SetEventLevels(m_Board.EventStates());
    CatchUp();
    const uint32_t command = words[0];
    const uint32_t operation = command & 0xFF;
    const unsigned field = (command >> 8) & 0xFF;
    const uint32_t value = count > 1 ? words[1] : 0;
    const uint32_t status = ArrivalStatus();
    words[0] = status | (StatusFlags() << 3);

    if (operation == FpgaWords::kAbort)
        m_Busy.Clear();
    if (status != kDone || operation == FpgaWords::kAbort)
    {
        std::fill(words + 1, words + count, 0);
        return;
    }
    const TimingConfiguration& timing = m_Configuration.timing;
    switch (operation)
    {
    case FpgaWords::kWriteRegister:
    case FpgaWords::kWriteSequencerRegister:
    case FpgaWords::kWriteSamplerRegister:
        std::fill(words + 1, words + count, 0);
        if (count >= 2)
        {
            const unsigned reg = FpgaWords::WrittenRegisterOf(operation, field);
            WriteRegister(reg, value);
            // The echo register is written and read back at once; the last range has
            // no ready wait on the host, so neither goes busy.
            if (operation != FpgaWords::kWriteSamplerRegister && reg != FpgaWords::kEcho)
                m_Busy.Start(m_Configuration.faults.clockLost ? -1 : timing.registerWrite, timing.timeBased);
        }
        break;
    case FpgaWords::kReadRegister:
        std::fill(words + 1, words + count, 0);
        if (count >= 3)
            words[2] = ReadRegister(field);
        break;
    case FpgaWords::kSendSpi:
        std::fill(words + 1, words + count, 0);
        if (count >= 2)
        {
            SendSpi(field, value);
            m_Busy.Start(timing.spiSend, timing.timeBased);
        }
        break;
    case FpgaWords::kWriteSequenceEntry:
    case FpgaWords::kWritePatternBlock:
    case FpgaWords::kReadRecorderBlock:
        Block(operation, command >> 8, words, count);
        m_Busy.Start(timing.block, timing.timeBased);
        break;
    default: // not an operation of this design: ignored
        std::fill(words + 1, words + count, 0);
        break;
    }
}

void SimulatedCentralFpga::CatchUp()
{
    SimulatedErrorCounter& counter = m_Board.ErrorCounter();
    SimulatedCaptureUnits::Checker checker;
    if (counter.ComparesData())
        checker = {static_cast<int>(counter.Source()), counter.GetSettings().channel, counter.Delay(),
                   counter.GetSettings().neverLocks};
    m_Capture.SetChecker(checker);
    if (!m_PatternEngine.IsRunning() && m_Capture.Idle())
    {
        // Nothing plays and nothing looks: no time needs counting, and what comes next
        // starts from what it then sees.
        m_PatternEngine.IdleTimeBase();
        m_Capture.Pass(0);
        m_Board.SetEngineEventStates(0);
        return;
    }
    const double clock = ModuleClock();
    uint64_t cycles = m_PatternEngine.CyclesDue(clock);
    m_Capture.SetDataRate(clock / (static_cast<double>(WrittenRegister(FpgaWords::kClockDivider)) + 1));
    for (unsigned input = 0; input < SimulatedCaptureUnits::kInputCount; ++input)
        m_Capture.SetFeed(input, FeedOf(input));
    const uint64_t counted = cycles >= kLongCount ? kMostCountedCycles : kCountedCycles;
    uint64_t looked = 0;
    // Bit times looked at in a row while it all repeats, and the events raised in them.
    uint64_t steady = 0;
    uint32_t steadyEvents = 0;
    while (cycles > 0)
    {
        // While detectors and triggers watch a repeating signal, each period raises the
        // events of the one before: once a whole period has been looked at, its events
        // are in the latch and whole periods pass, unless a recorder waits for one of
        // them as its trigger.
        const uint64_t period = m_PatternEngine.RepeatPeriod();
        if (period > 0 && steady >= period + kLookBackMargin && m_Capture.FollowsEngine() &&
            !m_Capture.RecorderWaitsFor(steadyEvents))
        {
            // A waiting recorder's ring stays as it would be only over whole rounds.
            const uint64_t step = m_Capture.WaitingRecorder() ? std::lcm(period, SimulatedCaptureUnits::RingBits()) : period;
            const uint64_t skip = cycles / step * step;
            if (skip > 0)
            {
                m_PatternEngine.Advance(skip);
                m_Capture.SkipRepeating(skip);
                cycles -= skip;
                steady = 0;
                steadyEvents = 0;
                continue;
            }
        }
        // Cycles nobody looks at only pass (a repeating program skips whole periods);
        // a long wait for a trigger needs only the last round of the ring.
        if (m_Capture.Idle())
        {
            m_PatternEngine.Advance(cycles);
            m_Capture.Pass(cycles);
            break;
        }
        if (m_Capture.OnlyWaiting() && cycles > 2 * SimulatedCaptureUnits::RingBits())
        {
            const uint64_t skip = cycles - SimulatedCaptureUnits::RingBits();
            m_PatternEngine.Advance(skip);
            m_Capture.SkipWaiting(skip);
            cycles -= skip;
            continue;
        }
        if (m_Capture.OnlyCounting() && looked >= counted)
        {
            m_PatternEngine.Advance(cycles);
            m_Capture.PassCounted(cycles);
            break;
        }
        if (!m_Capture.OnlyCounting() && looked >= kMostLookedAtCycles)
        {
            // A host too slow to keep up sees the signal slower, never out of step: the
            // rest of the time is lost, as if the clock had paused.
            break;
        }
        const unsigned run = static_cast<unsigned>(std::min<uint64_t>(cycles, SimulatedPatternEngine::Output::kBits));
        looked += run;
        m_Capture.Request(*m_Output);
        m_PatternEngine.Run(run, *m_Output);
        m_Capture.Advance(*m_Output, run);
        cycles -= run;
        const bool repeats = period > 0 && period == m_PatternEngine.RepeatPeriod();
        steady = repeats ? steady + run : 0;
        steadyEvents = repeats ? steadyEvents | m_Capture.EventsInRun() : 0;
    }
    const SimulatedCaptureUnits::Checked checked = m_Capture.TakeChecked();
    counter.Count(checked.bits, checked.errors);
    m_EventLatch |= m_Capture.TakeRaisedEvents();
    m_Board.SetEngineEventStates(m_Capture.ActiveEvents());
}

SimulatedCaptureUnits::Feed SimulatedCentralFpga::FeedOf(unsigned input)
{
    using Feed = SimulatedCaptureUnits::Feed;
    using Source = SimulatedFrontEndSignals::Source;
    Feed feed;
    const unsigned slot = input / 2;
    auto* module = slot < kFrontendSlots ? dynamic_cast<SimulatedThresholdInputModule*>(m_Modules[slot + 1].get())
                                         : nullptr;
    if (module == nullptr || !IsSlotEnabled(slot))
        return feed;
    const SimulatedFrontEndSignals::Received received = FrontEnd().Receive(input);
    const auto reads = [&](const SignalLegs& legs) { return module->Comparator(input % 2, {{legs}, 0}).high; };
    const bool powered = module->Comparator(input % 2, {{{1e9, -1e9}}, 0}).high;
    const double decision = received.differential ? 0.0 : received.threshold;
    const auto margin = [&](const SignalLegs& legs) {
        return std::abs((received.differential ? legs.p - legs.n : legs.p) - decision);
    };
    feed.seed = received.seed;
    if (powered && received.differential && margin(received.zero) == 0 && margin(received.one) == 0)
    {
        // Nothing drives the pair: the comparator follows its own noise.
        feed.kind = Feed::Kind::kNoise;
        return feed;
    }
    if (received.source == Source::kLevels)
    {
        // A signal visiting each level in turn, one a bit time.
        const ComparatorSignal signal = FrontEnd().SignalAt(input);
        const SimulatedThresholdInputModule::Levels seen = module->Comparator(input % 2, signal);
        if (!(seen.high && seen.low))
        {
            feed.level = seen.high;
            return feed;
        }
        feed.kind = Feed::Kind::kPattern;
        for (const SignalLegs& legs : signal.levels)
            feed.pattern.push_back(reads(legs) ? '1' : '0');
        return feed;
    }
    const bool zero = reads(received.zero);
    const bool one = received.swing >= received.sensitivity ? reads(received.one) : zero;
    feed.level = zero;
    feed.invert = zero;
    if (zero != one)
        switch (received.source)
        {
        case Source::kSequencerChannel: feed.kind = Feed::Kind::kChannel; break;
        case Source::kSequencerTrigger: feed.kind = Feed::Kind::kTriggerLine; break;
        case Source::kDividedClock:
            feed.kind = Feed::Kind::kDividedClock;
            // Register 1005 counts half a period in FPGA clocks, the data rate is the
            // clock / (register 1000 + 1).
            feed.halfPeriod = (static_cast<double>(WrittenRegister(FpgaWords::kDividedClockCount) & 0xFF) + 1) /
                              (static_cast<double>(WrittenRegister(FpgaWords::kClockDivider)) + 1);
            break;
        case Source::kFixedTestSource: feed.kind = Feed::Kind::kTestSource; break;
        default: break;
        }
    if (received.pam4 && received.source == Source::kSequencerChannel)
    {
        for (unsigned level = 0; level < feed.symbolReads.size(); ++level)
            feed.symbolReads[level] = received.swing >= received.sensitivity ? reads(received.symbols[level]) : zero;
        const auto& readings = feed.symbolReads;
        feed.pam4 = std::any_of(readings.begin(), readings.end(), [&](bool r) { return r != readings[0]; });
        feed.kind = feed.pam4 ? Feed::Kind::kChannel : Feed::Kind::kSteady;
        feed.level = readings[0];
        feed.invert = false;
    }
    feed.index = received.sourceIndex;
    if (!powered)
        return feed;
    if (received.noise > 0)
    {
        // The chance that noise of this rms carries a level across the decision point.
        const auto flip = [&](const SignalLegs& legs) {
            return 0.5 * std::erfc(margin(legs) / (received.noise * std::sqrt(2.0)));
        };
        // A reading of 0 is a data 0, or a data 1 where the comparator inverts.
        feed.flipZero = flip(feed.invert ? received.one : received.zero);
        feed.flipOne = flip(feed.invert ? received.zero : received.one);
        if (feed.pam4)
        {
            // The symbols come equally often: a reading's chance is the mean over the
            // symbols that give it.
            double sums[2] = {0, 0};
            int counts[2] = {0, 0};
            for (unsigned level = 0; level < feed.symbolReads.size(); ++level)
            {
                sums[feed.symbolReads[level]] += flip(received.symbols[level]);
                ++counts[feed.symbolReads[level]];
            }
            feed.flipZero = counts[0] > 0 ? sums[0] / counts[0] : 0;
            feed.flipOne = counts[1] > 0 ? sums[1] / counts[1] : 0;
        }
        if (feed.kind == Feed::Kind::kSteady)
            feed.flipZero = feed.flipOne = flip(received.zero);
    }
    if (received.dropout > 0)
    {
        feed.dropout = received.dropout;
        feed.dropoutNoise = received.differential;
        feed.dropoutLevel = reads({});
    }
    return feed;
}

void SimulatedCentralFpga::Block(uint32_t operation, uint32_t address, uint32_t* words, std::size_t count)
{
    const bool corrupt = m_Configuration.faults.crcCorruption;
    if (operation == FpgaWords::kReadRecorderBlock)
    {
        // Recorder memory read: reply words 2 on carry the data.
        std::fill(words + 1, words + std::min<std::size_t>(count, 2), 0);
        if (count > 2)
            m_Capture.ReadMemory(address, words + 2, count - 2);
        m_BlockCrc = Crc(words + std::min<std::size_t>(count, 2), count > 2 ? count - 2 : 0);
        if (corrupt && count > 2)
            words[2] ^= 1; // damaged on the way back
        return;
    }
    // Sequence (op 3: words 1, 2) or pattern memory write (op 5: mask, data...).
    if (corrupt && count > 1)
        words[1] ^= 1; // damaged on the way in
    m_BlockCrc = Crc(words + 1, count - 1);
    if (operation == FpgaWords::kWriteSequenceEntry && count >= 3)
        m_PatternEngine.WriteSequenceEntry(address, words[1], words[2]);
    if (operation == FpgaWords::kWritePatternBlock && count > 2)
        m_PatternEngine.WritePattern(address, words[1], words + 2, count - 2);
    std::fill(words + 1, words + count, 0);
}

void SimulatedCentralFpga::WriteRegister(unsigned reg, uint32_t value)
{
    if (reg == FpgaWords::kEvents)
        m_EventLatch |= value; // software trigger: the events occurred
    if (reg == FpgaWords::kSlotEnables)
        SetSlotEnables(value);
    m_Board.WriteRegister(reg, value);
    m_PatternEngine.WriteRegister(reg, value);
    m_Capture.WriteRegister(reg, value);
    m_WrittenRegisters[reg] = value;
}

void SimulatedCentralFpga::SetSlotEnables(uint32_t value)
{
    for (unsigned slot = 0; slot < kFrontendSlots; ++slot)
        if (IsSlotEnabled(slot) && (value & (1u << slot)) == 0 && m_Modules[slot + 1])
            m_Modules[slot + 1]->PowerDown();
}

bool SimulatedCentralFpga::IsSlotEnabled(unsigned slot) const
{
    return slot < kFrontendSlots && (WrittenRegister(FpgaWords::kSlotEnables) & (1u << slot)) != 0;
}

uint32_t SimulatedCentralFpga::WrittenRegister(unsigned reg) const
{
    const auto found = m_WrittenRegisters.find(reg);
    return found == m_WrittenRegisters.end() ? 0 : found->second;
}

void SimulatedCentralFpga::SetReadRegister(unsigned reg, uint32_t value)
{
    m_ReadRegisters.at(reg & 0xFF) = value;
}

uint32_t SimulatedCentralFpga::ReadRegister(unsigned reg)
{
    switch (reg)
    {
    case FpgaWords::kEventLatch:
    {
        const uint32_t latched = m_EventLatch;
        m_EventLatch = 0;
        return latched;
    }
    case FpgaWords::kSpiAnswer: return m_SpiAnswer;
    case FpgaWords::kBoardTemperature: return m_BoardTemperature;
    case FpgaWords::kBlockCrc: return m_BlockCrc;
    case FpgaWords::kEchoRead:
    {
        uint32_t echo = WrittenRegister(FpgaWords::kEcho) & 0x3FC;
        bool wrong = m_Configuration.faults.echoWrong;
        if (m_RightEchoes > 0)
            --m_RightEchoes;
        else if (m_WrongEchoes > 0)
            wrong = m_WrongEchoes-- > 0;
        if (wrong)
            echo ^= 0x4;
        return (m_ReadRegisters[FpgaWords::kEchoRead] & 0x3) | echo;
    }
    case FpgaWords::kConfigwareRevision: return m_Configuration.configwareRevision;
    default:
    {
        const uint32_t stored = m_ReadRegisters.at(reg & 0xFF);
        if (const auto capture = m_Capture.ReadRegister(reg))
            return *capture;
        return m_Board.ReadRegister(reg, stored).value_or(stored);
    }
    }
}

void SimulatedCentralFpga::SendSpi(unsigned channel, uint32_t word)
{
    const TimingConfiguration& timing = m_Configuration.timing;
    if (channel == 8)
    {
        m_BoardTemperature = m_TemperatureSensor.Request(m_Configuration.boardTemperature,
                                                         timing.temperatureConversion, timing.timeBased,
                                                         m_Configuration.faults.boardTemperatureNeverReady);
        return;
    }
    SimulatedModuleCpld* module = Module(channel);
    const bool powered = channel == 0 || IsSlotEnabled(channel - 1);
    m_SpiAnswer = module != nullptr && powered ? module->Exchange(word, timing) : 0;
}

SimulatedModuleCpld* SimulatedCentralFpga::Module(unsigned channel)
{
    return channel < m_Modules.size() ? m_Modules[channel].get() : nullptr;
}

const SimulatedModuleCpld* SimulatedCentralFpga::Module(unsigned channel) const
{
    return channel < m_Modules.size() ? m_Modules[channel].get() : nullptr;
}

double SimulatedCentralFpga::ModuleClock() const
{
    const auto* clock = dynamic_cast<const SimulatedClockModule*>(m_Modules[0].get());
    return clock != nullptr && m_Running ? clock->ClockFrequency() : 0.0;
}

SimulatedClockModule* SimulatedCentralFpga::ClockModule()
{
    return dynamic_cast<SimulatedClockModule*>(m_Modules[0].get());
}

void SimulatedCentralFpga::InjectStatus(uint32_t status, unsigned count)
{
    m_InjectedStatus = status & 0x7;
    m_InjectedCount = count;
}

void SimulatedCentralFpga::InjectWrongEcho(unsigned after, unsigned count)
{
    m_RightEchoes = count > 0 ? after : 0;
    m_WrongEchoes = count;
}

uint32_t SimulatedCentralFpga::SequenceMemory(uint32_t index, unsigned word) const
{
    const uint64_t entry = m_PatternEngine.SequenceEntry(index);
    return static_cast<uint32_t>((word & 1) != 0 ? entry >> 32 : entry);
}

uint32_t SimulatedCentralFpga::PatternMemory(unsigned channel, uint32_t address) const
{
    return m_PatternEngine.Bank(channel, address);
}

void SimulatedCentralFpga::SetRecorderMemory(uint32_t address, uint32_t value)
{
    m_Capture.SetRecorderMemory(address, value);
}

SimulatedAnalyzerModule* SimulatedCentralFpga::AnalyzerModule(unsigned slot)
{
    return slot < kFrontendSlots ? dynamic_cast<SimulatedAnalyzerModule*>(m_Modules[slot + 1].get()) : nullptr;
}

SimulatedTriggerModule* SimulatedCentralFpga::TriggerModule(unsigned slot)
{
    return slot < kFrontendSlots ? dynamic_cast<SimulatedTriggerModule*>(m_Modules[slot + 1].get()) : nullptr;
}

SimulatedThresholdInputModule::Levels SimulatedCentralFpga::FrontendInput(unsigned input)
{
    const unsigned slot = input / 2;
    auto* module = slot < kFrontendSlots ? dynamic_cast<SimulatedThresholdInputModule*>(m_Modules[slot + 1].get())
                                         : nullptr;
    if (module == nullptr || !IsSlotEnabled(slot))
        return {false, true};
    return module->Comparator(input % 2, FrontEnd().SignalAt(input));
}

unsigned SimulatedCentralFpga::OutputSelector(unsigned output) const
{
    // 5-bit selectors one after another over registers 1002..1004.
    const unsigned bit = 5 * output;
    uint32_t selector = 0;
    for (unsigned i = 0; i < 5; ++i)
    {
        const unsigned position = bit + i;
        selector |= ((WrittenRegister(FpgaWords::kOutputSelectors + position / 32) >> (position % 32)) & 1u) << i;
    }
    return selector;
}

bool SimulatedCentralFpga::RoutesFixedSource(unsigned output) const
{
    return OutputSelector(output) == FpgaWords::kFixedTestSource;
}

bool SimulatedCentralFpga::IsSlotLinkEnabled(unsigned slot) const
{
    return ((WrittenRegister(FpgaWords::kLinkEnables) >> (1 + 2 * slot)) & 1) != 0;
}

unsigned SimulatedCentralFpga::TransmitterTap(unsigned link) const
{
    const uint32_t code = (WrittenRegister(FpgaWords::kTransmitterTaps + link / 7) >> (4 * (link % 7))) & 0xF;
    // The tap whose code the nibble holds: bit 0 the tap's low bit, bit tap / 2 for
    // tap / 2 of 1 to 3.
    for (unsigned tap = 0; tap < 8; ++tap)
    {
        uint32_t tapCode = tap & 1;
        if (tap / 2 >= 1)
            tapCode |= 1u << (tap / 2);
        if (tapCode == code)
            return tap;
    }
    return 0xFF;
}

} // namespace VeltraneSimulation
