// Malformed arguments to every header of the fourteen handler groups, made as the
// firmware makes them. Each header's rows are caught as the groups register them, and a
// probe runs every handler once with a stand-in dispatcher that notes which arguments it
// asks for (the kind, whether it only looks for one, a string's bound) until its
// FinishCommand. From that argument list each header gets the malformed forms that apply
// to it: none where one is needed, a wrong type, a number just outside the engine's range,
// NaN and infinity texts, a string one longer than its bound and a surplus argument.
// Each form, sent with "*OPC?" behind it on the same line, must file an error, answer
// the "*OPC?", leave the simulated hardware and the header's query partner as they were,
// and leave the next line answered. The headers that end the process or take long by
// design (DEBug:SEGFault, DEBug:FIRMware:STOP and RESTart, DEBug:SLEep, the self-tests,
// DIAGnostic:IDENtify) run with the others: each fetches its argument and finishes the
// command before its work, so a malformed form is refused before anything happens.
#include "HandlerGroupBench.h"

#include "firmware/handlers/Ksm7100FwAnalyzerHandlers.h"
#include "firmware/handlers/Ksm7100FwCalibrationHandlers.h"
#include "firmware/handlers/Ksm7100FwClockHandlers.h"
#include "firmware/handlers/Ksm7100FwCommonHandlers.h"
#include "firmware/handlers/Ksm7100FwDebugHandlers.h"
#include "firmware/handlers/Ksm7100FwDiagnosticHandlers.h"
#include "firmware/handlers/Ksm7100FwEventHandlers.h"
#include "firmware/handlers/Ksm7100FwGeneratorHandlers.h"
#include "firmware/handlers/Ksm7100FwNetworkHandlers.h"
#include "firmware/handlers/Ksm7100FwRecorderHandlers.h"
#include "firmware/handlers/Ksm7100FwRelayHandlers.h"
#include "firmware/handlers/Ksm7100FwSequencerHandlers.h"
#include "firmware/handlers/Ksm7100FwSolidStateSwitchHandlers.h"
#include "firmware/handlers/Ksm7100FwTriggerHandlers.h"
#include "platform/simulation/SimulatedCentralFpga.h"
#include "platform/simulation/SimulatedModuleCpld.h"
#include "platform/simulation/SimulatedPlatform.h"
#include "scpilib/ScpiRawKeyword.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

using namespace VeltraneInstrument;
using namespace VeltraneKsm7100;

namespace
{

// The suffix every header is sent with: the first module, channel or input.
constexpr int kSuffix = 0;

enum class Kind
{
    Int,
    Unsigned,
    Float,
    Keyword,
    Bool,
    ShortString,
    String,
    Block
};

// One argument position as the handler treats it: the kinds it looked for (and was told
// were not there) and the kind it fetched, if any.
struct Position
{
    std::vector<Kind> looked;
    bool fetched = false;
    bool optionalKeyword = false;
    Kind kind = Kind::Int;
    unsigned maxLength = 0; // a bounded string's bound, 0 for none
    bool absenceRefused = false; // looked for only, and refused when it was not there

    bool Required() const { return (fetched && !optionalKeyword) || absenceRefused; }
    bool Accepts(Kind k) const
    {
        return (fetched && kind == k) || std::find(looked.begin(), looked.end(), k) != looked.end();
    }
    bool Numeric() const { return Accepts(Kind::Int) || Accepts(Kind::Unsigned) || Accepts(Kind::Float); }
    bool Textual() const { return Accepts(Kind::ShortString) || Accepts(Kind::String) || Accepts(Kind::Block); }
};

struct Arguments
{
    std::vector<Position> positions;
};

struct ProbeEnd
{
};

// A dispatcher that gives each handler plausible arguments of the kinds it fetches, says
// an argument it only looks for is absent, and ends the handler at its FinishCommand.
class ArgumentProbe : public IScpiCommandDispatcher
{
public:
    Arguments m_Arguments;

    int GetSourceId() override { return 0; }
    int GetSuffix(int) override { return kSuffix; }

    bool HasIntArgument() override { return Look(Kind::Int); }
    bool HasFloatArgument() override { return Look(Kind::Float); }
    bool HasFloatWithUnitArgument(const std::string&) override { return Look(Kind::Float); }
    bool HasKeywordArgument() override { return Look(Kind::Keyword); }
    bool HasBoolArgument() override { return Look(Kind::Bool); }
    bool HasShortStringArgument() override { return Look(Kind::ShortString); }
    bool HasStringArgument() override { return Look(Kind::String); }
    bool HasBlockDataArgument() override { return Look(Kind::Block); }

