#pragma once
// The work report's page drawn from its laid-out items (live/WorkReport.h) through the
// shared painter device: "Arial Cyr" by the shell's font substitution, one line per item
// shortened with "..." to its band, the visit's note word-wrapped. The print flow, the
// preview and the command line's PDF all draw it here.
// Threads: the user-interface thread (or the one thread of a command-line application).
#include <QString>
#include <vector>

#include "live/WorkReport.h"

namespace tarvix::tables::ui {
class PainterDevice;
}

namespace tarvix::live::ui {

// The drawing rectangle of the painter's device in 0.1 mm, axis up from its top-left.
tables::CellRect ReportPageRect(tables::ui::PainterDevice& dev);
// Draws the items (in 0.1 mm, axis up) on the device.
void PaintWorkReport(tables::ui::PainterDevice& dev, const std::vector<ReportItem>& items);
// The visit's one page as an A4 PDF without margins at 254 dpi (QPdfWriter); needs a
// QGuiApplication. false with *error when the file cannot be written.
bool WriteWorkReportPdf(const WorkReportVisit& visit, const WorkReportOptions& options, const QString& file,
                        QString* error = nullptr);

}  // namespace tarvix::live::ui
