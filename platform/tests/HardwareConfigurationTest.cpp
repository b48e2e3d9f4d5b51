/*
 * Checks how a JSON description becomes the configuration of the simulated instrument: first the
 * default, then a faulty description, then the calibration words of the default modules. Each test
 * builds its own configuration, so they share no state and can run in any order. Throughout,
 * position 0 of the modules is the clock module and slot n, counted from 0, is at position n + 1.
 */
#include "simulation/HardwareConfiguration.h"
#include "simulation/SimulationDescription.h"

#include <gtest/gtest.h>

using VeltraneSimulation::HardwareConfiguration;
using VeltraneSimulation::SimulationDescription;

TEST(HardwareConfiguration, TheDefaultInstrumentHasAModuleOfEveryKindThatProbingAccepts)
{
    const HardwareConfiguration configuration = HardwareConfiguration::FromDescription(SimulationDescription::Default());
    EXPECT_EQ(configuration.boardId, 52101);
    EXPECT_EQ(configuration.boardVersionMajor, 1);
    EXPECT_EQ(configuration.boardVersionMinor, 1);
    EXPECT_EQ(configuration.boardSerial, "DE654321");
    EXPECT_EQ(configuration.configwareRevision, 48u);
    EXPECT_EQ(configuration.flashCapacityCode, 21);
    struct Expected
    {
        const char* kind;
        uint16_t productId, hardwareId, configwareId;
        unsigned temperatureCommand;
    };
    // In order of position: the clock module, then slots 0 to 5. The loop index serves as the
    // position, so inserting a row shifts the expectations of all later ones.
    const Expected expected[] = {
        {"clock", 52111, 257, 256, 4},   {"generator", 52121, 257, 256, 9}, {"generator", 52121, 257, 256, 9},
        {"analyzer", 52131, 257, 256, 4}, {"trigger", 52141, 257, 256, 4},  {"relay", 52320, 257, 257, 4},
        {"solidStateSwitch", 52420, 257, 256, 5},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i)
    {
        // ASSERT ends the test here, before the next line would dereference an empty position.
        ASSERT_TRUE(configuration.modules[i]) << i;
        const auto& module = *configuration.modules[i];
        EXPECT_EQ(module.kind, expected[i].kind);
        EXPECT_EQ(module.productId, expected[i].productId) << i;
        EXPECT_EQ(module.hardwareId, expected[i].hardwareId) << i;
        EXPECT_EQ(module.configwareId, expected[i].configwareId) << i;
        EXPECT_EQ(module.temperatureCommand, expected[i].temperatureCommand) << i;
    }
    EXPECT_FALSE(configuration.modules[7]); // slot 6 empty
    EXPECT_FALSE(configuration.timing.timeBased);
    // In this mode the number counts polls or exchanges, not a duration; the time mode has a
    // default of its own, checked in the next test.
    EXPECT_EQ(configuration.timing.boot, 3);
}

TEST(HardwareConfiguration, WhatADescriptionLeavesOutOrGetsWrongComesFromTheDefault)
{
    // Mixes the ways a value can be unusable: a wrong type (boardId, echoWrong), an explicit null
    // (clockModule, the second slot) and a key left out (most of timing). Valid neighbours in the
    // same object must still take effect.
    const HardwareConfiguration configuration = HardwareConfiguration::FromDescription({
        {"fpga", {{"boardId", "not a number"}, {"boardVersion", "2.2"}, {"configware", 47}}},
        {"clockModule", nullptr},
        {"slots", {{{"kind", "relay"}, {"serial", nullptr}}, nullptr, {{"productId", 1234}}}},
        {"timing", {{"mode", "time"}}},
        {"faults", {{"fpgaStatus", 5}, {"echoWrong", "yes"}}},
    });
    EXPECT_EQ(configuration.boardId, 52101);
    EXPECT_EQ(configuration.boardVersionMajor, 2);
    EXPECT_EQ(configuration.boardVersionMinor, 2);
    EXPECT_EQ(configuration.configwareRevision, 47u);
    // Null removes the clock module instead of bringing back the default one.
    EXPECT_FALSE(configuration.modules[0]);
    ASSERT_TRUE(configuration.modules[1]);
    // The kind alone is enough to fill in the product number.
    EXPECT_EQ(configuration.modules[1]->productId, 52320);
    EXPECT_EQ(configuration.modules[1]->UserFlash()[4], 0x8000); // unset serial
    EXPECT_FALSE(configuration.modules[2]);
    ASSERT_TRUE(configuration.modules[3]);
    EXPECT_EQ(configuration.modules[3]->productId, 1234); // a module of no known kind
    // The description lists three slots, so position 4 stays empty although the default has a
    // trigger module there: a given slot list is not topped up from the default.
    EXPECT_FALSE(configuration.modules[4]);
    EXPECT_TRUE(configuration.timing.timeBased);
    // Choosing the time mode also switches the default from 3 polls to 100000 microseconds.
    EXPECT_EQ(configuration.timing.boot, 100000);
    EXPECT_EQ(configuration.faults.fpgaStatus, std::optional<uint32_t>(5));
    EXPECT_FALSE(configuration.faults.echoWrong);
    // Not even an object: the default instrument.
    EXPECT_EQ(HardwareConfiguration::FromDescription("text").modules[0]->productId, 52111);
}

TEST(HardwareConfiguration, ThresholdInputsCarryCalibrationBlobsOfTheirFormat)
{
    const HardwareConfiguration configuration = HardwareConfiguration::FromDescription(SimulationDescription::Default());
    // Each blob: header (words after it << 8 | format code), date, temperature, two
    // tables of two points. 25.0 is 0x41C8, 0x0000.
    const std::pair<std::size_t, std::vector<uint16_t>> expected[] = {
        {0, {0x29}}, {3, {0x1F, 0x20}}, {4, {0x29, 0x2A}}, {6, {0x29}}};
    for (const auto& [position, codes] : expected)
    {
        const std::vector<uint16_t>& words = configuration.modules[position]->calibration;
        // A blob takes 22 words, the header and the 21 it announces, so positions 3 and 4 with two
        // codes hold 44 and their second header is at word 22.
        ASSERT_EQ(words.size(), 22 * codes.size()) << position;
        for (std::size_t blob = 0; blob < codes.size(); ++blob)
        {
            // For code 0x29 this gives 0x1529: 21 is 0x15 in the high byte.
            EXPECT_EQ(words[22 * blob], (21 << 8) | codes[blob]);
            // The high half of the float comes first; word 1 before it is the date.
            EXPECT_EQ(words[22 * blob + 2], 0x41C8);
            EXPECT_EQ(words[22 * blob + 4], 2); // points of the first table
        }
    }
    EXPECT_EQ(configuration.modules[5]->calibration, (std::vector<uint16_t> {1, 40})); // relay
}

TEST(HardwareConfiguration, GeneratorOutputsCarryOneBlobEach)
{
    const HardwareConfiguration configuration = HardwareConfiguration::FromDescription(SimulationDescription::Default());
    for (std::size_t position : {1u, 2u})
    {
        const std::vector<uint16_t>& words = configuration.modules[position]->calibration;
        // Two blobs of 132 words: the headers' high byte 0x83 is 131, the words that follow each
        // header, so the second one starts at word 132.
        ASSERT_EQ(words.size(), 264u) << position;
        EXPECT_EQ(words[0], 0x8315);
        EXPECT_EQ(words[132], 0x8316);
        // The high half of the float 30.0, which is 0x41F00000.
        EXPECT_EQ(words[4], 0x41F0); // fixed level 30.0
    }
    EXPECT_EQ(configuration.timing.levelUpdate, 2);
}
