// The automatic threshold search on the simulated analyzer and trigger inputs. The
// named events are a stand-in of the test's own: edge/level events whose latch shows
// whether the FPGA received the watched level from the input's comparator during the
// dwell, eight generators, and the lock rule for analyzer sources.
#include "common/ArgumentOutOfRangeException.h"
#include "firmware/handlers/AnalyzerInputThresholdCal.h"
#include "firmware/handlers/InputThresholdCal.h"
#include "firmware/handlers/TriggerInputThresholdCal.h"
#include "firmware/services/IThresholdCalEvents.h"
#include "FirmwareBench.h"
#include "ksm7100lib/analyzer/AnalyzerInput.h"
#include "ksm7100lib/ksm7100/Ksm7100.h"
#include "ksm7100lib/tests/ThrownMessage.h"
#include "ksm7100lib/trigger/TriggerInput.h"
#include "platform/simulation/SimulatedCentralFpga.h"
#include "platform/simulation/SimulatedPlatform.h"
#include "platform/WaitClock.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Ksm7100Test
{
namespace
{

using namespace VeltraneKsm7100;
using VeltraneInstrument::WaitClock;

// Both slot numbers are zero-based indexes into the "slots" array of the simulation's description,
// as DescribeInputs uses them.
constexpr unsigned kAnalyzerSlot = 2;
constexpr unsigned kTriggerSlot = 3;
// What a requested threshold may miss on the default tables: one DAC step of the
// terminated range, plus the search's resolution.
constexpr double kTolerance = 14.56 / 4095 + 0.0005;

// Keeps events in a map and works out their latch from the simulated FPGA's inputs, so a search
// meets the comparators without a real event manager behind it. Apart from HasEvent, DefineEvent
// and DeleteEvent, a call for a name that was not defined fails in std::map::at with
// std::out_of_range.
class Events : public IThresholdCalEvents
{
public:
    explicit Events(std::shared_ptr<Ksm7100> instrument) : m_Instrument(std::move(instrument)) {}

    bool HasEvent(const std::string& name) const override { return m_Events.count(name) != 0; }
    // The capacity check comes before the insertion, so a refused definition leaves the existing
    // events as they were. Defining a name that exists resets its source and levels.
    void DefineEvent(const std::string& name, unsigned type) override
    {
        EXPECT_EQ(kLevelEvent, type);
        if (m_Events.size() >= kGenerators)
            throw VeltraneInstrument::ArgumentOutOfRangeException(
                "Not enough hardware resources available to define new event");
        m_Events[name] = {};
        // Names stay in this list after DeleteEvent, which lets a test see what the temporary
        // event was called, or that none was ever defined.
        defined.push_back(name);
    }
    void DeleteEvent(const std::string& name) override { m_Events.erase(name); }
    void SetEventSource(const std::string& name, const std::string& source) override
    {
        // rfind with position 0 tests for a prefix. Analyzer sources need Unlock first and trigger
        // sources do not, so a search on an analyzer input that forgets to unlock fails here.
        if (source.rfind("ANALYZER", 0) == 0 && !m_Unlocked)
            throw VeltraneInstrument::ArgumentOutOfRangeException("locked");
        m_Events.at(name).source = source;
    }
    void SetEventLevels(const std::string& name, bool, bool, bool high, bool low) override
    {
        m_Events.at(name).high = high;
        m_Events.at(name).low = low;
    }
    // Nothing is stored between reads: each one samples what the FPGA receives now. A signal with
    // two levels may give high and low at once, and a read counts if a watched one of them is
    // present.
    bool ReadLatchedState(const std::string& name) override
    {
        const Event& event = m_Events.at(name);
        // The time is noted on each read, so the distance between two entries is the wait that the
        // search made between them.
        reads.push_back(WaitClock::Now());
        const auto levels = VeltraneSimulation::SimulatedPlatform::Current()->Hardware().Fpga().FrontendInput(
            FrontendInput(event.source));
        return (event.high && levels.high) || (event.low && levels.low);
    }
    bool IsUnlocked() const override { return m_Unlocked; }
    void Unlock() override { m_Unlocked = true; }
    void Lock() override { m_Unlocked = false; }

    std::set<std::string> Names() const
    {
        std::set<std::string> names;
        for (const auto& entry : m_Events)
            names.insert(entry.first);
        return names;
    }

    static constexpr std::size_t kGenerators = 8;
    std::vector<std::string> defined;
    std::vector<WaitClock::TimePoint> reads;

private:
    struct Event
    {
        std::string source;
        bool high = false;
        bool low = false;
    };
    // Turns a source name into the FPGA's input number. The index starts after 8 characters for
    // "ANALYZER" and after 7 for "TRIGGER"; the input's location then gives two numbers per slot,
    // so slot 2, connector 1 becomes 2 * 2 + 1 = 5.
    unsigned FrontendInput(const std::string& source) const
    {
        const bool analyzer = source.rfind("ANALYZER", 0) == 0;
        const unsigned n = static_cast<unsigned>(std::stoul(source.substr(analyzer ? 8 : 7)));
        const FrontendConnectorLocation location = analyzer ? FrontendConnectorLocation(m_Instrument->Get<AnalyzerInput>(n)->GetLocation())
                                                            : FrontendConnectorLocation(m_Instrument->Get<TriggerInput>(n)->GetLocation());
        return 2 * location.GetSlot() + location.GetConnector();
    }

    std::shared_ptr<Ksm7100> m_Instrument;
    std::map<std::string, Event> m_Events;
    bool m_Unlocked = false;
};

class InputThresholdCalTest : public FirmwareBench
{
protected:
    // The base set-up has to run first, because the events take m_Instrument from it to find the
    // inputs' locations.
    void SetUp() override
    {
        FirmwareBench::SetUp();
        m_Events = std::make_shared<Events>(m_Instrument);
    }

    // Starts from the default slots on each call and replaces the slot's whole "inputs" array, so
    // nothing of an earlier case's signal remains and both inputs must be given.
    static void DescribeInputs(unsigned slot, const nlohmann::json& inputs)
    {
        nlohmann::json slots = VeltraneSimulation::SimulationDescription::Default()["slots"];
        slots[slot]["inputs"] = inputs;
        Describe({{"slots", slots}});
    }

    // Makes a new search object for each call; what lasts between calls is in m_Events and in the
    // instrument's input.
    AnalyzerInputThresholdCal Analyzer(unsigned n = 0)
    {
        return AnalyzerInputThresholdCal(m_Events, n, m_Instrument->Get<AnalyzerInput>(n));
    }

    std::shared_ptr<Events> m_Events;
};

// The expected threshold is the middle between the signal's two levels and the width is their
// distance: -2 V and 3 V give 0.5 V and 5 V. A steady signal has width 0.
TEST_F(InputThresholdCalTest, TheSearchFindsTheLevelsOfTheSignal)
{
    struct Case
    {
        const char* name;
        nlohmann::json input;
        double threshold;
        double width;
    };
    const Case cases[] = {
        {"steady 1.2 V", {{"level", 1.2}}, 1.2, 0.0},
        {"0 V and 1 V", {{"levels", {0.0, 1.0}}}, 0.5, 1.0},
        // The comparator's own offset: it trips 0.1 V above what is asked.
        {"offset 0.1 V", {{"level", 1.2}, {"thresholdOffset", 0.1}}, 1.1, 0.0},
        {"-2 V and 3 V", {{"levels", {-2.0, 3.0}}}, 0.5, 5.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DescribeInputs(kAnalyzerSlot, {c.input, {{"level", 0.0}}});
        double threshold = 0;
        double width = 0;
        Analyzer().Calibrate(0.001, threshold, width);
        EXPECT_NEAR(c.threshold, threshold, kTolerance);
        // The width is the difference of two found levels, each with its own error, hence twice
        // the tolerance.
        EXPECT_NEAR(c.width, width, 2 * kTolerance);
        // 14 trials a search, two latch reads each; the input keeps the last trial.
        EXPECT_EQ(56u, m_Events->reads.size());
        // 0.5 V is the threshold of an input that no search has touched, so this shows that
        // Calibrate does not put the old value back.
        EXPECT_NE(0.5, m_Instrument->Get<AnalyzerInput>(0)->GetThreshold());
        // Without this the next case would count its 56 reads on top of these.
        m_Events->reads.clear();
    }
}

// The signal is on the slot's second input, so a search that ignored the index would meet the
// steady 0 V of the first. Levels of -1 V and 2 V give the middle 0.5 V and the width 3 V. The
// dwell of 0 is accepted and becomes 1 ms.
TEST_F(InputThresholdCalTest, ATriggerInputIsSearchedWithoutUnlocking)
{
    DescribeInputs(kTriggerSlot, {{{"level", 0.0}}, {{"levels", {-1.0, 2.0}}}});
    double threshold = 0;
    double width = 0;
    TriggerInputThresholdCal(m_Events, 1, m_Instrument->Get<TriggerInput>(1)).Calibrate(0, threshold, width);
    EXPECT_NEAR(0.5, threshold, kTolerance);
    EXPECT_NEAR(3.0, width, 2 * kTolerance);
    EXPECT_TRUE(m_Events->Names().empty());
    EXPECT_FALSE(m_Events->IsUnlocked());
}

TEST_F(InputThresholdCalTest, EachTrialWaitsTheDwellInWholeMilliseconds)
{
    struct Case
    {
        double dwell;
        long ms;
    };
    // Anything below 1 ms is raised to 1 ms, and 2.5 ms becomes 2 ms. The value -1e300 fits no
    // integer type, so it must be limited before it is converted.
    const Case cases[] = {{0, 1}, {-5, 1}, {-1e300, 1}, {0.0004, 1}, {0.0025, 2}, {0.005, 5}};
    const std::string name = "__THRESHOLD_CALIBRATION";
    // SearchLevel is called without Calibrate around it, so the test itself must define the event,
    // connect it to the input and choose the watched level.
    m_Events->DefineEvent(name, IThresholdCalEvents::kLevelEvent);
    m_Events->SetEventSource(name, "TRIGGER0");
    m_Events->SetEventLevels(name, false, false, false, true);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.dwell);
        EXPECT_EQ(c.ms, InputThresholdCal::DwellMilliseconds(c.dwell));
        m_Events->reads.clear();
        TriggerInputThresholdCal(m_Events, 0, m_Instrument->Get<TriggerInput>(0)).SearchLevel(name, false, c.dwell);
        // One search makes 14 trials of two reads. This has to be an ASSERT, as the loop below
        // reads entries i and i + 1 and would run past the end of an odd-sized list.
        ASSERT_EQ(28u, m_Events->reads.size());
        // Between the read that clears the latch and the one that counts: the dwell
        // (the test clock moves by a microsecond a reading, a sleep at once).
        for (std::size_t i = 0; i < m_Events->reads.size(); i += 2)
        {
            const auto waited = m_Events->reads[i + 1] - m_Events->reads[i];
            EXPECT_GE(waited, std::chrono::milliseconds(c.ms));
            // The upper limit leaves 100 us for clock readings, yet is tight enough to tell 2 ms
            // from an unrounded 2.5 ms.
            EXPECT_LT(waited, std::chrono::milliseconds(c.ms) + std::chrono::microseconds(100));
        }
    }
}

TEST_F(InputThresholdCalTest, AnOversizedOrUnreadableDwellIsRefusedBeforeAnythingIsTouched)
{
    // NaN is in the list because each ordered comparison with it is false: a plain "dwell > 10"
    // would let it through.
    for (double dwell : {3e6, 10.001, std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity()})
    {
        SCOPED_TRACE(dwell);
        // 7 is a marker that no search here would give; finding it unchanged afterwards shows that
        // the refusal wrote no result.
        double threshold = 7;
        double width = 7;
        EXPECT_EQ("Dwell time out of range (at most 10 s per step)",
                  ThrownMessage([&] { Analyzer().Calibrate(dwell, threshold, width); }));
        // The list also keeps deleted names, so an empty one proves that no event was defined, not
        // just that it was removed again.
        EXPECT_TRUE(m_Events->defined.empty());
        EXPECT_FALSE(m_Events->IsUnlocked());
        EXPECT_EQ(0.5, m_Instrument->Get<AnalyzerInput>(0)->GetThreshold());
        EXPECT_EQ(7, threshold);
    }
    // The limit itself is still allowed: 10 s gives 10000 ms, while 10.001 s is refused above.
    EXPECT_EQ(10000, InputThresholdCal::DwellMilliseconds(10.0));
}

TEST_F(InputThresholdCalTest, TheTemporaryEventAndTheLockAreCleanedUpInEveryCase)
{
    double threshold = 0;
    double width = 0;
    // A name taken: one "_" more, the existing event untouched.
    m_Events->DefineEvent("__THRESHOLD_CALIBRATION", IThresholdCalEvents::kLevelEvent);
    Analyzer().Calibrate(0.001, threshold, width);
    EXPECT_EQ("__THRESHOLD_CALIBRATION_", m_Events->defined.back());
    EXPECT_EQ(std::set<std::string> {"__THRESHOLD_CALIBRATION"}, m_Events->Names());
    EXPECT_FALSE(m_Events->IsUnlocked());

    // An unlocked manager stays unlocked.
    m_Events->Unlock();
    Analyzer().Calibrate(0.001, threshold, width);
    EXPECT_TRUE(m_Events->IsUnlocked());
    // Locks again so that the last part starts from the locked state, which it checks at its end.
    m_Events->Lock();

    // Every generator taken.
    for (int i = 1; i < 8; ++i)
        m_Events->DefineEvent("event" + std::to_string(i), IThresholdCalEvents::kLevelEvent);
    // Seven new events and the one defined at the start fill the eight generators, so the
    // temporary event cannot be defined.
    const std::set<std::string> names = m_Events->Names();
    // The earlier searches left their last trial in the input. A known 0.25 V makes any trial set
    // before the failure visible.
    m_Instrument->Get<AnalyzerInput>(0)->SetThreshold(0.25);
    // The text differs from the one DefineEvent throws above: the caller is told what the
    // calibration lacks.
    EXPECT_EQ("No edge/level trigger event available (required for this functionality)",
              ThrownMessage([&] { Analyzer().Calibrate(0.001, threshold, width); }));
    EXPECT_EQ(names, m_Events->Names());
    EXPECT_FALSE(m_Events->IsUnlocked());
    EXPECT_EQ(0.25, m_Instrument->Get<AnalyzerInput>(0)->GetThreshold());
}

class InputThresholdCalSteepTableTest : public InputThresholdCalTest
{
protected:
    // Input 0's terminated table four times as steep as nominal, so trial levels beyond
    // +-1.82 V leave the DAC range, and a signal above every threshold the DAC can
    // make drives the search there.
    void Configure() override
    {
        // Builds one input's calibration as 16-bit words: two leading words, the float 25, then
        // two tables. Each table is the word 2 and four floats, which makes 2 + 2 + 2 * 9 = 22
        // words. The order of the pushes is the layout.
        const auto blob = [](uint16_t format, float terminated) {
            std::vector<uint16_t> words {static_cast<uint16_t>(21u << 8 | format), (26u << 9) | (1u << 5) | 15};
            // Appends a float's bits as two words, the high half first: 25.0f is 0x41C80000 and
            // becomes 0x41C8, 0x0000. memcpy takes the bits over without the undefined behaviour
            // of a pointer cast.
            const auto push = [&](float value) {
                uint32_t bits;
                std::memcpy(&bits, &value, sizeof bits);
                words.push_back(static_cast<uint16_t>(bits >> 16));
                words.push_back(static_cast<uint16_t>(bits));
            };
            push(25.0f);
            for (float fullScale : {3.64f, terminated})
            {
                words.push_back(2);
                push(-fullScale);
                push(0.0f);
                push(fullScale);
                push(100.0f);
            }
            return words;
        };
        // Only the first blob is steep: 1.82 is a quarter of the 7.28 that the second one keeps.
        // The two lie one behind the other in a single list.
        std::vector<uint16_t> calibration = blob(0x1F, 1.82f);
        for (uint16_t word : blob(0x20, 7.28f))
            calibration.push_back(word);
        nlohmann::json slots = VeltraneSimulation::SimulationDescription::Default()["slots"];
        slots[kAnalyzerSlot]["calibration"] = calibration;
        slots[kAnalyzerSlot]["inputs"] = {{{"level", 10.0}}, {{"level", 0.0}}};
        Describe({{"slots", slots}});
    }
};

// Here the error comes in the middle of a search, when the temporary event exists and the manager
// is unlocked. Both must be undone on the way out of the exception, which reaches the caller with
// its own text.
TEST_F(InputThresholdCalSteepTableTest, ATrialLevelOutOfRangeEndsTheSearchWithTheCleanUp)
{
    double threshold = 0;
    double width = 0;
    EXPECT_EQ("Analyzer threshold level out of range",
              ThrownMessage([&] { Analyzer().Calibrate(0.001, threshold, width); }));
    EXPECT_TRUE(m_Events->Names().empty());
    EXPECT_FALSE(m_Events->IsUnlocked());
}

} // namespace
} // namespace Ksm7100Test
