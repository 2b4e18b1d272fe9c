#pragma once
// The visit's work report in the windows: print (the print dialog, PDF included), preview
// 28004, and the report options dialog 3081 whose four switches live in record 1 of
// "Конфигурации". The visits list's popup "П&ечать" (57053, 57054, 40163) calls these.
// Nothing happens without an open workshop base or for a visit that cannot be read (the
// engine has said why). Threads: the user-interface thread.
#include <QDialog>
#include <QString>
#include <cstdint>

#include "live/WorkReport.h"

class QCheckBox;

namespace tarvix::station {
class Station;
}

namespace tarvix::live::ui {

inline constexpr int kReportOptionsForm = 3081;
inline constexpr int kReportPhone = 4088;      // "&Телефон"
inline constexpr int kReportCar = 4007;        // "&Автомобиль"
inline constexpr int kReportNote = 4090;       // "&Примечание"
inline constexpr int kReportVisitNote = 4091;  // "&Примечание о посещении"

// Prints (preview false) or previews the report of visit visitRec.
void PrintWorkReport(QWidget* parent, station::Station& st, std::uint32_t visitRec, bool preview);
// The print flow into a PDF file without dialogs; false when nothing was written.
bool PrintWorkReportToPdf(station::Station& st, std::uint32_t visitRec, const QString& file);
// Dialog 3081 for the visit's client; on OK the options are written when one changed.
// true = written.
bool EditWorkReportOptions(QWidget* parent, station::Station& st, std::uint32_t visitRec);

// Dialog 3081 itself: the four check boxes (objectName = control number), OK (1), Cancel (2).
class WorkReportOptionsDialog final : public QDialog {
public:
    WorkReportOptionsDialog(QWidget* parent, const QString& clientName, const WorkReportOptions& options);
    WorkReportOptions Options() const;

private:
    QCheckBox* phone_;
    QCheckBox* car_;
    QCheckBox* note_;
    QCheckBox* visit_;
};

}  // namespace tarvix::live::ui
