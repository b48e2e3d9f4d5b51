#pragma once

#include "scpilib/IScpiMessageWriter.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace VeltraneInstrument
{

class ScpiResponseItem;

// Writes the response bytes of one TCP client on its descriptor, for two
// roads: the connection's write thread, and a small complete answer that the
// response scheduler hands over on the dispatcher's thread while the write
// thread waits with nothing in hand (one wake-up less for the usual query).
// Both roads write under one mutex, so a response never interleaves with
// another. The descriptor is used only until Close.
//
// The dispatcher's road only starts when the kernel holds nothing unsent of
// the client (a short answer then fits the send buffer and is written at
// once); whatever cannot be written ends the connection: the socket is shut
// down, and the connection sees its end on its own read.
class SocketWriter : public IScpiMessageWriter
{
public:
    SocketWriter(int descriptor, int connectionId, char terminator);

    // Sends all bytes; waits while the client reads slowly. False on an error
    // or once stopped.
    bool Send(const char* bytes, std::size_t size);

    // Sends end at once from now on (any thread, never waits).
    void Stop();

    // The descriptor is no longer used after this returns.
    void Close();

    void SetDebugOutput(bool on) { m_DebugOutput = on; }

    bool IsReady() override;
    void Write(const std::vector<std::shared_ptr<ScpiResponseItem>>& items) override;

    // Whether the kernel still holds bytes of this socket not yet acknowledged.
    static bool HasUnsentBytes(int descriptor);

private:
    bool SendLocked(const char* bytes, std::size_t size);

    template <typename... Texts>
    void Debug(const Texts&... texts) const;

    const int m_Descriptor;
    const int m_Id;
    const char m_Terminator;
    std::mutex m_Mutex;
    bool m_Closed = false;
    std::atomic<bool> m_Stopped {false};
    std::atomic<bool> m_DebugOutput {false};
};

} // namespace VeltraneInstrument
