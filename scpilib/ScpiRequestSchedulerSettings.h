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
    // The unfinished last transaction of a source is given up on once no item
    // arrived for this long: a non-streaming source's is dropped; a streaming
    // source's is handed out and times out when its items are used up.
    int abandonedTransactionMs = 179999;
};

} // namespace VeltraneInstrument
