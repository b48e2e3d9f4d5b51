#include "ScpiSchedulerCoupling.h"

#include "ScpiRequestDataScheduler.h"
#include "ScpiResponseDataScheduler.h"

namespace VeltraneInstrument
{

void CoupleSchedulers(const std::shared_ptr<ScpiRequestDataScheduler>& requests,
                      ScpiResponseDataScheduler& responses)
{
    const std::weak_ptr<ScpiRequestDataScheduler> held = requests;
    responses.SetBacklogListener([held](int source, bool backlogged) {
        if (const std::shared_ptr<ScpiRequestDataScheduler> scheduler = held.lock())
            scheduler->HoldSource(source, backlogged);
    });
    responses.SetOtherWorkProbe([held](int source) {
        const std::shared_ptr<ScpiRequestDataScheduler> scheduler = held.lock();
        return scheduler && scheduler->HasOtherReadySource(source);
    });
}

} // namespace VeltraneInstrument
