// The header listings of the firmware's fourteen handler groups, made in the firmware's
// order with the context it gives them: SYSTem:HELP:HEADers? lists the public headers
// and the full listing the public ones, then the hidden ones, each in the order of
// registration, so group by group in the order the groups are made. Each group's
// expected headers are its table's rows, in order; a group's headers join its entry
// below as they are built.
#include "HandlerGroupBench.h"

#include "HardwareMutex.h"
#include "Ksm7100FwAnalyzerHandlers.h"
#include "Ksm7100FwCalibrationHandlers.h"
#include "Ksm7100FwClockHandlers.h"
#include "Ksm7100FwCommonHandlers.h"
#include "Ksm7100FwDebugHandlers.h"
#include "Ksm7100FwDiagnosticHandlers.h"
#include "Ksm7100FwEventHandlers.h"
#include "Ksm7100FwGeneratorHandlers.h"
#include "Ksm7100FwNetworkHandlers.h"
#include "Ksm7100FwRecorderHandlers.h"
#include "Ksm7100FwRelayHandlers.h"
#include "Ksm7100FwSequencerHandlers.h"
#include "Ksm7100FwSolidStateSwitchHandlers.h"
#include "Ksm7100FwTriggerHandlers.h"

#include <gtest/gtest.h>

using namespace VeltraneKsm7100;

