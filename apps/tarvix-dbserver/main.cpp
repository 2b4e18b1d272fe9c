// tarvix-dbserver [--dir DIR] [--listen ADDR] [--port N] [--init | --extend]
//                 [--tls-cert FILE --tls-key FILE]
// Several workstations share one workshop base: the engine in server mode on DIR/BASE.BD,
// a session per connection. --init and --extend prepare the base and end. Stops on SIGTERM (kind 11 to every session, the base closed
// clean, exit 0); SIGUSR1 writes the sessions to the log.
#include <QCoreApplication>
#include <QTimer>
#include <charconv>
#include <memory>
#include <iostream>
#include <string>

#include "ServerStart.h"
#include "dbserver/ServerLog.h"
#include "dbserver/SessionHost.h"
#include "dbserver/TableLogin.h"
#include "dbserver/qt/TcpHost.h"
#include "platform/Clock.h"
#include "platform/Cp1251.h"
#include "platform/FatalError.h"
#include "platform/FileSystem.h"
#include "platform/Signals.h"
#include "platform/Terminal.h"
#include "shell/Passwords.h"

namespace {

using namespace tarvix;

constexpr const char* kUsage =
    "usage: tarvix-dbserver [--dir DIR] [--listen ADDR] [--port N] [--init | --extend]\n"
    "                       [--tls-cert FILE --tls-key FILE]\n"
    "  --dir DIR       the server's directory: BASE.BD, BASE.BAK, BACKUP/, tarvix.cfg, the log\n"
    "  --listen ADDR   the local address to listen on (default: every IPv4 address)\n"
    "  --port N        the TCP port (default 4412)\n"
    "  --init          create the base (the distributor logs in at the terminal), then end\n"
    "  --extend        add the fields a newer workstation needs to the tables, then end\n"
    "  --tls-cert/--tls-key  speak TLS (PEM files); advised on shared or wireless networks\n";

int Usage(const std::string& why) {
    std::cerr << "tarvix-dbserver: " << why << "\n" << kUsage;
    return 2;
}

}  // namespace

