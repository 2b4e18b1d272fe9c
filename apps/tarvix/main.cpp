// tarvix: the workstation window.
//   tarvix [--dir DIR] [--grab FILE.png]
// --dir sets the program directory (configuration tarvix.cfg, base LBASE.BD with its backup
// LBASE.BAK, engine log tarvix.log, records); --grab saves a picture of the main frame once
// it is shown and ends the program (for documentation and checks).
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "ecu/link/EcuLink.h"
#include "ecu/tables/EcuTypes.h"
#include "platform/Clock.h"
#include "platform/FatalError.h"
#include "platform/Files.h"
#include "shell/AppContext.h"
#include "shell/ui/GuiPrompter.h"
#include "shell/ui/MainFrame.h"
#include "shell/ui/QtLinkTimer.h"
#include "shell/ui/Workstation.h"
#ifdef TARVIX_HAVE_SIM
#include "ecu/sim/SimEcu.h"
#endif

int main(int argc, char** argv) {
    using namespace tarvix;
    shell::ui::TarvixApplication qapp(argc, argv);
    std::string dir, grab;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--dir" || a == "--grab") && i + 1 < argc) {
            (a == "--dir" ? dir : grab) = argv[++i];
        } else {
            std::fprintf(stderr, "usage: tarvix [--dir DIR] [--grab FILE.png]\n");
            return 2;
        }
    }
    try {
        if (!dir.empty()) files::SetProgramDir(dir);
        RealClock clock;
        shell::ui::GuiPrompter prompter;
        shell::AppContext app(clock, &prompter, files::ProgramDir());
#ifdef TARVIX_HAVE_SIM
        ecu::sim::SimSerialPortFactory sim(clock, [&app] { return app.Ecu().Type(); });
        app.PortMapping().SetSimulated(&sim);
#endif
        // The one link of the process: the configured port through the port mapping, the
        // keep-alive on the user-interface thread.
        shell::ui::QtLinkTimer keepAlive(&clock);
        ecu::LinkServices services;
        services.clock = &clock;
        services.prompter = &prompter;
        services.ports = &app.Ports();
        services.typeName = [](int t) { return ecu::TypeNameUtf8(t); };
        services.keepAliveTimer = &keepAlive;
        services.pollPeriodChanged = [&app](int ms) { app.Ecu().SetPollPeriodMs(ms); };
        ecu::CEcuLink link(services);
        prompter.SetWaitCaption([&app] {
            char caption[160];
            std::snprintf(caption, sizeof caption, "Блок %s. Порт N%d",
                          app.Ecu().TypeName().c_str(), app.GetSettings().port);
            return std::string(caption);
        });
        prompter.SetCurrentError([&link] { return link.LastError(); });
        app.hooks.closeLink = [&link] { link.ClosePort(); };

        shell::ui::Workstation ws(app, prompter);
        // Every type selection also re-points the link at the new type's tables.
        app.hooks.installCommandMenu = [&app, &link, panel = app.hooks.installCommandMenu](int t) {
            link.SetEcuType(&app.Ecu().Info());
            link.SetConfiguredPort(app.GetSettings().port);
            if (panel) panel(t);
        };
        // Set before start-up: the port dialog of a first run (or of a stored port outside
        // 1..4) runs inside it, after the type selection has told the link the old port.
        ws.portChosen = [&link](int port) { link.SetConfiguredPort(port); };
        // Opens the workshop base before any window; its fatal error ends the program here.
        ws.Start();
        if (!grab.empty()) {
            QTimer::singleShot(500, [&ws, grab] {
                if (ws.Frame()) ws.Frame()->grab().save(QString::fromStdString(grab));
                QApplication::quit();
            });
        }
        // An exception escaping the loop has closed the windows and ended it with 0; the exit
        // steps run either way: the link, then the base, then the configuration.
        const int rc = qapp.exec();
        link.ClosePort();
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
