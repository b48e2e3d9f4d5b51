// The frame every handler group is built in, through the real engine: registration
// and listings, the handler steps and their error order, keyword and MIN|MAX
// arguments, the slot and connector answers, the module of a channel and the
// calibration answers. The group here exists only for these tests: its "parts" stand
// for the components that real groups look up.
#include "HandlerGroupBench.h"

#include "common/ArgumentOutOfRangeException.h"
#include "common/InvalidOperationException.h"
#include "firmware/handlers/Ksm7100FwClockHandlers.h"
#include "firmware/handlers/Ksm7100FwCommonHandlers.h"
#include "firmware/handlers/Ksm7100FwKeywordTable.h"
#include "firmware/handlers/Ksm7100FwMinMaxArgument.h"
#include "firmware/services/HardwareMutex.h"
#include "ksm7100lib/hardware/FrontendConnectorLocation.h"
#include "ksm7100lib/hardware/ITemperatureSensor.h"
#include "ksm7100lib/ksm7100/Ksm7100.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <utility>

using namespace VeltraneInstrument;
using namespace VeltraneKsm7100;

namespace
{

using Strings = std::vector<std::string>;

// References to the bench's strings rather than copies, so the c_str() pointers in the case tables
// below stay valid for the whole run.
const std::string& TooMany = Ksm7100Test::ErrorTooManyArguments;
const std::string& InvalidKeyword = Ksm7100Test::ErrorInvalidKeyword;
const std::string& NoIndex = Ksm7100Test::ErrorSuffixMissing;

// Must match the text Find throws, word for word. An ArgumentOutOfRangeException reaches the
// client under number 4000, so NoPart(7) gives 4000,"No part with index 7 found".
std::string NoPart(int index)
{
    return "4000,\"No part with index " + std::to_string(index) + " found\"";
}

// Whether the calling thread holds the HardwareMutex: another thread cannot take it.
bool MutexHeld()
{
    // The try has to come from a second thread: on the owning thread try_lock succeeds for a
    // recursive mutex and is undefined for a plain one. The join ends that thread before held is
    // read or goes out of scope.
    bool held = false;
    std::thread([&held] {
        held = !HardwareMutex.try_lock();
        if (!held)
            HardwareMutex.unlock();
    }).join();
    return held;
}

// What a group looks up, two a module. Every reading is noted, with whether the mutex
// was held.
class Part : public ITemperatureSensor
{
public:
    explicit Part(Strings& notes) : m_Notes(notes) {}

    double GetTemperature() override { return Read("temperature", temperature); }
    double GetCalibrationTemperature()
    {
        // Thrown before Read, so a part without calibration leaves no note. The temperature delta
        // test relies on that to see how far the command got.
        if (!calibrated)
            throw InvalidOperationException("Part has no calibration");
        return Read("calibration temperature", calibrationTemperature);
    }
    void GetCalibrationDate(unsigned int& y, unsigned int& m, unsigned int& d)
    {
        // Notes the date once for all three numbers; the value returned is not used.
        Read("date", 0);
        y = year;
        m = month;
        d = day;
    }
    double GetLevel() { return Read("level", level); }
    double GetMaxLevel() { return Read("max level", maxLevel); }

    // Stays default constructed, which counts as not assigned, unless the fixture sets it.
    FrontendConnectorLocation location;
    double level = 0.5;
    double maxLevel = 2.5;
    int mode = 1;
    double temperature = 31.5;
    double calibrationTemperature = 25;
    bool calibrated = true;
    unsigned int year = 2000;
    unsigned int month = 1;
    unsigned int day = 1;

private:
    // The readings of a part come through here. One taken outside the lock gets a longer note, so
    // a plain comparison of the notes fails without a separate check of the mutex.
    double Read(const std::string& what, double value)
    {
        m_Notes.push_back(MutexHeld() ? what : what + " without the mutex");
        return value;
    }

    // The same list the group writes its look-ups and clock checks to, so the notes show the order
    // of all these steps.
    Strings& m_Notes;
};

using Parts = std::vector<std::shared_ptr<Part>>;

// The test's group. Its clock check can be made to fail.
class ProbeHandlers : public Ksm7100FwHandlerGroup
{
public:
    // The table is an argument of the base constructor and is built before m_Parts and m_Notes are
    // bound. CommandTable is therefore static and takes both as parameters.
    ProbeHandlers(const Ksm7100FwHandlerContext& context, Parts& parts, Strings& notes)
        : Ksm7100FwHandlerGroup(context, CommandTable(parts, notes)), m_Parts(parts), m_Notes(notes)
    {
    }

