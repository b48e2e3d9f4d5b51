/*
 * Connects the two schedulers and the dispatcher through callbacks. When answers pile up, the
 * response scheduler calls the request scheduler, which holds or releases that source. When an
 * answer waits for room, it calls the dispatcher, whose own hooks park and resume the source in
 * the request scheduler. The lambdas made here keep weak pointers and lock them per call, so they
 * own nothing between calls and the target lives until the call returns.
 */
#include "ScpiSchedulerCoupling.h"

#include "ScpiDispatcher.h"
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
        // A request scheduler that is already gone counts as having no other source ready.
        const std::shared_ptr<ScpiRequestDataScheduler> scheduler = held.lock();
        return scheduler && scheduler->HasOtherReadySource(source);
    });
}

void CoupleDispatcher(const std::shared_ptr<ScpiDispatcher>& dispatcher,
                      const std::shared_ptr<ScpiRequestDataScheduler>& requests,
                      ScpiResponseDataScheduler& responses, std::function<bool()> mayTakeOver)
{
    const std::weak_ptr<ScpiRequestDataScheduler> scheduler = requests;
    ScpiDispatcher::HandOverHooks hooks;
    hooks.parkSource = [scheduler](int source) {
        if (const std::shared_ptr<ScpiRequestDataScheduler> held = scheduler.lock())
            held->ParkServedSource(source);
    };
    hooks.resumeSource = [scheduler](int source) {
        if (const std::shared_ptr<ScpiRequestDataScheduler> held = scheduler.lock())
            held->ResumeParkedSource(source);
    };
    hooks.mayTakeOver = std::move(mayTakeOver);
    // The hooks go in first, so that the dispatcher has them before the response scheduler is able
    // to call HandOver.
    dispatcher->EnableHandOver(std::move(hooks));
    const std::weak_ptr<ScpiDispatcher> role = dispatcher;
    responses.SetHandOver(
        [role] {
            const std::shared_ptr<ScpiDispatcher> held = role.lock();
            return held && held->HandOver();
        },
        [role] {
            if (const std::shared_ptr<ScpiDispatcher> held = role.lock())
                held->TakeBack();
        });
}

} // namespace VeltraneInstrument
