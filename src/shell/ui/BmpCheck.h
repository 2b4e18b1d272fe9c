#pragma once
// The check "WP.BMP" passes before it becomes the wallpaper: the file is outside input.
#include <QByteArray>

namespace tarvix::shell::ui {

// Whether bytes hold a well-formed BMP: the file header, an information block of a known
// size that fits before the pixel offset, sane dimensions and, for uncompressed pixels,
// every row in the file. Reads nothing outside bytes.
bool IsWellFormedBmp(const QByteArray& bytes);

}  // namespace tarvix::shell::ui
