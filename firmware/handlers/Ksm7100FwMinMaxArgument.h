#pragma once

#include "scpilib/ScpiRawKeyword.h"

#include <functional>
#include <type_traits>
#include <utility>

namespace VeltraneInstrument
{
class IScpiCommandDispatcher;
}

namespace VeltraneKsm7100
{

// The optional MIN|MAX of a numeric query. The handler fetches it in place of an
// argument, calls FinishCommand, takes the mutex and looks its component up, and only
// then selects its value, so that the errors of those steps come before a wrong
// keyword's:
//
//     const auto limit = Ksm7100FwMinMaxArgument::Fetch(dispatcher);
//     dispatcher.FinishCommand();
//     const double value = WithHardwareMutex([&](Ksm7100& instrument) {
//         const auto input = instrument.Get<AnalyzerInput>(n);
//         return limit.Select([&] { return input->GetThreshold(); }, -3.5, 3.5);
//     });
//     dispatcher.AddFloatResponse(value);
//
// "MIN" and "MAX" are whole words in any case; "MINimum" and any other keyword are
// ScpiSyntaxErrorException 1006. A number in its place is left for FinishCommand
// (1004).
class Ksm7100FwMinMaxArgument
{
public:
    enum class Limit
    {
        None, // no keyword: the current value
        Min,
        Max
    };

    static Ksm7100FwMinMaxArgument Fetch(VeltraneInstrument::IScpiCommandDispatcher& dispatcher);

    // Which of the three the keyword asks for; 1006 for a keyword other than MIN or MAX.
    Limit Get() const;

    // The current value without a keyword, the lower limit for MIN, the upper one for
    // MAX, as the current value's type. Each is a value or a function giving it; only
    // the one selected is called.
    template <typename Current, typename Lower, typename Upper>
    auto Select(Current&& current, Lower&& lower, Upper&& upper) const
    {
        using Value = decltype(Evaluate(std::forward<Current>(current)));
        switch (Get())
        {
        case Limit::Min:
            return static_cast<Value>(Evaluate(std::forward<Lower>(lower)));
        case Limit::Max:
            return static_cast<Value>(Evaluate(std::forward<Upper>(upper)));
        case Limit::None:
            break;
        }
        return Evaluate(std::forward<Current>(current));
    }

private:
    Ksm7100FwMinMaxArgument(bool found, VeltraneInstrument::ScpiRawKeyword keyword)
        : m_Found(found), m_Keyword(std::move(keyword))
    {
    }

    template <typename Source>
    static auto Evaluate(Source&& source)
    {
        if constexpr (std::is_invocable_v<Source>)
            return std::invoke(std::forward<Source>(source));
        else
            return source;
    }

    bool m_Found;
    VeltraneInstrument::ScpiRawKeyword m_Keyword;
};

} // namespace VeltraneKsm7100
