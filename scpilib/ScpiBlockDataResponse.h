#pragma once

#include "ScpiResponseItem.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace VeltraneInstrument
{

// A piece of the data of a block announced by a block data size item; shares
// the caller's bytes.
class ScpiBlockDataResponse : public ScpiResponseItem
{
public:
    explicit ScpiBlockDataResponse(const std::shared_ptr<std::vector<uint8_t>>& data) : m_Data(data) {}

    uint32_t GetSize() const override { return m_Data ? static_cast<uint32_t>(m_Data->size()) : 0; }
    std::shared_ptr<std::vector<uint8_t>> GetData() const { return m_Data; }

private:
    std::shared_ptr<std::vector<uint8_t>> m_Data;
};

} // namespace VeltraneInstrument
