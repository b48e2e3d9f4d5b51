/*
 * Checks the address lookups and the change detection of IpQuery against a simulated instrument.
 * Each test works on the "network" part of the simulation's description, which is the state shared
 * with the code under test: it is saved first and queried afterwards. SetUp restores the default
 * network, so no test sees the interfaces of the one before.
 */
#include "ArgumentOutOfRangeException.h"
#include "InterfaceAddresses.h"
#include "IpQuery.h"
#include "platform/Platform.h"
#include <cstdio>
#include "platform/simulation/SimulatedPlatform.h"

#include <gtest/gtest.h>

using namespace VeltraneInstrument;
using Addresses = std::vector<std::string>;

namespace
{

// Sets the simulated instrument's interfaces; eth1 has no configuration file, so it
// holds its static default 192.168.5.100 while up and running.
class InterfaceAddressesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The result is ignored, since the file is usually not there.
        std::remove(Platform::Instance().MapPath("/lib/systemd/network/eth1.network").c_str());
        std::remove(Platform::Instance().MapPath("/lib/systemd/network/eth0.network").c_str());
        SetNetwork(VeltraneSimulation::SimulationDescription::Default()["network"]);
    }

    static void SetNetwork(const nlohmann::json& network)
    {
        // The cast to a reference throws std::bad_cast if the platform is not the simulated one.
        const auto& description = dynamic_cast<VeltraneSimulation::SimulatedPlatform&>(Platform::Instance()).Description();
        // Loaded, changed and saved as a whole, so the rest of the description is kept.
        nlohmann::json world = description.Load();
        world["network"] = network;
        description.Save(world);
    }

    static nlohmann::json Interface(bool up, bool running, const char* address = nullptr)
    {
        nlohmann::json interface = {{"up", up}, {"running", running}};
        // Without an address the key is left out, not stored empty.
        if (address != nullptr)
            interface["address"] = address;
        return interface;
    }
};

} // namespace

TEST_F(InterfaceAddressesTest, WithTheDefaultInstrumentOnlyEth1HasAnAddress)
{
    // Starts as true, so the false for interface 2 must have been written by the call.
    bool found = true;
    std::string address;
    GetInterfaceAddress(1, found, address);
    EXPECT_TRUE(found);
    EXPECT_EQ(address, "192.168.5.100");
    GetInterfaceAddress(2, found, address);
    EXPECT_FALSE(found);
    EXPECT_EQ(address, "0.0.0.0");
    EXPECT_EQ(GetInterfaceAddressOrZero(2), "0.0.0.0");
    EXPECT_EQ(QueryLanAddresses(), Addresses {"192.168.5.100"});
    // Only 1 (eth1) and 2 (eth0) are valid; 3 and 0 test both sides of the range.
    EXPECT_THROW(GetInterfaceAddress(3, found, address), ArgumentOutOfRangeException);
    EXPECT_THROW(GetInterfaceAddressOrZero(0), ArgumentOutOfRangeException);
}

TEST_F(InterfaceAddressesTest, AnInterfaceThatIsDownOrNotRunningFallsBackToItsAlias)
{
    // Each entry lacks a flag except eth1:avahi. An address counts only with both flags set, so
    // eth1 gets its alias's address and eth0 gets none.
    SetNetwork({{"eth1", Interface(false, true, "10.0.0.1")},
                {"eth1:avahi", Interface(true, true, "169.254.3.4")},
                {"eth0", Interface(true, false, "10.0.0.2")},
                {"eth0:avahi", Interface(true, false, "169.254.5.6")}});
    EXPECT_EQ(GetInterfaceAddressOrZero(1), "169.254.3.4");
    EXPECT_EQ(GetInterfaceAddressOrZero(2), "0.0.0.0");
    bool found = true;
    // Shows that a failed query overwrites the old text with zeros.
    std::string address = "stale";
    QueryInterfaceAddress("eth0", found, address);
    EXPECT_FALSE(found);
    EXPECT_EQ(address, "0.0.0.0");
    // The alias is whatever name is passed, here that of another interface.
    QueryInterfaceAddressWithAlias("eth0", "eth1:avahi", found, address);
    EXPECT_TRUE(found);
    EXPECT_EQ(address, "169.254.3.4");
}

TEST_F(InterfaceAddressesTest, BothAddressesAreListedEth1First)
{
    SetNetwork({{"eth1", Interface(true, true, "10.0.0.1")}, {"eth0", Interface(true, true, "10.0.0.2")}});
    // The JSON object sorts its keys and holds eth0 first, so this order comes from the query.
    EXPECT_EQ(QueryLanAddresses(), (Addresses {"10.0.0.1", "10.0.0.2"}));
}

TEST_F(InterfaceAddressesTest, TheDisplaysQueryTellsWhenTheListChanged)
{
    SetNetwork({{"eth1", Interface(false, false)}, {"eth0", Interface(false, false)}});
    IpQuery query;
    // True before the first Refresh, even though the list is still empty.
    EXPECT_TRUE(query.HasChanged());
    EXPECT_FALSE(query.Refresh()); // nothing found equals the empty list
    EXPECT_FALSE(query.HasChanged());
    EXPECT_EQ(query.GetAddressCount(), 0);
    EXPECT_THROW(query.GetAddress(0), ArgumentOutOfRangeException);

    SetNetwork({{"eth1", Interface(true, true, "10.0.0.1")}, {"eth0", Interface(true, true, "10.0.0.2")}});
    EXPECT_TRUE(query.Refresh());
    EXPECT_EQ(query.GetAddressCount(), 2);
    EXPECT_EQ(query.GetAddress(1), "10.0.0.2");
    // The same list read again is no change.
    EXPECT_FALSE(query.Refresh());

    // The count stays 2 and one address differs, so the contents must be compared.
    SetNetwork({{"eth1", Interface(true, true, "10.0.0.1")}, {"eth0", Interface(true, true, "10.0.0.3")}});
    EXPECT_TRUE(query.Refresh());
    EXPECT_EQ(query.GetAddress(1), "10.0.0.3");
    try
    {
        // Index 2 equals the count and is the first invalid one.
        query.GetAddress(2);
        FAIL();
    }
    catch (const ArgumentOutOfRangeException& exception)
    {
        EXPECT_EQ(exception.GetMessage(), "Invalid index");
    }
}

TEST_F(InterfaceAddressesTest, AFreshQueryFindingAnAddressReportsAChange)
{
    IpQuery query;
    // A fresh query holds an empty list, so one address found is a change.
    EXPECT_TRUE(query.Refresh());
    EXPECT_EQ(query.GetAddress(0), "192.168.5.100");
}
