// The CLOCk commands through the real engine on the simulated clock module: what they
// answer, the errors they queue and what the simulated board makes afterwards.
#include "firmware/handlers/Ksm7100FwClockHandlers.h"
#include "firmware/handlers/Ksm7100FwCommonHandlers.h"
#include "HandlerGroupBench.h"
#include "ksm7100lib/clock/ClockModule.h"
#include "ksm7100lib/clock/ClockModuleHw.h"
#include "ksm7100lib/ksm7100/Ksm7100.h"
#include "platform/simulation/SimulatedClockModule.h"
#include "platform/simulation/SimulatedPlatform.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace Ksm7100Test
{
namespace
{

using namespace VeltraneKsm7100;
using VeltraneSimulation::SimulatedClockModule;
using VeltraneSimulation::SimulatedPlatform;

class ClockCommandsTest : public HandlerGroupBench
{
protected:
    void MakeGroups(Ksm7100FwHandlerContext& context) override
    {
        const auto clock = std::make_shared<Ksm7100FwClockHandlers>(context);
        m_Groups = {clock, std::make_shared<Ksm7100FwCommonHandlers>(context)};
    }

    // What the simulated board makes and the clock module believes.
    static SimulatedClockModule& Board() { return *SimulatedPlatform::Current()->Hardware().Fpga().ClockModule(); }
    std::shared_ptr<ClockModule> Clock() { return m_Instrument->Get<ClockModule>(); }
    // The data rate the board makes: its clock through the FPGA's divider.
    double BoardRate() { return Board().ClockFrequency() / Clock()->GetHardware()->GetDivider(); }

    // Counts the clock module's programmings from here on.
    void CountProgrammings()
    {
        m_Programmings = 0;
        m_Counting = Clock()->GetHardware()->RegisterClockChangedHandler(1, [this] { ++m_Programmings; });
    }

    int m_Programmings = 0;
    boost::signals2::scoped_connection m_Counting;
};

const std::string ClockRefused = "3000,\"Clock cannot be stopped while sequencer is running\"";

TEST_F(ClockCommandsTest, AClockSetInOneTransactionIsProgrammedOnceAtItsEnd)
{
    CountProgrammings();
    // The query answers the clock of before the transaction.
    EXPECT_EQ("100e6\n", Transact("CLOCk:FREQuency 50e6;FREQuency?;:CLOCk:DIVider 1;MULTiplier 1"));
    EXPECT_EQ(Strings {}, Errors());
    EXPECT_EQ(1, m_Programmings);
    EXPECT_EQ("50e6\n", Transact("CLOCk:FREQuency?"));
    EXPECT_DOUBLE_EQ(50e6, BoardRate());
    EXPECT_TRUE(Board().IsPllLocked());
    EXPECT_EQ("1;INTernal;0\n", Transact("CLOCk:PLL:LOCKed?;:CLOCk:SOURce?;PLL:BYPass?"));
    // A query alone programs nothing.
    EXPECT_EQ("50e6\n", Transact("CLOCk:FREQuency?"));
    EXPECT_EQ(1, m_Programmings);
}

TEST_F(ClockCommandsTest, TheExternalReferenceIsShapedByMultiplierAndDividerOrBypassed)
{
    // The default board reference is 10 MHz at the input.
    EXPECT_EQ("", Transact("CLOCk:SOURce EXT;MULTiplier 10;FREQuency 100e6"));
    EXPECT_EQ(Strings {}, Errors());
    EXPECT_DOUBLE_EQ(10e6, Clock()->GetReferenceFrequency());
    EXPECT_TRUE(Clock()->GetFractionalMode());
    EXPECT_NEAR(100e6, BoardRate(), 1e-3);
    EXPECT_EQ("EXTernal\n", Transact("CLOCk:SOURce?"));

    EXPECT_EQ("", Transact("CLOCk:MULTiplier 20;DIVider 2"));
    EXPECT_NEAR(100e6, BoardRate(), 1e-3);

    // Bypassed, the reference itself is the clock and the data rate.
    EXPECT_EQ("", Transact("CLOCk:PLL:BYPass 1;:CLOCk:FREQuency 10e6"));
    EXPECT_EQ("1\n", Transact("CLOCk:PLL:BYPass?"));
    EXPECT_DOUBLE_EQ(10e6, BoardRate());
    // With the internal reference the stored bypass does not count.
    EXPECT_EQ("", Transact("CLOCk:SOURce INT;FREQuency 20e6"));
    EXPECT_EQ("0;INTernal\n", Transact("CLOCk:PLL:BYPass?;:CLOCk:SOURce?"));
    EXPECT_DOUBLE_EQ(20e6, BoardRate());
}

TEST_F(ClockCommandsTest, AFailedProgrammingIsReportedToItsClientAndByTheNextStart)
{
    struct Case
    {
        const char* request;
        const char* reason;
    };
    // 100 MHz bypassed is no valid reference either.
    const Case cases[] = {
        {"CLOCk:FREQuency 123.456e6", "Data rate out of range"},
        {"CLOCk:FREQuency 200e6", "Data rate out of range"},
        {"CLOCk:FREQuency 1", "Data rate out of range"},
        {"CLOCk:FREQuency -5", "Data rate out of range"},
        {"CLOCk:SOURce EXT;PLL:BYPass 1;:CLOCk:FREQuency 100e6", "Reference clock frequency out of range"},
    };
    for (const Case& c : cases)
    {
        const std::string failure = std::string("Clock failed to start (") + c.reason + ")";
        CountProgrammings();
        // The transaction's own answers come first; the failure is its client's entry.
        EXPECT_EQ("1\n", TransactMayFailAtEnd(std::string(c.request) + ";*OPC?")) << c.request;
        EXPECT_EQ(Strings {"8000,\"" + failure + "\""}, Errors()) << c.request;
        EXPECT_TRUE(Logged("WARNING: The clock settings of a transaction could not be applied: " + failure))
            << c.request;
        // The clock keeps its rate and its lock; nothing was programmed.
        EXPECT_EQ(0, m_Programmings) << c.request;
        EXPECT_DOUBLE_EQ(100e6, BoardRate()) << c.request;
        EXPECT_EQ("100e6;1\n", Transact("CLOCk:FREQuency?;PLL:LOCKed?")) << c.request;
        // The next clock check programs again and reports as before.
        Transact("CLOCk:STARt");
        EXPECT_EQ(Strings {"8000,\"" + failure + "\""}, Errors()) << c.request;
        EXPECT_EQ("", Transact("*RST"));
    }

    const std::string rateRefused = "8000,\"Clock failed to start (Data rate out of range)\"";
    EXPECT_EQ("", TransactMayFailAtEnd("CLOCk:FREQuency 5"));
    EXPECT_EQ(Strings {rateRefused}, Errors());
    // While the failure stands, the end of a transaction only hands the settings over
    // and reports nothing; the next start programs them.
    CountProgrammings();
    EXPECT_EQ("", Transact("CLOCk:FREQuency 20e6"));
    EXPECT_EQ(Strings {}, Errors());
    EXPECT_EQ(0, m_Programmings);
    EXPECT_FALSE(Clock()->IsApplied());
    EXPECT_EQ("", Transact("CLOCk:STARt"));
    EXPECT_EQ(Strings {}, Errors());
    EXPECT_DOUBLE_EQ(20e6, BoardRate());
    // A running clock is left alone.
    EXPECT_EQ("", Transact("CLOCk:STARt"));
    EXPECT_EQ(1, m_Programmings);
}

TEST_F(ClockCommandsTest, FrequencyMultiplierAndDividerStoreBeforeASurplusArgumentOthersDoNot)
{
    EXPECT_EQ("", Transact("CLOCk:FREQuency 1e6,2"));
    EXPECT_EQ(Strings {ErrorTooManyArguments}, Errors());
    EXPECT_DOUBLE_EQ(1e6, BoardRate());

    CountProgrammings();
    for (const std::string request : {"CLOCk:PLL:BYPass 1,2", "CLOCk:SOURce EXT,1"})
    {
        EXPECT_EQ("", Transact(request)) << request;
        EXPECT_EQ(Strings {ErrorTooManyArguments}, Errors()) << request;
    }
    EXPECT_EQ("", Transact("CLOCk:SOURce INTERN"));
    EXPECT_EQ(Strings {ErrorInvalidKeyword}, Errors());
    EXPECT_EQ(0, m_Programmings);

    // The multiplier and divider were stored: the external reference they give is 1 MHz,
    // below the range, so the programming fails, and the clock check says why again.
    const std::string referenceRefused = "8000,\"Clock failed to start (Reference clock frequency out of range)\"";
    EXPECT_EQ("", TransactMayFailAtEnd("CLOCk:SOURce EXT;MULTiplier 10,1"));
    EXPECT_EQ((Strings {ErrorTooManyArguments, referenceRefused}), Errors());
    EXPECT_EQ("", Transact("CLOCk:STARt"));
    EXPECT_EQ(Strings {referenceRefused}, Errors());
    EXPECT_EQ("", Transact("CLOCk:DIVider 10,1;FREQuency 10e6"));
    EXPECT_EQ(Strings {ErrorTooManyArguments}, Errors());
    EXPECT_EQ("", Transact("CLOCk:STARt"));
    EXPECT_EQ(Strings {}, Errors());
    EXPECT_NEAR(10e6, BoardRate(), 1e-3);

    // A multiplier and a divider of 0 give no reference at all: refused, and the
    // firmware answers on.
    EXPECT_EQ("", TransactMayFailAtEnd("CLOCk:MULTiplier 0;DIVider 0"));
    EXPECT_EQ("1\n", Transact("*OPC?"));
    EXPECT_EQ("", Transact("CLOCk:STARt"));
    EXPECT_EQ((Strings {referenceRefused, referenceRefused}), Errors());
    EXPECT_NEAR(10e6, BoardRate(), 1e-3);

    // Keywords in any case, short or long.
    for (const std::string source : {"int", "INTERNAL", "Internal"})
    {
        EXPECT_EQ("", Transact("CLOCk:SOURce " + source));
        EXPECT_EQ(Strings {}, Errors()) << source;
    }
}

TEST_F(ClockCommandsTest, ThePendingClockWaitsForTheSequencerToStop)
{
    Describe({{"faults", {{"sequencerState", 1}}}});
    CountProgrammings();
    EXPECT_EQ("100e6\n", TransactMayFailAtEnd("CLOCk:FREQuency 1e6;FREQuency?"));
    EXPECT_EQ(Strings {ClockRefused}, Errors());
    EXPECT_EQ(0, m_Programmings);
    EXPECT_DOUBLE_EQ(100e6, BoardRate());

    Describe({{"faults", {{"sequencerState", nullptr}}}});
    EXPECT_EQ("", Transact("CLOCk:DIVider 1"));
    EXPECT_EQ(Strings {}, Errors());
    EXPECT_DOUBLE_EQ(1e6, BoardRate());
}

TEST_F(ClockCommandsTest, ResetRestoresTheStoredDefaultsWithoutProgramming)
{
    EXPECT_EQ("", Transact("CLOCk:SOURce EXT;MULTiplier 4;DIVider 2;FREQuency 20e6"));
    EXPECT_NEAR(20e6, BoardRate(), 1e-3);
    // The clock module's own reset state, not the group's defaults.
    EXPECT_EQ("", Transact("*RST"));
    EXPECT_EQ("100e6\n", Transact("CLOCk:FREQuency?"));
    // A lone clock-defining command applies all five defaults.
    EXPECT_EQ("", Transact("CLOCk:SOURce INT"));
    EXPECT_EQ(Strings {}, Errors());
    EXPECT_EQ("10e6;INTernal;0\n", Transact("CLOCk:FREQuency?;SOURce?;PLL:BYPass?"));
    EXPECT_DOUBLE_EQ(10e6, BoardRate());
    EXPECT_DOUBLE_EQ(10e6, Board().Reference());
}

TEST_F(ClockCommandsTest, PllKeywordsAndOutputSourceActAtOnce)
{
    struct Case
    {
        std::string request;
        std::string query;
        std::string answer;
    };
    const Case cases[] = {
        {"CLOCk:PLL:BANDwidth LOWN", "CLOCk:PLL:BANDwidth?", "LOW\n"},
        {"CLOCk:PLL:BANDwidth WIDE", "CLOCk:PLL:BANDwidth?", "HIGH\n"},
        {"CLOCk:PLL:BANDwidth:HZ 200kHz", "CLOCk:PLL:BANDwidth?", "CUSTom\n"},
        {"CLOCk:PLL:LDETect:SENSitivity STR", "CLOCk:PLL:LDETect:SENSitivity?", "STRict\n"},
        {"CLOCk:PLL:LDETect:SENSitivity relaxed", "CLOCk:PLL:LDETect:SENSitivity?", "RELaxed\n"},
        {"CLOCk:OUTPut:SOURce EXT", "CLOCk:OUTPut:SOURce?", "EXTernal\n"},
        {"CLOCk:OUTPut:SOURce INT", "CLOCk:OUTPut:SOURce?", "INTernal\n"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ("", Transact(c.request)) << c.request;
        EXPECT_EQ(Strings {}, Errors()) << c.request;
        EXPECT_EQ(c.answer, Transact(c.query)) << c.request;
    }
    // The loop still runs at its rate and locked.
    EXPECT_TRUE(Board().IsPllLocked());
    EXPECT_DOUBLE_EQ(100e6, BoardRate());

    for (const std::string request : {"CLOCk:PLL:BANDwidth MEDium", "CLOCk:PLL:LDETect:SENSitivity LOW",
                                      "CLOCk:OUTPut:SOURce CUSTom", "CLOCk:PLL:BANDwidth CUSTom"})
    {
        EXPECT_EQ("", Transact(request)) << request;
        EXPECT_EQ(Strings {ErrorInvalidKeyword}, Errors()) << request;
    }
    EXPECT_EQ("CUSTom;RELaxed\n", Transact("CLOCk:PLL:BANDwidth?;LDETect:SENSitivity?"));
}

TEST_F(ClockCommandsTest, TheTriggerInputThresholdTerminationAndCalibration)
{
    EXPECT_EQ("1;500e-3;1\n", Transact("CLOCk:TRIGger:AVAilable?;THReshold?;TERMinated?"));
    const uint16_t defaultCode = Board().Dac().Code(0);
    EXPECT_EQ("", Transact("CLOCk:TRIGger:THReshold 1.2V"));
    EXPECT_GT(Board().Dac().Code(0), defaultCode);
    EXPECT_EQ("", Transact("CLOCk:TRIGger:TERMinated 0"));
    EXPECT_EQ(Strings {}, Errors());
    EXPECT_EQ("1.2;3.5;-3.5;0\n",
              Transact("CLOCk:TRIGger:THReshold?;THReshold? max;THReshold? MIN;TERMinated?"));
    EXPECT_EQ("\n", Transact("CLOCk:TRIGger:THReshold? MINimum"));
    EXPECT_EQ(Strings {ErrorInvalidKeyword}, Errors());
    // The relay is off (control bit 9).
    EXPECT_TRUE(Board().Register(3) & 0x200);

    const std::string calibration = Transact("CLOCk:TRIGger:CALibration:VALid?;DATE?");
    EXPECT_EQ(Strings {}, Errors());
    EXPECT_EQ(std::string::npos, calibration.find_first_not_of("01;\"-0123456789\n")) << calibration;
    EXPECT_NE(std::string::npos, calibration.find(";\"")) << calibration;
    uint32_t year = 0;
    uint32_t month = 0;
    uint32_t day = 0;
    Clock()->GetTriggerCalDate(year, month, day);
    char date[32];
    std::snprintf(date, sizeof date, "\"%04u-%02u-%02u\"\n", year, month, day);
    EXPECT_EQ(date, calibration.substr(calibration.find('"')));
}

class ClockCommandsOnAModuleWithoutTriggerTest : public ClockCommandsTest
{
protected:
    void Configure() override
    {
        Describe({{"clockModule", {{"productId", 52110}, {"hardwareId", 256}, {"configwareId", 256}}}});
    }
};

TEST_F(ClockCommandsOnAModuleWithoutTriggerTest, TriggerOperationsFailAndTheStoredValuesAreAnswered)
{
    EXPECT_EQ("0;500e-3;1\n", Transact("CLOCk:TRIGger:AVAilable?;THReshold?;TERMinated?"));
    const std::string noTrigger = "3000,\"Clock module has no trigger\"";
    const std::string notCalibratable = "3000,\"Clock module does not contain components that can be calibrated\"";
    struct Case
    {
        std::string request;
        std::string error;
    };
    const Case cases[] = {
        {"CLOCk:TRIGger:THReshold 1", noTrigger},
        {"CLOCk:TRIGger:TERMinated 0", noTrigger},
        {"CLOCk:TRIGger:CALibration:VALid?", notCalibratable},
        {"CLOCk:TRIGger:CALibration:TEMPerature?", notCalibratable},
        {"CLOCk:TRIGger:CALibration:TEMPerature:DELTa?", notCalibratable},
        {"CLOCk:TRIGger:CALibration:DATE?", notCalibratable},
    };
    for (const Case& c : cases)
    {
        // A query that fails answers an empty line.
        EXPECT_EQ(c.request.back() == '?' ? "\n" : "", Transact(c.request)) << c.request;
        EXPECT_EQ(Strings {c.error}, Errors()) << c.request;
    }
    EXPECT_EQ("500e-3;1\n", Transact("CLOCk:TRIGger:THReshold?;TERMinated?"));
}

TEST_F(ClockCommandsTest, IdentityAndTemperatureComeFromTheModule)
{
    // The default board's clock module: product 52111 (hardware 1.1), serial 100001, 30 degrees.
    EXPECT_EQ("\"KSM-7110Q\";\"DE100001\";30\n", Transact("CLOCk:TYPE?;SERial?;TEMPerature?"));
    EXPECT_EQ(Strings {}, Errors());
}

class ClockCommandsWithoutClockModuleTest : public ClockCommandsTest
{
protected:
    void Configure() override { Describe({{"clockModule", nullptr}}); }
};

TEST_F(ClockCommandsWithoutClockModuleTest, EveryCommandFailsWithTheLookUp)
{
    const std::string missing = "4000,\"No clock module found\"";
    EXPECT_EQ("", TransactMayFailAtEnd("CLOCk:FREQuency 1e6"));
    EXPECT_EQ(Strings {missing}, Errors());
    for (const std::string request : {"CLOCk:FREQuency?", "CLOCk:PLL:BANDwidth LOW"})
    {
        EXPECT_EQ(request.back() == '?' ? "\n" : "", Transact(request)) << request;
        EXPECT_EQ(Strings {missing}, Errors()) << request;
    }
    EXPECT_EQ("", Transact("CLOCk:STARt"));
    EXPECT_EQ(Strings {"8000,\"Clock failed to start (No clock module found)\""}, Errors());
}

} // namespace
} // namespace Ksm7100Test