    unsigned int GetUnsignedArgument() override { return Fetch(Kind::Unsigned), 0; }
    int GetIntArgument() override { return Fetch(Kind::Int), 0; }
    double GetFloatArgument() override { return Fetch(Kind::Float), 0.0; }
    double GetFloatArgumentWithUnit(const std::string&) override { return Fetch(Kind::Float), 0.0; }
    ScpiRawKeyword GetKeywordArgument() override { return Fetch(Kind::Keyword), ScpiRawKeyword(); }
    ScpiRawKeyword GetOptionalKeywordArgument(bool& found) override
    {
        Fetch(Kind::Keyword).optionalKeyword = true;
        found = false;
        return ScpiRawKeyword();
    }
    bool GetBoolArgument() override { return Fetch(Kind::Bool), false; }
    std::string GetShortStringArgument() override { return Fetch(Kind::ShortString), std::string(); }
    std::string GetShortStringArgumentMaxLength(unsigned int maxLength) override
    {
        Fetch(Kind::String).maxLength = maxLength;
        return std::string();
    }
    void GetStringArgument(std::string& text, bool& partial) override
    {
        Fetch(Kind::String);
        text.clear();
        partial = false;
    }
    void GetBlockDataArgument(std::shared_ptr<std::vector<uint8_t>>& data, bool& partial) override
    {
        Fetch(Kind::Block);
        data = std::make_shared<std::vector<uint8_t>>();
        partial = false;
    }

    void FinishCommand() override { throw ProbeEnd(); }

    void AddIntResponse(int) override {}
    void AddSintResponse(int) override {}
    void AddUintResponse(unsigned int) override {}
    void AddFloatResponse(double) override {}
    void AddStringResponse(const std::string&) override {}
    void AddPartialStringResponse(const std::string&) override {}
    void FinishStringResponse() override {}
    void AddBoolResponse(bool) override {}
    void AddKeywordResponse(const std::string&) override {}
    void AddBlockDataSizeResponse(unsigned int) override {}
    void AddBlockDataResponse(const std::shared_ptr<std::vector<uint8_t>>&) override {}
    // The dispatcher's own answers finish the command first.
    void PopError() override { FinishCommand(); }
    void GetErrorCount() override { FinishCommand(); }
    void ListHeaders(bool) override { FinishCommand(); }

    // The handler threw before its FinishCommand: a position it only looked for was
    // missing for it.
    void Refused()
    {
        if (m_Next < m_Arguments.positions.size() && !m_Arguments.positions[m_Next].fetched)
            m_Arguments.positions[m_Next].absenceRefused = true;
    }

private:
    Position& Current()
    {
        if (m_Next == m_Arguments.positions.size())
            m_Arguments.positions.emplace_back();
        return m_Arguments.positions[m_Next];
    }
    bool Look(Kind kind)
    {
        Current().looked.push_back(kind);
        return false;
    }
    Position& Fetch(Kind kind)
    {
        Position& position = Current();
        position.fetched = true;
        position.kind = kind;
        ++m_Next;
        return position;
    }

    std::size_t m_Next = 0;
};

struct Row
{
    std::string group;
    std::string pattern;
    ScpiCommandHandler handler;
};

// The real dispatcher's registrations, noted on the way.
class RegistrationRecorder : public ScpiDispatcher
{
public:
    explicit RegistrationRecorder(std::shared_ptr<ScpiDispatcher> real) : m_Real(std::move(real)) {}

    void RegisterHandler(const std::string& header, const ScpiCommandHandler& handler) override
    {
        RegisterHandler(header, handler, 0);
    }
    void RegisterHandler(const std::string& header, const ScpiCommandHandler& handler, int flags) override
    {
        m_Rows.push_back({m_Group, header, handler});
        m_Real->RegisterHandler(header, handler, flags);
    }
    void SetEndOfTransactionHandler(const ScpiEndOfTransactionHandler& handler) override
    {
        m_Real->SetEndOfTransactionHandler(handler);
    }

