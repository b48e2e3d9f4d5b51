/*
 * Sets up, runs and reads out the pattern recorders. Source and event names go to the source
 * manager, while runs, states and captured data go to the PatternRecorder picked by the command's
 * suffix. A capture must be finished and of the right kind before it is read, which CheckPattern
 * and CheckStates enforce. Both downloads fetch the recorder and its sizes in one hold of the
 * hardware mutex, then take the mutex anew for each chunk and add the answer between holds.
 */
#include "Ksm7100FwRecorderHandlers.h"

#include "common/ArgumentOutOfRangeException.h"
#include "common/InvalidOperationException.h"
#include "firmware/services/SourceManager.h"
#include "Ksm7100FwKeywordTable.h"
#include "ksm7100lib/capture/PatternRecorder.h"
#include "ksm7100lib/ksm7100/Ksm7100.h"
#include "scpilib/ScpiSyntaxErrorException.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace VeltraneKsm7100
{

using VeltraneInstrument::InvalidOperationException;

namespace
{

using Group = Ksm7100FwRecorderHandlers;
using Dispatcher = Ksm7100FwHandlerGroup::Dispatcher;

// The most names one EVENt command may carry; the next one is refused with error 1004.
constexpr unsigned int kMaxEventNames = 32;
constexpr int kTooManyArguments = 1004;
// These two must agree with the numbers in States(): they are the idle states, in which a new run
// may start.
constexpr int kStopped = 0;
constexpr int kDone = 4;

enum class DownloadForm
{
    Block,
    BinaryString
};

// The keywords a pattern download accepts. Without a keyword the table is not consulted and the
// bit text is sent.
const Ksm7100FwKeywordTable<DownloadForm>& DownloadForms()
{
    static const Ksm7100FwKeywordTable<DownloadForm> table {{"BLOCkdata", DownloadForm::Block},
                                                            {"BINarystring", DownloadForm::BinaryString}};
    return table;
}

const Ksm7100FwKeywordTable<int>& States()
{
    // Names for the numbers that GetState returns; a number outside 0 to 4 is answered as
    // "UNKNown" by the table's default.
    static const Ksm7100FwKeywordTable<int> table {
        {"STOPped", 0}, {"PREData", 1}, {"WAITtrig", 2}, {"POSTdata", 3}, {"DONE", 4}};
    return table;
}

unsigned int RecorderIndex(Dispatcher& dispatcher)
{
    // Position 0 is the first keyword of the command, so this is the number written after
    // RECorder.
    return static_cast<unsigned int>(dispatcher.GetSuffix(0));
}

// Each byte as eight characters, most significant bit first.
std::string BitText(const std::vector<uint8_t>& bytes)
{
    // The text starts as all zeros, so only set bits have to be written. The byte 0x05 sets b = 5
    // and b = 7 and gives "00000101"; byte i fills characters 8 * i to 8 * i + 7.
    std::string text(bytes.size() * 8, '0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        for (int b = 0; b < 8; ++b)
            if ((bytes[i] >> (7 - b)) & 1)
                text[8 * i + b] = '1';
    return text;
}

} // namespace

Ksm7100FwRecorderHandlers::Ksm7100FwRecorderHandlers(const Ksm7100FwHandlerContext& context)
    : Ksm7100FwHandlerGroup(context, MakeCommands())
{
}

Ksm7100FwHandlerGroup::Commands Ksm7100FwRecorderHandlers::MakeCommands()
{
    // A setting and its query are separate entries with separate handlers. The bracketed PATTern
    // is an optional node, so the pattern is also what a plain DOWNload? returns.
    return {
        {"RECorder#:SOURce", &Group::HandleSource},
        {"RECorder#:SOURce?", &Group::HandleSourceQuery},
        {"RECorder#:EVENt", &Group::HandleEvents},
        {"RECorder#:EVENt:COUNt?", &Group::HandleEventCount},
        {"RECorder#:EVENt?", &Group::HandleEventQuery},
        {"RECorder#:RUN", &Group::HandleRun},
        {"RECorder#:STOP", &Group::HandleStop},
        {"RECorder#:STATus?", &Group::HandleStatus},
        {"RECorder#[:PATTern]:DOWNload?", &Group::HandlePatternDownload},
        {"RECorder#[:PATTern]:DOWNload:BITS?", &Group::HandlePatternBits},
        {"RECorder#:SEQuencerstates:DOWNload?", &Group::HandleStateDownload},
        {"RECorder#:SEQuencerstates:DOWNload:COUNt?", &Group::HandleStateCount},
    };
}

void Ksm7100FwRecorderHandlers::HandleSource(Dispatcher& dispatcher)
{
    const unsigned int index = RecorderIndex(dispatcher);
    const std::string source = dispatcher.GetShortStringArgument();
    // The arguments are complete and checked for surplus before the source manager is called, so a
    // malformed command changes no source.
    dispatcher.FinishCommand();
    WithClockCheck([&](Ksm7100&) { m_Context.sourceManager->SetRecorderSource(index, source); });
}

void Ksm7100FwRecorderHandlers::HandleSourceQuery(Dispatcher& dispatcher)
{
    const unsigned int index = RecorderIndex(dispatcher);
    dispatcher.FinishCommand();
    const std::string source =
        WithHardwareMutex([&](Ksm7100&) { return m_Context.sourceManager->GetRecorderSource(index); });
    dispatcher.AddStringResponse(source);
}

void Ksm7100FwRecorderHandlers::HandleEvents(Dispatcher& dispatcher)
{
    const unsigned int index = RecorderIndex(dispatcher);
    // The first name is mandatory, since it is fetched without asking whether it exists; further
    // ones are taken as long as strings follow.
    std::vector<std::string> names {dispatcher.GetShortStringArgument()};
    while (dispatcher.HasShortStringArgument())
    {
        // Tested before the fetch: with 32 names collected and another string waiting, the command
        // fails and the recorder's events stay as they were.
        if (names.size() == kMaxEventNames)
            throw VeltraneInstrument::ScpiSyntaxErrorException(kTooManyArguments);
        names.push_back(dispatcher.GetShortStringArgument());
    }
    dispatcher.FinishCommand();
    // The whole list is handed over in one call, after all names have been parsed.
    WithClockCheck([&](Ksm7100&) { m_Context.sourceManager->SetRecorderEvents(index, names); });
}

void Ksm7100FwRecorderHandlers::HandleEventCount(Dispatcher& dispatcher)
{
    const unsigned int index = RecorderIndex(dispatcher);
    dispatcher.FinishCommand();
    const int count = WithHardwareMutex([&](Ksm7100&) {
        std::vector<std::string> names;
        // The names are fetched in full just to be counted, from the same call that EVENt? uses,
        // so the count and the valid positions agree.
        m_Context.sourceManager->GetRecorderEvents(index, names);
        return static_cast<int>(names.size());
    });
    dispatcher.AddIntResponse(count);
}

void Ksm7100FwRecorderHandlers::HandleEventQuery(Dispatcher& dispatcher)
{
    const unsigned int index = RecorderIndex(dispatcher);
    const unsigned int position = dispatcher.GetUnsignedArgument();
    dispatcher.FinishCommand();
    const std::string name = WithHardwareMutex([&](Ksm7100&) {
        std::vector<std::string> names;
        m_Context.sourceManager->GetRecorderEvents(index, names);
        // Positions count from zero: with three names 0 to 2 are valid and 3 throws. With no names
        // every position throws.
        if (position >= names.size())
            throw VeltraneInstrument::ArgumentOutOfRangeException("Argument value " + std::to_string(position) +
                                                                  " is out of range");
        return names[position];
    });
    dispatcher.AddStringResponse(name);
}

void Ksm7100FwRecorderHandlers::HandleRun(Dispatcher& dispatcher)
{
    const unsigned int index = RecorderIndex(dispatcher);
    // The unit of both numbers is not fixed here; it follows from what the recorder is set to
    // record, which is looked up below.
    const unsigned int before = dispatcher.GetUnsignedArgument();
    const unsigned int after = dispatcher.GetUnsignedArgument();
    dispatcher.FinishCommand();
    WithClockCheck([&](Ksm7100& instrument) {
        const std::shared_ptr<PatternRecorder> recorder = instrument.Get<PatternRecorder>(index);
        // Refused before the sizes of the capture in progress are touched.
        const int state = recorder->GetState();
        // States 1 to 3 are a run in progress. A finished capture may be overwritten by a new run,
        // so DONE is accepted as well as STOPped.
        if (state != kStopped && state != kDone)
            throw InvalidOperationException("Pattern recorder is already running");
        // The same two arguments count samples when sequencer states are recorded and bits when
        // pattern data is.
        if (recorder->IsRecordingSequencerStates())
            recorder->SetCaptureBufferSamples(before, after);
        else
            recorder->SetCaptureBufferBits(before, after);
        // Start comes after the sizes, so the run uses the ones given with this command.
        recorder->Start();
    });
}

void Ksm7100FwRecorderHandlers::HandleStop(Dispatcher& dispatcher)
{
    const unsigned int index = RecorderIndex(dispatcher);
    dispatcher.FinishCommand();
    // No state is tested here, so STOP reaches the recorder whether or not it is running.
    WithClockCheck([&](Ksm7100& instrument) { instrument.Get<PatternRecorder>(index)->Stop(); });
}

void Ksm7100FwRecorderHandlers::HandleStatus(Dispatcher& dispatcher)
{
    const unsigned int index = RecorderIndex(dispatcher);
    dispatcher.FinishCommand();
    const int state = WithHardwareMutex([&](Ksm7100& instrument) { return instrument.Get<PatternRecorder>(index)->GetState(); });
    dispatcher.AddKeywordResponse(States().Name(state));
}

// Throws unless a finished pattern capture is present. The state is tested before the kind of
// data, so a recorder that never ran is reported as not started. Both callers hold the hardware
// mutex.
void Ksm7100FwRecorderHandlers::CheckPattern(PatternRecorder& recorder)
{
    const int state = recorder.GetState();
    if (state == kStopped)
        throw InvalidOperationException("Recorder was not started");
    if (state != kDone)
        throw InvalidOperationException("Recorder is not done yet");
    if (recorder.HoldsSequencerStates())
        throw InvalidOperationException("Recorded acquired sequencer data, not pattern data");
}

// The counterpart of CheckPattern for sequencer states. The download flag changes only the wording
// of the two state errors; the conditions and the last message are the same for both callers.
void Ksm7100FwRecorderHandlers::CheckStates(PatternRecorder& recorder, bool download)
{
    const int state = recorder.GetState();
    if (state == kStopped)
        throw InvalidOperationException(download ? "Sequencer state recorder was not started"
                                                 : "Recorder was not started");
    if (state != kDone)
        throw InvalidOperationException(download ? "Sequencer state recorder is not done yet"
                                                 : "Recorder is not done yet");
    if (!recorder.HoldsSequencerStates())
        throw InvalidOperationException("Recorded acquired pattern data, no sequence data");
}

void Ksm7100FwRecorderHandlers::HandlePatternDownload(Dispatcher& dispatcher)
{
    const unsigned int index = RecorderIndex(dispatcher);
    bool found = false;
    const VeltraneInstrument::ScpiRawKeyword keyword = dispatcher.GetOptionalKeywordArgument(found);
    dispatcher.FinishCommand();
    // Matched after FinishCommand, so a surplus argument is reported before an unknown keyword,
    // and before the mutex is taken.
    const DownloadForm form = found ? DownloadForms().Match(keyword) : DownloadForm::BinaryString;

    // The answer is added with the hardware released: it may wait for room
    // while its client reads.
    std::shared_ptr<PatternRecorder> recorder;
    uint32_t length = 0;
    uint32_t granularity = 0;
    // The check and both sizes belong to one hold of the mutex, so they describe the same capture.
    // The shared pointer is kept outside to serve the chunk reads that follow.
    WithHardwareMutex([&](Ksm7100&) {
        recorder = m_Context.instrument->Get<PatternRecorder>(index);
        CheckPattern(*recorder);
        length = recorder->GetRecordedLength();
        granularity = recorder->GetGranularityBytes();
    });
    // A block states its size ahead of its data, so the length goes out before the first chunk.
    // The string form needs no size and is closed by FinishStringResponse instead.
    if (form == DownloadForm::Block)
        dispatcher.AddBlockDataSizeResponse(length);
    std::vector<uint8_t> bytes;
    // A length of zero skips the loop and leaves an empty block or an empty string.
    for (uint32_t done = 0; done < length;)
    {
        uint32_t n = std::min(length - done, kPatternChunkBytes);
        // Reads are made in whole granules: with a granularity of 16, 40 remaining bytes become
        // 48. The granularity must not be zero, as it is the divisor.
        n = (n + granularity - 1) / granularity * granularity;
        WithHardwareMutex([&](Ksm7100&) { recorder->ReadPatternBits(bytes, done, n); });
        // The block response gets its own copy of the chunk, because bytes is filled again on the
        // next pass while the response may still be waiting to be sent.
        if (form == DownloadForm::Block)
            dispatcher.AddBlockDataResponse(std::make_shared<std::vector<uint8_t>>(bytes));
        else
            dispatcher.AddPartialStringResponse(BitText(bytes));
        done += n;
    }
    if (form == DownloadForm::BinaryString)
        dispatcher.FinishStringResponse();
}

void Ksm7100FwRecorderHandlers::HandlePatternBits(Dispatcher& dispatcher)
{
    const unsigned int index = RecorderIndex(dispatcher);
    dispatcher.FinishCommand();
    const uint32_t length = WithHardwareMutex([&](Ksm7100& instrument) {
        const std::shared_ptr<PatternRecorder> recorder = instrument.Get<PatternRecorder>(index);
        CheckPattern(*recorder);
        return recorder->GetRecordedLength();
    });
    // The recorded length is in bytes, so a length of 100 is answered as 800 bits.
    dispatcher.AddUintResponse(8 * length);
}

void Ksm7100FwRecorderHandlers::HandleStateDownload(Dispatcher& dispatcher)
{
    const unsigned int index = RecorderIndex(dispatcher);
    dispatcher.FinishCommand();

    // As the pattern download: the answer is added with the hardware released.
    std::shared_ptr<PatternRecorder> recorder;
    uint32_t width = 0;
    uint32_t count = 0;
    // CheckStates gets true here for the download wording of its errors; width and count are read
    // in the same hold as the check.
    WithHardwareMutex([&](Ksm7100&) {
        recorder = m_Context.instrument->Get<PatternRecorder>(index);
        CheckStates(*recorder, true);
        width = recorder->GetSequencerStateWidth();
        count = recorder->GetRecordedStateCount();
    });
    bool first = true;
    std::vector<uint16_t> states;
    for (uint32_t sum = 0; sum < count;)
    {
        uint32_t w = std::min(count - sum, kStateChunk);
        // Rounded up to whole groups of width states: with a width of 8, 20 remaining states
        // become 24. The width must not be zero.
        w = (w + width - 1) / width * width;
        // The vector is reused, so it is emptied to keep the previous chunk's states out of this
        // text.
        states.clear();
        WithHardwareMutex([&](Ksm7100&) { recorder->ReadSequencerStates(states, sum, w); });
        std::string text;
        for (uint16_t state : states)
        {
            // The flag lives outside the chunk loop, so the separator also falls between chunks:
            // states 5 and 7 followed by 9 in the next chunk give "5,7" and then ",9".
            if (!first)
                text += ',';
            first = false;
            text += std::to_string(state);
        }
        dispatcher.AddPartialStringResponse(text);
        sum += w;
    }
    // Called even when no state was recorded, so the query still gets an answer, an empty string.
    dispatcher.FinishStringResponse();
}

void Ksm7100FwRecorderHandlers::HandleStateCount(Dispatcher& dispatcher)
{
    const unsigned int index = RecorderIndex(dispatcher);
    dispatcher.FinishCommand();
    const uint32_t count = WithHardwareMutex([&](Ksm7100& instrument) {
        const std::shared_ptr<PatternRecorder> recorder = instrument.Get<PatternRecorder>(index);
        // False selects the plain wording, the same that CheckPattern uses for these two states.
        CheckStates(*recorder, false);
        return recorder->GetRecordedStateCount();
    });
    dispatcher.AddUintResponse(count);
}

} // namespace VeltraneKsm7100