namespace
{

struct Header
{
    const char* pattern;
    bool hidden;
};

constexpr bool Hidden = true;
constexpr bool Public = false;

struct ExpectedGroup
{
    const char* name;
    std::vector<Header> headers;
};

// The groups in the order the firmware makes them, each with its headers in the order
// of its table.
const std::vector<ExpectedGroup>& ExpectedGroups()
{
    static const std::vector<ExpectedGroup> groups {
        {"Clock",
         {
             {"CLOCk:FREQuency", Public},
             {"CLOCk:FREQuency?", Public},
             {"CLOCk:SOURce", Public},
             {"CLOCk:SOURce?", Public},
             {"CLOCk:STARt", Public},
             {"CLOCk:PLL:BYPass", Public},
             {"CLOCk:PLL:BYPass?", Public},
             {"CLOCk:PLL:BANDwidth", Public},
             {"CLOCk:PLL:BANDwidth?", Public},
             {"CLOCk:PLL:LOCKed?", Public},
             {"CLOCk:OUTPut:SOURce", Public},
             {"CLOCk:OUTPut:SOURce?", Public},
             {"CLOCk:MULTiplier", Public},
             {"CLOCk:DIVider", Public},
             {"CLOCk:PLL:LDETect:SENSitivity", Hidden},
             {"CLOCk:PLL:LDETect:SENSitivity?", Hidden},
             {"CLOCk:PLL:BANDwidth:HZ", Hidden},
             {"CLOCk:PLL:BANDwidth:HZ?", Hidden},
             {"CLOCk:TEMPerature?", Hidden},
             {"CLOCk:TYPE?", Hidden},
             {"CLOCk:SERial?", Hidden},
             {"CLOCk:TRIGger:AVAilable?", Hidden},
             {"CLOCk:TRIGger:THReshold", Hidden},
             {"CLOCk:TRIGger:THReshold?", Hidden},
             {"CLOCk:TRIGger:TERMinated", Hidden},
             {"CLOCk:TRIGger:TERMinated?", Hidden},
             {"CLOCk:TRIGger:CALibration:VALid?", Hidden},
             {"CLOCk:TRIGger:CALibration:TEMPerature?", Hidden},
             {"CLOCk:TRIGger:CALibration:TEMPerature:DELTa?", Hidden},
             {"CLOCk:TRIGger:CALibration:DATE?", Hidden},
         }},
        {"Generator",
         {
             {"GENerator:COUNt?", Public},
             {"GENerator#:OFFSet", Public},
             {"GENerator#:OFFSet?", Public},
             {"GENerator#:AMPLitude", Public},
             {"GENerator#:AMPLitude?", Public},
             {"GENerator#:AMPLitude:PAMfour", Public},
             {"GENerator#:AMPLitude:PAMfour?", Public},
             {"GENerator#:ENABle", Public},
             {"GENerator#:ENABle?", Public},
             {"GENerator#:ERRor?", Public},
             {"GENerator#:TERMination", Public},
             {"GENerator#:TERMination?", Public},
             {"GENerator#:VTERm", Public},
             {"GENerator#:VTERm?", Public},
             {"GENerator#:MODE", Public},
             {"GENerator#:MODE?", Public},
             {"GENerator#:CHANnel", Public},
             {"GENerator#:CHANnel?", Public},
             {"GENerator#:ENCoding", Public},
             {"GENerator#:ENCoding?", Public},
             {"GENerator#:SLOT?", Public},
             {"GENerator#:CONNector?", Public},
             {"GENerator#:TEMPerature?", Public},
             {"GENerator#:TYPE?", Public},
             {"GENerator#:SERial?", Public},
             {"GENerator#:CALibration:VALid?", Hidden},
             {"GENerator#:CALibration:TEMPerature?", Hidden},
             {"GENerator#:CALibration:TEMPerature:DELTa?", Hidden},
             {"GENerator#:CALibration:DATE?", Hidden},
             {"GENerator#:DELay", Hidden},
             {"GENerator#:DELay?", Hidden},
         }},
        {"Trigger",
         {
             {"TRIGger:INPut:COUNt?", Public},
             {"TRIGger:INPut#:IDENtifier?", Public},
             {"TRIGger:INPut#:TERMinated", Public},
             {"TRIGger:INPut#:TERMinated?", Public},
             {"TRIGger:INPut#:THReshold", Public},
             {"TRIGger:INPut#:THReshold?", Public},
             {"TRIGger:INPut#:THReshold:AUTO", Public},
             {"TRIGger:INPut#:THReshold:AUTO?", Public},
             {"TRIGger:INPut#:SLOT?", Public},
             {"TRIGger:INPut#:CONNector?", Public},
             {"TRIGger:INPut#:TEMPerature?", Public},
             {"TRIGger:INPut#:TYPE?", Public},
             {"TRIGger:INPut#:SERial?", Public},
             {"TRIGger:INPut#:LED", Hidden},
             {"TRIGger:INPut#:LED?", Hidden},
             {"TRIGger:INPut#:CALibration:VALid?", Hidden},
             {"TRIGger:INPut#:CALibration:TEMPerature?", Hidden},
             {"TRIGger:INPut#:CALibration:TEMPerature:DELTa?", Hidden},
             {"TRIGger:INPut#:CALibration:DATE?", Hidden},
             {"TRIGger:OUTPut:COUNt?", Public},
             {"TRIGger:OUTPut#:SLOT?", Public},
             {"TRIGger:OUTPut#:CONNector?", Public},
             {"TRIGger:OUTPut#:TEMPerature?", Public},
             {"TRIGger:OUTPut#:TYPE?", Public},
             {"TRIGger:OUTPut#:SERial?", Public},
             {"TRIGger:OUTPut#:CHANnel", Public},
             {"TRIGger:OUTPut#:CHANnel?", Public},
             {"TRIGger:OUTPut#:CHANnel:ASSIgned?", Public},
             {"TRIGger:OUTPut#:EVENt", Public},
             {"TRIGger:OUTPut#:EVENt?", Public},
             {"TRIGger:OUTPut#:EVENt:ASSIgned?", Public},
             {"TRIGger:OUTPut#:POLarity", Public},
             {"TRIGger:OUTPut#:POLarity?", Public},
             {"TRIGger:OUTPut:PULSe:LENGth", Public},
             {"TRIGger:OUTPut:PULSe:LENGth?", Public},
             {"TRIGger:OUTPut#:LED", Hidden},
             {"TRIGger:OUTPut#:LED?", Hidden},
         }},
        {"Common",
         {
             {"*RST", Public},
             {"*IDN?", Public},
             {"*OPC", Public},
             {"*OPC?", Public},
             {"*STB?", Public},
             {"*CLS", Public},
             {"*TST?", Public},
             {"SYSTem:ERRor?", Public},
             {"SYSTem:ERRor:COUNt?", Public},
             {"SYSTem:HELP:HEADers?", Public},
             {"SYSTem:SELFtest?", Public},
             {"SYSTem:SELFtest:LOOPback?", Hidden},
             {"CONFiguration?", Public},
         }},
        {"Analyzer",
         {
             {"ANAlyzer:COUNt?", Public},
             {"ANAlyzer#:IDENtifier?", Public},
             {"ANAlyzer#:TERMinated", Public},
             {"ANAlyzer#:TERMinated?", Public},
             {"ANAlyzer#:THReshold", Public},
             {"ANAlyzer#:THReshold?", Public},
             {"ANAlyzer#:THReshold:AUTO", Public},
             {"ANAlyzer#:THReshold:AUTO?", Public},
             {"ANAlyzer#:MODE", Public},
             {"ANAlyzer#:MODE?", Public},
             {"ANAlyzer#:SLOT?", Public},
             {"ANAlyzer#:CONNector?", Public},
             {"ANAlyzer#:TEMPerature?", Public},
             {"ANAlyzer#:TYPE?", Public},
             {"ANAlyzer#:SERial?", Public},
             {"ANAlyzer#:SAMPler:MODE", Public},
             {"ANAlyzer#:SAMPler:MODE?", Public},
             {"ANAlyzer#:SAMPler:PWM:RATE", Public},
             {"ANAlyzer#:SAMPler:PWM:RATE?", Public},
             {"ANAlyzer#:SAMPler:PWM:EDGE", Public},
             {"ANAlyzer#:SAMPler:PWM:EDGE?", Public},
             {"ANAlyzer#:SAMPler:PWM:INVert", Public},
             {"ANAlyzer#:SAMPler:PWM:INVert?", Public},
             {"ANAlyzer#:SAMPler:NRZ:RATE", Public},
             {"ANAlyzer#:SAMPler:NRZ:RATE?", Public},
             {"ANAlyzer#:SAMPler:NRZ:RUNLength:REQuired", Public},
             {"ANAlyzer#:SAMPler:NRZ:RUNLength:MAXimum?", Public},
             {"ANAlyzer#:CALibration:VALid?", Hidden},
             {"ANAlyzer#:CALibration:TEMPerature?", Hidden},
             {"ANAlyzer#:CALibration:TEMPerature:DELTa?", Hidden},
             {"ANAlyzer#:CALibration:DATE?", Hidden},
         }},
        {"Calibration",
         {
             {"CALibration:GENerator#:OFFSet", Hidden},
             {"CALibration:GENerator#:SWINg", Hidden},
             {"CALibration:GENerator#:TRIP", Hidden},
             {"CALibration:GENerator#:DELay", Hidden},
             {"CALibration:GENerator#:DELay:CALibrate", Hidden},
             {"CALibration:TRIGger:INPut#:THReshold", Hidden},
             {"CALibration:ANAlyzer#:THReshold", Hidden},
             {"CALibration:SOLidstateswitch#:DELay", Hidden},
             {"CALibration:SOLidstateswitch#:TRIGger:THReshold", Hidden},
             {"CALibration:CLOCk:TRIGger:THReshold", Hidden},
         }},
        {"Debug",
         {
             {"DEBug:CRCCecks", Hidden},
             {"DEBug:CRCCecks?", Hidden},
             {"DEBug:ERRorcounter:SOURce", Hidden},
             {"DEBug:ERRorcounter:SOURce?", Hidden},
             {"DEBug:ERRorcounter:ENABle", Hidden},
             {"DEBug:ERRorcounter:ENABle?", Hidden},
             {"DEBug:ERRorcounter:COUNters:RESet", Hidden},
             {"DEBug:ERRorcounter:COUNters:BITS?", Hidden},
             {"DEBug:ERRorcounter:COUNters:ERRors?", Hidden},
             {"DEBug:ERRorcounter:COUNters:RESYnc?", Hidden},
             {"DEBug:ERRorcounter:SYNChronize:NOW", Hidden},
             {"DEBug:ERRorcounter:SYNChronize:BUSY?", Hidden},
             {"DEBug:CONNections:KILL", Hidden},
             {"DEBug:CONNections:COUNt?", Hidden},
             {"DEBug:FIRMware:STOP", Hidden},
             {"DEBug:FIRMware:RESTart", Hidden},
             {"DEBug:TRANsfer:RECeive?", Hidden},
             {"DEBug:TRANsfer:TRANsmit?", Hidden},
             {"DEBug:BENChmark:PATTern?", Hidden},
             {"DEBug:BENChmark:RECorder?", Hidden},
             {"DEBug:SEGFault", Hidden},
             {"DEBug:SLEep", Hidden},
             {"DEBug:SLEep?", Hidden},
             {"DEBug:USB:AVAilable?", Hidden},
             {"DEBug:USB:WRITe", Hidden},
             {"DEBug:USB:READ?", Hidden},
             {"DEBug:TRIGger:INPut#:LED", Hidden},
             {"DEBug:TRIGger:OUTPut#:LED", Hidden},
             {"DEBug:TRIGger:OUTPut#:SYNChronous", Hidden},
             {"DEBug:TRIGger:OUTPut#:ASYNchronous", Hidden},
             {"DEBug:TRIGger:OUTPut#:PULSemode", Hidden},
             {"DEBug:TRIGger:OUTPut#:PULSemode?", Hidden},
             {"DEBug:TRIGger:INPut#:ASYNcsource:SET", Hidden},
             {"DEBug:PLL:INTeger", Hidden},
             {"DEBug:PLL:FRACtional", Hidden},
             {"DEBug:PLL:CHARgepump", Hidden},
             {"DEBug:PLL:LOCKdetect", Hidden},
             {"DEBug:PLL:MODulator", Hidden},
             {"DEBug:SYSClock:KILL", Hidden},
             {"DEBug:RELay#:FEEDback", Hidden},
             {"DEBug:RELay#:LED:MODE", Hidden},
             {"DEBug:RELay#:LED:PATH", Hidden},
             {"DEBug:RELay#:SEQuencer", Hidden},
             {"DEBug:GENerator#:HWDebug", Hidden},
             {"DEBug:GENerator#:DELay:DUMP?", Hidden},
             {"DEBug:GENerator#:LED", Hidden},
             {"DEBug:EVENt:UNLock", Hidden},
             {"DEBug:SOLidstateswitch#:DELay:DUMP?", Hidden},
             {"DEBug:SLAVe:RESet", Hidden},
             {"DEBug:SLAVe:IDN?", Hidden},
         }},
        {"Diagnostic",
         {
             {"DIAGnostic:IDENtify", Hidden},
             {"DIAGnostic:HEADers?", Hidden},
             {"DIAGnostic:BUILd?", Hidden},
             {"DIAGnostic:DISPlay", Hidden},
             {"DIAGnostic:DISPlay:RESet", Hidden},
             {"DIAGnostic:FPGA:TEMPerature?", Hidden},
             {"DIAGnostic:CLOCk:MEASure?", Hidden},
             {"DIAGnostic:SUPPort:HARDware?", Hidden},
             {"DIAGnostic:MEMTest:AVAilable?", Hidden},
             {"DIAGnostic:MEMTest:NUMBer?", Hidden},
             {"DIAGnostic:MEMTest:ENABle", Hidden},
             {"DIAGnostic:MEMTest:COUNters:LATCh", Hidden},
             {"DIAGnostic:MEMTest:COUNters:BITS?", Hidden},
             {"DIAGnostic:MEMTest:COUNters:BITS:TOTal?", Hidden},
             {"DIAGnostic:MEMTest:COUNters:ERRors?", Hidden},
         }},
        {"Events",
         {
             {"EVENts:COUNt?", Public},
             {"EVENts:IDENtifier?", Public},
             {"EVENts:CLEar", Public},
             {"EVENts:BIT?", Public},
             {"EVENts:MASK?", Public},
             {"EVENts:TYPE", Public},
             {"EVENts:TYPE?", Public},
             {"EVENts:PATTern", Public},
             {"EVENts:SOURce", Public},
             {"EVENts:SOURce?", Public},
             {"EVENts:LEVels:RISing", Public},
             {"EVENts:LEVels:FALLing", Public},
             {"EVENts:LEVels:HIGH", Public},
             {"EVENts:LEVels:LOW", Public},
             {"EVENts:LEVels:RISing?", Public},
             {"EVENts:LEVels:FALLing?", Public},
             {"EVENts:LEVels:HIGH?", Public},
             {"EVENts:LEVels:LOW?", Public},
             {"EVENts:STRobe", Public},
             {"EVENts:STATe:CURRent?", Public},
             {"EVENts:STATe:LATChed?", Public},
         }},
        {"Network",
         {
             {"NETWork:RESet", Public},
             {"NETWork:INTerface#:CONFigure", Public},
             {"NETWork:INTerface#:CONFigure:MODE?", Public},
             {"NETWork:INTerface#:CONFigure:IP?", Public},
             {"NETWork:INTerface#:CONFigure:SUBNetmask?", Public},
             {"NETWork:INTerface#:CONFigure:GATeway?", Public},
             {"NETWork:INTerface#:IP?", Public},
             {"NETWork:IP?", Public},
         }},
        {"Recorder",
         {
             {"RECorder#:SOURce", Public},
             {"RECorder#:SOURce?", Public},
             {"RECorder#:EVENt", Public},
             {"RECorder#:EVENt:COUNt?", Public},
             {"RECorder#:EVENt?", Public},
             {"RECorder#:RUN", Public},
             {"RECorder#:STOP", Public},
             {"RECorder#:STATus?", Public},
             {"RECorder#[:PATTern]:DOWNload?", Public},
             {"RECorder#[:PATTern]:DOWNload:BITS?", Public},
             {"RECorder#:SEQuencerstates:DOWNload?", Public},
             {"RECorder#:SEQuencerstates:DOWNload:COUNt?", Public},
         }},
        {"Relay",
         {
             {"RELay:COUNt?", Public},
             {"RELay#:SLOT?", Public},
             {"RELay#:CONNector?", Public},
             {"RELay#:TEMPerature?", Public},
             {"RELay#:TYPE?", Public},
             {"RELay#:SERial?", Public},
             {"RELay#:PATH", Public},
             {"RELay#:PATH:SYNChronous", Public},
             {"RELay#:PATH?", Public},
             {"RELay#:RTYPE?", Hidden},
             {"RELay#:BANDwidth?", Hidden},
         }},
        {"SolidStateSwitch",
         {
             {"SOLidstateswitch:COUNt?", Public},
             {"SOLidstateswitch#:SLOT?", Public},
             {"SOLidstateswitch#:CONNector?", Public},
             {"SOLidstateswitch#:TEMPerature?", Public},
             {"SOLidstateswitch#:TYPE?", Public},
             {"SOLidstateswitch#:SERial?", Public},
             {"SOLidstateswitch#:SWITch:FRONtpaneloverrive:PATH?", Public},
             {"SOLidstateswitch#:SWITch:FRONtpaneloverrive:TRIGger?", Public},
             {"SOLidstateswitch#:SWITch:CONTrol", Public},
             {"SOLidstateswitch#:SWITch:CONTrol?", Public},
             {"SOLidstateswitch#:SWITch:CONTrol:INVert", Public},
             {"SOLidstateswitch#:SWITch:CONTrol:INVert?", Public},
             {"SOLidstateswitch#:SWITch:CONTrol:SENSitivity", Public},
             {"SOLidstateswitch#:SWITch:CONTrol:SENSitivity?", Public},
             {"SOLidstateswitch#:SWITch:SEQuencer:CHANnel", Public},
             {"SOLidstateswitch#:SWITch:SEQuencer:CHANnel?", Public},
             {"SOLidstateswitch#:SWITch:SEQuencer:DELay", Public},
             {"SOLidstateswitch#:SWITch:SEQuencer:DELay?", Public},
             {"SOLidstateswitch#:SWITch:PATH", Public},
             {"SOLidstateswitch#:SWITch:PATH?", Public},
             {"SOLidstateswitch#:TRIGger:THReshold", Public},
             {"SOLidstateswitch#:TRIGger:THReshold?", Public},
             {"SOLidstateswitch#:TRIGger:TERMinated", Public},
             {"SOLidstateswitch#:TRIGger:TERMinated?", Public},
             {"SOLidstateswitch#:SWITch:FRONtpaneloverrive:CLEar", Hidden},
             {"SOLidstateswitch#:TRIGger:CALibration:VALid?", Hidden},
             {"SOLidstateswitch#:TRIGger:CALibration:TEMPerature?", Hidden},
             {"SOLidstateswitch#:TRIGger:CALibration:TEMPerature:DELTa?", Hidden},
             {"SOLidstateswitch#:TRIGger:CALibration:DATE?", Hidden},
         }},
        {"Sequencer",
         {
             {"SEQuencer:PATTern:DOWNload", Public},
             {"SEQuencer:SEQuence:DOWNload", Public},
             {"SEQuencer:SEQuence?", Public},
             {"SEQuencer:CLEar", Public},
             {"SEQuencer:RUN", Public},
             {"SEQuencer:STOP", Public},
             {"SEQuencer:CLOCkgenerator", Public},
             {"SEQuencer:STRobe", Public},
             {"SEQuencer:STRobe:Bit?", Public},
             {"SEQuencer:STRobe:MASK?", Public},
             {"SEQuencer:CONDition", Public},
             {"SEQuencer:CONDition?", Public},
             {"SEQuencer:CONDition:SOURce", Public},
             {"SEQuencer:CONDition:SOURce?", Public},
             {"SEQuencer:CONDition:LEVels:RISing", Public},
             {"SEQuencer:CONDition:LEVels:FALLing", Public},
             {"SEQuencer:CONDition:LEVels:HIGH", Public},
             {"SEQuencer:CONDition:LEVels:LOW", Public},
             {"SEQuencer:CONDition:LEVels:RISing?", Public},
             {"SEQuencer:CONDition:LEVels:FALLing?", Public},
             {"SEQuencer:CONDition:LEVels:HIGH?", Public},
             {"SEQuencer:CONDition:LEVels:LOW?", Public},
             {"SEQuencer:STATe?", Public},
             {"SEQuencer:STEP?", Public},
             {"SEQuencer:STEP:LABel?", Hidden},
             {"SEQuencer:PATTern:STEP?", Hidden},
             {"SEQuencer:PATTern:NAME?", Hidden},
             {"SEQuencer:PATTern:LABel?", Hidden},
         }},
    };
    return groups;
}

// Lists every header, hidden ones included; made after the firmware's groups, so its
// own hidden header closes the full listing.
class FullListing : public Ksm7100FwHandlerGroup
{
public:
    static constexpr const char* kHeader = "LISTing:ALL?";

