#pragma once

#include "scpilib/ScpiRequestParser.h"

#include <chrono>
#include <string>

namespace VeltraneInstrument
{

class IScpiRequestDataSink;

// A slow client on a source of its own: sends canned requests, piece by piece with
// a random pause of 0 to 4 pause units (seconds) before each piece, through its own
// parser into a request sink.
class RandomScpiRequestGenerator
{
public:
    explicit RandomScpiRequestGenerator(IScpiRequestDataSink* sink);
    virtual ~RandomScpiRequestGenerator();

    RandomScpiRequestGenerator(const RandomScpiRequestGenerator&) = delete;
    RandomScpiRequestGenerator& operator=(const RandomScpiRequestGenerator&) = delete;

    void Send(const std::string& text);
    void SendRandomRequest();
    void SendUnknownHeader();

    int GetSourceId() const;
    // The length of one pause step; one second unless changed.
    void SetPauseUnit(std::chrono::milliseconds unit);

private:
    int m_SourceId;
    ScpiRequestParser m_Parser;
    std::chrono::milliseconds m_PauseUnit{1000};
};

} // namespace VeltraneInstrument
