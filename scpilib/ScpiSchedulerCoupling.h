#pragma once

#include <memory>

namespace VeltraneInstrument
{

class ScpiRequestDataScheduler;
class ScpiResponseDataScheduler;

// Lets the request scheduler hold every source whose answers pile up unread in
// the response scheduler, until its reader has made room. The response
// scheduler keeps only a weak reference to the request scheduler.
void CoupleSchedulers(const std::shared_ptr<ScpiRequestDataScheduler>& requests,
                      ScpiResponseDataScheduler& responses);

} // namespace VeltraneInstrument
