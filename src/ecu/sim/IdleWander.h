#pragma once
// How a warm engine's idle wanders, so that a graph of the simulated car looks alive: the
// speed swings by about ±18 rpm on two slow waves (0.7 and 1.9 Hz), the lambda probe
// switches between lean and rich around 0.45 V about once a second, and the idle
// regulator answers a dip with more advance and a little more fuel. Functions of time
// only (no random numbers), so a failing test repeats.
namespace tarvix::ecu::sim {

// The speed's deviation from the smooth idle at t seconds.
double IdleWobbleRpm(double tSeconds);
// The probe's voltage of a warm engine in closed loop at t seconds (0.1..0.85 V).
double SwitchingProbeV(double tSeconds);
// Factor on the injection time for a speed deviation of wobble rpm at idle rpm.
double IdleFuelFactor(double wobbleRpm, double idleRpm);
// Ignition advance at idle for speed rpm against the set point (degrees).
double IdleAdvance(double rpm, double setPointRpm);

}  // namespace tarvix::ecu::sim
