/*
 * Draws and measures the cells' texts and lines through a QPainter, converting logical units to
 * device pixels at each call. With a TextCache, texts are laid out once and redrawn from the kept
 * layout; without one, the painter's own font metrics serve and only the last width is kept.
 * Measuring and drawing both take the painter's current font, so a change of font between them
 * changes whether a shortened text still fits its cell.
 */
#include <QFont>
#include <QFontMetrics>
#include <QRawFont>
#include <QStaticText>
#include <algorithm>
#include <cmath>

#include "tables/ui/Printing.h"

// Kept apart from the print flow so that a page drawn without any list window (the command
// line's PDF) links only the drawing.
namespace tarvix::tables::ui {

// Empties everything that belongs to the old font. lastKey_ and last_ point into texts_, so they
// must go with it, and a null entry in order_ marks a free slot of the ring.
void TextCache::SetFont(const QFont& font) {
    texts_.clear();
    lastKey_ = nullptr;
    last_ = nullptr;
    for (QString& k : order_) k.clear();
    next_ = 0;
    font_ = font;
    fontSet_ = true;
    raw_ = QRawFont::fromFont(font);
    const QFontMetricsF fm(font);
    height_ = fm.height();
    ascent_ = fm.ascent();
}

// Tries one glyph per UTF-16 unit first and falls back to QStaticText when that cannot hold.
// Control characters, marks and surrogates rule it out, as does glyph index 0, which stands for a
// character the font lacks.
LaidText TextCache::Lay(const QString& text) const {
    LaidText t;
    if (raw_.isValid()) {
        bool plain = true;
        for (const QChar ch : text)
            if (ch.isSurrogate() || ch.isMark() || ch.unicode() < 0x20) plain = false;
        QList<quint32> glyphs;
        if (plain) {
            glyphs = raw_.glyphIndexesForString(text);
            if (glyphs.size() != text.size() || glyphs.contains(0u)) plain = false;
        }
        if (plain) {
            const QList<QPointF> advances = raw_.advancesForGlyphIndexes(glyphs);
            QList<QPointF> at;
            at.reserve(advances.size());
            // Each glyph starts where the ones before it end: advances of 7, 5 and 6 give
            // positions 0, 7 and 12 and a width of 18.
            double x = 0;
            for (const QPointF& a : advances) {
                at.append(QPointF(x, 0));
                x += a.x();
            }
            t.glyphs.setRawFont(raw_);
            t.glyphs.setGlyphIndexes(glyphs);
            t.glyphs.setPositions(at);
            t.width = x;
            return t;
        }
    }
    QStaticText& st = t.shaped.emplace(text);
    st.setTextFormat(Qt::PlainText);
    st.setTextWidth(-1);
    st.prepare(QTransform(), font_);
    t.width = st.size().width();
    return t;
}

// The reference holds until the next Get, which may evict the entry or empty the cache. The font
// is compared first, since the shortcut through last_ compares the text alone.
const LaidText& TextCache::Get(const QString& text, const QFont& font) {
    if (!fontSet_ || !(font == font_)) SetFont(font);
    if (last_ && *lastKey_ == text) return *last_;
    auto it = texts_.find(text);
    if (it == texts_.end()) {
        // The slot at next_ holds the oldest insertion: with three slots holding A, B and C, a
        // fourth text removes A. A later hit does not renew a text's place.
        QString& slot = order_[next_];
        if (!slot.isNull()) texts_.remove(slot);
        slot = text;
        // A null slot counts as free, so an empty text is kept as a non-null one and is evicted
        // like the others.
        if (slot.isNull()) slot = QStringLiteral("");
        next_ = (next_ + 1) % order_.size();
        it = texts_.insert(text, Lay(text));
    }
    // Taken after the insertion, because a change to the hash can move its entries.
    lastKey_ = &it.key();
    last_ = &it.value();
    return *last_;
}

PainterDevice::PainterDevice(QPainter& p, double pxPerUnit, bool axisUp, Mapping units, TextCache* cache)
    : p_(p), scale_(pxPerUnit), up_(axisUp), units_(units), cache_(cache) {}

QPointF PainterDevice::Map(int x, int y) const { return QPointF(x * scale_, (up_ ? -y : y) * scale_); }

// With the axis up, top and bottom may swap in device space; normalized() keeps the width and
// height positive, as the alignment sums in Text need.
QRectF PainterDevice::Map(const CellRect& r) const {
    return QRectF(Map(r.left, r.top), Map(r.right, r.bottom)).normalized();
}

double PainterDevice::PixelWidth(std::string_view utf8, const QString& s) {
    if (cache_) return cache_->Get(s, p_.font()).width;
    // A cell's text is measured by the shortening and again to place it: one shaping each time
    // is what a page of cells costs, so the last width is kept.
    if (!widthFont_ || utf8 != lastText_) {
        lastText_.assign(utf8);
        lastWidth_ = p_.fontMetrics().horizontalAdvance(s);
        widthFont_ = p_.font();
    } else if (!(*widthFont_ == p_.font())) {
        lastWidth_ = p_.fontMetrics().horizontalAdvance(s);
        widthFont_ = p_.font();
    }
    return lastWidth_;
}

int PainterDevice::TextWidth(std::string_view utf8) {
    const QString s = QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size()));
    // Rounded up so that a cell of the reported width is wide enough: 10 pixels at 4 pixels per
    // unit give 3 units, not 2.
    return static_cast<int>(std::ceil(PixelWidth(utf8, s) / scale_));
}

