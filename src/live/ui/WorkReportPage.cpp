/*
 * Turns laid-out report items into drawing on a painter device, and writes that drawing to a PDF
 * file. The device's pixel size is first converted to a page rectangle in 0.1 mm, the layout
 * places its items inside it, and the painting maps them back to pixels. Measuring and drawing
 * must therefore use the same device.
 */
#include "live/ui/WorkReportPage.h"

#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <cmath>

#include "shell/ui/Fonts.h"
#include "tables/ui/Printing.h"

namespace tarvix::live::ui {

namespace {
using tables::PrintDevice;
}

tables::CellRect ReportPageRect(tables::ui::PainterDevice& dev) {
    const QPaintDevice* d = dev.Painter().device();
    const QPointF far = QPointF(d->width(), d->height());
    // Map() is linear from the origin: one unit of x maps to Map(1, 0).x() pixels.
    const double px = dev.Map(1, 0).x();
    // With two pixels to the unit, a device 4200 pixels wide gives w = 2100, that is 210 mm.
    const int w = static_cast<int>(std::lround(far.x() / px));
    const int h = static_cast<int>(std::lround(far.y() / px));
    // The y axis points up from the top edge, so the bottom is negative.
    return tables::CellRect{0, 0, w, -h};
}

void PaintWorkReport(tables::ui::PainterDevice& dev, const std::vector<ReportItem>& items) {
    shell::ui::InstallFontSubstitutions();
    QPainter& p = dev.Painter();
    p.save();
    p.setPen(Qt::black);
    for (const ReportItem& it : items) {
        dev.SetArial(it.fontHeight, it.bold);
        if (it.wrap) {
            const QRectF r = dev.Map(it.rect);
            // The inner save confines the clip to this item; without the restore, later items
            // would be clipped to the note's rectangle. Lines that do not fit are cut off.
            p.save();
            p.setClipRect(r, Qt::IntersectClip);
            p.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, QString::fromStdString(it.text));
            p.restore();
            continue;
        }
        const int width = it.rect.right - it.rect.left;
        const std::string shown = tables::ShortenToFit(dev, it.text, width, it.align == PrintDevice::HAlign::Right);
        dev.Text(it.rect, shown, it.align, PrintDevice::VAlign::Centre);
    }
    p.restore();
}

bool WriteWorkReportPdf(const WorkReportVisit& visit, const WorkReportOptions& options, const QString& file,
                        QString* error) {
    QPdfWriter writer(file);
    writer.setResolution(254);
    // Zero margins make the writer's width and height span the whole sheet, which ReportPageRect
    // relies on.
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    writer.setTitle(QStringLiteral("Результаты работ"));
    QPainter p;
    if (!p.begin(&writer)) {
        if (error) *error = QStringLiteral("Не могу создать %1").arg(file);
        return false;
    }
    tables::ui::PainterDevice dev(p, writer.resolution() / 254.0, true, PrintDevice::Mapping::TenthMm);
    PaintWorkReport(dev, LayoutWorkReport(visit, options, ReportPageRect(dev)));
    // Ending the painter completes the file, so the check of its size has to come after it.
    p.end();
    if (!QFileInfo(file).isFile() || QFileInfo(file).size() == 0) {
        if (error) *error = QStringLiteral("Не могу создать %1").arg(file);
        return false;
    }
    return true;
}

}  // namespace tarvix::live::ui
