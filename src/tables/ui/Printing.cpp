#include "tables/ui/Printing.h"

#include <QApplication>
#include <QMessageBox>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProgressDialog>
#include <QToolBar>
#include <QVBoxLayout>
#include <QDialog>
#include <QAction>
#include <cmath>
#include <QFileInfo>

#include "tables/ui/LatView.h"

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

void PrintPages(CLatView& view, QPrinter& printer, const std::function<bool(int)>& progress) {
    QPainter p;
    if (!p.begin(&printer)) return;
    // 0.1 mm per unit from the printer's resolution; the origin at the page's top-left.
    const double px = printer.resolution() / 254.0;
    const int pages = std::max(1, view.PageCount());
    for (int page = 1; page == 1 || page <= pages; ++page) {
        if (progress && !progress(page)) break;
        if (page > 1) printer.newPage();
        p.save();
        p.setBackgroundMode(Qt::TransparentMode);
        PainterDevice dev(p, px, true, PrintDevice::Mapping::TenthMm);
        dev.SetCourier(40);
        p.setBrush(Qt::NoBrush);
        QPen pen(Qt::black);
        pen.setWidthF(std::max(1.0, px));
        p.setPen(pen);
        view.PrintPage(dev, page);
        p.restore();
    }
    p.end();
}

namespace {
void SetUp(QPrinter& printer, CLatView& view) {
    printer.setFullPage(true);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setDocName(view.Title().left(31));
}
}  // namespace

bool PrintToPdf(CLatView& view, const QString& file) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    printer.setResolution(254);
    SetUp(printer, view);
    PrintPages(view, printer);
    return QFileInfo::exists(file);
}

void PrintWithDialog(CLatView& view) {
    QPrinter printer(QPrinter::HighResolution);
    SetUp(printer, view);
    QPrintDialog dlg(&printer, &view);
    if (dlg.exec() != QDialog::Accepted) return;
    QProgressDialog progress(QStringLiteral("Печать"), QStringLiteral("Отмена"), 0, std::max(1, view.PageCount()), &view);
    progress.setWindowModality(Qt::WindowModal);
    PrintPages(view, printer, [&progress](int page) {
        progress.setLabelText(QStringLiteral("Страница %1").arg(page));
        progress.setValue(page - 1);
        QApplication::processEvents();
        return !progress.wasCanceled();
    });
}

void PrintPreview(CLatView& view) {
    QPrinter printer(QPrinter::HighResolution);
    SetUp(printer, view);
    QDialog dlg(&view);
    dlg.setObjectName(QString::number(kPreviewForm));
    auto* v = new QVBoxLayout(&dlg);
    auto* bar = new QToolBar;
    auto* w = new QPrintPreviewWidget(&printer);
    v->addWidget(bar);
    v->addWidget(w);
    auto add = [&](int id, const char* text, auto fn) {
        QAction* a = bar->addAction(QString::fromUtf8(text));
        a->setObjectName(QString::number(id));
        QObject::connect(a, &QAction::triggered, &dlg, fn);
    };
    bool two = false;
    add(kPreviewClose, "&Отмена", [&dlg] { dlg.reject(); });
    add(kPreviewOnePage, "&1 стр.", [w, &two] {
        two = !two;
        if (two) w->setFacingPagesViewMode();
        else w->setSinglePageViewMode();
    });
    add(kPreviewNext, "&След.", [w] { w->setCurrentPage(w->currentPage() + 1); });
    add(kPreviewPrev, "П&ред.", [w] { w->setCurrentPage(w->currentPage() - 1); });
    add(kPreviewZoomIn, "У&вел.", [w] { w->zoomIn(); });
    add(kPreviewZoomOut, "У&меньш.", [w] { w->zoomOut(); });
    QObject::connect(w, &QPrintPreviewWidget::paintRequested, &dlg, [&view](QPrinter* pr) { PrintPages(view, *pr); });
    if (!printer.isValid()) {
        QMessageBox::warning(&view, QString(), QString::fromUtf8(kPreviewFailed));
        return;
    }
    dlg.resize(800, 900);
    dlg.exec();
}

}  // namespace tarvix::tables::ui
