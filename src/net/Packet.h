#pragma once
// Length-prefixed packets: requests, replies and notifications.
//
// Every packet starts with a u32 total length (header included) and a u16 head: the command
// number of a request, the status of a reply, 1 for a notification. All integers are
// little-endian; a text is CP1251 bytes followed by NUL.
//
// PacketWriter builds one packet and patches its length on Finish(). PacketReader reads
// arguments from a received block and never reads past its end: every read past the end
// (or a text without its NUL) fails, sets the failed state and leaves the output zeroed, so
// a handler can read all its arguments and check Failed() once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvix::net {

inline constexpr std::size_t kHeaderSize = 6;       // u32 length, u16 head
inline constexpr std::size_t kNotifyHeaderSize = 20;
inline constexpr std::uint16_t kStatusNotification = 1;

using Bytes = std::vector<std::uint8_t>;

class PacketWriter {
public:
    explicit PacketWriter(std::uint16_t head);

    PacketWriter& U8(std::uint8_t v);
    PacketWriter& U16(std::uint16_t v);
    PacketWriter& U32(std::uint32_t v);
    PacketWriter& I32(std::int32_t v) { return U32(static_cast<std::uint32_t>(v)); }
    PacketWriter& Raw(const void* p, std::size_t n);
    PacketWriter& Raw(const Bytes& b) { return Raw(b.data(), b.size()); }
    // The text's bytes up to (not including) any NUL in it, then one NUL.
    PacketWriter& Text(std::string_view s);

    std::size_t Size() const { return bytes_.size(); }
    // Overwrites the 32-bit word at offset (which must already be written).
    void Patch32(std::size_t offset, std::uint32_t v);
    // Sets the length field and hands the packet over; the writer is left empty.
    Bytes Finish();

private:
    Bytes bytes_;
};

class PacketReader {
public:
    PacketReader(const std::uint8_t* data, std::size_t size, std::size_t pos = 0)
        : p_(data), n_(size), pos_(pos > size ? size : pos), failed_(pos > size) {}
    explicit PacketReader(const Bytes& b, std::size_t pos = 0) : PacketReader(b.data(), b.size(), pos) {}

    std::uint8_t U8();
    std::uint16_t U16();
    std::uint32_t U32();
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
    // A NUL-terminated text of at most maxLen characters (longer: failure).
    std::string Text(std::size_t maxLen = SIZE_MAX);
    // n bytes in place; nullptr (and failure) when fewer remain.
    const std::uint8_t* Take(std::size_t n);

    std::size_t Pos() const { return pos_; }
    std::size_t Remaining() const { return n_ - pos_; }
    const std::uint8_t* Cur() const { return p_ + pos_; }
    const std::uint8_t* End() const { return p_ + n_; }
    void Seek(std::size_t pos);
    bool AtEnd() const { return pos_ == n_; }
    bool Failed() const { return failed_; }
    void Fail() { failed_ = true; }

private:
    const std::uint8_t* p_;
    std::size_t n_;
    std::size_t pos_;
    bool failed_;
};

// Header fields of a received block; 0 when the block is shorter than the header.
std::uint32_t PacketLength(const std::uint8_t* p, std::size_t n);
std::uint16_t PacketHead(const std::uint8_t* p, std::size_t n);
inline std::uint32_t PacketLength(const Bytes& b) { return PacketLength(b.data(), b.size()); }
inline std::uint16_t PacketHead(const Bytes& b) { return PacketHead(b.data(), b.size()); }

// A reply carrying only a status (6 bytes).
Bytes StatusReply(std::uint16_t status);
// A reply with a status and one u32 (the fixed 10-byte replies).
Bytes WordReply(std::uint16_t status, std::uint32_t word);
// A reply with a status and a text (24: lock owner, 13: referencing table, 3: missing table).
Bytes TextReply(std::uint16_t status, std::string_view text);

std::string ToHex(const Bytes& b);
// Hex digits (case-insensitive, blanks ignored) to bytes; false on an odd count or a bad digit.
bool FromHex(std::string_view hex, Bytes& out);

}  // namespace tarvix::net