    bool m_ClockFails = false;

private:
    static Commands CommandTable(Parts& parts, Strings& notes)
    {
        // The location rows look the part up as a real group looks its components up
        // from the instrument.
        const auto location = [&parts, &notes](Ksm7100&, int n) { return Find(parts, notes, n)->location; };
        using Group = ProbeHandlers;
        // The order of the rows is the order of the listings. The readings are appended after
        // these, so PROBe#:TEMPerature? ends the public headers and the calibration temperature
        // ends the hidden ones.
        Commands commands {
            {"PROBe#:LEVel", &Group::HandleLevel},
            {"PROBe#:LEVel?", &Group::HandleLevelQuery},
            {"PROBe#:MODE", &Group::HandleMode},
            {"PROBe#:MODE?", &Group::HandleModeQuery},
            {"PROBe#:SLOT?", SlotQuery(0, location)},
            {"PROBe#:CONNector?", ConnectorQuery(0, location)},
            {"PROBe#:TYPE?", &Group::HandleTypeQuery},
            {"PROBe#:CALibration:DATE?", &Group::HandleCalibrationDateQuery, kHidden},
            {"PROBe#:CALibration:TEMPerature:DELTa?", &Group::HandleTemperatureDeltaQuery, kHidden},
            {"PROBe:HEADers?", &Group::HandleHeadersQuery, kHidden},
        };
        // Rows made from a table of similar headers: each answers one reading.
        const struct
        {
            const char* header;
            // A member pointer lets one handler serve both rows. Called through a Part, it also
            // reaches the virtual GetTemperature.
            double (Part::*read)();
            bool hidden;
        } readings[] = {
            {"PROBe#:TEMPerature?", &Part::GetTemperature, false},
            {"PROBe#:CALibration:TEMPerature?", &Part::GetCalibrationTemperature, kHidden},
        };
        for (const auto& reading : readings)
            commands.push_back({reading.header, ReadingHandler(reading.read), reading.hidden});
        return commands;
    }

    // Turns a getter into a row's handler. The pointer is captured by value, since the readings
    // array is gone once CommandTable has returned. The cast down holds because these rows are
    // registered only by a ProbeHandlers.
    static Handler ReadingHandler(double (Part::*read)())
    {
        return [read](Ksm7100FwHandlerGroup& group, Dispatcher& dispatcher) {
            static_cast<ProbeHandlers&>(group).AnswerReading(dispatcher, read);
        };
    }

    static const Ksm7100FwKeywordTable<int>& Modes()
    {
        // Two keywords share each value, and the order decides the answer: Name(1) gives LOW,
        // never LOWNoise, and Name(0) gives HIGH, never WIDEtracking. A new alias belongs after
        // the keyword that should be answered.
        static const Ksm7100FwKeywordTable<int> modes {{"LOW", 1}, {"LOWNoise", 1}, {"HIGH", 0}, {"WIDEtracking", 0}};
        return modes;
    }

    // Called by WithClockCheck ahead of the work passed to it. The note is made before the throw,
    // so failed checks are counted too.
    void CheckClock() override
    {
        m_Notes.push_back(MutexHeld() ? "clock check" : "clock check without the mutex");
        if (m_ClockFails)
            throw InvalidOperationException("Clock is not running properly (stopped)");
    }

    static std::shared_ptr<Part> Find(Parts& parts, Strings& notes, int index)
    {
        // Noted before the range check, so a look-up that fails is seen as well. With three parts,
        // indexes 0 to 2 are found and 7 throws.
        notes.push_back("look-up " + std::to_string(index));
        if (index < 0 || static_cast<std::size_t>(index) >= parts.size())
            throw ArgumentOutOfRangeException("No part with index " + std::to_string(index) + " found");
        return parts[static_cast<std::size_t>(index)];
    }
    std::shared_ptr<Part> LookUp(int index) { return Find(m_Parts, m_Notes, index); }

