// The texts the event, recorder and sequencer groups hand to the instrument as they
// stand: event names, detector patterns (their characters and lengths), source names
// of events, of the sequencer's condition and of the recorders, lists of event names,
// edge and level choices, and the sequencer's binary pattern text. They are driven on
// the default simulated instrument (built once for the run, on the virtual clock of
// FuzzClock), through the event manager and source manager the groups use.
//
// Input: a script, one step a line: a step byte, then the line's text up to '\n'.
// Step byte bits 0-3 pick what the text is used for, bits 4-7 a small number (the
// recorder, the event type, the edge and level choice). Every step either succeeds
// or fails with an instrument exception (a source name whose digits pass the int
// range fails with the number conversion's "stoi", as the dispatcher reports it). A
// pattern or source that is taken is what the event then holds; a refused pattern
// leaves no other pattern behind. An identifier matches exactly when it is the prefix
// and digits, with their number, and its number formats back to it. A binary pattern
// text packs exactly when it holds only '0' and '1', bit for character, in whole words.
// After the script every event is deleted and both managers are reset.
#include "common/Exceptions.h"
#include "firmware/handlers/Ksm7100FwSequencerHandlers.h"
#include "firmware/services/EventManager.h"
#include "firmware/services/HardwareMutex.h"
#include "firmware/services/SourceManager.h"
#include "FuzzClock.h"
#include "FuzzSandbox.h"
#include "ksm7100lib/ksm7100/Ksm7100.h"

#include <climits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace VeltraneInstrument;
using namespace VeltraneKsm7100;
using Ksm7100Fuzz::Check;
using Ksm7100Fuzz::Fail;

namespace
{

struct Instrument
{
    Instrument()
    {
        const std::lock_guard<std::recursive_mutex> lock(HardwareMutex);
        m_Instrument = std::make_shared<Ksm7100>();
        m_Events = std::make_shared<EventManager>(m_Instrument);
        m_Sources = std::make_shared<SourceManager>(m_Instrument, m_Events);
    }

