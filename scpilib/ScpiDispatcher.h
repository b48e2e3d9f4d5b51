#pragma once

#include "IScpiCommandDispatcher.h"
#include "IScpiDispatcher.h"
#include "ScpiErrorQueue.h"

#include <exception>
#include <memory>
#include <string>

namespace VeltraneInstrument
{

class IScpiRequestDataSource;
class IScpiResponseDataSink;
class ScpiHeaderTree;
class ScpiRequestItem;
class ScpiResponseItem;

// The one consumer of request items and producer of response items. Run takes one
// source's transaction after another from the request source, calls the handler
// registered for every command, queues the answers for the same source, and files
// every failure in that source's error queue.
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

private:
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

public:
    // Write the dispatcher's DEBUG lines; set by the owner before Run.
    bool m_Debug = false;
    // The same setting under the name the handler groups and fixtures use.
    bool& m_DebugOutput = m_Debug;
    // Let Run return once a transaction has ended.
    bool m_StopAfterTransaction = false;
};

} // namespace VeltraneInstrument
