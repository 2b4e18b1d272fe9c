// tarvix: the workstation window.
//   tarvix [--dir DIR] [--open COMMAND] [--grab FILE.png]
// --dir sets the program directory (configuration tarvix.cfg, base LBASE.BD with its backup
// LBASE.BAK, engine log tarvix.log, records); --open runs one command of the panel once the
// window is up, named as the log names it ("clients", "fault codes", "live window", ...);
// --grab saves a picture of the main frame once it is shown and ends the program (for
// documentation and checks).
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "ecu/service/ui/ActuatorBar.h"
#include "ecu/service/ui/ServiceWindows.h"
#include "enginetests/ui/EngineTestWindows.h"
#include "platform/Clock.h"
#include "platform/FatalError.h"
#include "platform/Files.h"
#include "platform/OsUser.h"
#include "shell/ui/GuiPrompter.h"
#include "shell/ui/LoginDialogs.h"
#include "shell/ui/MainFrame.h"
#include "shell/ui/QtLinkTimer.h"
#include "shell/ui/Workstation.h"
#include "station/Station.h"
#include "ecu/service/ui/FaultWindow.h"
#include "live/ui/LiveWindow.h"
#include "live/ui/VisitsWindow.h"
#include "tables/ui/TableWindows.h"
#include "workshop/ui/WorkshopWindows.h"

namespace {

// The panel command (group or item) whose operation the log calls name.
std::pair<tarvix::shell::Operation, std::string> FindPanelCommand(const tarvix::shell::CommandMenu& menu,
                                                                   const std::string& name) {
    using namespace tarvix::shell;
    for (const CommandGroup& g : menu.groups) {
        if (!g.Exists()) continue;
        if (g.HasCommand() && OperationName(g.command) == name) return {g.command, CaptionUtf8(g.caption)};
        for (const CommandItem& it : g.items)
            if (it.caption[0] && it.command != Operation::None && OperationName(it.command) == name)
                return {it.command, CaptionUtf8(it.caption)};
    }
    return {Operation::None, {}};
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tarvix;
    shell::ui::TarvixApplication qapp(argc, argv);
    std::string dir, grab, open;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--dir" || a == "--grab" || a == "--open") && i + 1 < argc) {
            (a == "--dir" ? dir : a == "--grab" ? grab : open) = argv[++i];
        } else {
            std::fprintf(stderr, "usage: tarvix [--dir DIR] [--open COMMAND] [--grab FILE.png]\n");
            return 2;
        }
    }
    // The program directory is the user's to make: a mistyped path is not created.
    if (!dir.empty() && !files::IsDirectory(dir)) {
        std::fprintf(stderr, "tarvix: --dir %s: no such folder (create it first)\n", dir.c_str());
        return 2;
    }
    try {
        if (!dir.empty()) files::SetProgramDir(dir);
        RealClock clock;
        shell::ui::GuiPrompter prompter;
        // The link's keep-alive runs on the user-interface thread.
        shell::ui::QtLinkTimer keepAlive(&clock);
        station::StationOptions so;
        so.clock = &clock;
        so.prompter = &prompter;
        so.programDir = files::ProgramDir();
        so.keepAliveTimer = &keepAlive;
        auto st = station::MakeStation(std::move(so));
        prompter.SetWaitCaption([&st] {
            char caption[160];
            std::snprintf(caption, sizeof caption, "Блок %s. Порт N%d",
                          st->Ecu().TypeName().c_str(), st->GetSettings().port);
            return std::string(caption);
        });
        prompter.SetCurrentError([&st] { return st->Link().LastError(); });

        shell::ui::Workstation ws(*st, prompter);
        ecu::service::ui::RegisterFaultWindow(ws, *st);
        ecu::service::ui::RegisterServiceWindows(ws, st->Link(), prompter);
        auto liveWindows = live::ui::RegisterLiveWindows(*st, ws, prompter);
        liveWindows->SetControlPanelFactory(ecu::service::ui::ActuatorBarFactory(*st));
        enginetests::ui::RegisterEngineTests(ws, *st, prompter);
        tables::ui::RegisterTableWindows(ws);
        workshop::ui::RegisterWorkshopWindows(ws, *st, os_user::LoginName());
        live::ui::RegisterVisitsWindows(ws, *st);
        // Opens the workshop base before any window (its fatal error ends the program here),
        // then the log-in; a refused or cancelled log-in ends the program without a window.
        shell::ui::QtLoginUi loginUi;
        if (!ws.StartWithLogin(loginUi, os_user::LoginName())) return 0;
        if (!open.empty()) {
            // The command as the panel runs it: its caption from the current type's menu.
            const auto found = FindPanelCommand(*st->Menu(), open);
            const shell::Operation op = found.first;
            const std::string caption = found.second;
            if (op == shell::Operation::None) {
                std::fprintf(stderr, "tarvix: --open %s: no such command on this panel\n", open.c_str());
                return 2;
            }
            QTimer::singleShot(0, [&ws, op, caption] { ws.Run(op, QString::fromStdString(caption)); });
        }
        if (!grab.empty()) {
            QTimer::singleShot(open.empty() ? 500 : 1500, [&ws, grab] {
                if (ws.Frame()) ws.Frame()->grab().save(QString::fromStdString(grab));
                QApplication::quit();
            });
        }
        // An exception escaping the loop has closed the windows and ended it with 0; the exit
        // steps run either way: the link, then the base, then the configuration.
        const int rc = qapp.exec();
        st->Link().ClosePort();
        keepAlive.Stop();
        ws.Finish();
        return rc;
    } catch (const FatalError&) {
        return 1;  // the box has been shown; start-up failed before any window
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvix: %s\n", e.what());
        return 1;
    }
}
