#pragma once
// The simulated ECU's service state: its learned fuel tables, the sensors-unplugged and
// unprogrammed-date switches, and what a reset does (the session ends, the tester's
// overrides are dropped, requests go unheard for kResetDeafMs, stored faults stay; 11 90
// also returns type 9's learned values to neutral).
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace tarvix::ecu::sim {

inline constexpr std::int64_t kResetDeafMs = 500;

struct SimServiceState {
    bool sensorsUnplugged = false;  // ADC channels and fuel tables read all zeros
    bool unprogrammedDate = false;  // type 9's ROM date reads FF FF FF FF
    bool learnedNeutral = false;    // type 9: learned values at neutral (after 11 90)
    std::map<int, std::vector<std::uint8_t>> learned;  // fuel tables by parameter number
    std::int64_t deafUntilMs = -1;
};

class SimContext;
struct SimReply;

// Fills the learned tables of the escaped types (around 1.0, different per cell).
void InitService(SimContext& ecu);
// The learned table part a parameter number names; nothing for other numbers.
std::optional<std::vector<std::uint8_t>> LearnedValue(SimContext& ecu, int code);
// An escaped 'b' write: the learned-table clear of its program register.
void ServiceWrite(SimContext& ecu, std::uint8_t code, std::uint8_t value);
// True while the ECU does not hear requests (after a reset; type 4 after D1).
bool ServiceDeaf(SimContext& ecu, std::int64_t atMs);
// Block types: what the unplugged sensors and the learned values change in a block.
void ServiceBlock(SimContext& ecu, std::uint8_t* buf, int len, int base);

// Handlers: ECUReset (11 01 / 11 90), the identification of the KWP types (1A 80) and of
// the escaped types (51..58).
void SimEcuReset(SimContext& ecu, std::span<const std::uint8_t> req, SimReply& r);
void SimKwpIdentification(SimContext& ecu, std::span<const std::uint8_t> req, SimReply& r);
void SimEscPassport(SimContext& ecu, std::span<const std::uint8_t> req, SimReply& r);

}  // namespace tarvix::ecu::sim