    void HandleLevel(Dispatcher& dispatcher)
    {
        // The setter's fixed order: suffix, arguments, FinishCommand, then the locked work.
        // FinishCommand refuses arguments left over, so PROB0:LEV 1,2 ends there with no clock
        // check and no look-up.
        const int n = dispatcher.GetSuffix(0);
        const double level = dispatcher.GetFloatArgument();
        dispatcher.FinishCommand();
        WithClockCheck([&](Ksm7100&) { LookUp(n)->level = level; });
    }

    void HandleLevelQuery(Dispatcher& dispatcher)
    {
        const int n = dispatcher.GetSuffix(0);
        // Only takes the argument here; whether it is MIN or MAX is decided in Select. Something
        // that is no keyword, such as 5, is left for FinishCommand, which reports too many
        // arguments.
        const auto limit = Ksm7100FwMinMaxArgument::Fetch(dispatcher);
        dispatcher.FinishCommand();
        const double level = WithHardwareMutex([&](Ksm7100&) {
            // Looked up before Select, so for PROB5:LEV? BOGus the missing part is reported and
            // not the bad keyword.
            const auto part = LookUp(n);
            // Without an argument the first reader runs, MIN gives the constant and MAX runs the
            // last reader. The readings are passed as lambdas so that the ones not chosen are not
            // taken from the part.
            return limit.Select([&] { return part->GetLevel(); }, -3.5, [&] { return part->GetMaxLevel(); });
        });
        // Reached only when the locked work returned. If it threw, no value is added and the
        // client reads an empty line.
        dispatcher.AddFloatResponse(level);
    }

    void HandleMode(Dispatcher& dispatcher)
    {
        const int n = dispatcher.GetSuffix(0);
        // Fetched raw and matched only after FinishCommand, so BOGus,1 is reported as too many
        // arguments and not as an invalid keyword.
        const ScpiRawKeyword keyword = dispatcher.GetKeywordArgument();
        dispatcher.FinishCommand();
        // Matched before the lock is taken: PROB9:MODE BOGus reports the keyword, although part 9
        // does not exist either.
        const int mode = Modes().Match(keyword);
        WithClockCheck([&](Ksm7100&) { LookUp(n)->mode = mode; });
    }

    void HandleModeQuery(Dispatcher& dispatcher)
    {
        const int n = dispatcher.GetSuffix(0);
        dispatcher.FinishCommand();
        // No clock check in the queries, so they still answer while the clock fails.
        const int mode = WithHardwareMutex([&](Ksm7100&) { return LookUp(n)->mode; });
        dispatcher.AddKeywordResponse(Modes().Name(mode));
    }

    // Names the module of channel n; a module exists for every two parts.
    void HandleTypeQuery(Dispatcher& dispatcher)
    {
        const unsigned int module = ModuleIndexOfChannel(dispatcher.GetSuffix(0));
        dispatcher.FinishCommand();
        const std::string type = WithHardwareMutex([&](Ksm7100&) {
            // Rounded up, so a last part alone still has its module: three parts give (3 + 1) / 2
            // = 2 modules, 0 and 1. Channel 3 is then accepted without a part 3, while channel 4
            // asks for module 2 and is refused.
            if (module >= (m_Parts.size() + 1) / 2)
                throw ArgumentOutOfRangeException("No module with index " + std::to_string(module) + " found");
            return "module " + std::to_string(module);
        });
        dispatcher.AddStringResponse(type);
    }

    void HandleCalibrationDateQuery(Dispatcher& dispatcher)
    {
        const int n = dispatcher.GetSuffix(0);
        dispatcher.FinishCommand();
        // The frame's helper calls the getter and formats its three numbers. The look-up and the
        // reading both happen inside the lambda, under the mutex.
        const std::string date =
            WithHardwareMutex([&](Ksm7100&) { return CalibrationDate(&Part::GetCalibrationDate, *LookUp(n)); });
        dispatcher.AddStringResponse(date);
    }

    void HandleTemperatureDeltaQuery(Dispatcher& dispatcher)
    {
        const int n = dispatcher.GetSuffix(0);
        dispatcher.FinishCommand();
        // Current temperature minus calibration temperature, 31.5 - 25 = 6.5 with the defaults.
        // The getter for the latter is passed as a member pointer and is called first.
        const double delta =
            WithHardwareMutex([&](Ksm7100&) { return TemperatureDelta(*LookUp(n), &Part::GetCalibrationTemperature); });
        dispatcher.AddFloatResponse(delta);
    }