    explicit FullListing(const Ksm7100FwHandlerContext& context)
        : Ksm7100FwHandlerGroup(context, {{kHeader, &FullListing::HandleQuery, kHidden}})
    {
    }

private:
    void HandleQuery(Dispatcher& dispatcher) { dispatcher.ListHeaders(true); }
};

class HeaderListingTest : public Ksm7100Test::HandlerGroupBench
{
protected:
    // As Ksm7100Firmware::CreateScpiComponents makes them.
    void MakeGroups(Ksm7100FwHandlerContext& context) override
    {
        const auto clock = std::make_shared<Ksm7100FwClockHandlers>(context);
        context.clockHandlers = clock;
        m_Groups = {clock,
                    std::make_shared<Ksm7100FwGeneratorHandlers>(context),
                    std::make_shared<Ksm7100FwTriggerHandlers>(context),
                    std::make_shared<Ksm7100FwCommonHandlers>(context),
                    std::make_shared<Ksm7100FwAnalyzerHandlers>(context),
                    std::make_shared<Ksm7100FwCalibrationHandlers>(context),
                    std::make_shared<Ksm7100FwDebugHandlers>(context),
                    std::make_shared<Ksm7100FwDiagnosticHandlers>(context),
                    std::make_shared<Ksm7100FwEventHandlers>(context),
                    std::make_shared<Ksm7100FwNetworkHandlers>(context),
                    std::make_shared<Ksm7100FwRecorderHandlers>(context),
                    std::make_shared<Ksm7100FwRelayHandlers>(context),
                    std::make_shared<Ksm7100FwSolidStateSwitchHandlers>(context),
                    std::make_shared<Ksm7100FwSequencerHandlers>(context),
                    std::make_shared<FullListing>(context)};
    }

