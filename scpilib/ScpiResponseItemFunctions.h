#pragma once

// Telling response items apart and reading their values.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VeltraneInstrument
{

class ScpiResponseItem;

// True when the item is not null and of the named class.
bool IsStringResponse(const ScpiResponseItem* item);
bool IsIntResponse(const ScpiResponseItem* item);
bool IsSintResponse(const ScpiResponseItem* item);
bool IsUintResponse(const ScpiResponseItem* item);
bool IsFloatResponse(const ScpiResponseItem* item);
bool IsBoolResponse(const ScpiResponseItem* item);
bool IsKeywordResponse(const ScpiResponseItem* item);
bool IsBlockDataSizeResponse(const ScpiResponseItem* item);
bool IsBlockDataResponse(const ScpiResponseItem* item);
bool IsBeginOfQueryResponse(const ScpiResponseItem* item);
bool IsEndOfCommandResponse(const ScpiResponseItem* item);
bool IsEndOfTransactionResponse(const ScpiResponseItem* item);

// The values; InternalCodeException when the item is null or of another class.
void GetStringResponse(const ScpiResponseItem* item, std::string& text, bool& partial);
int GetIntResponse(const ScpiResponseItem* item);
int GetSintResponse(const ScpiResponseItem* item);
unsigned int GetUintResponse(const ScpiResponseItem* item);
double GetFloatResponse(const ScpiResponseItem* item);
bool GetBoolResponse(const ScpiResponseItem* item);
std::string GetKeywordResponse(const ScpiResponseItem* item);
uint32_t GetBlockDataSizeResponse(const ScpiResponseItem* item);
std::shared_ptr<std::vector<uint8_t>> GetBlockDataResponse(const ScpiResponseItem* item);

} // namespace VeltraneInstrument
