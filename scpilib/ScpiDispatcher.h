#pragma once

#include "IScpiCommandDispatcher.h"
#include "IScpiDispatcher.h"
#include "ScpiErrorQueue.h"

#include "ScpiHeaderTree.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace VeltraneInstrument
{

class IScpiRequestDataSource;
class IScpiResponseDataSink;
class ScpiRequestItem;
class ScpiResponseItem;

// The one consumer of request items and producer of response items. Run takes one
// source's transaction after another from the request source, calls the handler
// registered for every command, queues the answers for the same source, and files
// every failure in that source's error queue.
//
// With a hand-over enabled (EnableHandOver), a transaction whose answer waits
// for room that its reader has not made rests, and another thread takes the
// dispatcher's role for the other sources meanwhile; the resting transaction
// keeps its state (its source, the item put back, the header path and its
// suffixes) and goes on once its answer has room and the thread serving the
// others has reached the end of a transaction. Handlers never run at the same
// time: one thread holds the role, the others wait.
class ScpiDispatcher : public IScpiCommandDispatcher, public IScpiDispatcher
{
public:
    ScpiDispatcher();
    ~ScpiDispatcher() override;

    ScpiDispatcher(const ScpiDispatcher&) = delete;
    ScpiDispatcher& operator=(const ScpiDispatcher&) = delete;

    using IScpiCommandDispatcher::GetSuffix;

    int GetSourceId() override;
    int GetSuffix(int position) override;

    bool HasIntArgument() override;
    bool HasFloatArgument() override;
    bool HasFloatWithUnitArgument(const std::string& unit) override;
    bool HasKeywordArgument() override;
    bool HasBoolArgument() override;
    bool HasShortStringArgument() override;
    bool HasStringArgument() override;
    bool HasBlockDataArgument() override;

    unsigned int GetUnsignedArgument() override;
    int GetIntArgument() override;
    double GetFloatArgument() override;
    double GetFloatArgumentWithUnit(const std::string& unit) override;
    ScpiRawKeyword GetKeywordArgument() override;
    ScpiRawKeyword GetOptionalKeywordArgument(bool& found) override;
    bool GetBoolArgument() override;
    std::string GetShortStringArgument() override;
    std::string GetShortStringArgumentMaxLength(unsigned int maxLength) override;
    void GetStringArgument(std::string& text, bool& partial) override;
    void GetBlockDataArgument(std::shared_ptr<std::vector<uint8_t>>& data, bool& partial) override;

    void FinishCommand() override;

    void AddIntResponse(int value) override;
    void AddSintResponse(int value) override;
    void AddUintResponse(unsigned int value) override;
    void AddFloatResponse(double value) override;
    void AddStringResponse(const std::string& text) override;
    void AddPartialStringResponse(const std::string& text) override;
    void FinishStringResponse() override;
    void AddBoolResponse(bool value) override;
    void AddKeywordResponse(const std::string& keyword) override;
    void AddBlockDataSizeResponse(unsigned int byteCount) override;
    void AddBlockDataResponse(const std::shared_ptr<std::vector<uint8_t>>& data) override;
    void AddBlockDataFillResponse(unsigned int count, uint8_t value) override;

    void PopError() override;
    void GetErrorCount() override;
    void ListHeaders(bool hidden) override;

    void RegisterHandler(const std::string& header, const ScpiCommandHandler& handler) override;
    // Flags 1 registers the header as hidden.
    virtual void RegisterHandler(const std::string& header, const ScpiCommandHandler& handler, int flags);
    // Once only; a second call throws InternalCodeException.
    void SetEndOfTransactionHandler(const ScpiEndOfTransactionHandler& handler) override;

    // The request loop; returns only when m_StopAfterTransaction is set and a
    // transaction has ended.
    void Run(const std::shared_ptr<IScpiRequestDataSource>& requestSource,
             const std::shared_ptr<IScpiResponseDataSink>& responseSink);
    void ProcessRequest(int sourceId, const std::shared_ptr<ScpiRequestItem>& item);

    void SetSignedErrorCodes(bool signedCodes);
    void ResetCommandFinished();

    // The most transactions that rest at once (each keeps its thread); a
    // further one waits for its room in place.
    static constexpr int MaxParkedTransactions = 16;
    // How often the thread that holds the role looks, between two
    // transactions, whether a resting one may go on.
    static constexpr int TakeBackPollMs = 5;

    struct HandOverHooks
    {
        // The request side lets the transaction of the source rest, and
        // serves it again; the resume comes only between two transactions.
        std::function<void(int source)> parkSource;
        std::function<void(int source)> resumeSource;
        // Asked on the thread that would take the role over: false leaves the
        // waiting transaction where it is (it asks again later). Empty: yes.
        std::function<bool()> mayTakeOver;
    };
    // Set before Run; without it (and with m_StopAfterTransaction) an answer
    // waits for room on the dispatcher's thread.
    void EnableHandOver(HandOverHooks hooks);
    // Called by the response side on the thread that holds the role, before
    // a wait for room: true when another thread has taken the role over.
    bool HandOver();
    // After that wait: returns once the role is back with this thread.
    void TakeBack();

private:
    // What a transaction that rests leaves behind and finds again.
    struct TransactionContext
    {
        bool m_CommandFinished = false;
        bool m_BetweenTransactions = true;
        int m_CurrentSourceId = 0;
        std::shared_ptr<ScpiRequestItem> m_PutBackItem;
        int m_PutBackSourceId = 0;
        ScpiHeaderTree::PathState m_Path;
    };
    enum class Offer { None, Made, Checking, Accepted, Refused };
    enum class Step { Item, Again, Stop };

    // The loop of the thread that holds the role; returns when
    // m_StopAfterTransaction is met, or when the dispatcher is destroyed.
    void RunLoop();
    // Between two transactions while others rest: gives the role to one of
    // them that may go on, or takes the next item within TakeBackPollMs.
    Step StepBesideResting(int& sourceId, std::shared_ptr<ScpiRequestItem>& item);
    // Waits, with the role mutex held, until this thread takes the role over
    // (true) or the dispatcher is destroyed (false).
    bool WaitForRole(std::unique_lock<std::mutex>& role);
    TransactionContext TakeContext();
    void RestoreContext(TransactionContext context);
    void CheckDequeued(int sourceId, const std::shared_ptr<ScpiRequestItem>& item);

    void DequeueRequest(int& sourceId, std::shared_ptr<ScpiRequestItem>& item);
    void PutBackRequest(int sourceId, const std::shared_ptr<ScpiRequestItem>& item);
    void EnqueueResponse(int sourceId, const std::shared_ptr<ScpiResponseItem>& item);
    void QueueResponse(const std::shared_ptr<ScpiResponseItem>& item);

    void EndTransaction();
    void CloseFailedTransaction(int sourceId);
    bool FileError(int sourceId, const std::exception_ptr& error);

    // The next item if it passes a test; otherwise it is put back and 1003 (not an
    // argument) or 1002 (another kind) is thrown.
    template <typename Test>
    std::shared_ptr<ScpiRequestItem> FetchArgument(const char* debugLine, Test test);
    template <typename Test>
    bool PeekArgument(const char* debugLine, Test test);
    void Debug(const char* line) const;

    bool m_CommandFinished = false;
    bool m_TransactionEnded = false;
    int m_CurrentSourceId = 0;
    ScpiErrorQueue m_ErrorQueue;
    bool m_SignedErrorCodes = false;
    std::shared_ptr<IScpiRequestDataSource> m_RequestSource;
    std::shared_ptr<IScpiResponseDataSink> m_ResponseSink;
    std::shared_ptr<ScpiHeaderTree> m_HeaderTree;
    std::shared_ptr<ScpiRequestItem> m_PutBackItem;
    int m_PutBackSourceId = 0;
    ScpiEndOfTransactionHandler m_EndOfTransactionHandler;
    bool m_BetweenTransactions = true;

    HandOverHooks m_HandOverHooks;
    std::mutex m_RoleMutex;
    std::condition_variable m_RoleCondition;
    Offer m_Offer = Offer::None;
    bool m_RoleFree = false; // its holder left it between two transactions
    bool m_Stopping = false;
    int m_IdleThreads = 0;
    int m_WantBack = 0; // resting transactions whose answer has room
    std::atomic<int> m_Resting{0};
    std::map<std::thread::id, TransactionContext> m_RestingContexts;
    std::vector<std::thread> m_Threads;

public:
    // Write the dispatcher's DEBUG lines; set by the owner before Run.
    bool m_Debug = false;
    // The same setting under the name the handler groups and fixtures use.
    bool& m_DebugOutput = m_Debug;
    // Let Run return once a transaction has ended.
    bool m_StopAfterTransaction = false;
};

} // namespace VeltraneInstrument
