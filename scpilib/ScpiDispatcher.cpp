/*
 * Runs SCPI commands: the loop takes request items from the source and gives each header to the
 * header tree, with this object as the handler's way to its arguments and answers. A single
 * put-back slot gives one item of look-ahead. Exceptions become entries in an error queue kept per
 * source, and the loop goes on. A handler can pass the loop to another thread with HandOver and
 * claim it again with TakeBack; the state of its half-done transaction is set aside in between.
 */
#include "ScpiDispatcher.h"

#include "common/ArgumentOutOfRangeException.h"
#include "common/finally.h"
#include "common/InternalCodeException.h"
#include "common/Logger.h"
#include "ConnectionDroppedException.h"
#include "ConnectionTimeoutException.h"
#include "IScpiRequestDataSource.h"
#include "IScpiResponseDataSink.h"
#include "ScpiBeginOfQueryResponse.h"
#include "ScpiBlockDataFillResponse.h"
#include "ScpiBlockDataResponse.h"
#include "ScpiBlockDataSizeResponse.h"
#include "ScpiBoolResponse.h"
#include "ScpiCommand.h"
#include "ScpiEndOfCommandResponse.h"
#include "ScpiEndOfTransactionResponse.h"
#include "ScpiFloatResponse.h"
#include "ScpiHeaderTree.h"
#include "ScpiIntResponse.h"
#include "ScpiKeywordResponse.h"
#include "ScpiRawKeyword.h"
#include "ScpiRequestItemFunctions.h"
#include "ScpiSintResponse.h"
#include "ScpiStringResponse.h"
#include "ScpiSyntaxError.h"
#include "ScpiSyntaxErrorException.h"
#include "ScpiUintResponse.h"