    std::string m_Group;
    std::vector<Row> m_Rows;

private:
    std::shared_ptr<ScpiDispatcher> m_Real;
};

// A header as a client sends it: the suffix in place of "#", optional parts left out.
std::string Concrete(const std::string& pattern)
{
    std::string header = std::regex_replace(pattern, std::regex(R"(\[[^\]]*\])"), "");
    return std::regex_replace(header, std::regex("#"), std::to_string(kSuffix));
}

// A well-formed argument of the position's kind (not necessarily one the header takes);
// numbers other than 0, so that a command that stores before it finishes shows it.
std::string Plausible(const Position& position)
{
    const Kind kind = position.fetched ? position.kind : position.looked.front();
    if (position.Accepts(Kind::Bool))
        return "1";
    switch (kind)
    {
    case Kind::Keyword:
        return "MIN";
    case Kind::ShortString:
    case Kind::String:
        return "\"x\"";
    case Kind::Block:
        return "#11x";
    default:
        return "2";
    }
}

struct Form
{
    std::string name;
    std::string arguments; // what follows the header, a blank first when not empty
};

// The malformed argument lists that apply to a header with these arguments.
std::vector<Form> MalformedForms(const Arguments& arguments)
{
    const std::vector<Position>& positions = arguments.positions;
    std::vector<Form> forms;
    // Well-formed arguments before position k, then the given text.
    const auto at = [&](std::size_t k, const std::string& text) {
        std::string list;
        for (std::size_t i = 0; i < k; ++i)
            list += (i ? "," : "") + Plausible(positions[i]);
        return " " + list + (k ? "," : "") + text;
    };
    if (!positions.empty() && positions[0].Required())
        forms.push_back({"no argument", ""});
    for (std::size_t k = 0; k < positions.size(); ++k)
    {
        const Position& position = positions[k];
        if (!position.Required())
            continue;
        const std::string where = " at " + std::to_string(k + 1);
        if (!position.Textual())
            forms.push_back({"wrong type" + where, at(k, "\"text\"")});
        else if (!position.Numeric() && !position.Accepts(Kind::Keyword))
            forms.push_back({"wrong type" + where, at(k, "12")});
        if (position.Accepts(Kind::Int))
            forms.push_back({"outside range" + where, at(k, "2147483648")});
        if (position.Accepts(Kind::Unsigned))
            forms.push_back({"outside range" + where, at(k, "-1")});
        if (position.Accepts(Kind::Float))
            forms.push_back({"outside range" + where, at(k, "2E308")});
        if (position.Accepts(Kind::Bool) && !position.Numeric())
            forms.push_back({"outside range" + where, at(k, "2")});
        if (position.Numeric())
            for (const char* text : {"NAN", "INF", "-INF"})
                forms.push_back({std::string(text) + where, at(k, text)});
        if (position.Accepts(Kind::ShortString) || position.maxLength)
        {
            const std::size_t length = position.maxLength ? position.maxLength + 1 : 8193;
            forms.push_back({"overlong string" + where, at(k, "\"" + std::string(length, 's') + "\"")});
        }
    }
    forms.push_back({"surplus argument", at(positions.size(), "0")});
    return forms;
}

// A header and form that break a rule on purpose, with the rule they break.
struct Exception
{
    const char* header;
    const char* form; // a prefix of the form's name
    const char* rule; // "error", "state", "partner"
    const char* reason;
};

const std::vector<Exception>& Exceptions()
{
    static const std::vector<Exception> exceptions {
        // The three store the request before they finish the command: a surplus
        // argument is 1004 with the value stored, and the end of the transaction
        // programs it. Kept so on purpose.
        {"CLOCk:FREQuency", "surplus", "state", "stores the rate before FinishCommand"},
        {"CLOCk:MULTiplier", "surplus", "state", "stores the multiplier before FinishCommand"},
        {"CLOCk:DIVider", "surplus", "state", "stores the divider before FinishCommand"},
    };
    return exceptions;
}

bool Excepted(const std::string& pattern, const std::string& form, const std::string& rule)
{
    for (const Exception& exception : Exceptions())
        if (pattern == exception.header && form.rfind(exception.form, 0) == 0 && rule == exception.rule)
            return true;
    return false;
}

class BadInputTest : public Ksm7100Test::HandlerGroupBench
{
protected:
    void MakeGroups(Ksm7100FwHandlerContext& context) override
    {
        m_Recorder = std::make_shared<RegistrationRecorder>(context.dispatcher);
        Ksm7100FwHandlerContext recorded = context;
        recorded.dispatcher = m_Recorder;
        const auto make = [&](const std::string& name, auto construct) {
            m_Recorder->m_Group = name;
            m_Groups.push_back(construct());
        };
        make("Clock", [&] { return std::make_shared<Ksm7100FwClockHandlers>(recorded); });
        make("Generator", [&] { return std::make_shared<Ksm7100FwGeneratorHandlers>(recorded); });
        make("Trigger", [&] { return std::make_shared<Ksm7100FwTriggerHandlers>(recorded); });
        make("Common", [&] { return std::make_shared<Ksm7100FwCommonHandlers>(recorded); });
        make("Analyzer", [&] { return std::make_shared<Ksm7100FwAnalyzerHandlers>(recorded); });
        make("Calibration", [&] { return std::make_shared<Ksm7100FwCalibrationHandlers>(recorded); });
        make("Debug", [&] { return std::make_shared<Ksm7100FwDebugHandlers>(recorded); });
        make("Diagnostic", [&] { return std::make_shared<Ksm7100FwDiagnosticHandlers>(recorded); });
        make("Event", [&] { return std::make_shared<Ksm7100FwEventHandlers>(recorded); });
        make("Network", [&] { return std::make_shared<Ksm7100FwNetworkHandlers>(recorded); });
        make("Recorder", [&] { return std::make_shared<Ksm7100FwRecorderHandlers>(recorded); });
        make("Relay", [&] { return std::make_shared<Ksm7100FwRelayHandlers>(recorded); });
        make("SolidStateSwitch", [&] { return std::make_shared<Ksm7100FwSolidStateSwitchHandlers>(recorded); });
        make("Sequencer", [&] { return std::make_shared<Ksm7100FwSequencerHandlers>(recorded); });
    }

