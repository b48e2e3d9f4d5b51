#pragma once

#include <functional>
#include <memory>

namespace VeltraneInstrument
{

class ScpiDispatcher;
class ScpiRequestDataScheduler;
class ScpiResponseDataScheduler;

// Lets the request scheduler hold every source whose answers pile up unread in
// the response scheduler, until its reader has made room. The response
// scheduler keeps only a weak reference to the request scheduler. It also
// lets the response scheduler see whether other sources wait for the
// dispatcher before it lets the dispatcher deliver an answer itself.
void CoupleSchedulers(const std::shared_ptr<ScpiRequestDataScheduler>& requests,
                      ScpiResponseDataScheduler& responses);

// Lets the dispatcher hand its role to another thread while an answer waits
// for room that its reader has not made, so that the other sources are served
// meanwhile (ScpiDispatcher::EnableHandOver); mayTakeOver (may be empty) is
// asked on the thread that would take over, and must say no while the waiting
// thread may hold a lock that the handlers take. Before Run.
void CoupleDispatcher(const std::shared_ptr<ScpiDispatcher>& dispatcher,
                      const std::shared_ptr<ScpiRequestDataScheduler>& requests,
                      ScpiResponseDataScheduler& responses, std::function<bool()> mayTakeOver);

} // namespace VeltraneInstrument
