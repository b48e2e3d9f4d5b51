/*
 * Checks the response item classes and the free functions that work on them: the payload size an
 * item reports, the type tests and the getters. The type tests run as a full table of items
 * against tests, and the getters are called both with their own class and with items they must
 * refuse. GetterMessage turns a refusal into its message, so success and failure can both be
 * written as plain comparisons.
 */
#include "ScpiBeginOfQueryResponse.h"
#include "ScpiBlockDataResponse.h"
#include "ScpiBlockDataSizeResponse.h"
#include "ScpiBoolResponse.h"
#include "ScpiEndOfCommandResponse.h"
#include "ScpiEndOfTransactionResponse.h"
#include "ScpiFloatResponse.h"
#include "ScpiIntResponse.h"
#include "ScpiKeywordResponse.h"
#include "ScpiResponseItemFunctions.h"
#include "ScpiSintResponse.h"
#include "ScpiStringResponse.h"
#include "ScpiUintResponse.h"

#include "common/InternalCodeException.h"

#include <gtest/gtest.h>

#include <functional>

using namespace VeltraneInstrument;

namespace
{

// Returns the message of the exception that getter throws and checks its code on the way. A getter
// that returns normally yields "no exception", which matches no expected message and so fails the
// comparison. An exception of an unrelated class is not caught here.
std::string GetterMessage(const std::function<void()>& getter)
{
    try
    {
        getter();
    }
    catch (const InternalCodeException& error)
    {
        EXPECT_EQ(7000, error.GetErrorCode());
        return error.GetMessage();
    }
    return "no exception";
}

} // namespace

TEST(ScpiResponseItemTest, SizesOfThePayloads)
{
    // A string counts its bare characters, without the quotes the formatter adds.
    EXPECT_EQ(3u, ScpiStringResponse("abc", false).GetSize());
    EXPECT_EQ(0u, ScpiStringResponse("", false).GetSize());
    EXPECT_EQ(4u, ScpiIntResponse(-1).GetSize());
    EXPECT_EQ(4u, ScpiSintResponse(1).GetSize());
    EXPECT_EQ(4u, ScpiUintResponse(1).GetSize());
    EXPECT_EQ(8u, ScpiFloatResponse(1.5).GetSize());
    EXPECT_EQ(1u, ScpiBoolResponse(true).GetSize());
    EXPECT_EQ(3u, ScpiKeywordResponse("NRZ").GetSize());
    // The size item counts its own four-byte number, not the 100 bytes it announces.
    EXPECT_EQ(4u, ScpiBlockDataSizeResponse(100).GetSize());
    EXPECT_EQ(2600u, ScpiBlockDataResponse(std::make_shared<std::vector<uint8_t>>(2600)).GetSize());
    EXPECT_EQ(0u, ScpiBeginOfQueryResponse().GetSize() + ScpiEndOfCommandResponse().GetSize() +
                      ScpiEndOfTransactionResponse().GetSize());
}

TEST(ScpiResponseItemTest, EachTypeTestAcceptsItsOwnClassOnly)
{
    // items and tests are parallel: entry i of tests must accept entry i of items and no other. A
    // new item class needs an entry at the same place in both and a larger bound in the loops
    // below.
    const std::shared_ptr<ScpiResponseItem> items[] = {
        std::make_shared<ScpiStringResponse>("a", false),
        std::make_shared<ScpiIntResponse>(1),
        std::make_shared<ScpiSintResponse>(1),
        std::make_shared<ScpiUintResponse>(1),
        std::make_shared<ScpiFloatResponse>(1),
        std::make_shared<ScpiBoolResponse>(true),
        std::make_shared<ScpiKeywordResponse>("a"),
        std::make_shared<ScpiBlockDataSizeResponse>(1),
        std::make_shared<ScpiBlockDataResponse>(std::make_shared<std::vector<uint8_t>>(1)),
        std::make_shared<ScpiBeginOfQueryResponse>(),
        std::make_shared<ScpiEndOfCommandResponse>(),
        std::make_shared<ScpiEndOfTransactionResponse>(),
    };
    bool (*const tests[])(const ScpiResponseItem*) = {
        IsStringResponse,        IsIntResponse,       IsSintResponse,         IsUintResponse,
        IsFloatResponse,         IsBoolResponse,      IsKeywordResponse,      IsBlockDataSizeResponse,
        IsBlockDataResponse,     IsBeginOfQueryResponse, IsEndOfCommandResponse, IsEndOfTransactionResponse,
    };
    for (std::size_t i = 0; i < 12; ++i)
    {
        // All 144 pairs are tried, so similar classes are kept apart too: IsIntResponse must
        // refuse a ScpiSintResponse.
        for (std::size_t j = 0; j < 12; ++j)
            EXPECT_EQ(i == j, tests[j](items[i].get())) << i << " " << j;
        EXPECT_FALSE(tests[i](nullptr));
    }
}

