#pragma once
// The ECU's side of the four framings: cutting the tester's byte stream into request frames
// (checked as a real ECU would: a frame with a bad checksum or another address is ignored)
// and wrapping reply data into a frame, with the header, checksum and truncation faults.
// The per-type facts here (framing, address) and in SimEcu.h (line rate) are the simulated
// ECU's own copy, kept apart from the workstation's EcuTypeInfo on purpose: it is the oracle
// the end-to-end tests compare the link against, so the two are two readings of the wire,
// not one table checked against itself.
#include <cstdint>
#include <span>
#include <vector>

#include "ecu/sim/SimEcu.h"

namespace tarvix::ecu::sim {

enum class SimFraming { Kwp, Aldl, Raw, Escaped };
SimFraming FramingOf(int type);
std::uint8_t KwpAddress(int type);  // 0x10, or 0x11 for type 9

class RequestParser {
public:
    explicit RequestParser(int type) : RequestParser(type, FramingOf(type)) {}
    RequestParser(int type, SimFraming framing);
    enum class Result { More, Request, Ignored };
    // One byte as it reaches the ECU at atUs. A partial frame older than 50 ms is dropped
    // first (the tester gave up on it). On Request, data holds the request's data bytes.
    Result Feed(std::uint8_t byte, std::int64_t atUs, std::vector<std::uint8_t>& data);
    void Reset() { buf_.clear(); }

private:
    Result Complete(std::vector<std::uint8_t>& data);
    int type_;
    SimFraming framing_;
    std::vector<std::uint8_t> buf_;
    std::int64_t lastUs_ = 0;
};

struct WrapFaults {
    bool badHeader = false;
    HeaderFault header = HeaderFault::Format;
    bool badChecksum = false;
    bool truncate = false;
};

// The reply frame for the reply data of a type (KWP data begins with the service byte).
std::vector<std::uint8_t> WrapReply(int type, std::span<const std::uint8_t> data,
                                    const WrapFaults& faults = {});
// The same in a given framing (the handheld tester speaks the escaped one for every type).
std::vector<std::uint8_t> WrapFrame(SimFraming framing, int type, std::span<const std::uint8_t> data,
                                    const WrapFaults& faults = {});

// The tester's frame for request data (what the workstation sends); tests and tools.
std::vector<std::uint8_t> WrapRequest(int type, std::span<const std::uint8_t> data);

}  // namespace tarvix::ecu::sim