    // The argument true asks for the hidden headers too.
    void HandleHeadersQuery(Dispatcher& dispatcher) { dispatcher.ListHeaders(true); }

    void AnswerReading(Dispatcher& dispatcher, double (Part::*read)())
    {
        const int n = dispatcher.GetSuffix(0);
        dispatcher.FinishCommand();
        // The unary star binds tighter than .*, so the part is dereferenced first and the getter
        // is then called on it. The shared pointer lives until the end of the expression.
        const double value = WithHardwareMutex([&](Ksm7100&) { return (*LookUp(n).*read)(); });
        dispatcher.AddFloatResponse(value);
    }

    // References to the fixture's own containers: a part changed by a test is seen by the next
    // command.
    Parts& m_Parts;
    Strings& m_Notes;
};

// The clock group, the common group and the test's group after them, with three parts:
// 0 and 1 on module 0 (slot 3, connectors 0 and 1), 2 on module 1 without a connector.
class HandlerFrameTest : public Ksm7100Test::HandlerGroupBench
{
protected:
    // Runs inside SetUp, before any message is sent. The groups are constructed in the order the
    // listings are expected to show, and the clock group comes first because it completes the
    // context for the later ones.
    void MakeGroups(Ksm7100FwHandlerContext& context) override
    {
        for (int i = 0; i < 3; ++i)
            m_Parts.push_back(std::make_shared<Part>(m_Notes));
        // Locations count from 0 here but are answered from 1: (2, 0) reads as slot 3, connector
        // 1. Part 2 gets none, for the refusal test.
        m_Parts[0]->location = FrontendConnectorLocation(2, 0);
        m_Parts[1]->location = FrontendConnectorLocation(2, 1);
        const auto clock = std::make_shared<Ksm7100FwClockHandlers>(context);
        const auto common = std::make_shared<Ksm7100FwCommonHandlers>(context);
        m_Probe = std::make_shared<ProbeHandlers>(context, m_Parts, m_Notes);
        m_Groups = {clock, common, m_Probe};
    }

    // Returns the notes and empties the list, so each check sees just what happened since the
    // previous one.
    Strings TakeNotes() { return std::exchange(m_Notes, {}); }

