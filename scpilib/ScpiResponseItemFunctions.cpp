/*
 * Tells the kinds of response items apart and reads their values through the base pointer, so that
 * callers need no casts of their own. The Is functions answer for any pointer, while the Get
 * functions throw InternalCodeException when the item is of another kind. A caller that can meet
 * several kinds therefore asks first, as ScpiResponseFormatter does before it takes block data.
 * Nothing is stored here and no item is changed.
 */
#include "ScpiResponseItemFunctions.h"

#include "ScpiBeginOfQueryResponse.h"
#include "ScpiBlockDataResponse.h"
#include "ScpiBlockDataSizeResponse.h"
#include "ScpiBoolResponse.h"
#include "ScpiEndOfCommandResponse.h"
#include "ScpiEndOfTransactionResponse.h"
#include "ScpiFloatResponse.h"
#include "ScpiIntResponse.h"
#include "ScpiKeywordResponse.h"
#include "ScpiSintResponse.h"
#include "ScpiStringResponse.h"
#include "ScpiUintResponse.h"

#include "common/InternalCodeException.h"

namespace VeltraneInstrument
{

namespace
{

// A null item fails the cast as well and throws the same exception. The reference points into the
// caller's item, so it is valid only as long as that item lives.
template <typename Item>
const Item& Require(const ScpiResponseItem* item, const char* message)
{
    const auto* typed = dynamic_cast<const Item*>(item);
    if (!typed)
        throw InternalCodeException(message);
    return *typed;
}

// Gives false for null, and true also for classes derived from Item.
template <typename Item>
bool Is(const ScpiResponseItem* item)
{
    return dynamic_cast<const Item*>(item) != nullptr;
}

} // namespace

bool IsStringResponse(const ScpiResponseItem* item) { return Is<ScpiStringResponse>(item); }
bool IsIntResponse(const ScpiResponseItem* item) { return Is<ScpiIntResponse>(item); }
bool IsSintResponse(const ScpiResponseItem* item) { return Is<ScpiSintResponse>(item); }
bool IsUintResponse(const ScpiResponseItem* item) { return Is<ScpiUintResponse>(item); }
bool IsFloatResponse(const ScpiResponseItem* item) { return Is<ScpiFloatResponse>(item); }
bool IsBoolResponse(const ScpiResponseItem* item) { return Is<ScpiBoolResponse>(item); }
bool IsKeywordResponse(const ScpiResponseItem* item) { return Is<ScpiKeywordResponse>(item); }
bool IsBlockDataSizeResponse(const ScpiResponseItem* item) { return Is<ScpiBlockDataSizeResponse>(item); }
bool IsBlockDataResponse(const ScpiResponseItem* item) { return Is<ScpiBlockDataResponse>(item); }
bool IsBeginOfQueryResponse(const ScpiResponseItem* item) { return Is<ScpiBeginOfQueryResponse>(item); }
bool IsEndOfCommandResponse(const ScpiResponseItem* item) { return Is<ScpiEndOfCommandResponse>(item); }
bool IsEndOfTransactionResponse(const ScpiResponseItem* item) { return Is<ScpiEndOfTransactionResponse>(item); }

// Require throws before either output is assigned, so both keep their old values on a wrong item.
// When partial is set, the text is only a piece of a string that the next string item continues.
void GetStringResponse(const ScpiResponseItem* item, std::string& text, bool& partial)
{
    const auto& string = Require<ScpiStringResponse>(item, "Response item is not a string");
    text = string.GetText();
    partial = string.IsPartial();
}

int GetIntResponse(const ScpiResponseItem* item)
{
    return Require<ScpiIntResponse>(item, "Response item is not an integer").GetValue();
}

int GetSintResponse(const ScpiResponseItem* item)
{
    return Require<ScpiSintResponse>(item, "Response item is not a signed integer").GetValue();
}

unsigned int GetUintResponse(const ScpiResponseItem* item)
{
    return Require<ScpiUintResponse>(item, "Response item is not an unsigned integer").GetValue();
}

double GetFloatResponse(const ScpiResponseItem* item)
{
    return Require<ScpiFloatResponse>(item, "Response item is not a float").GetValue();
}

bool GetBoolResponse(const ScpiResponseItem* item)
{
    return Require<ScpiBoolResponse>(item, "Response item is not a bool").GetValue();
}

std::string GetKeywordResponse(const ScpiResponseItem* item)
{
    return Require<ScpiKeywordResponse>(item, "Response item is not a keyword").GetText();
}

// Gives the announced length only; the bytes come in items of their own, read with
// GetBlockDataResponse.
uint32_t GetBlockDataSizeResponse(const ScpiResponseItem* item)
{
    return Require<ScpiBlockDataSizeResponse>(item, "Response item is not block data").GetValue();
}

// Hands out the item's shared pointer, not a reference to the bytes. The formatter checks it for
// null and counts null as no data.
std::shared_ptr<std::vector<uint8_t>> GetBlockDataResponse(const ScpiResponseItem* item)
{
    return Require<ScpiBlockDataResponse>(item, "Response item is not block data").GetData();
}

} // namespace VeltraneInstrument
