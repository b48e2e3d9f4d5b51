#pragma once

#include <cstdint>

namespace VeltraneSimulation
{

class SimulatedModuleCpld;
class SimulatedPatternEngine;

// What the modules of the simulated frame see of the central FPGA across the
// backplane: the slot enables and links, the routing of the FPGA's outputs, the
// transmitter taps, the registers it was last told and the clock the clock module
// delivers to it. Every module gets it with its place (SPI channel) when it is
// plugged in; the central FPGA is the one implementation. The modules on the other
// channels and the pattern sequencer are there for the signals between modules (a
// cable from a generator output into an analyzer input).
class SimulatedBackplane
{
public:
    virtual ~SimulatedBackplane() = default;

    // Whether front-end slot s (0..6) is powered (register 9 bit s).
    virtual bool IsSlotEnabled(unsigned slot) const = 0;
    // Whether link 0 of a front-end slot is enabled (register 32 bit 1 + 2 x slot).
    virtual bool IsSlotLinkEnabled(unsigned slot) const = 0;
    // The source selector the output-channel registers (1002-1004) give output o.
    virtual unsigned OutputSelector(unsigned output) const = 0;
    // Whether output o carries the fixed test source.
    virtual bool RoutesFixedSource(unsigned output) const = 0;
    // The transmitter tap of link k (registers 37, 38); 0xFF for a code of no tap.
    virtual unsigned TransmitterTap(unsigned link) const = 0;
    // The value last written to an FPGA register (full number: 5, 1006, 2001).
    virtual uint32_t WrittenRegister(unsigned reg) const = 0;
    // The clock the clock module delivers to the data path (0 without one), in hertz.
    virtual double ModuleClock() const = 0;
    // The module on an SPI channel (0 the clock module, 1..7 the slots); nullptr if none.
    virtual const SimulatedModuleCpld* Module(unsigned channel) const = 0;
    virtual const SimulatedPatternEngine& PatternEngine() const = 0;

protected:
    SimulatedBackplane() = default;
    SimulatedBackplane(const SimulatedBackplane&) = default;
    SimulatedBackplane& operator=(const SimulatedBackplane&) = default;
};

} // namespace VeltraneSimulation