    Ksm7100Fuzz::FuzzClock m_Clock;
    std::shared_ptr<Ksm7100> m_Instrument;
    std::shared_ptr<EventManager> m_Events;
    std::shared_ptr<SourceManager> m_Sources;
};

// The two events every script works on, defined anew at its start.
const std::string kPatternEvent = "p";
const std::string kLevelEvent = "l";

std::vector<std::string> SplitNames(const std::string& text)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    for (std::size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
        names.push_back(text.substr(start, comma - start));
    names.push_back(text.substr(start));
    return names;
}

// Runs the step; true when it succeeded. Only instrument exceptions may leave it, and
// the number conversion's where a source name is looked up.
template <typename Step>
bool Try(Step step, bool looksUpSource)
{
    try
    {
        step();
        return true;
    }
    catch (const InstrumentException&)
    {
        return false;
    }
    catch (const std::out_of_range& error)
    {
        if (!looksUpSource || std::string(error.what()) != "stoi")
            Fail(std::string("a step failed with an out-of-range error: ") + error.what());
        return false;
    }
    catch (const std::exception& error)
    {
        Fail(std::string("a step failed with an exception not the instrument's: ") + error.what());
    }
}

// The identifier's number when it is the prefix and decimal digits: 1 and the number,
// 2 when the digits pass the int range; 0 when it is not such an identifier.
int ExpectedMatch(const std::string& identifier, const std::string& prefix, long long& number)
{
    if (identifier.compare(0, prefix.size(), prefix) != 0 || identifier.size() == prefix.size())
        return 0;
    number = 0;
    bool beyond = false;
    for (std::size_t i = prefix.size(); i < identifier.size(); ++i)
    {
        const char c = identifier[i];
        if (c < '0' || c > '9')
            return 0;
        number = number * 10 + (c - '0');
        if (number > INT_MAX)
        {
            beyond = true;
            number = INT_MAX;
        }
    }
    return beyond ? 2 : 1;
}

void CheckMatch(const std::string& text)
{
    for (const bool analyzer : {true, false})
    {
        const std::string prefix = analyzer ? "ANALYZER" : "TRIGGER";
        long long number = 0;
        const int expected = ExpectedMatch(text, prefix, number);
        int index = -1;
        bool matched = false;
        try
        {
            matched = analyzer ? SourceManager::MatchAnalyzerId(text, index)
                               : SourceManager::MatchIndex(text, "^TRIGGER(\\d+)$", index);
        }
        catch (const std::out_of_range&)
        {
            Check(expected == 2, "an identifier of an int's digits failed its conversion");
            continue;
        }
        Check(matched == (expected == 1), "an identifier matched other than as its prefix and digits");
        if (matched)
        {
            Check(index == number, "an identifier matched with another number");
            const std::string formatted = analyzer ? SourceManager::FormatAnalyzerId(static_cast<unsigned>(index))
                                                   : SourceManager::FormatTriggerId(static_cast<unsigned>(index));
            long long again = 0;
            Check(ExpectedMatch(formatted, prefix, again) == 1 && again == number,
                  "a formatted identifier does not match its number");
        }
        else
            Check(index == -1, "an identifier that did not match set an index");
    }
}

void CheckPatternText(const std::string& text)
{
    std::vector<uint8_t> bytes {0xAA};
    bool packed = true;
    try
    {
        Ksm7100FwSequencerHandlers::PackPatternText(text, bytes);
    }
    catch (const ArgumentOutOfRangeException& error)
    {
        Check(error.GetMessage() == "Invalid binary pattern data (must be '1' and '0' only)",
              "a pattern text failed with another message");
        packed = false;
    }
    Check(packed == (text.find_first_not_of("01") == std::string::npos),
          "a pattern text was packed other than exactly when it holds only '0' and '1'");
    if (!packed)
        return;
    Check(bytes.size() == (text.size() + 31) / 32 * 4, "a packed pattern is not of whole words for its bits");
    for (std::size_t i = 0; i < bytes.size() * 8; ++i)
    {
        const bool set = (bytes[i / 8] >> (7 - i % 8)) & 1;
        Check(set == (i < text.size() && text[i] == '1'), "a packed pattern bit differs from its character");
    }
}

void RunStep(Instrument& instrument, uint8_t kind, const std::string& text)
{
    EventManager& events = *instrument.m_Events;
    SourceManager& sources = *instrument.m_Sources;
    const unsigned number = kind >> 4;
    switch (kind & 0xF)
    {
    case 0:
    {
        static const unsigned types[] {EventManager::Manual, EventManager::Immediate, EventManager::Level,
                                       EventManager::Pattern};
        if (Try([&] { events.DefineEvent(text, types[number % 4]); }, false))
            Check(events.HasEvent(text) && events.GetEventType(text) == types[number % 4],
                  "a defined event is missing or of another type");
        break;
    }
    case 1:
        Try([&] { events.DeleteEvent(text); }, false);
        break;
    case 2:
    case 3:
    {
        const std::string& name = (kind & 0xF) == 2 ? kPatternEvent : kLevelEvent;
        if (Try([&] { events.SetEventSource(name, text); }, true))
            Check(events.GetEventSource(name) == text, "an event's source is not the one set");
        break;
    }
    case 4:
        if (Try([&] { events.SetEventPattern(kPatternEvent, text); }, true))
            Check(events.GetEventPattern(kPatternEvent) == text, "an event's pattern is not the one set");
        else if (events.HasEvent(kPatternEvent) && events.GetEventType(kPatternEvent) == EventManager::Pattern)
            Check(events.GetEventPattern(kPatternEvent).empty() ||
                      events.GetEventPattern(kPatternEvent) == text,
                  "a refused pattern left another pattern in its event");
        break;
    case 5:
        Try([&] { events.SetEventLevels(kLevelEvent, number & 1, number & 2, number & 4, number & 8); }, true);
        break;
    case 6:
        Try([&] { events.GetEventMask(SplitNames(text)); }, false);
        break;
    case 7:
        if (Try([&] { sources.SetConditionSource(text); }, true))
            Check(sources.GetConditionSource() == text, "the condition source is not the one set");
        break;
    case 8:
        if (Try([&] { sources.SetRecorderSource(number % 4, text); }, true))
            Check(sources.GetRecorderSource(number % 4) == text, "a recorder's source is not the one set");
        break;
    case 9:
        Try([&] { sources.SetRecorderEvents(number % 4, SplitNames(text)); }, false);
        break;
    case 10:
        Try([&] { sources.SetTriggerOutputEvents(number % 4, SplitNames(text)); }, false);
        break;
    case 11:
        Try([&] { sources.SetErrorCounterSource(text); }, true);
        break;
    case 12:
        CheckMatch(text);
        break;
    case 13:
        CheckPatternText(text);
        break;
    default:
        Try([&] { events.StrobeEvent(text); }, false);
        Try([&] { events.ReadLatchedState(text); }, false);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Ksm7100Fuzz::FuzzSandbox::Install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static Instrument instrument;
    const std::lock_guard<std::recursive_mutex> lock(HardwareMutex);
    EventManager& events = *instrument.m_Events;
    if (!Try([&] {
            events.DefineEvent(kPatternEvent, EventManager::Pattern);
            events.DefineEvent(kLevelEvent, EventManager::Level);
        }, false))
        Fail("the script's two events could not be defined");
    const std::string script(reinterpret_cast<const char*>(data), size);
    for (std::size_t at = 0; at < script.size();)
    {
        std::size_t end = script.find('\n', at + 1);
        if (end == std::string::npos)
            end = script.size();
        RunStep(instrument, static_cast<uint8_t>(script[at]), script.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    if (!Try([&] { events.DeleteAllEvents(); }, false))
        Fail("the events could not all be deleted");
    events.Reset();
    instrument.m_Sources->Reset();
    Ksm7100Fuzz::FuzzSandbox::BoundLog();
    return 0;
}
