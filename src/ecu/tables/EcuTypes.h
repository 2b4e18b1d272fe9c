#pragma once
// The twelve ECU types: per-type constant tables and the current-type selection.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ecu/tables/ParamDesc.h"
#include "platform/SerialPort.h"

namespace tarvix::ecu {

inline constexpr int kEcuTypeCount = 12;

// The framing on the wire is also the family of the type: IsKwp, IsAldl, IsRaw, IsEscaped.
enum class Framing { Kwp, Aldl, Raw, Escaped };

// How the link connects once the line is set.
enum class ConnectStep {
    FastInitOrOldSession,  // fast initialisation, else ending a session the ECU kept open
    FastInit,              // fast initialisation only
    Identification,        // the identification request (0xE1, 40 bytes)
    ReadProbe,             // the engine speed, then the probe (the port closed on failure)
};

// How one parameter is read on its own, and how a frame of them is read.
enum class ParamRead {
    Block,     // one request for the whole data block; a row's code is its offset in it
    Snapshot,  // request 0x11 for an 18-byte snapshot whose byte 17 repeats 0x11; frames too
    ByAddress, // 'r' with the address high and low byte; a frame reads row by row
    ByCode,    // 'a' with the code; a frame is 'c' after the list set up with 'd'
};

// Fault bits that every mode-1 reply of an ALDL type carries.
enum class FaultBits {
    None,
    SixCurrentSixStored,  // bytes 3..8 current, 10..15 stored, the summary put in byte 9
    ThreeCurrent,         // bytes 3..5 current, the summary in bit 0 of byte 0x33
};

// Parameter codes other subsystems look up by role; kNoCode (99) = the type has none.
inline constexpr std::int32_t kNoCode = 99;
struct WellKnownCodes {
    std::int32_t rpm;
    std::int32_t probe;
    std::int32_t fineRpm;
    std::int32_t injection;
    std::int32_t airflow;
    std::int32_t coolant;
    std::int32_t engineState;      // with engineStateMask
    std::int32_t engineStateMask;
    std::int32_t throttle;
    std::int32_t battery;
    std::int32_t externalCommand;
    std::int32_t idleValve;
    std::int32_t idleSetPoint;
};

// Everything constant about one ECU type: the link's only source of its framing, line,
// time-outs, addresses, key bytes and ways of reading (the simulated ECU keeps its own
// copy as an oracle). Spans exclude the end row; params.data()[size()] is the end row
// (code -1), and likewise for actuators (reg -1).
struct EcuTypeInfo {
    int index;
    Framing framing;
    std::span<const ParamDesc> params;
    std::span<const StandardSetDesc> standardSets;
    std::span<const ActuatorDesc> actuators;
    int controlImageSize;     // bytes of the control image, the spare byte not included
    int pollPeriodMs;
    WellKnownCodes codes;

    // --- the line ---
    std::uint32_t lineRate;   // 10400, 10415, 9600 or 8192 (9600 for all in handheld mode)
    SerialTimeouts timeouts;
    ConnectStep connect;

    // --- KWP only (zero for the others) ---
    std::uint8_t ecuAddress;              // target of requests, source of replies
    std::uint8_t keyBytes[2];             // the fast initialisation's answer
    std::uint32_t fastInitIdleMs;         // the line is left idle this long before it
    int fastInitAttempts;
    bool accessTiming;        // the timing parameters (0x83) follow the fast initialisation
    bool presentAnswered;     // the tester-present (0x3E) is answered; else 0x3E 0x02, no reply
    bool wrongLengthWarns;    // a data block of another length only warns (a wrong type hint)

    // --- reading ---
    ParamRead read;
    std::uint8_t blockRequest[2];         // Block: the request, blockRequestLength bytes
    int blockRequestLength;
    int blockLength;                      // Block and Snapshot: bytes of the reply's data, a
                                          // row's code is its offset there; 0 for the others
    bool highByteFirst;                   // words and their halves come high byte first
    FaultBits faults;
};

inline bool IsKwp(const EcuTypeInfo& t) { return t.framing == Framing::Kwp; }
inline bool IsAldl(const EcuTypeInfo& t) { return t.framing == Framing::Aldl; }
inline bool IsRaw(const EcuTypeInfo& t) { return t.framing == Framing::Raw; }
inline bool IsEscaped(const EcuTypeInfo& t) { return t.framing == Framing::Escaped; }

// Type name table (41-byte zero-padded CP1251 names, index order, ends at the first empty).
const char* TypeNameCp1251(int index);  // null outside 0..11
std::string TypeNameUtf8(int index);     // empty outside 0..11
inline constexpr std::size_t kTypeNameSize = 41;
// The number of ECU types: the leading non-empty names of the table.
int CountEcuTypes();

// The constant description of a type; outside 0..11 the fatal error "Неизвестный тип %d".
// Types 7 and 10 share the parameter, set and actuator tables (the same spans).
const EcuTypeInfo& EcuType(int index);

// The fatal error's text for an index outside 0..11.
std::string UnknownTypeText(int index);

}  // namespace tarvix::ecu
