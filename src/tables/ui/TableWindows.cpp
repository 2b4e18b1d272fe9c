/*
 * Registers handlers on the workstation that open the table lists by name; no list opens at
 * registration, and a handler does nothing until a workshop with a database and a main frame
 * exist.
 */
#include "tables/ui/TableWindows.h"

#include "fields/ui/Calendar.h"
#include "platform/Cp1251.h"
#include "shell/ui/MainFrame.h"
#include "shell/ui/Workstation.h"
#include "tables/Database.h"
#include "tables/ui/LatView.h"
#include "workshop/OpenWorkshop.h"

namespace tarvix::tables::ui {

namespace {
void Open(shell::ui::Workstation& ws, const char* name) {
    if (!ws.Workshop() || !ws.Workshop()->Database() || !ws.Frame()) return;
    Database& db = *ws.Workshop()->Database()->database;
    // The calendar takes its today from the database, set before the list is shown.
    fields::ui::CalendarToday() = db.Today();
    ShowAcList(ws.Frame()->Client(), db, cp1251::FromUtf8(name));
}
}  // namespace

void RegisterTableWindows(shell::ui::Workstation& ws) {
    // ws is captured by reference and must outlive its handlers.
    ws.RegisterOperation(shell::Operation::Clients, [&ws](QWidget*) { Open(ws, "Клиенты"); });
    ws.RegisterOperation(shell::Operation::RecordList, [&ws](QWidget*) { Open(ws, "Записи"); });
    // The users list's own code replaces this with its window when it registers.
    if (!ws.openUsers) ws.openUsers = [&ws](shell::ui::CMainFrame*) { Open(ws, "Пользователи"); };
}

}  // namespace tarvix::tables::ui
