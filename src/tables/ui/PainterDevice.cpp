#include <QFont>
#include <QFontMetrics>
#include <algorithm>
#include <cmath>

#include "tables/ui/Printing.h"

// Kept apart from the print flow so that a page drawn without any list window (the command
// line's PDF) links only the drawing.
namespace tarvix::tables::ui {

PainterDevice::PainterDevice(QPainter& p, double pxPerUnit, bool axisUp, Mapping units)
    : p_(p), scale_(pxPerUnit), up_(axisUp), units_(units) {}

QPointF PainterDevice::Map(int x, int y) const { return QPointF(x * scale_, (up_ ? -y : y) * scale_); }

QRectF PainterDevice::Map(const CellRect& r) const {
    return QRectF(Map(r.left, r.top), Map(r.right, r.bottom)).normalized();
}

int PainterDevice::TextWidth(std::string_view utf8) {
    const QString s = QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size()));
    return static_cast<int>(std::ceil(p_.fontMetrics().horizontalAdvance(s) / scale_));
}

int PainterDevice::FontHeight() {
    return std::max(1, static_cast<int>(std::lround(p_.fontMetrics().height() / scale_)));
}

void PainterDevice::Text(const CellRect& r, std::string_view utf8, HAlign h, VAlign v) {
    Qt::Alignment a = h == HAlign::Left ? Qt::AlignLeft : h == HAlign::Centre ? Qt::AlignHCenter : Qt::AlignRight;
    a |= v == VAlign::Top ? Qt::AlignTop : v == VAlign::Centre ? Qt::AlignVCenter : Qt::AlignBottom;
    p_.save();
    const QRectF rect = Map(r);
    p_.setClipRect(rect, Qt::IntersectClip);
    p_.drawText(rect, static_cast<int>(a) | Qt::TextSingleLine,
                QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size())));
    p_.restore();
}

void PainterDevice::Line(int x1, int y1, int x2, int y2) { p_.drawLine(Map(x1, y1), Map(x2, y2)); }

void PainterDevice::SetArial(int height, bool bold) {
    QFont f(QStringLiteral("Arial Cyr"));
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(height * scale_))));
    f.setWeight(bold ? QFont::Bold : QFont::Thin);
    p_.setFont(f);
}

void PainterDevice::SetCourier(int height) {
    QFont f(QStringLiteral("Courier New"));
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(height * scale_))));
    f.setWeight(QFont::Normal);
    p_.setFont(f);
}

}  // namespace tarvix::tables::ui
