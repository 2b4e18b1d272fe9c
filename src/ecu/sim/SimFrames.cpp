/*
 * Turns the tester's bytes into checked request data, and data back into frames, in one of four
 * framings chosen by ECU type. Bytes go one at a time through Feed, which hands the growing buffer
 * to Complete; that waits, refuses or delivers, and empties the buffer in the last two cases. The
 * wrapping functions are the way back: WrapFrame can damage a reply on request, WrapRequest
 * cannot. Both directions share one byte sum and the KWP address.
 */
#include "ecu/sim/SimFrames.h"

#include <algorithm>

namespace tarvix::ecu::sim {

namespace {
// Measured from the last byte received, not from the start of the frame; a gap of exactly 50 ms
// still continues it.
constexpr std::int64_t kStaleFrameUs = 50'000;
// Bounds the wait for a 0x0D in the escaped framing. The other framings end sooner by their
// length: KWP at 4 + 255 + 1 = 260 bytes at the most.
constexpr std::size_t kMaxFrame = 512;

std::uint8_t Sum(std::span<const std::uint8_t> b) {
    unsigned s = 0;
    for (auto x : b) s += x;
    return static_cast<std::uint8_t>(s);
}

// 0x0D ends a frame and 0x40 starts an escape pair, so neither may stand for itself inside one: 0D
// goes out as 40 CD and 40 as 40 00.
void PutEscaped(std::vector<std::uint8_t>& out, std::uint8_t b) {
    if (b == 0x0D) {
        out.push_back(0x40);
        out.push_back(0xCD);
    } else if (b == 0x40) {
        out.push_back(0x40);
        out.push_back(0x00);
    } else {
        out.push_back(b);
    }
}

// Bytes of a raw request by its first byte; 0 = not a request of this type.
std::size_t RawLength(int type, std::uint8_t first) {
    if (type == 3) return first == 'r' ? 3 : first == 'w' ? 4 : 0;
    switch (first) {
    case 0xE1: case 0x11: case 0xEC: case 0xED: case 0xD1: return 1;
    default: return 0;
    }
}
}  // namespace

SimFraming FramingOf(int type) {
    switch (type) {
    case 2: case 7: case 9: case 10: return SimFraming::Kwp;
    case 5: case 8: return SimFraming::Aldl;
    case 3: case 4: return SimFraming::Raw;
    default: return SimFraming::Escaped;
    }
}

std::uint8_t KwpAddress(int type) { return type == 9 ? 0x11 : 0x10; }

RequestParser::RequestParser(int type, SimFraming framing) : type_(type), framing_(framing) {}

RequestParser::Result RequestParser::Feed(std::uint8_t byte, std::int64_t atUs,
                                          std::vector<std::uint8_t>& data) {
    if (!buf_.empty() && atUs - lastUs_ > kStaleFrameUs) buf_.clear();
    lastUs_ = atUs;
    if (buf_.size() >= kMaxFrame) buf_.clear();
    buf_.push_back(byte);
    return Complete(data);
}

// Feed has added a byte, so the buffer is never empty here. A refused KWP or ALDL frame may still
// have written data, which counts only with Request.
RequestParser::Result RequestParser::Complete(std::vector<std::uint8_t>& data) {
    const std::size_t n = buf_.size();
    switch (framing_) {
    case SimFraming::Kwp: {
        if ((buf_[0] & 0xC0) != 0x80) {
            buf_.clear();
            return Result::Ignored;
        }
        const std::size_t lenBits = buf_[0] & 0x3F;
        // Length bits of zero move the length to a fourth byte: 82 means two data bytes and six in
        // all, 80 10 F1 46 means 70 and 75 in all.
        const std::size_t head = lenBits ? 3 : 4;
        if (n < head) return Result::More;
        const std::size_t len = lenBits ? lenBits : buf_[3];
        if (len == 0) {
            buf_.clear();
            return Result::Ignored;
        }
        if (n < head + len + 1) return Result::More;
        // Address and checksum are judged only once the frame is whole, so one for another ECU is
        // taken off the stream to its end and its data is not read as a new start.
        const bool ok = buf_[1] == KwpAddress(type_) && buf_[2] == 0xF1 &&
                        Sum(std::span(buf_).first(n - 1)) == buf_[n - 1];
        data.assign(buf_.begin() + static_cast<std::ptrdiff_t>(head), buf_.end() - 1);
        buf_.clear();
        return ok ? Result::Request : Result::Ignored;
    }
    case SimFraming::Aldl: {
        if (buf_[0] != 0xF4) {
            buf_.clear();
            return Result::Ignored;
        }
        if (n < 2) return Result::More;
        // The length byte is 0x55 plus the data count, so 57 means two data bytes and five in all.
        // A smaller value would wrap the unsigned subtraction below.
        if (buf_[1] < 0x55) {
            buf_.clear();
            return Result::Ignored;
        }
        const std::size_t len = buf_[1] - 0x55u;
        if (n < 2 + len + 1) return Result::More;
        const bool ok = Sum(buf_) == 0;
        data.assign(buf_.begin() + 2, buf_.end() - 1);
        buf_.clear();
        return ok ? Result::Request : Result::Ignored;
    }
    case SimFraming::Raw: {
        const std::size_t len = RawLength(type_, buf_[0]);
        if (len == 0) {
            buf_.clear();
            return Result::Ignored;
        }
        if (n < len) return Result::More;
        data = buf_;
        buf_.clear();
        return Result::Request;
    }
    case SimFraming::Escaped: {
        if (buf_[n - 1] != 0x0D) return Result::More;
        std::vector<std::uint8_t> plain;
        bool ok = true;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            if (buf_[i] == 0x40) {
                // The pair must end before the closing 0x0D, so a 0x40 right in front of it is
                // refused, as is an unknown second byte.
                if (i + 2 >= n || (buf_[i + 1] != 0x00 && buf_[i + 1] != 0xCD)) {
                    ok = false;
                    break;
                }
                plain.push_back(buf_[i + 1] == 0x00 ? 0x40 : 0x0D);
                ++i;
            } else {
                plain.push_back(buf_[i]);
            }
        }
        buf_.clear();
        // The sum runs over the unescaped bytes with the checksum among them and must come to 0
        // modulo 256; at least one data byte has to precede it.
        if (!ok || plain.size() < 2 || Sum(plain) != 0) return Result::Ignored;
        plain.pop_back();
        data = std::move(plain);
        return Result::Request;
    }
    }
    return Result::Ignored;
}

