// Any file content: the check reads nothing outside the bytes, and what it accepts as an
// uncompressed BMP has every pixel row inside the file; an accepted file is then decoded
// the way the wallpaper decodes it.
#include <QImage>
#include <QtEndian>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "shell/ui/BmpCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that ASan sees any read past the end.
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (!tarvix::shell::ui::IsWellFormedBmp(bytes)) return 0;
    const uchar* p = data;
    const std::uint32_t offset = qFromLittleEndian<quint32>(p + 10);
    const std::uint32_t info = qFromLittleEndian<quint32>(p + 14);
    if (offset >= size) std::abort();
    if (info >= 40 && qFromLittleEndian<quint32>(p + 30) == 0) {
        const std::int64_t w = qFromLittleEndian<qint32>(p + 18);
        std::int64_t h = qFromLittleEndian<qint32>(p + 22);
        if (h < 0) h = -h;
        const int bits = qFromLittleEndian<quint16>(p + 28);
        if (((w * bits + 31) / 32) * 4 * h > static_cast<std::int64_t>(size - offset)) std::abort();
    }
    QImage img;
    img.loadFromData(bytes, "BMP");
    return 0;
}