    // The handler's arguments up to its FinishCommand.
    static Arguments Probe(const Row& row)
    {
        ArgumentProbe probe;
        try
        {
            row.handler(probe);
        }
        catch (const ProbeEnd&)
        {
        }
        catch (...)
        {
            // An argument that the handler refused: it checks before it finishes, so
            // what was noted so far is the start of its argument list.
            probe.Refused();
        }
        return probe.m_Arguments;
    }

    // What the simulated hardware holds: the central FPGA's written registers and
    // sequence memory, every module CPLD's registers, the state files and the shell
    // commands recorded.
    static std::string HardwareSnapshot()
    {
        auto& fpga = VeltraneSimulation::SimulatedPlatform::Current()->Hardware().Fpga();
        std::ostringstream snapshot;
        for (unsigned base : {0u, 1000u, 2000u})
            for (unsigned reg = 0; reg < 256; ++reg)
                if (const uint32_t value = fpga.WrittenRegister(base + reg))
                    snapshot << "fpga " << base + reg << " " << value << "\n";
        for (uint32_t entry = 0; entry < 512; ++entry)
            for (unsigned word = 0; word < 2; ++word)
                if (const uint32_t value = fpga.SequenceMemory(entry, word))
                    snapshot << "sequence " << entry << "." << word << " " << value << "\n";
        for (unsigned channel = 0; channel < 8; ++channel)
            if (const auto* module = fpga.Module(channel))
                for (unsigned reg = 0; reg < 16; ++reg)
                    snapshot << "cpld " << channel << "." << reg << " " << module->Register(reg) << "\n";
        for (const auto& entry : std::filesystem::directory_iterator(WorldPath("state")))
            if (entry.path().extension() == ".txt")
                snapshot << entry.path().filename() << ":\n" << ReadWorldFile("state/" + entry.path().filename().string());
        snapshot << "commands:\n" << ReadWorldFile("commands.log");
        return snapshot.str();
    }

    // The first line that differs, as it was and as it is.
    static std::string Difference(const std::string& before, const std::string& after)
    {
        std::istringstream was(before);
        std::istringstream is(after);
        std::string wasLine;
        std::string isLine;
        while (std::getline(was, wasLine) && std::getline(is, isLine))
            if (wasLine != isLine)
                return "\"" + wasLine + "\" is \"" + isLine + "\"";
        return "lines added or removed";
    }

    // A query that reads what the header sets, when it takes no argument and answers
    // the same twice.
    std::string Partner(const Row& row)
    {
        if (row.pattern.back() == '?')
            return "";
        for (const Row& other : m_Recorder->m_Rows)
            if (other.pattern == row.pattern + "?")
            {
                const Arguments& arguments = m_Arguments.at(other.pattern);
                if (!arguments.positions.empty() && arguments.positions[0].Required())
                    return "";
                const std::string query = Concrete(other.pattern);
                return Transact(query) == Transact(query) ? query : "";
            }
        return "";
    }