    Strings m_Notes;
    Parts m_Parts;
    std::shared_ptr<ProbeHandlers> m_Probe;
};

TEST_F(HandlerFrameTest, ListingsGivePublicHeadersInRegistrationOrderAndTheFullOneHiddenAfterThem)
{
    const std::string probePublic = "PROBe#:LEVel\rPROBe#:LEVel?\rPROBe#:MODE\rPROBe#:MODE?\rPROBe#:SLOT?\r"
                                    "PROBe#:CONNector?\rPROBe#:TYPE?\rPROBe#:TEMPerature?";
    const std::string probeHidden =
        "PROBe#:CALibration:DATE?\rPROBe#:CALibration:TEMPerature:DELTa?\rPROBe:HEADers?\r"
        "PROBe#:CALibration:TEMPerature?";
    const std::string common = "*RST\r*IDN?\r*OPC\r*OPC?\r*STB?\r*CLS\r*TST?\rSYSTem:ERRor?\rSYSTem:ERRor:COUNt?\r"
                               "SYSTem:HELP:HEADers?\rSYSTem:SELFtest?\rCONFiguration?";
    // The clock group's own rows are checked with the firmware's listing.
    const auto withoutClock = [](const std::string& listing) {
        // Cuts each CLOCk header with the carriage return after it. Excluding the carriage return
        // and the quote from the match keeps it within one entry.
        return std::regex_replace(listing, std::regex("CLOCk:[^\r\"]*\r"), "");
    };
    EXPECT_EQ("\"" + common + "\r" + probePublic + "\"\n", withoutClock(Transact("SYST:HELP:HEAD?")));
    // Hidden headers follow the registration order as well, so the common group's loopback header
    // stands before those of the test's group.
    EXPECT_EQ("\"" + common + "\r" + probePublic + "\rSYSTem:SELFtest:LOOPback?\r" + probeHidden + "\"\n",
              withoutClock(Transact("PROB:HEAD?")));
    // Hidden headers are dispatched like public ones.
    EXPECT_EQ("\"2000-01-01\";25\n", Transact("PROB0:CAL:DATE?;:PROB0:CAL:TEMP?"));
    EXPECT_EQ(Strings {}, Errors());
}

TEST_F(HandlerFrameTest, RegisteringAPatternTwiceOrOneTheTreeRefusesLeavesTheConstructor)
{
    // A second context on the dispatcher that SetUp has already filled, so the patterns of another
    // ProbeHandlers are all taken.
    const Ksm7100FwHandlerContext context {m_Instrument, m_Dispatcher, m_Events, m_Sources, m_Display, m_Tasks,
                                           HardwareMutex};
    // May stay empty: constructing the group only registers rows and looks nothing up.
    Parts parts;
    EXPECT_THROW(ProbeHandlers(context, parts, m_Notes), std::exception);
    struct Refused : Ksm7100FwHandlerGroup
    {
        explicit Refused(const Ksm7100FwHandlerContext& context)
            : Ksm7100FwHandlerGroup(context, {{"[:OPT]:A", &Refused::Handle}})
        {
        }
        void Handle(Dispatcher&) {}
    };
    // The exact type matters here: the tree's std::invalid_argument must come through the base
    // constructor unchanged.
    EXPECT_THROW(Refused {context}, std::invalid_argument);
}

// Each keyword in its short or whole long form, in any case; the first match decides;
// the answer is the long form of the first keyword of the value.
TEST_F(HandlerFrameTest, KeywordsMatchShortOrLongFormInTableOrderAndAnswerTheLongForm)
{
    const struct
    {
        const char* keyword;
        const char* answer;
        // Null where the keyword is accepted. The answer alone cannot tell an accepted LOW from a
        // refused keyword, since both leave mode 1.
        const char* error;
    } cases[] = {
        {"HIGH", "HIGH", nullptr},     {"lown", "LOW", nullptr},   {"W", "LOW", InvalidKeyword.c_str()},
        {"wide", "HIGH", nullptr},     {"LOWNOISE", "LOW", nullptr}, {"WIDEtracking", "HIGH", nullptr},
        {"Lownoise", "LOW", nullptr},  {"WIDEt", "LOW", InvalidKeyword.c_str()}, {"LOWNo", "LOW", InvalidKeyword.c_str()},
        {"highs", "LOW", InvalidKeyword.c_str()}, {"'HIGH'", "LOW", "1002,\"SCPI syntax error: invalid argument type\""},
    };
    for (const auto& c : cases)
    {
        // Starts each case from LOW, so a refused keyword must read back as LOW and an accepted
        // HIGH shows as a change.
        m_Parts[0]->mode = 1;
        EXPECT_EQ(std::string(c.answer) + "\n", Transact(std::string("PROB0:MODE ") + c.keyword + ";:PROB0:MODE?"))
            << c.keyword;
        EXPECT_EQ(c.error ? Strings {c.error} : Strings {}, Errors()) << c.keyword;
    }
    // A value in no row of the table gets the default answer.
    m_Parts[0]->mode = 7;
    EXPECT_EQ("UNKNown\n", Transact("PROB0:MODE?"));
}

// Suffix, arguments, FinishCommand and the keyword come before the mutex, so their
// errors come first and nothing is looked up; a failed command does not stop the
// next one of the transaction.
TEST_F(HandlerFrameTest, ErrorsBeforeTheMutexLeaveEverythingUntouched)
{
    const struct
    {
        const char* request;
        std::string error;
    } cases[] = {
        {"PROB:MODE HIGH", NoIndex},     {"PROB0:MODE", "1003,\"SCPI syntax error: argument missing\""},
        {"PROB0:MODE HIGH,1", TooMany},  {"PROB0:MODE BOGus,1", TooMany},
        {"PROB9:MODE BOGus", InvalidKeyword}, {"PROB:LEV 1", NoIndex},
        {"PROB0:LEV 1,2", TooMany},
    };
    for (const auto& c : cases)
    {
        // The 1 from *OPC? shows that the command after the failed one still ran.
        EXPECT_EQ("1\n", Transact(std::string(c.request) + ";*OPC?")) << c.request;
        // Empty notes mean that not even the clock check was reached, which is the first thing
        // done under the mutex.
        EXPECT_EQ(Strings {}, TakeNotes()) << c.request;
        EXPECT_EQ(Strings {c.error}, Errors()) << c.request;
    }
    EXPECT_EQ(1, m_Parts[0]->mode);
    EXPECT_EQ(0.5, m_Parts[0]->level);
}

TEST_F(HandlerFrameTest, TheClockCheckIsTheFirstThingUnderTheMutexAndAFailedOneEndsTheCommand)
{
    // A setter yields nothing at all, not even the line feed that a failed query leaves.
    EXPECT_EQ("", Transact("PROB1:LEV 1.25"));
    EXPECT_EQ((Strings {"clock check", "look-up 1"}), TakeNotes());
    EXPECT_EQ(1.25, m_Parts[1]->level);

    m_Probe->m_ClockFails = true;
    const std::string stopped = "3000,\"Clock is not running properly (stopped)\"";
    // Part 7 does not exist, yet its error is the clock's, because the check comes before the
    // look-up. The closing query has no check and shows the old level.
    EXPECT_EQ("1.25\n", Transact("PROB1:LEV 2;:PROB1:MODE HIGH;:PROB7:LEV 1;:PROB1:LEV?"));
    EXPECT_EQ((Strings {"clock check", "clock check", "clock check", "look-up 1", "level"}), TakeNotes());
    EXPECT_EQ((Strings {stopped, stopped, stopped}), Errors());
    EXPECT_EQ(1.25, m_Parts[1]->level);
    EXPECT_EQ(1, m_Parts[1]->mode);

    m_Probe->m_ClockFails = false;
    // With the clock running again, the same command gets as far as the look-up and reports the
    // missing part.
    EXPECT_EQ("", Transact("PROB7:LEV 1"));
    EXPECT_EQ((Strings {NoPart(7)}), Errors());
    EXPECT_FALSE(MutexHeld());
}

// The keyword is checked only after the look-up, and only the selected value is read.
TEST_F(HandlerFrameTest, MinMaxIsSelectedAfterTheLookUpAsAWholeWordInAnyCase)
{
    // The notes column tells where a request ended: empty for one refused before the mutex, a
    // look-up alone for MIN, a bad keyword or a missing part, and a reading after it where one was
    // taken.
    const struct
    {
        const char* request;
        const char* answer;
        Strings notes;
        Strings errors;
    } cases[] = {
        {"PROB0:LEV?", "500e-3\n", {"look-up 0", "level"}, {}},
        {"PROB0:LEV? MIN", "-3.5\n", {"look-up 0"}, {}},
        {"PROB0:LEV? min", "-3.5\n", {"look-up 0"}, {}},
        {"PROB0:LEV? Max", "2.5\n", {"look-up 0", "max level"}, {}},
        {"PROB0:LEV? MINimum", "\n", {"look-up 0"}, {InvalidKeyword}},
        {"PROB0:LEV? MAXI", "\n", {"look-up 0"}, {InvalidKeyword}},
        {"PROB0:LEV? 5", "\n", {}, {TooMany}},
        {"PROB0:LEV? MAX,MIN", "\n", {}, {TooMany}},
        {"PROB5:LEV? BOGus", "\n", {"look-up 5"}, {NoPart(5)}},
        {"PROB5:LEV? MAX", "\n", {"look-up 5"}, {NoPart(5)}},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.answer, Transact(c.request)) << c.request;
        EXPECT_EQ(c.notes, TakeNotes()) << c.request;
        EXPECT_EQ(c.errors, Errors()) << c.request;
    }
    // Released also where the work threw.
    EXPECT_FALSE(MutexHeld());
}