int PainterDevice::FontHeight() {
    return std::max(1, static_cast<int>(std::lround(p_.fontMetrics().height() / scale_)));
}

void PainterDevice::Text(const CellRect& r, std::string_view utf8, HAlign h, VAlign v) {
    const QString s = QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size()));
    const QRectF rect = Map(r);
    if (cache_) {
        const LaidText& t = cache_->Get(s, p_.font());
        const QSizeF size(t.width, cache_->Height());
        const double x = h == HAlign::Left     ? rect.left()
                         : h == HAlign::Centre ? rect.left() + (rect.width() - size.width()) / 2
                                               : rect.right() - size.width();
        const double y = v == VAlign::Top     ? rect.top()
                         : v == VAlign::Centre ? rect.top() + (rect.height() - size.height()) / 2
                                               : rect.bottom() - size.height();
        // The 0.01 pixel absorbs rounding in the scaled sums, so a text that fits exactly is not
        // clipped.
        const bool fits = size.width() <= rect.width() + 0.01 && size.height() <= rect.height() + 0.01;
        if (!fits) {
            p_.save();
            p_.setClipRect(rect, Qt::IntersectClip);
        }
        if (!t.shaped) p_.drawGlyphRun(QPointF(x, y + cache_->Ascent()), t.glyphs);
        else p_.drawStaticText(QPointF(x, y), *t.shaped);
        if (!fits) p_.restore();
        return;
    }
    const QFontMetricsF fm(p_.font(), p_.device());
    const double w = PixelWidth(utf8, s);
    const double x = h == HAlign::Left ? rect.left() : h == HAlign::Centre ? rect.left() + (rect.width() - w) / 2
                                                                           : rect.right() - w;
    const double top = v == VAlign::Top ? rect.top() : v == VAlign::Centre ? rect.top() + (rect.height() - fm.height()) / 2
                                                                           : rect.bottom() - fm.height();
    const QPointF at(x, top + fm.ascent());
    // A text that stays inside its rectangle needs no clip (the cells' texts are shortened to
    // fit): saving the painter and clipping is most of the cost of a cell.
    if (w <= rect.width() + 0.01 && fm.height() <= rect.height() + 0.01) {
        p_.drawText(at, s);
        return;
    }
    p_.save();
    p_.setClipRect(rect, Qt::IntersectClip);
    p_.drawText(at, s);
    p_.restore();
}

void PainterDevice::Line(int x1, int y1, int x2, int y2) { p_.drawLine(Map(x1, y1), Map(x2, y2)); }

void PainterDevice::SetArial(int height, bool bold) {
    QFont f(QStringLiteral("Arial Cyr"));
    // At least 1, as Qt refuses a pixel size of zero or less.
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