TEST(ScpiResponseItemTest, GettersReadTheirOwnClassAndNameTheOthers)
{
    std::string text;
    bool partial = false;
    // The text comes back with its one quote character as stored; doubling it is left to the
    // formatter.
    const ScpiStringResponse chunk("a\"b", true);
    GetStringResponse(&chunk, text, partial);
    EXPECT_EQ("a\"b", text);
    EXPECT_TRUE(partial);
    const ScpiSintResponse sint(-3);
    // 4000000000 is above the largest 32-bit signed value, 2147483647, so a detour through int
    // would show.
    const ScpiUintResponse uint(4000000000u);
    const ScpiBlockDataSizeResponse size(5);
    const auto bytes = std::make_shared<std::vector<uint8_t>>(5);
    const ScpiBlockDataResponse data(bytes);
    const ScpiKeywordResponse keyword("NRZ");
    EXPECT_EQ(-3, GetSintResponse(&sint));
    EXPECT_EQ(4000000000u, GetUintResponse(&uint));
    EXPECT_EQ(5u, GetBlockDataSizeResponse(&size));
    // Compares the pointers, so the getter must hand out the very vector the item was made with,
    // not a copy.
    EXPECT_EQ(bytes, GetBlockDataResponse(&data));
    EXPECT_EQ("NRZ", GetKeywordResponse(&keyword));
    const ScpiIntResponse integer(7);
    EXPECT_EQ(7, GetIntResponse(&integer));
    const ScpiFloatResponse real(2.5);
    EXPECT_EQ(2.5, GetFloatResponse(&real));
    const ScpiBoolResponse boolean(true);
    EXPECT_TRUE(GetBoolResponse(&boolean));

    // An int and a sint item do not stand in for one another, even where the value would fit.
    EXPECT_EQ("Response item is not an integer", GetterMessage([&] { GetIntResponse(&sint); }));
    EXPECT_EQ("Response item is not a signed integer", GetterMessage([&] { GetSintResponse(&integer); }));
    EXPECT_EQ("Response item is not an unsigned integer", GetterMessage([&] { GetUintResponse(&integer); }));
    // The two block data getters share one message, yet each refuses the other's class.
    EXPECT_EQ("Response item is not block data", GetterMessage([&] { GetBlockDataSizeResponse(&data); }));
    EXPECT_EQ("Response item is not block data", GetterMessage([&] { GetBlockDataResponse(&size); }));
    EXPECT_EQ("Response item is not a keyword", GetterMessage([&] { GetKeywordResponse(&chunk); }));
    EXPECT_EQ("Response item is not a string", GetterMessage([&] { GetStringResponse(&keyword, text, partial); }));
    // Null is refused with the same exception as a wrong class.
    EXPECT_EQ("Response item is not a string", GetterMessage([&] { GetStringResponse(nullptr, text, partial); }));
    EXPECT_EQ("Response item is not an integer", GetterMessage([&] { GetIntResponse(nullptr); }));
    EXPECT_EQ("Response item is not a signed integer", GetterMessage([&] { GetSintResponse(nullptr); }));
    EXPECT_EQ("Response item is not an unsigned integer", GetterMessage([&] { GetUintResponse(nullptr); }));
    EXPECT_EQ("Response item is not a float", GetterMessage([&] { GetFloatResponse(nullptr); }));
    EXPECT_EQ("Response item is not a bool", GetterMessage([&] { GetBoolResponse(nullptr); }));
    EXPECT_EQ("Response item is not a keyword", GetterMessage([&] { GetKeywordResponse(nullptr); }));
    EXPECT_EQ("Response item is not block data", GetterMessage([&] { GetBlockDataSizeResponse(nullptr); }));
    EXPECT_EQ("Response item is not block data", GetterMessage([&] { GetBlockDataResponse(nullptr); }));
}
