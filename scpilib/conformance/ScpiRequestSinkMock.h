#pragma once

#include <memory>
#include <string>

namespace VeltraneInstrument
{

class IScpiRequestDataSource;
class ScpiRequestItem;
class ScpiResponseItem;

// Stands where the dispatcher stands: takes request items from a request source and
// describes them on standard output.
class ScpiRequestSinkMock
{
public:
    explicit ScpiRequestSinkMock(IScpiRequestDataSource* source);
    virtual ~ScpiRequestSinkMock() = default;

    // Takes items for ever (2 ms time-outs), reporting time-outs and exceptions.
    [[noreturn]] void Run();

    // Writes "Sink from #<source>: <description>"; answers the end markers of a
    // command end and a transaction end, nothing for other items.
    std::shared_ptr<ScpiResponseItem> Process(int source, const std::shared_ptr<ScpiRequestItem>& item);

    static std::string Describe(const ScpiRequestItem* item);

private:
    IScpiRequestDataSource* m_Source;
};

} // namespace VeltraneInstrument
