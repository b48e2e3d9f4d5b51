#pragma once

#include "scpilib/IRawRequestDataSink.h"
#include "scpilib/IRawResponseDataSource.h"

#include <boost/signals2/connection.hpp>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace VeltraneInstrument
{

// Stands where a connection's parser and formatter stand and echoes every
// block of received bytes back, each byte above the blank raised by one ("abc"
// comes back as "bcd"), one block at a time. A block holding '-' makes the
// process-wide TCP manager stop accepting and is refused.
//
// The mock serves the given source identifier: once that identifier is
// released, reads and writes return false, so a connection's write thread
// waiting for data ends with the connection.
class RawDataProcessorMock : public IRawRequestDataSink, public IRawResponseDataSource
{
public:
    explicit RawDataProcessorMock(int sourceId);
    ~RawDataProcessorMock() override;

    RawDataProcessorMock(const RawDataProcessorMock&) = delete;
    RawDataProcessorMock& operator=(const RawDataProcessorMock&) = delete;

    bool Write(const std::vector<char>& data, std::size_t length) override;
    bool Write(const std::vector<char>& data, std::size_t length, int timeoutMs) override;
    bool Read(std::shared_ptr<std::vector<char>>& out, bool& endOfMessage) override;
    bool Read(std::shared_ptr<std::vector<char>>& out, int timeoutMs, bool& endOfMessage) override;
    void EnableTerminator(char terminator) override;
    void DisableTerminator() override;

private:
    void SourceReleased(int sourceId);

    bool m_MessageHeld = false;
    std::vector<char> m_Message;
    std::mutex m_Mutex;
    std::condition_variable m_Condition;
    const int m_SourceId;
    bool m_SourceGone = false;
    boost::signals2::connection m_ReleasedConnection;
};

} // namespace VeltraneInstrument