// Runs in fixed stages: options, opening the base, log-in and network, the event loop, then an
// ordered teardown. Usage errors give 2 and a failed start gives 1; after serving, the code comes
// from the host.
int main(int argc, char** argv) {
    std::string dir, listen, cert, key;
    int port = 4412;
    bool init = false, extend = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next word as the option's value and moves i past it, so the loop does not read
        // it as an option. False means the command line ended too soon.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (a == "--dir") {
            if (!value(dir)) return Usage("--dir needs a folder");
        } else if (a == "--listen") {
            if (!value(listen)) return Usage("--listen needs an address");
        } else if (a == "--port") {
            if (!value(v)) return Usage("--port needs a number");
            // The whole word has to be used up: "44x" parses as 44 but stops at the x and is
            // refused. 70000 parses completely and fails on the range instead.
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
            if (ec != std::errc() || p != v.data() + v.size() || port < 1 || port > 65535)
                return Usage("--port wants 1..65535, not '" + v + "'");
        } else if (a == "--init") {
            init = true;
        } else if (a == "--extend") {
            extend = true;
        } else if (a == "--tls-cert") {
            if (!value(cert)) return Usage("--tls-cert needs a file");
        } else if (a == "--tls-key") {
            if (!value(key)) return Usage("--tls-key needs a file");
        } else {
            return Usage("unknown option " + a);
        }
    }
    if (cert.empty() != key.empty()) return Usage("--tls-cert and --tls-key go together");
    FileSystem fs;
    if (dir.empty()) dir = ".";
    if (!fs.IsFolder(dir)) {
        std::cerr << "tarvix-dbserver: нет папки " << dir << "\n";
        return 1;
    }
    // The log, the configuration and the base are named by adding to dir, so the slash must be
    // there from here on.
    if (dir.back() != '/') dir += '/';

    QCoreApplication app(argc, argv);
    RealClock clock;
    dbserver::ServerLog log(dir + "tarvix-dbserver.log", clock, fs);
    log.Line("tarvix-dbserver started", true);
    // logLine captures this by reference, so clearing it later stops the copy to standard output
    // while the log file goes on.
    bool opening = true;
    auto logLine = [&](std::string_view line) {
        log.Line(line);
        // What the opening finds (a roll-back, a damaged base kept) is also said at once.
        if (opening) std::cout << line << "\n" << std::flush;
    };

    dbserverapp::ReadOnlyConfig config(fs, dir + "tarvix.cfg");
    const std::string serviceHash = config.Text(shell::kServicePasswordKey);
    dbserverapp::ServerPrompter prompter(logLine, init, extend);

    db::BaseOptions o;
    o.dir = dir;
    o.mode = db::BaseMode::Server;
    o.prompter = &prompter;
    o.clock = &clock;
    o.log = logLine;
    o.config = [&config](std::string_view k) { return config.Text(k); };
    o.allowCreate = init;
    o.distributorLogin = [&serviceHash] {
        // The distributor's account and the service password, from the terminal only.
        std::string name, password;
        if (!terminal::IsTerminal(0)) {
            std::cerr << "Дистрибутор: нужен терминал\n";
            return false;
        }
        if (!terminal::ReadSecretLine(0, 2, "Дистрибутор, имя: ", name)) return false;
        if (!terminal::ReadSecretLine(0, 2, "Пароль: ", password)) return false;
        // Both entries are folded to CP1251 upper case, so "dis" is accepted as the name. The
        // password needs it because tarvix-db folds it the same way before hashing.
        return cp1251::Upper(cp1251::FromUtf8(name)) == "DIS" &&
               shell::ServicePasswordMatches(serviceHash, cp1251::Upper(cp1251::FromUtf8(password)));
    };

    dbserverapp::ServerBase sb;
    try {
        // The callback fires once the file is open but before the schema step, so lines logged
        // while the tables are matched go to the log file only.
        sb = dbserverapp::OpenServerBase(o, prompter, [&opening] { opening = false; });
    } catch (const std::exception& e) {
        std::cerr << "tarvix-dbserver: " << e.what() << "\n";
        log.Line(std::string("Start failed: ") + e.what());
        return 1;
    }
    opening = false;
    if (init || extend) {
        // Making or extending the base is a step of its own; serving is the next start.
        std::cout << "base ready\t" << dir << "BASE.BD\n" << std::flush;
        // The client goes first because its engine works on the base; the end of main keeps the
        // same order.
        sb.client.reset();
        sb.base.reset();
        return 0;
    }

    dbserver::TableLogin login(
        *sb.base,
        {cp1251::FromUtf8("Пользователи"), cp1251::FromUtf8("Имя"), cp1251::FromUtf8("Пароль"),
         cp1251::FromUtf8("Администратор")},
        [](std::string_view stored, std::string_view pw) { return shell::VerifyPassword(stored, pw); }, serviceHash);
    // Declared before the host, which is built with a reference to it. SetHost below closes the
    // circle by giving tcp a plain pointer back, and that pointer has to be cleared before the
    // host is destroyed.
    dbserver::qt::TcpHost tcp;
    // The host goes before the engine it is hooked into (its backup warning).
    auto host = std::make_unique<dbserver::SessionHost>(
        *sb.client->Engine(), clock, login, tcp, [&log](std::string_view l) { log.Line(l); },
        dbserver::SecretField{cp1251::FromUtf8("Пользователи"), cp1251::FromUtf8("Пароль")});
    tcp.SetHost(host.get());
    QString error;
    // TLS is set up before Listen, so a bad certificate or key ends the start before the port is
    // opened.
    if (!cert.empty() && !tcp.UseTls(QString::fromStdString(cert), QString::fromStdString(key), &error)) {
        std::cerr << "tarvix-dbserver: TLS: " << error.toStdString() << "\n";
        return 1;
    }
    if (!tcp.Listen(QString::fromStdString(listen), static_cast<quint16>(port), &error)) {
        std::cerr << "tarvix-dbserver: порт " << port << " занят или недоступен: " << error.toStdString() << "\n";
        log.Line("Listen failed: " + error.toStdString());
        return 1;
    }
    // The port is asked from tcp rather than taken from the option, so the line shows what the
    // socket reports.
    log.Line("Listening on " + (listen.empty() ? std::string("*") : listen) + ":" + std::to_string(tcp.Port()));
    std::cout << "listening\t" << (listen.empty() ? "0.0.0.0" : listen) << ":" << tcp.Port() << "\n" << std::flush;

    // Signals reach this loop only as a flag and a counter, which the poll timer looks at. The
    // counter is compared with the last value seen, so three report signals between two looks
    // write the sessions once.
    const std::atomic<bool>& stop = StopFlagOnTerminationSignals();
    const std::atomic<unsigned>& reports = CountOfReportSignals();
    unsigned reportsSeen = reports.load();
    std::string status;
    // Called on each poll, about 20 times a second, so it prints only when the text has changed.
    auto showStatus = [&] {
        const std::string now = host->StatusLine();
        if (now != status) {
            status = now;
            std::cout << status << "\n" << std::flush;
        }
    };
    if (sb.base->RunsOnBackup()) std::cout << "running on the backup copy; sessions are told after login\n";

    QTimer tick;
    tick.setInterval(500);
    // The base is no longer ticked once the host is down, though the host still is, while its last
    // messages leave.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        host->Tick();
        if (!host->Down()) sb.base->Tick();
    });
    tick.start();
    // Signals, refusals due and the status line are looked at more often than the tick.
    bool quitting = false;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Shutdown is not asked for again once the host reports Down, although the stop flag stays
        // set.
        if (stop.load() && !host->Down()) host->Shutdown();
        if (reports.load() != reportsSeen) {
            reportsSeen = reports.load();
            host->LogSessions();
        }
        // Zero means something is due now; running it here saves a wait of up to 500 ms for the
        // slower timer.
        if (host->NextDueMs() == 0) host->Tick();
        showStatus();
        // The last words (kind 11) still leave before the loop ends.
        if (host->Down() && !quitting) {
            // Polling goes on during the 300 ms wait, so without this flag about six more polls
            // would each start a quit timer of their own.
            quitting = true;
            QTimer::singleShot(300, &app, &QCoreApplication::quit);
        }
    });
    poll.start();
    app.exec();

    // Read while the host still exists, since it is destroyed a few lines below and the code is
    // needed for the return.
    const int code = host->ExitCode();
    log.Line(code == 0 ? "Server stopped" : "Server stopped: a transaction was left open, the base closes marked");
    // The teardown runs against the direction of the references: tcp forgets the host, the host
    // goes before the engine it uses, and the client goes before the base. Changing the order
    // would leave one of them pointing at a destroyed object.
    tcp.SetHost(nullptr);
    host.reset();
    sb.client.reset();
    sb.base.reset();
    return code;
}
