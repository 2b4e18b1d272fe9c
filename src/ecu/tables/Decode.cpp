/*
 * Turns raw reply bytes into numbers and numbers into display text, both driven by one ParamDesc
 * row. DecodeValue finds the bytes, joins them, applies mask or scale, and then adjusts the result
 * for the row's display type. FormatValue relies on that last step: reciprocals are already taken
 * and yes/no rows already hold 1 or 0.
 */
#include "ecu/tables/Decode.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "ecu/tables/EcuTypes.h"
#include "platform/Cp1251.h"
#include "platform/FatalError.h"

namespace tarvix::ecu {

namespace {

bool InRange(int type) { return type >= 0 && type < kEcuTypeCount; }
bool HighByteFirst(int type) { return InRange(type) && EcuType(type).highByteFirst; }

// The integer part of a value as the C conversion would give it, without its undefined
// behaviour for values outside the range (those saturate; NaN gives 0).
std::int64_t IntegerPart(double v) {
    if (std::isnan(v)) return 0;
    // The limits lie just inside the int64 range (about 9.22e18), so the cast below is defined for
    // whatever reaches it.
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(v);
}

// Formats with fewer conversions ignore the spare zeros. The text must fit in 63 characters,
// because the length snprintf reports is used as it is.
std::string Printf(const char* fmt, int a, int b = 0, int c = 0, int d = 0) {
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, fmt, a, b, c, d);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace

int FixedReplyLength(int type) { return InRange(type) ? EcuType(type).blockLength : 0; }

bool DecodeValue(const DecodeContext& ctx, std::span<const std::uint8_t> reply, int replyLen,
                 const ParamDesc& row, int& pos, double& value) {
    const int type = ctx.type;
    if (!ctx.handheld && FixedReplyLength(type) > 0) {
        if (row.code < 0 || row.code >= FixedReplyLength(type))
            throw FatalError("Неверный индекс");
        pos = row.code;
    }
    if (pos < 0) return false;
    const int size = row.size;
    auto byteAt = [&](int i, std::uint8_t& b) {
        if (i < 0 || static_cast<std::size_t>(i) >= reply.size()) return false;
        b = reply[static_cast<std::size_t>(i)];
        return true;
    };

    std::uint32_t raw = 0;
    const bool bigEndian = HighByteFirst(type) && (size == 1 || size == 2);
    if (HighByteFirst(type) && (size <= 0 || size > 4) && row.display != 13)
        throw FatalError("Неверный индекс");
    if (bigEndian) {
        std::uint8_t b0 = 0, b1 = 0;
        // A missing byte returns with pos still at the start of the value.
        if (!byteAt(pos, b0)) return false;
        raw = b0;
        if (size == 2) {
            if (!byteAt(pos + 1, b1)) return false;
            // Bytes 12 34 give 0x1234 here, and 0x3412 in the branch below.
            raw = raw * 256u + b1;
        }
    } else {
        for (int i = 0; i < size; ++i) {
            std::uint8_t b = 0;
            if (!byteAt(pos + i, b)) return false;
            // Display 13 only asks whether some byte is non-zero, so its width is free. For the
            // others, bytes past the fourth are checked for presence but not shifted in, as a
            // shift of 32 would be undefined.
            if (row.display == 13) raw |= b;
            else if (i < 4) raw |= static_cast<std::uint32_t>(b) << (8 * i);
        }
    }
    // The position moves past the value in every case, so that values packed in list order
    // (the handheld tester's replies included) follow one another.
    pos += size > 0 ? size : 0;

    // A masked row skips scale and offset, so its scale may be 0: mask 4 on raw 6 gives 1.
    if (row.mask != 0) {
        value = (raw & static_cast<std::uint32_t>(row.mask & 0xFF)) != 0 ? 1.0 : 0.0;
    } else {
        double r;
        if (row.isSigned == 1) {
            switch (size) {
                case 1: r = static_cast<std::int8_t>(raw & 0xFF); break;
                case 2: r = static_cast<std::int16_t>(raw & 0xFFFF); break;
                case 4: r = static_cast<std::int32_t>(raw); break;
                default: return false;
            }
        } else {
            r = static_cast<double>(raw);
        }
        if (row.scale == 0.0) {
            std::string name = cp1251::ToUtf8(cp1251::FixedText(row.name, sizeof row.name));
            throw FatalError("Шкала " + name + " = 0!");
        }
        value = r * row.scale + row.offset;
    }
    // pos is now the end of the value: a two-byte value at 16 needs replyLen 18. value may already
    // be written when this fails.
    if (pos > replyLen) return false;

    if (row.display >= 6 && row.display <= 10) value = 1.0 / value;
    else if (row.display == 13) value = value != 0.0 ? 1.0 : 0.0;
    else if (row.display == 14) value = value == 0.0 ? 1.0 : 0.0;
    return true;
}

std::string FixedDecimals(double v, int decimals) {
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return std::string();
    return std::string(buf, r.ptr);
}

std::string FormatValue(const ParamDesc& row, double value) {
    const int d = row.display;
    if (d >= 1 && d <= 5) return FixedDecimals(value, d - 1);
    if (d >= 6 && d <= 10) return FixedDecimals(value, d - 6);
    switch (d) {
        case 12: {
            const std::uint64_t n = static_cast<std::uint64_t>(IntegerPart(value));
            const int bits = row.size > 0 ? row.size * 8 : 0;
            std::string s;
            s.reserve(static_cast<std::size_t>(bits));
            // Size 1 and value 5 give 00000101. Positions from 64 up print 0, since n has no such
            // bits.
            for (int i = bits - 1; i >= 0; --i) s += (i < 64 && ((n >> i) & 1u)) ? '1' : '0';
            return s;
        }
        case 13:
        case 14:
            return value != 0.0 ? "да" : "нет";
        case 15: {
            const int n = static_cast<int>(IntegerPart(value));
            // 3725 gives 01:02:05.
            return Printf("%02d:%02d:%02d", n / 3600, (n % 3600) / 60, n % 60);
        }
        case 16: {
            const int b = static_cast<int>(IntegerPart(value) & 0xFF);
            return Printf("%2d  %2d", b / 16, b % 16);
        }
        case 17: {
            const int w = static_cast<int>(IntegerPart(value) & 0xFFFF);
            // 0x1234 gives 1234; a nibble above 9 takes two digits, so 0x1A34 gives 11034.
            return Printf("%d%d%d%d", (w >> 12) & 15, (w >> 8) & 15, (w >> 4) & 15, w & 15);
        }
        default:
            return std::string();
    }
}

std::uint8_t DosToWinChar(std::uint8_t b) {
    // Two runs, because DOS splits the small letters: 0x80..0xAF become 0xC0..0xEF, and 0xE0..0xEF
    // become 0xF0..0xFF. 0xFC is the numero sign.
    if (b >= 0x80 && b <= 0xAF) return static_cast<std::uint8_t>(b + 0x40);
    if (b >= 0xE0 && b <= 0xEF) return static_cast<std::uint8_t>(b + 0x10);
    if (b == 0xFC) return 0xB9;
    return b;
}

}  // namespace tarvix::ecu