    void ExpectRefusals(const std::string& group);

    std::shared_ptr<RegistrationRecorder> m_Recorder;
    std::map<std::string, Arguments> m_Arguments; // by header pattern
};

// Every header of the group against each malformed form that applies to it.
void BadInputTest::ExpectRefusals(const std::string& group)
{
    // The probe runs every handler up to its FinishCommand, and some store their
    // arguments before it: *RST clears what they left. The clock runs, so that a clock
    // check only reads its status.
    for (const Row& row : m_Recorder->m_Rows)
        m_Arguments[row.pattern] = Probe(row);
    Transact("*RST;CLOCk:STARt");
    std::vector<std::string> faults;
    std::size_t faultsBefore = 0;
    unsigned cases = 0;
    for (const Row& row : m_Recorder->m_Rows)
    {
        if (row.group != group)
            continue;
        const std::string header = Concrete(row.pattern);
        const std::string partner = Partner(row);
        for (const Form& form : MalformedForms(m_Arguments.at(row.pattern)))
        {
            ++cases;
            const auto fault = [&](const std::string& rule, const std::string& what) {
                if (!Excepted(row.pattern, form.name, rule))
                    faults.push_back(row.pattern + " (" + form.name + "): " + what);
            };
            // After a fault, from the settings after *RST again, so that what it left
            // cannot hide the next one.
            if (faults.size() != faultsBefore)
                Transact("*RST;CLOCk:STARt");
            faultsBefore = faults.size();
            // The partner first: a query may work the hardware too (THReshold:AUTO?).
            const std::string partnerBefore = partner.empty() ? "" : Transact(partner);
            Errors();
            const std::string before = HardwareSnapshot();
            const std::string message = header + form.arguments + ";*OPC?";
            // More than a streaming source queues ahead of the dispatcher goes in a
            // writer's thread of its own. A clock setting stored before a surplus
            // argument may fail to be programmed at the end of the transaction.
            const std::string answer = message.size() > 65536 ? TransactStreamed(message) : TransactMayFailAtEnd(message);
            const Strings errors = Errors();
            if (answer.size() < 2 || answer.compare(answer.size() - 2, 2, "1\n") != 0)
                fault("answer", "the *OPC? behind it answered \"" + answer + "\"");
            if (errors.empty())
                fault("error", "no error");
            if (!partner.empty() && Transact(partner) != partnerBefore)
                fault("partner", partner + " changed from " + partnerBefore);
            if (const std::string after = HardwareSnapshot(); after != before)
                fault("state", "the hardware changed: " + Difference(before, after));
            if (Transact("*OPC?") != "1\n")
                fault("answer", "the next line is not answered");
            Errors();
        }
    }
    EXPECT_GT(cases, 0u);
    std::string list;
    for (const std::string& fault : faults)
        list += fault.substr(0, 300) + "\n";
    EXPECT_TRUE(faults.empty()) << cases << " cases, " << faults.size() << " faults:\n" << list;
}

TEST_F(BadInputTest, ClockGroup) { ExpectRefusals("Clock"); }
TEST_F(BadInputTest, GeneratorGroup) { ExpectRefusals("Generator"); }
TEST_F(BadInputTest, TriggerGroup) { ExpectRefusals("Trigger"); }
TEST_F(BadInputTest, CommonGroup) { ExpectRefusals("Common"); }
TEST_F(BadInputTest, AnalyzerGroup) { ExpectRefusals("Analyzer"); }
TEST_F(BadInputTest, CalibrationGroup) { ExpectRefusals("Calibration"); }
TEST_F(BadInputTest, DebugGroup) { ExpectRefusals("Debug"); }
TEST_F(BadInputTest, DiagnosticGroup) { ExpectRefusals("Diagnostic"); }
TEST_F(BadInputTest, EventGroup) { ExpectRefusals("Event"); }
TEST_F(BadInputTest, NetworkGroup) { ExpectRefusals("Network"); }
TEST_F(BadInputTest, RecorderGroup) { ExpectRefusals("Recorder"); }
TEST_F(BadInputTest, RelayGroup) { ExpectRefusals("Relay"); }
TEST_F(BadInputTest, SolidStateSwitchGroup) { ExpectRefusals("SolidStateSwitch"); }
TEST_F(BadInputTest, SequencerGroup) { ExpectRefusals("Sequencer"); }

} // namespace
