// The live window's share of the processor: the workstation offscreen, the live window on
// "1-й набор" of ECU type 0 polling `tarvix-ecusim --ecu 0 --wire-speed` on a pty at its
// poll period, for S seconds each at the maximum and at the minimum screen time, and as the
// reference the same run with the window hidden (acquisition only). Prints process CPU
// time (getrusage, user + system) over wall time per run; the target is below 5 % of one
// core for each shown run.
//   tarvix-bench-live-cpu [--seconds S] [--ecusim PATH] [--size WxH]
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fcntl.h>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "ecu/link/EcuLink.h"
#include "live/SampleRing.h"
#include "live/ui/LiveWindow.h"
#include "platform/Clock.h"
#include "platform/Prompter.h"
#include "sets/ui/ChooseSet.h"
#include "shell/Config.h"
#include "shell/ui/MainFrame.h"
#include "shell/ui/QtLinkTimer.h"
#include "shell/ui/Workstation.h"
#include "station/Station.h"

extern char** environ;

namespace {
using namespace tarvix;

// Says yes (the new base) and shows nothing.
class QuietPrompter final : public Prompter {
public:
    void Message(std::string_view text, MsgIcon, std::string_view, bool, bool) override {
        std::fprintf(stderr, "message: %.*s\n", static_cast<int>(text.size()), text.data());
    }
    bool AskYesNo(std::string_view, std::string_view) override { return true; }
    // Asks the probe once and returns its answer without waiting.
    bool WaitForLink(std::string_view, const std::function<bool()>& probe, int) override { return probe(); }
};

// RUSAGE_SELF adds up all threads of this process, so acquisition counts wherever it runs. The
// simulator is a separate process and stays out of the figure.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Runs the event loop for the given time, so timers, polling and repaints go on. A plain sleep
// would stop them and there would be nothing to measure.
void Spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int seconds = 60, width = 1920, height = 1080;
    std::string exe = argv[0];
    // By default the simulator is looked for beside the bench: "out/tarvix-bench-live-cpu" gives
    // "out/tarvix-ecusim". With no slash in argv[0], npos + 1 wraps to 0 and the bare name is
    // left.
    std::string ecusim = exe.substr(0, exe.find_last_of('/') + 1) + "tarvix-ecusim";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given last, without its value, fails the i + 1 test and ends in the usage
        // message.
        if (a == "--seconds" && i + 1 < argc) seconds = std::atoi(argv[++i]);
        else if (a == "--ecusim" && i + 1 < argc) ecusim = argv[++i];
        else if (a == "--size" && i + 1 < argc) std::sscanf(argv[++i], "%dx%d", &width, &height);
        else {
            std::fprintf(stderr, "usage: tarvix-bench-live-cpu [--seconds S] [--ecusim PATH] [--size WxH]\n");
            return 2;
        }
    }
    QApplication app(argc, argv);
    // mkdtemp() writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/tarvix-live-cpu.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl, tty = dir + "/tty";
    const std::string logPath = dir + "/sim.log";
    pid_t sim = 0;
    {
        const char* args[] = {ecusim.c_str(), "--ecu", "0", "--wire-speed", "--link", tty.c_str(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Only the simulator's stdout goes to the log, which keeps it out of the results; its
        // stderr is still ours.
        posix_spawn_file_actions_addopen(&fa, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // posix_spawn() returns the error number itself, and takes the path as given, without
        // searching PATH.
        if (posix_spawn(&sim, ecusim.c_str(), &fa, nullptr, const_cast<char**>(args), environ) != 0) {
            std::fprintf(stderr, "cannot start %s\n", ecusim.c_str());
            return 1;
        }
        posix_spawn_file_actions_destroy(&fa);
    }
    // The simulator needs a moment to create the link. Waits in steps of 20 ms, 200 at most, which
    // is about 4 s, then goes on either way.
    for (int i = 0; i < 200 && access(tty.c_str(), F_OK) != 0; ++i) usleep(20000);
    int rc = 0;
    {
        shell::ConfigFile cfg(dir + "/tarvix.cfg");
        cfg.WriteHexInt("ECUType", 0);
        // Port 2 is chosen here and the COM2 key below gives its path, so the two must change
        // together.
        cfg.WriteHexInt("COMPORT", 2);
        cfg.WriteHexInt("CURGROUP", 0);
        cfg.WriteHexInt("CURSET", 0);
        cfg.WriteHexInt("NOTEBOOK", 0);
        cfg.WriteTextKey("COM2", tty);
    }
    {
        // The station's options hold pointers to the clock, the prompter and the timer. Declared
        // before the station, they are destroyed after it.
        RealClock clock;
        QuietPrompter prompter;
        shell::ui::QtLinkTimer keepAlive(&clock);
        station::StationOptions o;
        o.clock = &clock;
        o.prompter = &prompter;
        o.programDir = dir;
        o.keepAliveTimer = &keepAlive;
        auto st = station::MakeStation(std::move(o));
        shell::ui::Workstation ws(*st, prompter);
        auto live = live::ui::RegisterLiveWindows(*st, ws, prompter);
        ws.Start();
        ws.Frame()->resize(width, height);
        ws.Frame()->show();
        // The set dialog: "1-й набор" of the standard group.
        std::function<void()> pick = [&pick] {
            auto* d = qobject_cast<sets::ui::SetsDialog*>(QApplication::activeModalWidget());
            // The dialog may not be up yet, so this looks again every 10 ms until it is the active
            // modal window.
            if (!d) return QTimer::singleShot(10, pick);
            auto* tree = d->findChild<QTreeWidget*>(QString::number(sets::ui::kTree));
            const auto found = tree->findItems(QStringLiteral("1-й набор"), Qt::MatchExactly | Qt::MatchRecursive);
            if (!found.isEmpty()) tree->setCurrentItem(found.front());
            d->Choose();
        };
        // Queued before Run(), because the dialog it answers is opened from there and holds up the
        // call until a set is chosen.
        QTimer::singleShot(0, pick);
        ws.Run(shell::Operation::LiveWindow, QStringLiteral("&Параметры"));
        live::ui::COscFrame* frame = live->Frame();
        if (!frame) {
            std::fprintf(stderr, "the live window did not open (see %s)\n", logPath.c_str());
            rc = 1;
        } else {
            const int poll = st->Link().PollPeriodMs();
            struct Run {
                const char* what;
                std::int32_t screenTime;
                bool shown;
            };
            // The order matters: the summary below reads share[0] and share[1] as the shown runs
            // and share[2] as the hidden one.
            const Run runs[] = {{"shown, maximum screen time", live::MaxScreenTime(poll), true},
                                {"shown, minimum screen time", live::kMinScreenTimeUnits, true},
                                {"hidden (acquisition only)", live::MaxScreenTime(poll), false}};
            double share[3] = {};
            int n = 0;
            for (const Run& r : runs) {
                st->GetSettings().screenTime = r.screenTime;
                frame->setVisible(r.shown);
                frame->View()->RequestFullRedraw();
                // Keeps the cost of showing or hiding the window and of the full redraw out of the
                // measured time.
                Spin(2000);  // settle
                const int repaints0 = frame->View()->Repaints();
                QElapsedTimer wall;
                wall.start();
                const double cpu0 = CpuSeconds();
                Spin(seconds * 1000);
                const double cpu = CpuSeconds() - cpu0;
                // The time really passed, as the loop may run past the seconds asked for. 3 s of
                // processor time over 60 s gives 5 %.
                const double secs = static_cast<double>(wall.elapsed()) / 1000.0;
                share[n] = 100.0 * cpu / secs;
                std::printf("%-28s screen time %9d: CPU %.2f s over %.1f s = %.2f %% of one core (%d repaints, "
                            "%llu frames stored at the end, poll %d ms, %dx%d)\n",
                            r.what, r.screenTime, cpu, secs, share[n], frame->View()->Repaints() - repaints0,
                            static_cast<unsigned long long>(st->LiveData().ring.Stored()), poll, width, height);
                ++n;
            }
            // If the maximum run takes 4 % and the hidden one 1.5 %, drawing's share is 2.5 %. The
            // target is held against the whole 4 %, and a miss is only printed: the exit code
            // stays 0.
            std::printf("drawing's share: maximum screen time %.2f %%, minimum %.2f %% (shown minus hidden); "
                        "shown runs %s the 5 %% target\n",
                        share[0] - share[2], share[1] - share[2],
                        share[0] < 5.0 && share[1] < 5.0 ? "meet" : "MISS");
            frame->close();
            QCoreApplication::processEvents();
        }
        // The live windows go first, while the station and the workstation they were registered
        // with still exist; then the port closes and the timer stops.
        live.reset();
        st->Link().ClosePort();
        keepAlive.Stop();
        ws.Finish();
    }
    kill(sim, SIGTERM);
    // Waits for the simulator to end, so no zombie is left and its log and link are out of use
    // before the directory is removed.
    waitpid(sim, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return rc;
}
