/*
 * Decides whether a byte array is a plausible BMP, working from the front: signature, header size,
 * pixel offset, dimensions, bit depth and finally the amount of pixel data. The order matters,
 * because the field reads rely on the size tests before them.
 */
#include "shell/ui/BmpCheck.h"

#include <QtEndian>
#include <cstdint>

namespace tarvix::shell::ui {
namespace {

std::uint32_t U32(const QByteArray& b, int at) {
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(b.constData()) + at);
}
std::int32_t I32(const QByteArray& b, int at) { return static_cast<std::int32_t>(U32(b, at)); }
std::uint16_t U16(const QByteArray& b, int at) {
    return qFromLittleEndian<quint16>(reinterpret_cast<const uchar*>(b.constData()) + at);
}

}  // namespace

bool IsWellFormedBmp(const QByteArray& b) {
    constexpr int kFileHeader = 14;
    if (b.size() < kFileHeader + 12 || b[0] != 'B' || b[1] != 'M') return false;
    const std::uint32_t pixelOffset = U32(b, 10);
    const std::uint32_t infoSize = U32(b, 14);
    if (infoSize != 12 && infoSize != 40 && infoSize != 52 && infoSize != 56 &&
        infoSize != 108 && infoSize != 124)
        return false;
    // A 40-byte block needs an offset of at least 54 inside the file, which covers the reads up to
    // byte 33 below.
    if (pixelOffset < kFileHeader + infoSize || pixelOffset >= static_cast<std::uint32_t>(b.size()))
        return false;
    std::int64_t width, height;
    int bits;
    std::uint32_t compression = 0;
    if (infoSize == 12) {
        width = U16(b, 18);
        height = U16(b, 20);
        bits = U16(b, 24);
    } else {
        width = I32(b, 18);
        height = I32(b, 22);
        bits = U16(b, 28);
        compression = U32(b, 30);
    }
    // A negative height means rows stored top-down. In 64 bits even the lowest 32-bit value can be
    // negated.
    if (height < 0) height = -height;
    if (width <= 0 || height <= 0 || width > 32768 || height > 32768) return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return false;
    // Uncompressed rows are padded to 4 bytes; they must all be in the file.
    if (compression == 0) {
        // Three pixels of 24 bits are 72 bits: (72 + 31) / 32 = 3 words, so 12 bytes a row.
        const std::int64_t row = ((width * bits + 31) / 32) * 4;
        if (row * height > static_cast<std::int64_t>(b.size()) - pixelOffset) return false;
    }
    return true;
}

}  // namespace tarvix::shell::ui
