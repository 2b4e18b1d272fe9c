/*
 * Paints the dialog's small pictures with QPainter on transparent squares and serves them as
 * images or ready icons. Both icon functions go through StripImage, which draws a picture on its
 * first request and answers later ones from a static cache. That cache has no lock, so calls must
 * stay on one thread.
 */
#include "sets/ui/SetIcons.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tarvix::sets::ui {
namespace {

QImage Blank() {
    QImage img(kStripImageSize, kStripImageSize, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels; without the fill, areas left unpainted would show
    // garbage.
    img.fill(Qt::transparent);
    return img;
}

// A folder: closed for a group, open (and brighter) for the selected one.
QImage Folder(bool open) {
    QImage img = Blank();
    QPainter p(&img);
    const QColor edge(128, 96, 0);
    const QColor face = open ? QColor(255, 224, 96) : QColor(224, 184, 48);
    p.setPen(edge);
    p.setBrush(face);
    // A one-pixel pen makes drawRect cover one pixel more each way: this spans rows 3 to 5, so the
    // body starting at row 5 shares its edge.
    p.drawRect(1, 3, 6, 2);  // the tab
    if (open) {
        p.drawRect(1, 5, 12, 8);
        QPainterPath lid;
        lid.moveTo(3, 8);
        lid.lineTo(15, 8);
        lid.lineTo(13, 13);
        lid.lineTo(1, 13);
        lid.closeSubpath();
        p.setBrush(QColor(255, 240, 160));
        // Drawn last so the lid overlaps the body; its right corner at x = 15 is the image's last
        // column.
        p.drawPath(lid);
    } else {
        p.drawRect(1, 5, 13, 8);
    }
    return img;
}

// A set: a small graph sheet with a curve; the selected one on a blue sheet.
QImage Sheet(bool selected) {
    QImage img = Blank();
    QPainter p(&img);
    p.setPen(QColor(64, 64, 64));
    p.setBrush(selected ? QColor(200, 220, 255) : QColor(255, 255, 255));
    p.drawRect(2, 1, 11, 13);
    p.setPen(QPen(selected ? QColor(0, 0, 200) : QColor(0, 128, 0), 1));
    const QPoint curve[] = {{3, 11}, {5, 8}, {7, 9}, {9, 5}, {11, 6}, {12, 3}};
    p.drawPolyline(curve, 6);
    return img;
}

// A sensor drawn as a graph (a curve on white) or as a value bar (a yellow bar on grey).
QImage SensorImage(bool shown) {
    QImage img = Blank();
    QPainter p(&img);
    p.setPen(QColor(64, 64, 64));
    if (shown) {
        p.setBrush(Qt::white);
        p.drawRect(1, 2, 13, 11);
        p.setPen(QPen(QColor(0, 0, 0), 1));
        const QPoint curve[] = {{2, 10}, {5, 6}, {8, 9}, {11, 4}, {13, 5}};
        p.drawPolyline(curve, 5);
    } else {
        p.setBrush(QColor(192, 192, 192));
        p.drawRect(1, 4, 13, 7);
        // The frame covers x 1 to 14 and y 4 to 11, so the bar fills the full inner height (5 to
        // 10) and 7 of 12 inner columns.
        p.fillRect(2, 5, 7, 6, QColor(255, 255, 0));
    }
    return img;
}

}  // namespace

QImage StripImage(int strip, int index) {
    static QHash<int, QImage> cache;
    const int key = strip * 16 + index;
    const auto it = cache.constFind(key);
    // The copy shares pixels with the cache until someone modifies it; QImage then detaches,
    // leaving the cached picture intact.
    if (it != cache.constEnd()) return *it;
    QImage img;
    if (strip == kTreeIconStrip && index >= 0 && index <= 5) {
        switch (index) {
            case 2: img = Folder(false); break;
            case 3: img = Folder(true); break;
            case 4: img = Sheet(false); break;
            case 5: img = Sheet(true); break;
            // Indices 0 and 1 give a transparent image, not a null one.
            default: img = Blank(); break;
        }
    } else if (strip == kSensorIconStrip && (index == 0 || index == 1)) {
        img = SensorImage(index == 0);
    } else {
        // Returns before the insert, so null images are never cached.
        return QImage();
    }
    cache.insert(key, img);
    return img;
}

QIcon TreeItemIcon(bool set) {
    QIcon icon;
    const int normal = set ? 4 : 2;
    icon.addPixmap(QPixmap::fromImage(StripImage(kTreeIconStrip, normal)), QIcon::Normal);
    // Relies on each selected picture directly following its normal one: 2 and 3, 4 and 5.
    icon.addPixmap(QPixmap::fromImage(StripImage(kTreeIconStrip, normal + 1)), QIcon::Selected);
    return icon;
}

QIcon SensorIcon(bool shown) {
    return QIcon(QPixmap::fromImage(StripImage(kSensorIconStrip, shown ? 0 : 1)));
}

}  // namespace tarvix::sets::ui
