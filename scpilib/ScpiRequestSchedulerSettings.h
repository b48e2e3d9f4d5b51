#pragma once

namespace VeltraneInstrument
{

// The waits of the request scheduler. The firmware keeps the defaults; tests
// and the simulated firmware set them shorter.
struct ScpiRequestSchedulerSettings
{
    // Longest wait for the next item of the transaction being handed out.
    int transactionWaitMs = 10000;
    // Sleep between two housekeeping passes.
    int housekeepingPeriodMs = 1000;
    // A closed source whose queue is not empty is removed after this.
    int closedSourceLifetimeMs = 179999;
    // The unfinished last transaction of a non-streaming source is dropped
    // once no item arrived for this long.
    int abandonedTransactionMs = 179999;
};

} // namespace VeltraneInstrument
