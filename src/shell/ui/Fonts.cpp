/*
 * Turns font requests into Qt fonts and pixel measures. Substitutions are registered first, since
 * every size here is measured with QFontMetrics on the face Qt resolves. CellHeightFont and
 * FitFont then correct a font by that measurement, and DialogUnits derives its base units from it.
 */
#include "shell/ui/Fonts.h"

#include <QFontMetrics>
#include <QStringList>
#include <algorithm>

namespace tarvix::shell::ui {

void InstallFontSubstitutions() {
    static bool done = false;
    if (done) return;
    done = true;
    QFont::insertSubstitution("Times New Roman", "Liberation Serif");
    QFont::insertSubstitutions("Arial Cyr", {"Liberation Sans", "Arial"});
    QFont::insertSubstitutions("Arial", {"Liberation Sans"});
    QFont::insertSubstitution("Courier New", "Liberation Mono");
    QFont::insertSubstitution("MS Sans Serif", "Liberation Sans");
}

QFont CellHeightFont(const QString& face, int cellHeight, bool bold) {
    QFont f(face);
    f.setBold(bold);
    f.setPixelSize(cellHeight);
    // Qt's pixel size is the em; scale it so that ascent + descent matches the cell.
    const int measured = QFontMetrics(f).ascent() + QFontMetrics(f).descent();
    if (measured > 0 && measured != cellHeight) {
        // With cellHeight 20 and a face measuring 23, em is (400 + 11) / 23 = 17.
        const int em = std::max(1, (cellHeight * cellHeight + measured / 2) / measured);
        f.setPixelSize(em);
    }
    return f;
}

QFont FitFont(const QFont& font, const QString& text, int width) {
    const int wide = QFontMetrics(font).horizontalAdvance(text);
    if (wide <= width || wide <= 0) return font;
    QFont f = font;
    // Starts at the proportional stretch, 80 for 100 pixels of text in 80, and steps down until it
    // fits; at 60 it stops, even if the text is still too wide.
    for (int stretch = std::max(60, width * 100 / wide); stretch >= 60; --stretch) {
        f.setStretch(stretch);
        if (QFontMetrics(f).horizontalAdvance(text) <= width) break;
    }
    return f;
}

QFont DialogFont() {
    QFont f("MS Sans Serif");
    f.setPointSize(10);
    return f;
}

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics fm(font);
    static const QString sample =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // 52 letters divided by 26 give twice the average width; halving rounds up: 390 pixels give
    // 15, then 8.
    baseX_ = (fm.horizontalAdvance(sample) / 26 + 1) / 2;
    baseY_ = fm.height();
    if (baseX_ < 1) baseX_ = 1;
    if (baseY_ < 1) baseY_ = 1;
}

}  // namespace tarvix::shell::ui