    // The headers of every group with the given visibility, in listing order.
    static Strings Expected(bool hidden)
    {
        Strings headers;
        for (const ExpectedGroup& group : ExpectedGroups())
            for (const Header& header : group.headers)
                if (header.hidden == hidden)
                    headers.push_back(header.pattern);
        return headers;
    }

    // A listing's answer, one quoted string of headers separated by CR, as a list.
    static Strings Headers(const std::string& answer)
    {
        EXPECT_GE(answer.size(), 3u) << answer;
        EXPECT_EQ("\"", answer.substr(0, 1)) << answer;
        EXPECT_EQ("\"\n", answer.substr(answer.size() - 2)) << answer;
        Strings headers;
        const std::string text = answer.substr(1, answer.size() - 3);
        for (std::size_t start = 0; start <= text.size();)
        {
            const std::size_t end = std::min(text.find('\r', start), text.size());
            headers.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return headers;
    }
};

TEST_F(HeaderListingTest, PublicListingHoldsEveryGroupsPublicHeadersInCreationAndTableOrder)
{
    EXPECT_EQ(Expected(false), Headers(Transact("SYSTem:HELP:HEADers?")));
}

TEST_F(HeaderListingTest, FullListingHoldsThePublicHeadersThenTheHiddenOnes)
{
    Strings expected = Expected(false);
    for (const std::string& header : Expected(true))
        expected.push_back(header);
    expected.push_back(FullListing::kHeader);
    EXPECT_EQ(expected, Headers(Transact("LIST:ALL?")));
}

} // namespace
