#pragma once
// The workstation's icons, drawn once in code (32 × 32, transparent background).
#include <QPixmap>

namespace tarvix::shell::ui {

// The icon of a resource number (3070, 3072..3074, 3060..3062); a null pixmap for any
// other number.
QPixmap ResourceIcon(int id);

}  // namespace tarvix::shell::ui
