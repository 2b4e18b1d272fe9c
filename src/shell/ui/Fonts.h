#pragma once
// Fonts by the face names the windows ask for, and dialog units.
//
// The face names of the workstation's drawing ("Times New Roman", "Arial Cyr",
// "Courier New", "MS Sans Serif") are substituted by metric-compatible free faces, so a
// panel has the same text widths on every machine.
#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace tarvix::shell::ui {

// Installs the substitutions once per process; call after the QApplication exists.
void InstallFontSubstitutions();

// A font whose cell height (ascent + descent) is `cellHeight` pixels, as a positive
// height asks for it in the original drawing code.
QFont CellHeightFont(const QString& face, int cellHeight, bool bold);

// font, narrowed (horizontal stretch down to 60 %) just enough for text to fit in width
// pixels; font itself when it fits already.
QFont FitFont(const QFont& font, const QString& text, int width);

// The dialog font of the panel and the dialogs: "MS Sans Serif" 10.
QFont DialogFont();

// Dialog units to pixels from a dialog font: a horizontal unit is a quarter of the
// average character width, a vertical unit an eighth of the character height.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    int X(int dlu) const { return (dlu * baseX_ + 2) / 4; }
    int Y(int dlu) const { return (dlu * baseY_ + 4) / 8; }
    QRect Rect(int x, int y, int w, int h) const { return QRect(X(x), Y(y), X(w), Y(h)); }
    QSize Size(int w, int h) const { return QSize(X(w), Y(h)); }
    int BaseX() const { return baseX_; }
    int BaseY() const { return baseY_; }

private:
    int baseX_;
    int baseY_;
};

}  // namespace tarvix::shell::ui