std::vector<std::uint8_t> WrapReply(int type, std::span<const std::uint8_t> data,
                                    const WrapFaults& f) {
    return WrapFrame(FramingOf(type), type, data, f);
}

std::vector<std::uint8_t> WrapFrame(SimFraming framing, int type, std::span<const std::uint8_t> data,
                                    const WrapFaults& f) {
    std::vector<std::uint8_t> out;
    switch (framing) {
    case SimFraming::Kwp: {
        const auto n = static_cast<std::uint8_t>(data.size());
        // Six length bits reach 63. The length fault forces the long form, as only there can a
        // length of 0 be sent.
        const bool longForm = data.size() >= 64 || (f.badHeader && f.header == HeaderFault::Length);
        out.push_back(static_cast<std::uint8_t>(longForm ? 0x80 : 0x80 + n));
        out.push_back(0xF1);
        out.push_back(KwpAddress(type));
        if (longForm) out.push_back(f.badHeader && f.header == HeaderFault::Length ? 0 : n);
        // Damage comes before the sum below, so the checksum fits the wrong header and the two
        // faults stay independent.
        if (f.badHeader) {
            if (f.header == HeaderFault::Format) out[0] = static_cast<std::uint8_t>(0x40 | (n & 0x3F));
            if (f.header == HeaderFault::Target) out[1] = 0xF2;
            if (f.header == HeaderFault::Source) out[2] = static_cast<std::uint8_t>(KwpAddress(type) + 2);
        }
        out.insert(out.end(), data.begin(), data.end());
        out.push_back(Sum(out));
        if (f.badChecksum) out.back() = static_cast<std::uint8_t>(out.back() + 1);
        break;
    }
    case SimFraming::Aldl: {
        // Sized once and filled in place: GCC 12 at -O3 misreads an insert after two
        // push_backs as a copy past the end (-Warray-bounds).
        out.assign(2 + data.size(), 0);
        out[0] = f.badHeader && f.header != HeaderFault::Length ? 0xF5 : 0xF4;
        out[1] = f.badHeader && f.header == HeaderFault::Length ? 0x50 : static_cast<std::uint8_t>(0x55 + data.size());
        std::copy(data.begin(), data.end(), out.begin() + 2);
        out.push_back(static_cast<std::uint8_t>(0x100 - Sum(out)));
        if (f.badChecksum) out.back() = static_cast<std::uint8_t>(out.back() + 1);
        break;
    }
    case SimFraming::Raw:
        out.assign(data.begin(), data.end());
        break;
    case SimFraming::Escaped: {
        if (f.badHeader) {
            out.push_back(0x40);
            out.push_back(0x41);
        }
        for (auto b : data) PutEscaped(out, b);
        // Summed before escaping, then escaped itself: data F3 gives checksum 0D, sent as 40 CD.
        auto cs = static_cast<std::uint8_t>(0x100 - Sum(data));
        if (f.badChecksum) cs = static_cast<std::uint8_t>(cs + 1);
        PutEscaped(out, cs);
        out.push_back(0x0D);
        break;
    }
    }
    // Takes the checksum in KWP and ALDL, the closing 0x0D in the escaped framing and the last
    // data byte in raw.
    if (f.truncate && !out.empty()) out.pop_back();
    return out;
}

std::vector<std::uint8_t> WrapRequest(int type, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out;
    switch (FramingOf(type)) {
    case SimFraming::Kwp: {
        const auto n = static_cast<std::uint8_t>(data.size());
        out.push_back(static_cast<std::uint8_t>(data.size() >= 64 ? 0x80 : 0x80 + n));
        out.push_back(KwpAddress(type));
        out.push_back(0xF1);
        if (data.size() >= 64) out.push_back(n);
        out.insert(out.end(), data.begin(), data.end());
        out.push_back(Sum(out));
        break;
    }
    case SimFraming::Aldl:
        out.push_back(0xF4);
        out.push_back(static_cast<std::uint8_t>(0x55 + data.size()));
        out.insert(out.end(), data.begin(), data.end());
        out.push_back(static_cast<std::uint8_t>(0x100 - Sum(out)));
        break;
    case SimFraming::Raw:
        out.assign(data.begin(), data.end());
        break;
    case SimFraming::Escaped:
        for (auto b : data) PutEscaped(out, b);
        PutEscaped(out, static_cast<std::uint8_t>(0x100 - Sum(data)));
        out.push_back(0x0D);
        break;
    }
    return out;
}

}  // namespace tarvix::ecu::sim
