/*
 * Builds and parses the little-endian packets, and converts bytes to and from hex text. The writer
 * starts with an empty length field, appends arguments in call order and fills in the length at
 * the end. The reader moves a position through a block it does not own; its fixed-size reads go
 * through Take, which holds the bounds check, and a failure stays set for all later reads.
 */
#include "net/Packet.h"

#include <cstring>

namespace tarvix::net {

PacketWriter::PacketWriter(std::uint16_t head) {
    bytes_.reserve(64);
    // Placeholder for the total length, which Finish overwrites at offset 0.
    U32(0);
    U16(head);
}

PacketWriter& PacketWriter::U8(std::uint8_t v) {
    bytes_.push_back(v);
    return *this;
}

PacketWriter& PacketWriter::U16(std::uint16_t v) {
    bytes_.push_back(static_cast<std::uint8_t>(v));
    bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
    return *this;
}

PacketWriter& PacketWriter::U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
}

PacketWriter& PacketWriter::Raw(const void* p, std::size_t n) {
    // An empty vector may give a null pointer, so nothing is done with p when n is 0.
    if (n == 0) return *this;
    const auto* b = static_cast<const std::uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
    return *this;
}

PacketWriter& PacketWriter::Text(std::string_view s) {
    // A reader stops at the first NUL, so bytes after an embedded one would be taken for the next
    // argument.
    const auto z = s.find('\0');
    if (z != std::string_view::npos) s = s.substr(0, z);
    Raw(s.data(), s.size());
    return U8(0);
}

void PacketWriter::Patch32(std::size_t offset, std::uint32_t v) {
    // at() throws std::out_of_range if the word reaches beyond the bytes written so far.
    for (int i = 0; i < 4; ++i) bytes_.at(offset + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

// The length counts the header, so a packet without arguments gets 6. The swap also removes the
// header from the writer, so a second Finish would throw in Patch32.
Bytes PacketWriter::Finish() {
    Patch32(0, static_cast<std::uint32_t>(bytes_.size()));
    Bytes out;
    out.swap(bytes_);
    return out;
}

std::uint8_t PacketReader::U8() {
    const std::uint8_t* p = Take(1);
    return p ? p[0] : 0;
}

std::uint16_t PacketReader::U16() {
    const std::uint8_t* p = Take(2);
    return p ? static_cast<std::uint16_t>(p[0] | (p[1] << 8)) : 0;
}

std::uint32_t PacketReader::U32() {
    const std::uint8_t* p = Take(4);
    if (!p) return 0;
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

std::string PacketReader::Text(std::size_t maxLen) {
    if (failed_) return {};
    // The search covers just the unread bytes. On failure the position stays where it was.
    const void* z = std::memchr(p_ + pos_, 0, n_ - pos_);
    if (!z) {
        failed_ = true;
        return {};
    }
    const std::size_t len = static_cast<std::size_t>(static_cast<const std::uint8_t*>(z) - (p_ + pos_));
    // The limit does not count the NUL: with maxLen 3, "abc" passes and "abcd" fails.
    if (len > maxLen) {
        failed_ = true;
        return {};
    }
    std::string s(reinterpret_cast<const char*>(p_ + pos_), len);
    pos_ += len + 1;
    return s;
}

const std::uint8_t* PacketReader::Take(std::size_t n) {
    // pos_ never exceeds n_, so the subtraction cannot wrap, whereas pos_ + n could overflow for a
    // huge n.
    if (failed_ || n > n_ - pos_) {
        failed_ = true;
        return nullptr;
    }
    const std::uint8_t* p = p_ + pos_;
    pos_ += n;
    return p;
}

// Seeking to the very end is allowed. A valid seek does not clear an earlier failure.
void PacketReader::Seek(std::size_t pos) {
    if (pos > n_) {
        failed_ = true;
        pos_ = n_;
    } else {
        pos_ = pos;
    }
}

std::uint32_t PacketLength(const std::uint8_t* p, std::size_t n) {
    // Four bytes are enough here, although the full header has six. The result is the stated
    // length and is not compared with n.
    if (n < 4) return 0;
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

std::uint16_t PacketHead(const std::uint8_t* p, std::size_t n) {
    if (n < kHeaderSize) return 0;
    return static_cast<std::uint16_t>(p[4] | (p[5] << 8));
}

Bytes StatusReply(std::uint16_t status) { return PacketWriter(status).Finish(); }

Bytes WordReply(std::uint16_t status, std::uint32_t word) {
    return PacketWriter(status).U32(word).Finish();
}

Bytes TextReply(std::uint16_t status, std::string_view text) {
    return PacketWriter(status).Text(text).Finish();
}

std::string ToHex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    s.reserve(b.size() * 2);
    for (std::uint8_t c : b) {
        s.push_back(digits[c >> 4]);
        s.push_back(digits[c & 15]);
    }
    return s;
}

bool FromHex(std::string_view hex, Bytes& out) {
    out.clear();
    // The high digit waiting for its partner, or -1. Blanks do not reset it, so "3 f" also gives
    // 0x3f.
    int hi = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c == ' ' || c == '\t' || c == '\r') continue;
        else return false;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(hi * 16 + v));
            hi = -1;
        }
    }
    // A digit left over means an odd count. On false, out may still hold the bytes decoded before
    // the error.
    return hi < 0;
}

}  // namespace tarvix::net