TEST_F(HandlerFrameTest, SlotAndConnectorCountFromOneAndAnUnassignedConnectorIsRefused)
{
    EXPECT_EQ("3;1;3;2\n", Transact("PROB0:SLOT?;:PROB0:CONN?;:PROB1:SLOT?;:PROB1:CONN?"));
    // Both queries fail and add nothing, so no separator is left, just the line feed.
    EXPECT_EQ("\n", Transact("PROB2:SLOT?;:PROB2:CONN?"));
    const std::string unassigned = "3000,\"Connector is not assigned\"";
    EXPECT_EQ((Strings {unassigned, unassigned}), Errors());
}

TEST_F(HandlerFrameTest, AModuleCommandOnAChannelSuffixAddressesChannelDividedByTwo)
{
    // Integer division: channels 0 and 1 give module 0, channel 2 gives module 1.
    EXPECT_EQ("\"module 0\";\"module 0\";\"module 1\"\n", Transact("PROB0:TYPE?;:PROB1:TYPE?;:PROB2:TYPE?"));
    EXPECT_EQ("\"module 1\"\n", Transact("PROB3:TYPE?"));
    EXPECT_EQ("\n", Transact("PROB4:TYPE?"));
    EXPECT_EQ((Strings {"4000,\"No module with index 2 found\""}), Errors());
}

