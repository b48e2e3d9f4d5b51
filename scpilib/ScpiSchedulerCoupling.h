#pragma once

#include <memory>

namespace VeltraneInstrument
{

class ScpiRequestDataScheduler;
class ScpiResponseDataScheduler;

// Lets the request scheduler hold every source whose answers pile up unread in
// the response scheduler, until its reader has made room. The response
// scheduler keeps only a weak reference to the request scheduler. It also
// lets the response scheduler see whether other sources wait for the
// dispatcher before it lets the dispatcher deliver an answer itself.
void CoupleSchedulers(const std::shared_ptr<ScpiRequestDataScheduler>& requests,
                      ScpiResponseDataScheduler& responses);

} // namespace VeltraneInstrument
