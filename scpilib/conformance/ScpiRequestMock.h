#pragma once

#include "scpilib/IScpiRequestDataSink.h"
#include "scpilib/IScpiRequestDataSource.h"
#include "scpilib/IScpiResponseDataSink.h"
#include "scpilib/ScpiRequestParser.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace VeltraneInstrument
{

// An emulated client on a source of its own that also stands in for both
// schedulers: the text it is given goes through a real parser into its own queue,
// which a dispatcher reads as its request source; responses are dropped.
class ScpiRequestMock : public IScpiRequestDataSource,
                        public IScpiRequestDataSink,
                        public IScpiResponseDataSink,
                        public std::enable_shared_from_this<ScpiRequestMock>
{
public:
    ScpiRequestMock();
    ~ScpiRequestMock() override;

    ScpiRequestMock(const ScpiRequestMock&) = delete;
    ScpiRequestMock& operator=(const ScpiRequestMock&) = delete;

    // Hands the text to the parser as one chunk of received bytes.
    void Emulate(const std::string& text);
    // Announces the text on standard output, then emulates it.
    void Send(const std::string& text);
    // The emulated client goes away: a waiting or later Dequeue throws
    // ConnectionDroppedException once the queue is empty.
    void Close();

    int GetSourceId() const;

    bool Dequeue(int& source, std::shared_ptr<ScpiRequestItem>& item) override;
    bool Dequeue(int& source, std::shared_ptr<ScpiRequestItem>& item, int timeoutMs) override;
    bool Enqueue(int source, std::shared_ptr<ScpiRequestItem> item) override;
    bool Enqueue(int source, std::shared_ptr<ScpiRequestItem> item, int timeoutMs) override;
    void SetStreaming(int source, bool streaming) override;
    bool Enqueue(int source, std::shared_ptr<ScpiResponseItem> item) override;

private:
    void Debug(const std::string& line) const;

    ScpiRequestParser m_Parser;
    int m_SourceId;
    std::mutex m_Mutex;
    std::condition_variable m_Condition;
    std::deque<std::shared_ptr<ScpiRequestItem>> m_Queue;
    bool m_Closed = false;

public:
    // Log a DEBUG line at the start of every operation.
    bool m_DebugOutput = true;
};

} // namespace VeltraneInstrument
