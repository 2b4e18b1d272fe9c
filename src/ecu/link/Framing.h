#pragma once
// The four framings on the K-Line wire, as pure byte builders, and the one-exchange
// operations on the link. Which framing, address and key bytes a type uses is its
// EcuTypeInfo's. The simulated ECU builds and parses its frames with code of its own
// (ecu/sim/SimFrames.h), so that the end-to-end tests compare two readings of the wire.
//
//   KWP      (types 2, 7, 9, 10): format 0x80+len (or 0x80 and a length byte when len >= 64),
//            target, source, data, 8-bit sum. Tester → ECU: target 0x10 (0x11 for type 9),
//            source 0xF1; ECU → tester: target 0xF1, source 0x10/0x11.
//   ALDL     (types 5, 8): 0xF4, 0x55+len, data, checksum making the frame sum 0.
//   raw      (types 3, 4): the bytes themselves.
//   escaped  (types 0, 1, 6, 11; every type in handheld mode): data and a checksum making
//            them sum 0, 0x0D sent as 0x40 0xCD and 0x40 as 0x40 0x00, then one 0x0D.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ecu/tables/EcuTypes.h"

namespace tarvix::ecu {

class CEcuLink;

inline constexpr std::uint8_t kKwpTester = 0xF1;
inline constexpr std::uint8_t kAldlHeader = 0xF4;
inline constexpr std::uint8_t kAldlLengthBase = 0x55;
inline constexpr std::uint8_t kEscapePrefix = 0x40;
inline constexpr std::uint8_t kFrameEnd = 0x0D;

// Wire bytes one reply may take (escapes and the frame end included).
inline constexpr int kReplyAreaBytes = 4096;
// The longest escaped reply data sure to fit whatever it holds: every byte, the checksum
// included, may come as an escape pair.
inline constexpr int kMaxEscapedReplyData = (kReplyAreaBytes - 1) / 2 - 1;

// Frame builders. BuildKwpFrame takes up to 255 data bytes, BuildAldlFrame up to 170;
// longer data gives an empty frame (the link refuses them with its own text first).
std::vector<std::uint8_t> BuildKwpFrame(std::uint8_t target, std::uint8_t source,
                                        const std::uint8_t* data, std::size_t len);
std::vector<std::uint8_t> BuildAldlFrame(const std::uint8_t* data, std::size_t len);
std::vector<std::uint8_t> BuildEscapedFrame(const std::uint8_t* data, std::size_t len);

// Text of a KWP negative reply's reason code.
const char* NegativeReplyText(std::uint8_t code);

// Frames and writes a request, reading its echo back. 1 = written and echoed.
int SendRequest(CEcuLink& link, const std::uint8_t* data, std::size_t len);

// Reads and checks one reply. count: in = the buffer's capacity and expected length, out =
// the reply's data length (data beyond the capacity is dropped but counted). exact: the
// reply must have the expected length (types 2, 7, 10 only warn). On failure the last
// error text is set and shown through ShowLinkError; negative/busy tell a 7F reply.
int ReceiveReply(CEcuLink& link, std::uint8_t requestFirst, std::uint8_t* buf, int& count,
                 bool exact, bool& negative, bool& busy);

// One exchange: SendRequest, then ReceiveReply, repeated every 200 ms while the ECU is busy.
// Expected length 0 outside KWP sends only. Takes no lock and leaves the message switch
// alone; callers hold the link lock.
int Transact(CEcuLink& link, const std::uint8_t* data, std::size_t len, std::uint8_t* buf,
             int& count, bool& negative, bool exact);

}  // namespace tarvix::ecu
