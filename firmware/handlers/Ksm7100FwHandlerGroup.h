#pragma once

#include "Ksm7100FwHandlerContext.h"
#include "Ksm7100FwHardwareLock.h"
#include "Ksm7100FwKeywordTable.h"
#include "ksm7100lib/hardware/ITemperatureSensor.h"
#include "scpilib/IScpiCommandDispatcher.h"

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace VeltraneKsm7100
{

class FrontendConnectorLocation;

// A group of SCPI command handlers, and what the firmware asks of every group. A group
// is made once at start-up with the firmware's shared objects and its table of
// commands: the constructor registers the table's headers with the dispatcher in the
// table's order and then joins the context's list of groups, over which the end of
// every transaction and *RST run the hooks below. A hook does nothing unless the group
// keeps settings of its own.
//
// A handler works in these steps, leaving out those it does not need: its suffixes
// (GetSuffix), its arguments in order, FinishCommand, the keyword match
// (Ksm7100FwKeywordTable), then WithHardwareMutex or WithClockCheck around the
// look-up and the work on the instrument, which keeps what it answers in locals, and
// only after the mutex is released the answers. A MIN|MAX query fetches its keyword
// with Ksm7100FwMinMaxArgument and selects its value under the mutex after the
// look-up.
//
// Handlers and hooks run on the dispatcher thread, one at a time.
class Ksm7100FwHandlerGroup
{
public:
    using Dispatcher = VeltraneInstrument::IScpiCommandDispatcher;
    using Handler = std::function<void(Ksm7100FwHandlerGroup&, Dispatcher&)>;

    // One row of a group's table: a header pattern, what handles it (a member function
    // of the group, or a handler made for a row of a table of similar headers), and
    // whether the header is hidden (left out of SYSTem:HELP:HEADers?).
    struct Command
    {
        template <typename Group>
        Command(std::string pattern, void (Group::*member)(Dispatcher&), bool isHidden = false)
            : header(std::move(pattern)), handler(Bind(member)), hidden(isHidden)
        {
        }
        Command(std::string pattern, Handler rowHandler, bool isHidden = false)
            : header(std::move(pattern)), handler(std::move(rowHandler)), hidden(isHidden)
        {
        }

        std::string header;
        Handler handler;
        bool hidden;
    };
    using Commands = std::vector<Command>;
    static constexpr bool kHidden = true;
    // A row made for a command that checks the clock.
    static constexpr bool kChecksClock = true;

    // What registration throws (a pattern the header tree refuses, a header registered
    // twice) leaves the constructor, and the group joins no list.
    explicit Ksm7100FwHandlerGroup(const Ksm7100FwHandlerContext& context, const Commands& commands = {});
    virtual ~Ksm7100FwHandlerGroup();

    Ksm7100FwHandlerGroup(const Ksm7100FwHandlerGroup&) = delete;
    Ksm7100FwHandlerGroup& operator=(const Ksm7100FwHandlerGroup&) = delete;

    // End of a transaction: programs the settings that its commands stored.
    virtual void ApplyPendingSettings() {}
    // End of a transaction, also when applying failed: forgets them.
    virtual void ClearPending() {}
    // *RST, after the hardware reset: the stored settings back to their defaults.
    virtual void ResetSettings() {}
    // *RST's last step, once the display, the named events and the source assignments
    // are reset: puts back what the group's hardware takes from them.
    virtual void ReapplyAfterReset() {}

    // The member function of a group as a handler, called on the group once it is
    // whole: when a command runs.
    template <typename Group>
    static Handler Bind(void (Group::*handler)(Dispatcher&))
    {
        return [handler](Ksm7100FwHandlerGroup& group, Dispatcher& dispatcher) {
            (static_cast<Group&>(group).*handler)(dispatcher);
        };
    }

protected:
    // The work of a handler on the instrument under the HardwareMutex (a scoped lock,
    // released also when the work throws): the look-up from the root object and the
    // component operations. What the work returns, the value to be answered, is
    // returned once the mutex is released.
    template <typename Work>
    decltype(auto) WithHardwareMutex(Work&& work)
    {
        const Ksm7100FwHardwareLock lock(m_Context.hardwareMutex);
        return std::forward<Work>(work)(*m_Context.instrument);
    }

    // The same for the handlers that check the clock: the context's clock check is
    // the first thing under the mutex, before anything is looked up; a failed check
    // ends the command with its exception.
    template <typename Work>
    decltype(auto) WithClockCheck(Work&& work)
    {
        const Ksm7100FwHardwareLock lock(m_Context.hardwareMutex);
        CheckClock();
        return std::forward<Work>(work)(*m_Context.instrument);
    }

    // WithClockCheck where `checksClock`, else WithHardwareMutex, for a row made for
    // both kinds of command; the work returns nothing.
    template <typename Work>
    void WithHardwareMutexOrClockCheck(bool checksClock, Work&& work)
    {
        if (checksClock)
            WithClockCheck(std::forward<Work>(work));
        else
            WithHardwareMutex(std::forward<Work>(work));
    }

    // The suffix position of a row whose header has no number: its look-up is given 0.
    static constexpr int kNoSuffix = -1;

    // The whole handler of a query of one component: the suffix at its position,
    // FinishCommand, under the mutex read(component) of the component that
    // look(Ksm7100&, suffix) finds, then the dispatcher's answer for its type:
    // ComponentQuery(0, output, [](GeneratorOutput& o) { return o.IsEnabled(); },
    // &Dispatcher::AddBoolResponse).
    template <typename Look, typename Read, typename Answer>
    static Handler ComponentQuery(int suffixPosition, Look look, Read read, Answer answer)
    {
        return [suffixPosition, look, read, answer](Ksm7100FwHandlerGroup& group, Dispatcher& dispatcher) {
            const int n = SuffixAt(dispatcher, suffixPosition);
            dispatcher.FinishCommand();
            const auto value = group.WithHardwareMutex([&](Ksm7100& instrument) { return read(*look(instrument, n)); });
            (dispatcher.*answer)(value);
        };
    }

    // The whole handler of a two-way setting of a bool argument: the suffix, the bool,
    // FinishCommand, then under the mutex (with the clock check first where
    // `checksClock`) whenOn or whenOff of the component that look(Ksm7100&, suffix)
    // finds (ON/OFF of an enable, a termination, an inversion).
    template <typename Look, typename Component>
    static Handler ChoiceRow(int suffixPosition, Look look, void (Component::*whenOn)(), void (Component::*whenOff)(),
                             bool checksClock = false)
    {
        return [suffixPosition, look, whenOn, whenOff, checksClock](Ksm7100FwHandlerGroup& group,
                                                                     Dispatcher& dispatcher) {
            const int n = SuffixAt(dispatcher, suffixPosition);
            const bool on = dispatcher.GetBoolArgument();
            dispatcher.FinishCommand();
            group.WithHardwareMutexOrClockCheck(
                checksClock, [&](Ksm7100& instrument) { Choose(on, *look(instrument, n), whenOn, whenOff); });
        };
    }
    // The same with a keyword argument, matched in table() after FinishCommand and
    // before the mutex (EDGE/LEVel, INTernal/EXTernal).
    template <typename Look, typename Component>
    static Handler KeywordChoiceRow(int suffixPosition, const Ksm7100FwKeywordTable<bool>& (*table)(), Look look,
                                    void (Component::*whenOn)(), void (Component::*whenOff)())
    {
        return [suffixPosition, table, look, whenOn, whenOff](Ksm7100FwHandlerGroup& group, Dispatcher& dispatcher) {
            const int n = SuffixAt(dispatcher, suffixPosition);
            const VeltraneInstrument::ScpiRawKeyword keyword = dispatcher.GetKeywordArgument();
            dispatcher.FinishCommand();
            const bool on = table().Match(keyword);
            group.WithHardwareMutex([&](Ksm7100& instrument) { Choose(on, *look(instrument, n), whenOn, whenOff); });
        };
    }

    // The clock check of WithClockCheck: the context's CheckClockRunning.
    virtual void CheckClock();

    // A path argument: a boolean when one follows (ON is 1, OFF 0), else an integer,
    // passed on unchecked.
    static int PathArgument(Dispatcher& dispatcher);

    // The module of a channel where a suffix counts the channels of a module kind (two
    // a module) and the command addresses the module itself.
    static unsigned int ModuleIndexOfChannel(int channel) { return static_cast<unsigned int>(channel) / 2; }

    // What SLOT? and CONNector? answer (with AddIntResponse) for an assigned location:
    // slot and connector counted from 1. An unassigned one: InvalidOperationException
    // "Connector is not assigned".
    static int SlotNumber(const FrontendConnectorLocation& location);
    static int ConnectorNumber(const FrontendConnectorLocation& location);
    // The whole handler of a SLOT? or CONNector? row: the suffix at its position,
    // FinishCommand, under the mutex the location that locate(Ksm7100&, suffix) looks
    // up, then its number. For example
    // SlotQuery(0, [](Ksm7100& instrument, int n) { return instrument.Get<AnalyzerInput>(n)->GetLocation(); }).
    template <typename Locate>
    static Handler SlotQuery(int suffixPosition, Locate locate)
    {
        return LocationQuery(suffixPosition, std::move(locate), &SlotNumber);
    }
    template <typename Locate>
    static Handler ConnectorQuery(int suffixPosition, Locate locate)
    {
        return LocationQuery(suffixPosition, std::move(locate), &ConnectorNumber);
    }

    // The whole handler of a query without arguments that reads one value under the
    // mutex and answers it: FinishCommand, read(Ksm7100&) under the mutex, then the
    // dispatcher's answer for its type, such as &Dispatcher::AddFloatResponse.
    template <typename Read, typename Answer>
    static Handler AnsweringQuery(Read read, Answer answer)
    {
        return [read, answer](Ksm7100FwHandlerGroup& group, Dispatcher& dispatcher) {
            dispatcher.FinishCommand();
            const auto value = group.WithHardwareMutex(read);
            (dispatcher.*answer)(value);
        };
    }

    // A calibration date as the CALibration:DATE? queries answer it: the year in at
    // least 4 digits, "-", the month in 2, "-", the day in 2, each filled with leading
    // zeros ("2000-01-01").
    static std::string CalibrationDateText(unsigned int year, unsigned int month, unsigned int day);
    // The date read with a component's getter (year, month, day out), as text:
    // CalibrationDate(&AnalyzerInput::GetCalibrationDate, *input).
    template <typename... Getter>
    static std::string CalibrationDate(Getter&&... getter)
    {
        unsigned int year = 0;
        unsigned int month = 0;
        unsigned int day = 0;
        std::invoke(std::forward<Getter>(getter)..., year, month, day);
        return CalibrationDateText(year, month, day);
    }
    // What the CALibration:TEMPerature:DELTa? queries answer for a component with a
    // temperature sensor: its temperature minus its calibration temperature, read with
    // the getter first, so that its failure comes before the sensor's:
    // TemperatureDelta(*input, &AnalyzerInput::GetCalibrationTemperature).
    template <typename Component, typename Getter>
    static double TemperatureDelta(Component& component, Getter&& calibrationTemperature)
    {
        const double calibration = std::invoke(std::forward<Getter>(calibrationTemperature), component);
        return static_cast<ITemperatureSensor&>(component).GetTemperature() - calibration;
    }

    // THReshold:AUTO (query false) and THReshold:AUTO? (query true) of input n (the
    // suffix at position `suffix`), as look(instrument, n) finds it: the dwell per trial
    // an optional number with unit "s" (0.001 s without), no clock check, the whole search
    // under the HardwareMutex. The command sets the threshold found; the query answers it
    // and the width and leaves the input at the last trial threshold.
    template <typename Cal, typename Look>
    static Handler ThresholdAutoRow(int suffix, Look look, bool query)
    {
        return [suffix, look, query](Ksm7100FwHandlerGroup& group, Dispatcher& dispatcher) {
            const int n = dispatcher.GetSuffix(suffix);
            const double dwell =
                dispatcher.HasFloatWithUnitArgument("s") ? dispatcher.GetFloatArgumentWithUnit("s") : 0.001;
            dispatcher.FinishCommand();
            group.WithHardwareMutex([&](Ksm7100& instrument) {
                const auto input = look(instrument, n);
                Cal calibration(group.m_Context.eventManager, static_cast<unsigned>(n), input);
                double threshold = 0;
                double width = 0;
                calibration.Calibrate(dwell, threshold, width);
                if (query)
                {
                    dispatcher.AddFloatResponse(threshold);
                    dispatcher.AddFloatResponse(width);
                }
                else
                    input->SetThreshold(threshold);
            });
        };
    }

    const Ksm7100FwHandlerContext m_Context;

private:
    // The one of two operations of a component that a two-way setting picks: `whenOn`
    // where `on`, `whenOff` otherwise (ON/OFF, EDGE/LEVel, ...).
    template <typename Component, typename WhenOn, typename WhenOff>
    static void Choose(bool on, Component& component, WhenOn whenOn, WhenOff whenOff)
    {
        if (on)
            (component.*whenOn)();
        else
            (component.*whenOff)();
    }

    // The suffix at the position, or 0 for kNoSuffix.
    static int SuffixAt(Dispatcher& dispatcher, int position)
    {
        return position == kNoSuffix ? 0 : dispatcher.GetSuffix(position);
    }

    template <typename Locate>
    static Handler LocationQuery(int suffixPosition, Locate locate, int (*number)(const FrontendConnectorLocation&))
    {
        return [suffixPosition, locate, number](Ksm7100FwHandlerGroup& group, Dispatcher& dispatcher) {
            const int suffix = dispatcher.GetSuffix(suffixPosition);
            dispatcher.FinishCommand();
            const int value =
                group.WithHardwareMutex([&](Ksm7100& instrument) { return number(locate(instrument, suffix)); });
            dispatcher.AddIntResponse(value);
        };
    }

    void RegisterCommands(const Commands& commands);
};

} // namespace VeltraneKsm7100
