#include "shell/ui/Icons.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

#include "shell/ui/Resources.h"

namespace tarvix::shell::ui {
namespace {

QPixmap Blank() {
    QPixmap p(32, 32);
    p.fill(Qt::transparent);
    return p;
}

// The program icon: a gauge with its needle over a dark-blue disc.
QPixmap ProgramIcon() {
    QPixmap p = Blank();
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(Qt::black, 1));
    g.setBrush(QColor(0, 0, 128));
    g.drawEllipse(QRectF(1.5, 1.5, 29, 29));
    g.setPen(QPen(kFaceYellow, 2));
    g.drawArc(QRectF(6, 6, 20, 20), 200 * 16, -220 * 16);
    g.setPen(QPen(kFaceCyan, 2.5));
    g.drawLine(QPointF(16, 16), QPointF(23, 9));
    g.setBrush(Qt::red);
    g.setPen(Qt::NoPen);
    g.drawEllipse(QPointF(16, 16), 2.5, 2.5);
    return p;
}

// A small triangle pointing right with its tip at x = tipX, vertically centred in the
// first 16 rows (the top of a panel button).
QPixmap Arrow(int leftX, int tipX, QColor colour) {
    QPixmap p = Blank();
    QPainter g(&p);
    g.setPen(QPen(Qt::black, 1));
    g.setBrush(colour);
    g.drawPolygon(QPolygon({QPoint(leftX, 5), QPoint(tipX, 10), QPoint(leftX, 15)}));
    return p;
}

// One of the three pictures of the waiting link: a plug and a socket at three distances.
QPixmap LinkWait(int gap) {
    QPixmap p = Blank();
    QPainter g(&p);
    g.setPen(QPen(Qt::black, 1));
    g.setBrush(QColor(128, 128, 128));
    g.drawRect(2, 11, 9 - gap, 10);
    g.setBrush(kFaceYellow);
    g.drawRect(21 + gap, 11, 9 - gap, 10);
    g.setPen(QPen(Qt::black, 2));
    g.drawLine(11 - gap, 14, 15 - gap, 14);
    g.drawLine(11 - gap, 18, 15 - gap, 18);
    return p;
}

}  // namespace

QPixmap ResourceIcon(int id) {
    static QHash<int, QPixmap> cache;
    const auto it = cache.constFind(id);
    if (it != cache.constEnd()) return *it;
    QPixmap p;
    switch (id) {
        case kIconProgram: p = ProgramIcon(); break;
        case kIconFocusedItem: p = Arrow(0, 6, kFaceYellow); break;
        case kIconFocusedGroup: p = Arrow(0, 6, kFaceYellow); break;
        case kIconGroupWithItems: p = Arrow(22, 30, kFaceCyan); break;
        case kIconLinkWait0: p = LinkWait(0); break;
        case kIconLinkWait1: p = LinkWait(2); break;
        case kIconLinkWait2: p = LinkWait(4); break;
        default: return QPixmap();
    }
    cache.insert(id, p);
    return p;
}

}  // namespace tarvix::shell::ui