TEST_F(HandlerFrameTest, CalibrationDateHasAtLeastFourYearDigitsAndTwoForMonthAndDay)
{
    // The width is a minimum: year 7 becomes 0007 and 12345 keeps its five digits. Month 15 passes
    // unchecked, and 4294967295, the largest 32-bit unsigned value, would show as -1 if it went
    // through a signed int.
    const struct
    {
        unsigned int year, month, day;
        const char* answer;
    } cases[] = {
        {2000, 1, 1, "\"2000-01-01\"\n"},   {2023, 11, 28, "\"2023-11-28\"\n"}, {7, 2, 3, "\"0007-02-03\"\n"},
        {12345, 12, 31, "\"12345-12-31\"\n"}, {2127, 15, 31, "\"2127-15-31\"\n"},
        {4294967295u, 4294967295u, 4294967295u, "\"4294967295-4294967295-4294967295\"\n"},
    };
    for (const auto& c : cases)
    {
        m_Parts[1]->year = c.year;
        m_Parts[1]->month = c.month;
        m_Parts[1]->day = c.day;
        EXPECT_EQ(c.answer, Transact("PROB1:CAL:DATE?"));
    }
    EXPECT_EQ(Strings {}, Errors());
}

TEST_F(HandlerFrameTest, TemperatureDeltaReadsTheCalibrationTemperatureFirstUnderTheMutex)
{
    EXPECT_EQ("6.5\n", Transact("PROB0:CAL:TEMP:DELT?"));
    EXPECT_EQ((Strings {"look-up 0", "calibration temperature", "temperature"}), TakeNotes());
    // Calibration is now the reading that throws. With only the look-up noted, the current
    // temperature was not read before it.
    m_Parts[0]->calibrated = false;
    EXPECT_EQ("\n", Transact("PROB0:CAL:TEMP:DELT?"));
    EXPECT_EQ((Strings {"look-up 0"}), TakeNotes());
    EXPECT_EQ((Strings {"3000,\"Part has no calibration\""}), Errors());
}

TEST_F(HandlerFrameTest, RowsMadeFromATableWorkLikeMemberHandlers)
{
    EXPECT_EQ("31.5;25\n", Transact("PROB2:TEMP?;:PROB2:CAL:TEMP?"));
    EXPECT_EQ((Strings {"look-up 2", "temperature", "look-up 2", "calibration temperature"}), TakeNotes());
    // Wrong in two ways, an argument too many and no part 3. Only the first is reported, since
    // FinishCommand runs before the look-up.
    EXPECT_EQ("\n", Transact("PROB3:TEMP? 1"));
    EXPECT_EQ((Strings {TooMany}), Errors());
}

// A keyword table answers with the first keyword of a value, or the answer given for
// values outside it; the keyword table's own matching is what the group tests above
// see through the engine.
TEST(KeywordTableTest, NameOfAValueIsItsFirstKeywordOrTheUnknownAnswer)
{
    const Ksm7100FwKeywordTable<bool> sources {{"INTernal", false}, {"EXTernal", true}};
    EXPECT_EQ("EXTernal", sources.Name(true));
    EXPECT_EQ("INTernal", sources.Name(false));
    const Ksm7100FwKeywordTable<int> presets {{"LOW", 1}, {"HIGH", 0}, {"CUSTom", 2}};
    EXPECT_EQ("UNKNown", presets.Name(3));
    // The second argument replaces UNKNown for a value outside the table.
    EXPECT_EQ("NONE", presets.Name(-1, "NONE"));
    // Compared with false because the matched value itself is false; a keyword that did not match
    // would throw.
    EXPECT_TRUE(sources.Match(ScpiRawKeyword("int")) == false);
    // INTERN lies between the short form INT and the whole INTERNAL, so it is neither.
    EXPECT_THROW(sources.Match(ScpiRawKeyword("INTERN")), ScpiSyntaxErrorException);
}

} // namespace
