/*
 * Runs the page loop for lists and other printed documents and offers it as a PDF file, a print
 * dialog and a preview. A list is wrapped into a PageSource whose draw function calls back into
 * the view, so each flow ends in the same PrintPages, which goes through the pages in order and
 * hands draw a prepared device. The view or source must outlive the flow, as the callbacks hold
 * references.
 */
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

// Pages count from 1. A progress callback that returns false ends the loop before that page, and
// the document is closed with the pages already drawn.
void PrintPages(const PageSource& source, QPrinter& printer, const std::function<bool(int)>& progress) {
    QPainter p;
    if (!p.begin(&printer)) return;
    // 0.1 mm per unit from the printer's resolution; the origin at the page's top-left.
    const double px = printer.resolution() / 254.0;
    const int pages = std::max(1, source.pages);
    for (int page = 1; page <= pages; ++page) {
        if (progress && !progress(page)) break;
        // begin has already opened the first page, so only the later ones need newPage.
        if (page > 1) printer.newPage();
        // Each page starts from the same painter state, whatever draw changed on the one before.
        p.save();
        p.setBackgroundMode(Qt::TransparentMode);
        PainterDevice dev(p, px, true, PrintDevice::Mapping::TenthMm);
        dev.SetCourier(40);
        p.setBrush(Qt::NoBrush);
        QPen pen(Qt::black);
        // A line is one unit wide, but not under one device pixel, so that it shows at low
        // resolutions.
        pen.setWidthF(std::max(1.0, px));
        p.setPen(pen);
        if (source.draw) source.draw(dev, page);
        p.restore();
    }
    p.end();
}

namespace {

void SetUp(QPrinter& printer, const PageSource& source) {
    // Puts the origin at the paper's corner, which the pages' coordinates count from, rather than
    // at the printable area's.
    printer.setFullPage(true);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setDocName(source.title.left(31));
}

PageSource FromView(CLatView& view) {
    return PageSource{view.Title(), view.PageCount(), [&view](PainterDevice& dev, int page) { view.PrintPage(dev, page); }};
}

}  // namespace

bool PrintToPdf(const PageSource& source, const QString& file) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    // An inch holds 254 units of 0.1 mm, so at this resolution one unit is one pixel and px in
    // PrintPages is 1.
    printer.setResolution(254);
    SetUp(printer, source);
    PrintPages(source, printer);
    return QFileInfo::exists(file);
}

void PrintWithDialog(QWidget* parent, const PageSource& source) {
    QPrinter printer(QPrinter::HighResolution);
    SetUp(printer, source);
    QPrintDialog dlg(&printer, parent);
    dlg.setOption(QAbstractPrintDialog::PrintToFile, true);
    dlg.setMinMax(1, std::max(1, source.pages));
    if (dlg.exec() != QDialog::Accepted) return;
    QProgressDialog progress(QStringLiteral("Печать"), QStringLiteral("Отмена"), 0, std::max(1, source.pages), parent);
    progress.setObjectName(QStringLiteral("printProgress"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    PrintPages(source, printer, [&progress](int page) {
        progress.setLabelText(QStringLiteral("Страница %1").arg(page));
        progress.setValue(page - 1);
        // The page loop blocks the thread, so events are handled here for the cancel button to
        // work.
        QApplication::processEvents();
        return !progress.wasCanceled();
    });
}

// Returns the one shared check by reference, so assigning to it changes what later previews ask.
std::function<bool(const QPrinter&)>& PreviewPrinterUsable() {
    static std::function<bool(const QPrinter&)> usable = [](const QPrinter& p) { return p.isValid(); };
    return usable;
}

void PrintPreview(QWidget* parent, const PageSource& source) {
    // Declared before the dialog, so that the preview widget pointing to it is destroyed first.
    QPrinter printer(QPrinter::HighResolution);
    SetUp(printer, source);
    QDialog dlg(parent);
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
    // A toggle: the first press shows facing pages, the next a single page again.
    add(kPreviewOnePage, "&1 стр.", [w, &two] {
        two = !two;
        if (two) w->setFacingPagesViewMode();
        else w->setSinglePageViewMode();
    });
    add(kPreviewNext, "&След.", [w] { w->setCurrentPage(w->currentPage() + 1); });
    add(kPreviewPrev, "П&ред.", [w] { w->setCurrentPage(w->currentPage() - 1); });
    add(kPreviewZoomIn, "У&вел.", [w] { w->zoomIn(); });
    add(kPreviewZoomOut, "У&меньш.", [w] { w->zoomOut(); });
    // Connected before exec, as the widget asks for its pages through this signal whenever it has
    // to generate them.
    QObject::connect(w, &QPrintPreviewWidget::paintRequested, &dlg, [&source](QPrinter* pr) { PrintPages(source, *pr); });
    if (!PreviewPrinterUsable()(printer)) {
        QMessageBox::warning(parent, QString(), QString::fromUtf8(kPreviewFailed));
        return;
    }
    dlg.resize(800, 900);
    dlg.exec();
}

void PrintPages(CLatView& view, QPrinter& printer, const std::function<bool(int)>& progress) {
    PrintPages(FromView(view), printer, progress);
}

bool PrintToPdf(CLatView& view, const QString& file) { return PrintToPdf(FromView(view), file); }

void PrintWithDialog(CLatView& view) { PrintWithDialog(&view, FromView(view)); }

void PrintPreview(CLatView& view) { PrintPreview(&view, FromView(view)); }

}  // namespace tarvix::tables::ui