namespace VeltraneInstrument
{

ScpiDispatcher::ScpiDispatcher() : m_HeaderTree(std::make_shared<ScpiHeaderTree>())
{
}

ScpiDispatcher::~ScpiDispatcher()
{
    {
        // The flag is set under the mutex, so a standby thread cannot test it, find it false and
        // then miss the wake-up.
        std::lock_guard<std::mutex> role(m_RoleMutex);
        m_Stopping = true;
    }
    m_RoleCondition.notify_all();
    for (std::thread& thread : m_Threads)
        thread.join();
}

void ScpiDispatcher::RegisterHandler(const std::string& header, const ScpiCommandHandler& handler)
{
    RegisterHandler(header, handler, 0);
}

void ScpiDispatcher::RegisterHandler(const std::string& header, const ScpiCommandHandler& handler, int flags)
{
    m_HeaderTree->AddHandler(header, handler, flags);
}

void ScpiDispatcher::SetEndOfTransactionHandler(const ScpiEndOfTransactionHandler& handler)
{
    if (m_EndOfTransactionHandler)
        throw InternalCodeException("Cannot register handler twice");
    m_EndOfTransactionHandler = handler;
}

void ScpiDispatcher::SetSignedErrorCodes(bool signedCodes)
{
    m_SignedErrorCodes = signedCodes;
}

void ScpiDispatcher::ResetCommandFinished()
{
    m_CommandFinished = false;
}

void ScpiDispatcher::Run(const std::shared_ptr<IScpiRequestDataSource>& requestSource,
                         const std::shared_ptr<IScpiResponseDataSink>& responseSink)
{
    m_RequestSource = requestSource;
    m_ResponseSink = responseSink;
    // With m_StopAfterTransaction set, an end flag left from an earlier run would make the loop
    // return before it served anything.
    m_TransactionEnded = false;
    m_HeaderTree->ClearPath();

    RunLoop();
}

void ScpiDispatcher::RunLoop()
{
    // A Dequeue that throws leaves this unchanged, so the handlers below file the failure under
    // the source served last.
    int sourceId = m_CurrentSourceId;
    while (!(m_StopAfterTransaction && m_TransactionEnded))
    {
        std::shared_ptr<ScpiRequestItem> item;
        try
        {
            // While a transaction rests, its thread may want the loop back, so the loop polls
            // instead of blocking. This is done between transactions only; inside one, giving the
            // loop away here would mix the state of two transactions.
            if (m_BetweenTransactions && !m_PutBackItem && m_Resting.load(std::memory_order_acquire) > 0)
            {
                const Step step = StepBesideResting(sourceId, item);
                if (step == Step::Stop)
                    return;
                if (step == Step::Again)
                    continue;
                CheckDequeued(sourceId, item);
            }
            else
            {
                DequeueRequest(sourceId, item);
            }
            ProcessRequest(sourceId, item);
        }
        catch (const ConnectionDroppedException&)
        {
            // No error is queued here, unlike for a timeout. Both types are caught ahead of the
            // general handler, which would file them as instrument errors and leave the
            // transaction open.
            Debug("Dispatcher: connection dropped");
            CloseFailedTransaction(sourceId);
        }
        catch (const ConnectionTimeoutException& timeout)
        {
            Debug("Dispatcher: connection timed out");
            m_ErrorQueue.Push(sourceId, timeout.GetErrorCode(), timeout.GetMessage());
            CloseFailedTransaction(sourceId);
        }
        catch (...)
        {
            // An instrument error leaves the transaction running, so its further commands are
            // still served. Any other exception counts as its end, which matters to a loop told to
            // stop after a transaction.
            if (FileError(sourceId, std::current_exception()))
                m_TransactionEnded = true;
        }
    }
}

// Setting parkSource is what turns handing over on. resumeSource is then called without a test, so
// it has to be set too; mayTakeOver may stay empty, which counts as consent.
void ScpiDispatcher::EnableHandOver(HandOverHooks hooks)
{
    m_HandOverHooks = std::move(hooks);
}

ScpiDispatcher::Step ScpiDispatcher::StepBesideResting(int& sourceId, std::shared_ptr<ScpiRequestItem>& item)
{
    {
        std::unique_lock<std::mutex> role(m_RoleMutex);
        // A thread that wants its transaction back goes before new requests. This thread frees the
        // loop and turns into a standby one, and it continues only when a later offer is accepted.
        if (m_WantBack > 0)
        {
            m_RoleFree = true;
            m_RoleCondition.notify_all();
            return WaitForRole(role) ? Step::Again : Step::Stop;
        }
    }
    // The time limit bounds how long an idle loop keeps a TakeBack waiting; when it runs out, the
    // next pass looks at m_WantBack again.
    if (!m_RequestSource->Dequeue(sourceId, item, TakeBackPollMs))
        return Step::Again;
    // The first item of a new transaction clears the flag, which keeps the loop off this path
    // until the end item has been taken.
    m_BetweenTransactions = IsScpiTransactionEnd(item.get());
    return Step::Item;
}

// Called on the thread that runs the loop, from within a command. True means that another thread
// now runs it, and the caller must leave the dispatcher's state alone until TakeBack. False means
// that the caller still has the loop, with its state as before.
bool ScpiDispatcher::HandOver()
{
    if (!m_HandOverHooks.parkSource || m_StopAfterTransaction)
        return false;
    const int source = m_CurrentSourceId;
    std::unique_lock<std::mutex> role(m_RoleMutex);
    if (m_Stopping || m_Resting.load(std::memory_order_relaxed) >= MaxParkedTransactions)
        return false;
    // The thread that takes over starts afresh; this one's state waits here.
    m_RestingContexts[std::this_thread::get_id()] = TakeContext();
    // Raised before the loop changes hands, so the new thread polls from its first pass instead of
    // blocking in Dequeue.
    m_Resting.fetch_add(1, std::memory_order_release);
    // The hooks are called without the mutex, so a lock they take is never nested inside it.
    role.unlock();
    m_HandOverHooks.parkSource(source);
    role.lock();
    // A thread is started only when none stands by. It cannot get the mutex before the wait below
    // releases it, and by then the offer is made, so its wait ends at once.
    if (m_IdleThreads == 0)
        m_Threads.emplace_back([this] {
            std::unique_lock<std::mutex> standby(m_RoleMutex);
            if (WaitForRole(standby))
            {
                standby.unlock();
                RunLoop();
            }
        });
    m_Offer = Offer::Made;
    m_RoleCondition.notify_all();
    // An offer goes from None to Made, Checking and then Accepted or Refused. The wait skips
    // Checking, during which the other thread is still asking its hook.
    m_RoleCondition.wait(role, [this] { return m_Offer == Offer::Accepted || m_Offer == Offer::Refused; });
    const bool accepted = m_Offer == Offer::Accepted;
    m_Offer = Offer::None;
    if (accepted)
        return true;
    // After a refusal the steps are undone: the context comes out of the map, the count drops, and
    // the source is resumed last, when the state it feeds is back in place.
    const auto resting = m_RestingContexts.find(std::this_thread::get_id());
    TransactionContext context = std::move(resting->second);
    m_RestingContexts.erase(resting);
    m_Resting.fetch_sub(1, std::memory_order_release);
    role.unlock();
    RestoreContext(std::move(context));
    m_HandOverHooks.resumeSource(source);
    return false;
}

void ScpiDispatcher::TakeBack()
{
    std::unique_lock<std::mutex> role(m_RoleMutex);
    // Contexts are filed by thread, so the thread that called HandOver has to be the one that
    // takes back. After a refused HandOver there is no entry, and the call does nothing.
    const auto resting = m_RestingContexts.find(std::this_thread::get_id());
    if (resting == m_RestingContexts.end())
        return;
    // Tells the running loop to give way at its next pass between transactions; a transaction
    // being served is finished first.
    ++m_WantBack;
    m_RoleCondition.wait(role, [this] { return m_RoleFree || m_Stopping; });
    // Several threads may be waiting for the loop and all are woken. The first one clears the
    // flag, so the others wait for the next release.
    m_RoleFree = false;
    --m_WantBack;
    TransactionContext context = std::move(resting->second);
    m_RestingContexts.erase(resting);
    m_Resting.fetch_sub(1, std::memory_order_release);
    role.unlock();
    // Read before the context is moved away, for the resume call at the end.
    const int source = context.m_CurrentSourceId;
    RestoreContext(std::move(context));
    m_HandOverHooks.resumeSource(source);
}

// Expects the mutex held and returns with it held. True gives the caller the loop, false tells it
// to end because the dispatcher is stopping.
bool ScpiDispatcher::WaitForRole(std::unique_lock<std::mutex>& role)
{
    ++m_IdleThreads;
    for (;;)
    {
        m_RoleCondition.wait(role, [this] { return m_Stopping || m_Offer == Offer::Made; });
        if (m_Stopping)
        {
            --m_IdleThreads;
            return false;
        }
        // Claims the offer before the mutex is released, so a second standby thread does not
        // answer it as well.
        m_Offer = Offer::Checking;
        role.unlock();
        const bool mayTakeOver = !m_HandOverHooks.mayTakeOver || m_HandOverHooks.mayTakeOver();
        role.lock();
        // The result wakes the thread waiting in HandOver. After a refusal this thread stays in
        // standby and waits for the next offer.
        m_Offer = mayTakeOver ? Offer::Accepted : Offer::Refused;
        m_RoleCondition.notify_all();
        if (mayTakeOver)
        {
            --m_IdleThreads;
            return true;
        }
    }
}

ScpiDispatcher::TransactionContext ScpiDispatcher::TakeContext()
{
    TransactionContext context{m_CommandFinished, m_BetweenTransactions, m_CurrentSourceId,
                               std::move(m_PutBackItem), m_PutBackSourceId, m_HeaderTree->TakePath()};
    // What remains is the state between two transactions, so the next thread starts with a fresh
    // one. The source id may stay, since ProcessRequest sets it with the first item.
    m_CommandFinished = false;
    m_BetweenTransactions = true;
    m_PutBackItem.reset();
    m_PutBackSourceId = 0;
    return context;
}

// Runs without the mutex: the caller has the loop again by now, and the loop's state belongs to
// the thread that runs it.
void ScpiDispatcher::RestoreContext(TransactionContext context)
{
    m_CommandFinished = context.m_CommandFinished;
    m_BetweenTransactions = context.m_BetweenTransactions;
    m_CurrentSourceId = context.m_CurrentSourceId;
    m_PutBackItem = std::move(context.m_PutBackItem);
    m_PutBackSourceId = context.m_PutBackSourceId;
    m_HeaderTree->RestorePath(std::move(context.m_Path));
}

// A transaction that the request source gave up on (its connection went away or
// fell silent) is closed like any other: the answers already queued are ended, the
// path goes back to the root, and what its commands stored is settled by the
// end-of-transaction handler.
void ScpiDispatcher::CloseFailedTransaction(int sourceId)
{
    // EndTransaction queues for the current source, so this has to be set first.
    m_CurrentSourceId = sourceId;
    try
    {
        EndTransaction();
    }
    catch (...)
    {
        // The end-of-transaction handler may throw. Its error is filed here, and the two flags
        // below are set all the same.
        FileError(sourceId, std::current_exception());
    }
    m_TransactionEnded = true;
    // No end item was dequeued for this transaction, so the flag has to be set by hand.
    m_BetweenTransactions = true;
}

// Files the entry for an exception that left a pass of the loop; true when the
// exception ends the transaction.
bool ScpiDispatcher::FileError(int sourceId, const std::exception_ptr& error)
{
    try
    {
        // Throwing the stored exception again lets the catch clauses sort it by type, so the loop
        // and CloseFailedTransaction share one set of rules.
        std::rethrow_exception(error);
    }
    catch (const InstrumentException& exception)
    {
        Debug("Dispatcher: instrument exception");
        m_ErrorQueue.Push(sourceId, exception.GetErrorCode(), exception.GetMessage());
        return false;
    }
    catch (const std::exception& exception)
    {
        if (m_Debug)
            Logger::Debug(std::string("Dispatcher: exception: \"") + exception.what() + "\"");
        // Exceptions without a code of their own are filed under code 1.
        m_ErrorQueue.Push(sourceId, 1, exception.what());
    }
    catch (...)
    {
        Debug("Dispatcher: unknown exception");
        m_ErrorQueue.Push(sourceId, 1, "Unknown SCPI dispatcher error");
    }
    return true;
}

void ScpiDispatcher::ProcessRequest(int sourceId, const std::shared_ptr<ScpiRequestItem>& item)
{
    // Within a transaction a header may build on the path of the one before. A change of source
    // drops that path, so one client's header is never resolved against another's.
    if (sourceId != m_CurrentSourceId)
        m_HeaderTree->ClearPath();
    m_CurrentSourceId = sourceId;

    if (auto command = std::dynamic_pointer_cast<ScpiCommand>(item))
    {
        Debug("Dispatcher: processing request");
        m_CommandFinished = false;
        finally endOfCommand([this] {
            // Runs when the block is left, also by an exception, so a failed command's answer is
            // ended too. Nothing may leave this block, because a second exception during unwinding
            // would terminate the program.
            try
            {
                m_ResponseSink->Enqueue(m_CurrentSourceId, std::make_shared<ScpiEndOfCommandResponse>());
            }
            catch (const std::exception& error)
            {
                Logger::Error("Dispatcher: end of command could not be queued: ", error.what());
            }
            catch (...)
            {
                Logger::Error("Dispatcher: end of command could not be queued: unknown exception");
            }
        });
        // Queued before the handler runs, so a query that fails still has a beginning and an end
        // in its answer.
        if (command->IsQuery())
            EnqueueResponse(m_CurrentSourceId, std::make_shared<ScpiBeginOfQueryResponse>());
        m_HeaderTree->Dispatch(command, *this);
        // Does nothing when the handler has already called it. When Dispatch throws, this is
        // skipped; the arguments left over then come through the loop, and this method ignores
        // them.
        FinishCommand();
    }
    else if (IsScpiTransactionEnd(item.get()))
    {
        Debug("Dispatcher: end-of-transaction dequeued");
        EndTransaction();
        m_TransactionEnded = true;
    }
}

void ScpiDispatcher::EndTransaction()
{
    // The end marker goes first, so an exception from the handler below cannot keep the client's
    // answer open.
    m_ResponseSink->Enqueue(m_CurrentSourceId, std::make_shared<ScpiEndOfTransactionResponse>());
    m_HeaderTree->ClearPath();
    if (m_EndOfTransactionHandler)
        m_EndOfTransactionHandler();
}

void ScpiDispatcher::DequeueRequest(int& sourceId, std::shared_ptr<ScpiRequestItem>& item)
{
    // A put-back item comes before anything new from the source. It leaves m_BetweenTransactions
    // alone, which was set when the item first arrived.
    if (m_PutBackItem)
    {
        Debug("Dispatcher: using put-back request...");
        item = std::move(m_PutBackItem);
        sourceId = m_PutBackSourceId;
        m_PutBackItem.reset();
        m_PutBackSourceId = 0;
    }
    else
    {
        Debug("Dispatcher: dequeueing request...");
        m_RequestSource->Dequeue(sourceId, item);
        m_BetweenTransactions = IsScpiTransactionEnd(item.get());
    }
    CheckDequeued(sourceId, item);
}

void ScpiDispatcher::CheckDequeued(int sourceId, const std::shared_ptr<ScpiRequestItem>& item)
{
    // Both ways of taking an item pass through here, so a syntax error also surfaces while a
    // handler is reading arguments. The item is used up by then and is reported once.
    if (IsScpiSyntaxError(item.get()))
    {
        // A query that the error kept back gets its response message all the same,
        // empty as for an unknown header, so its client is not left waiting.
        if (static_cast<const ScpiSyntaxError&>(*item).IsQueryLost())
            EnqueueResponse(sourceId, std::make_shared<ScpiBeginOfQueryResponse>());
        throw ScpiSyntaxErrorException(1001);
    }
}

void ScpiDispatcher::PutBackRequest(int sourceId, const std::shared_ptr<ScpiRequestItem>& item)
{
    Debug("Dispatcher: putting dequeued request back...");
    // There is one slot, so an item may be put back only after it was dequeued and before the next
    // dequeue; a second one would overwrite it.
    m_PutBackItem = item;
    m_PutBackSourceId = sourceId;
}

void ScpiDispatcher::EnqueueResponse(int sourceId, const std::shared_ptr<ScpiResponseItem>& item)
{
    if (!item)
    {
        Debug("Dispatcher: dropping empty response");
        return;
    }
    Debug("Dispatcher: enqueueing response");
    m_ResponseSink->Enqueue(sourceId, item);
}

// Its callers pass items they have just made, so the null test of EnqueueResponse is not needed.
void ScpiDispatcher::QueueResponse(const std::shared_ptr<ScpiResponseItem>& item)
{
    m_ResponseSink->Enqueue(m_CurrentSourceId, item);
}

void ScpiDispatcher::Debug(const char* line) const
{
    if (m_Debug)
        Logger::Debug(line);
}

int ScpiDispatcher::GetSourceId()
{
    return m_CurrentSourceId;
}

int ScpiDispatcher::GetSuffix(int position)
{
    const auto& suffixes = m_HeaderTree->GetSuffixMap();
    const auto entry = suffixes.find(position);
    // No entry means that the handler asked for a position its header does not have, while -1
    // means that the client left the number out. For :SOUR2:VOLT? with a number expected at
    // position 0, the result is 2.
    if (entry == suffixes.end())
        throw InternalCodeException("Internal error: non-existent mnemonic suffix requested");
    if (entry->second == -1)
        throw ArgumentOutOfRangeException("Index (indicated by \"#\") in SCPI command missing");
    return entry->second;
}

// The command's items up to its command end are consumed; a transaction end met
// first (the command end was lost on the way) is left for the loop, so the command
// never reaches into the next transaction.
void ScpiDispatcher::FinishCommand()
{
    // A handler that calls this before it acts learns of surplus arguments in time; otherwise
    // ProcessRequest calls it after the handler's work is done.
    if (m_CommandFinished)
        return;
    // Set before the items are read, so a call after a failed one does not read on into the next
    // command.
    m_CommandFinished = true;

    bool surplus = false;
    int sourceId = 0;
    std::shared_ptr<ScpiRequestItem> item;
    for (;;)
    {
        DequeueRequest(sourceId, item);
        if (IsScpiCommandEnd(item.get()))
            break;
        if (IsScpiTransactionEnd(item.get()))
        {
            PutBackRequest(sourceId, item);
            break;
        }
        // Reading goes on to the command end before the error is thrown. Three surplus arguments
        // thus give one error 1004, and the next item taken is past this command.
        surplus = true;
    }
    if (surplus)
        throw ScpiSyntaxErrorException(1004);
}

// Takes the next item, tests it and puts it back, so a handler can try several types in turn. It
// waits until an item is there, and a command end is put back like an argument.
template <typename Test>
bool ScpiDispatcher::PeekArgument(const char* debugLine, Test test)
{
    Debug(debugLine);
    int sourceId = 0;
    std::shared_ptr<ScpiRequestItem> item;
    DequeueRequest(sourceId, item);
    const bool result = test(item.get());
    PutBackRequest(sourceId, item);
    return result;
}

template <typename Test>
std::shared_ptr<ScpiRequestItem> ScpiDispatcher::FetchArgument(const char* debugLine, Test test)
{
    Debug(debugLine);
    int sourceId = 0;
    std::shared_ptr<ScpiRequestItem> item;
    DequeueRequest(sourceId, item);
    // A header without arguments meets its command end here and gives 1003. The end is put back so
    // that FinishCommand finds it instead of running into the next command.
    if (!IsScpiArgument(item.get()))
    {
        PutBackRequest(sourceId, item);
        throw ScpiSyntaxErrorException(1003);
    }
    // An argument of the wrong kind gives 1002 and is put back too, so a handler that catches the
    // error can fetch it as another type.
    if (!test(item.get()))
    {
        PutBackRequest(sourceId, item);
        throw ScpiSyntaxErrorException(1002);
    }
    return item;
}

bool ScpiDispatcher::HasIntArgument()
{
    return PeekArgument("Dispatcher: checking for integer argument", IsIntegerArgument);
}

bool ScpiDispatcher::HasFloatArgument()
{
    return PeekArgument("Dispatcher: checking for float argument", IsFloatArgument);
}

bool ScpiDispatcher::HasFloatWithUnitArgument(const std::string& unit)
{
    // The test is run before PeekArgument returns, so capturing the unit by reference is enough.
    return PeekArgument("Dispatcher: checking for float argument with unit",
                        [&unit](const ScpiRequestItem* item) { return IsFloatArgumentWithUnit(item, unit); });
}

bool ScpiDispatcher::HasKeywordArgument()
{
    return PeekArgument("Dispatcher: checking for keyword argument", IsKeywordArgument);
}

bool ScpiDispatcher::HasBoolArgument()
{
    return PeekArgument("Dispatcher: checking for bool argument", IsBoolArgument);
}

bool ScpiDispatcher::HasShortStringArgument()
{
    return PeekArgument("Dispatcher: checking for short string argument", IsShortStringArgument);
}

bool ScpiDispatcher::HasStringArgument()
{
    return PeekArgument("Dispatcher: checking for string argument", IsStringArgument);
}

bool ScpiDispatcher::HasBlockDataArgument()
{
    return PeekArgument("Dispatcher: checking for block data argument", IsBlockDataArgument);
}

unsigned int ScpiDispatcher::GetUnsignedArgument()
{
    // Fetched as an int, so the largest result is the largest int. A value such as -1 has already
    // been consumed when it is refused with 1002.
    const int value = GetIntArgument();
    if (value < 0)
        throw ScpiSyntaxErrorException(1002);
    return static_cast<unsigned int>(value);
}

int ScpiDispatcher::GetIntArgument()
{
    // The temporary pointer keeps the item alive until the conversion has returned.
    return ArgumentToInteger(FetchArgument("Dispatcher: fetching integer argument", IsIntegerArgument).get());
}

double ScpiDispatcher::GetFloatArgument()
{
    return ArgumentToFloat(FetchArgument("Dispatcher: fetching float argument", IsFloatArgument).get());
}

double ScpiDispatcher::GetFloatArgumentWithUnit(const std::string& unit)
{
    const auto item = FetchArgument("Dispatcher: fetching float argument with unit",
                                    [&unit](const ScpiRequestItem* candidate) { return IsFloatArgumentWithUnit(candidate, unit); });
    return ArgumentToFloatWithUnit(item.get(), unit);
}

ScpiRawKeyword ScpiDispatcher::GetKeywordArgument()
{
    return ArgumentToKeyword(FetchArgument("Dispatcher: fetching keyword argument", IsKeywordArgument).get());
}

ScpiRawKeyword ScpiDispatcher::GetOptionalKeywordArgument(bool& found)
{
    Debug("Dispatcher: fetching optional keyword argument");
    int sourceId = 0;
    std::shared_ptr<ScpiRequestItem> item;
    DequeueRequest(sourceId, item);
    // Unlike FetchArgument, this does not throw when something else comes next: the item is put
    // back, found is false and the keyword is empty.
    if (IsKeywordArgument(item.get()))
    {
        found = true;
        return ArgumentToKeyword(item.get());
    }
    PutBackRequest(sourceId, item);
    found = false;
    return ScpiRawKeyword("");
}

bool ScpiDispatcher::GetBoolArgument()
{
    return ArgumentToBool(FetchArgument("Dispatcher: fetching bool argument", IsBoolArgument).get());
}

std::string ScpiDispatcher::GetShortStringArgument()
{
    return ArgumentToShortString(
        FetchArgument("Dispatcher: fetching short string argument", IsShortStringArgument).get());
}

std::string ScpiDispatcher::GetShortStringArgumentMaxLength(unsigned int maxLength)
{
    std::string text;
    bool partial = true;
    while (partial)
    {
        std::string piece;
        GetStringArgument(piece, partial);
        // Tested before the piece is added, so the text never grows past the limit. With a limit
        // of 10, pieces of 8 and 4 characters fail at the second one, as 12 is more than 10.
        if (text.size() + piece.size() > maxLength)
            throw ArgumentOutOfRangeException("String argument is too long");
        text += piece;
    }
    return text;
}

void ScpiDispatcher::GetStringArgument(std::string& text, bool& partial)
{
    ArgumentToString(FetchArgument("Dispatcher: fetching string argument", IsStringArgument).get(), text, partial);
}

// A long block arrives in several chunks, so the caller repeats the call while partial comes back
// true.
void ScpiDispatcher::GetBlockDataArgument(std::shared_ptr<std::vector<uint8_t>>& data, bool& partial)
{
    ArgumentToBlockData(FetchArgument("Dispatcher: fetching block data argument", IsBlockDataArgument).get(), data,
                        partial);
}

void ScpiDispatcher::AddIntResponse(int value)
{
    QueueResponse(std::make_shared<ScpiIntResponse>(value));
}

void ScpiDispatcher::AddSintResponse(int value)
{
    QueueResponse(std::make_shared<ScpiSintResponse>(value));
}

void ScpiDispatcher::AddUintResponse(unsigned int value)
{
    QueueResponse(std::make_shared<ScpiUintResponse>(value));
}

void ScpiDispatcher::AddFloatResponse(double value)
{
    QueueResponse(std::make_shared<ScpiFloatResponse>(value));
}

void ScpiDispatcher::AddStringResponse(const std::string& text)
{
    QueueResponse(std::make_shared<ScpiStringResponse>(text, false));
}

// Leaves the string open: more pieces may follow, and the last one has to come from
// AddStringResponse or FinishStringResponse.
void ScpiDispatcher::AddPartialStringResponse(const std::string& text)
{
    QueueResponse(std::make_shared<ScpiStringResponse>(text, true));
}

void ScpiDispatcher::FinishStringResponse()
{
    // An empty piece that is not marked partial closes the string without adding any text.
    QueueResponse(std::make_shared<ScpiStringResponse>(std::string(), false));
}

void ScpiDispatcher::AddBoolResponse(bool value)
{
    QueueResponse(std::make_shared<ScpiBoolResponse>(value));
}

void ScpiDispatcher::AddKeywordResponse(const std::string& keyword)
{
    QueueResponse(std::make_shared<ScpiKeywordResponse>(keyword));
}

void ScpiDispatcher::AddBlockDataSizeResponse(unsigned int byteCount)
{
    // Has to be queued before the data, and the pieces that follow should add up to this count.
    QueueResponse(std::make_shared<ScpiBlockDataSizeResponse>(byteCount));
}

void ScpiDispatcher::AddBlockDataResponse(const std::shared_ptr<std::vector<uint8_t>>& data)
{
    QueueResponse(std::make_shared<ScpiBlockDataResponse>(data));
}

void ScpiDispatcher::AddBlockDataFillResponse(unsigned int count, uint8_t value)
{
    // A count of 0 queues nothing; any other count takes a single item, however large it is.
    if (count > 0)
        QueueResponse(std::make_shared<ScpiBlockDataFillResponse>(count, value));
}

void ScpiDispatcher::PopError()
{
    // Comes before the queue is touched: when surplus arguments make it throw, the oldest error
    // has not been taken and is not lost.
    FinishCommand();
    Debug("Dispatcher: dequeueing last error");
    int code = 0;
    std::shared_ptr<std::string> message;
    m_ErrorQueue.Pop(m_CurrentSourceId, code, message);
    Debug("Dispatcher: returning error code");
    // The setting changes only the type of the response item; the code is the same in both cases.
    if (m_SignedErrorCodes)
        AddSintResponse(code);
    else
        AddIntResponse(code);
    if (m_Debug)
        Logger::Debug("Dispatcher: returning error message " + *message);
    AddStringResponse(*message);
    Debug("Dispatcher: error returned");
}

void ScpiDispatcher::GetErrorCount()
{
    // Surplus arguments are refused before the count is taken, so such a query gives an error
    // instead of a number.
    FinishCommand();
    Debug("Dispatcher: querying error count");
    const int count = m_ErrorQueue.GetCount(m_CurrentSourceId);
    Debug("Dispatcher: returning number of errors");
    AddIntResponse(count);
    Debug("Dispatcher: error count returned");
}

void ScpiDispatcher::ListHeaders(bool hidden)
{
    FinishCommand();
    Debug("Dispatcher: listing headers");
    // The whole list goes out as one string answer, however many headers there are.
    AddStringResponse(m_HeaderTree->List(hidden, "\r"));
}

} // namespace VeltraneInstrument
