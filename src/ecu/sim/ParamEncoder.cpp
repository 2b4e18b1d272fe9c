/*
 * Turns a physical value into the bytes a reply carries for one table row. RawForValue undoes the
 * row's scaling and fits the result into the field; EncodeValue calls it first, so a row it
 * refuses leaves the buffer untouched, and then places the bits or bytes. The byte order is the
 * caller's to pass in, as EncodeValue does not look at the type.
 */
#include "ecu/sim/ParamEncoder.h"

#include <cmath>
#include <limits>

namespace tarvix::ecu::sim {

bool HighByteFirst(int type) { return type == 4 || type == 5 || type == 8 || type == 9; }

bool RawForValue(const ParamDesc& row, double phys, std::int64_t& raw) {
    if ((row.mask & 0xFF) != 0) {
        raw = phys != 0.0 ? (row.mask & 0xFF) : 0;
        return true;
    }
    if (row.scale == 0.0 || row.size < 1 || row.size > 4) return false;
    double v = phys;
    // Zero has no reciprocal, so it becomes infinity and ends at a limit of the field below.
    if (row.display >= 6 && row.display <= 10)
        v = phys == 0.0 ? std::numeric_limits<double>::infinity() : 1.0 / phys;
    else if (row.display == 13)
        v = phys != 0.0 ? 1.0 : 0.0;
    else if (row.display == 14)
        v = phys != 0.0 ? 0.0 : 1.0;
    const int bits = 8 * row.size;
    // One signed byte spans -128..127, an unsigned one 0..255; values outside are held at the
    // limit and do not wrap.
    const double lo = row.isSigned == 1 ? -std::ldexp(1.0, bits - 1) : 0.0;
    const double hi = row.isSigned == 1 ? std::ldexp(1.0, bits - 1) - 1 : std::ldexp(1.0, bits) - 1;
    double r = (v - row.offset) / row.scale;
    if (std::isnan(r)) r = 0.0;
    if (std::isinf(r)) r = r > 0 ? hi : lo;
    r = std::round(r);
    if (r < lo) r = lo;
    if (r > hi) r = hi;
    // A flag value that rounded to 0 must still read as set.
    if ((row.display == 13 && v != 0.0) || (row.display == 14 && v != 0.0))
        if (r == 0.0) r = 1.0;
    // A cleared flag must come out as 0 even if the row has an offset.
    if ((row.display == 13 || row.display == 14) && v == 0.0) r = 0.0;
    raw = static_cast<std::int64_t>(r);
    return true;
}

bool EncodeValue(const ParamDesc& row, double phys, bool highByteFirst, std::uint8_t* out) {
    std::int64_t raw = 0;
    if (!RawForValue(row, phys, raw)) return false;
    const std::uint8_t mask = static_cast<std::uint8_t>(row.mask & 0xFF);
    if (mask != 0) {
        if (raw != 0) out[0] = static_cast<std::uint8_t>(out[0] | mask);
        else out[0] = static_cast<std::uint8_t>(out[0] & ~mask);
        return true;
    }
    // A negative raw value becomes two's complement here: -2 in two bytes goes out as FE FF, low
    // byte first.
    const auto u = static_cast<std::uint64_t>(raw);
    if (highByteFirst && row.size == 2) {
        out[0] = static_cast<std::uint8_t>(u >> 8);
        out[1] = static_cast<std::uint8_t>(u);
        return true;
    }
    for (int i = 0; i < row.size; ++i) out[i] = static_cast<std::uint8_t>(u >> (8 * i));
    return true;
}

const ParamDesc* FindRow(std::span<const ParamDesc> rows, std::int32_t code, std::int32_t mask) {
    for (const ParamDesc& r : rows)
        if (r.code == code && (r.mask & 0xFF) == (mask & 0xFF)) return &r;
    return nullptr;
}

}  // namespace tarvix::ecu::sim
