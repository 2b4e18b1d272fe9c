/*
 * Carries the window side of the program from start-up to exit: it opens the workshop database,
 * builds the main frame and the command panel, and carries out the commands chosen there. Control
 * enters through StartWithLogin, which continues in Start once the log-in succeeds, or through
 * Start directly. Commands then arrive at Run, which handles some itself and looks the others up
 * among the registered operations. The dialogs hand a confirmed choice to the station, and a type
 * change comes back through EcuTypeSelected to the panel. The frame deletes itself on close, so
 * code that can run later tests the QPointer first.
 */
#include "shell/ui/Workstation.h"

#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QProcess>
#include <QStyleFactory>
#include <QWhatsThis>
#include <array>
#include <exception>

#include "ecu/tables/EcuTypes.h"
#include "platform/FatalError.h"
#include "shell/Login.h"
#include "shell/Passwords.h"
#include "shell/PortMap.h"
#include "shell/ui/CommandPanel.h"
#include "shell/ui/Dialogs.h"
#include "shell/ui/Fonts.h"
#include "shell/ui/GuiPrompter.h"
#include "shell/ui/MainFrame.h"
#include "shell/ui/Resources.h"
#include "shell/ui/Translations.h"
#include "station/Station.h"
#include "net/Packet.h"
#include "tables/Database.h"
#include "workshop/OpenWorkshop.h"

namespace tarvix::shell::ui {
namespace {

QString TypeName(int type) { return QString::fromStdString(ecu::TypeNameUtf8(type)); }

// The system's service manager asked for a power-off; it refuses (polkit, no manager)
// with a non-zero exit status.
bool SystemPowerOff(std::string& reason) {
    QProcess p;
    p.start(QStringLiteral("systemctl"), {QStringLiteral("poweroff")});
    if (!p.waitForStarted(5000)) {
        reason = "служба управления питанием недоступна";
        return false;
    }
    p.waitForFinished(30000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        // The command's own error text is preferred as the reason. If it printed nothing and
        // exited with 1, the reason becomes "код 1".
        const QString err = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
        reason = err.isEmpty() ? std::string("код ") + std::to_string(p.exitCode())
                               : err.toStdString();
        return false;
    }
    return true;
}

// The size is settled first, because the position is computed from it. On an available area of
// 1920x1040 at the origin, a 400x200 window goes to 760,420. Without a screen the window keeps its
// place.
void CentreOnScreen(QWidget& w) {
    w.adjustSize();
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect r = w.frameGeometry();
    r.moveCenter(screen->availableGeometry().center());
    w.move(r.topLeft());
}

}  // namespace

TarvixApplication::TarvixApplication(int& argc, char** argv) : QApplication(argc, argv) {
    InstallQtTranslations(*this);
}

// Exceptions are stopped here because they must not unwind through Qt's event loop. A window may
// refuse to close, so exit(0) follows; it is QCoreApplication::exit, which lets the loop return to
// its caller instead of ending the process on the spot.
bool TarvixApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception&) {
        // The fatal error has shown its text already; any other escaping exception ends
        // the program the same way.
    } catch (...) {
    }
    closeAllWindows();
    exit(0);
    return true;
}

// ---------------------------------------------------------------------------------------

Workstation::Workstation(station::Station& station, Prompter& prompter)
    : station_(station), prompter_(prompter) {
    powerOff = &SystemPowerOff;
    InstallFontSubstitutions();
    // Both registrations have to precede LoadConfig, which announces the ECU type to the listeners
    // and may call the port chooser.
    station_.AddListener(this);
    station_.SetPortChooser(this);
    if (qApp) qApp->installEventFilter(&keys_);
}

// Detaches from the station before anything is destroyed, so that closing the database below no
// longer calls back into this half-dismantled object. If the frame was closed earlier it has
// already deleted itself, the QPointer is null, and the delete does nothing.
Workstation::~Workstation() {
    if (qApp) qApp->removeEventFilter(&keys_);
    station_.SetPortChooser(nullptr);
    station_.RemoveListener(this);
    delete frame_.data();
    CloseDatabase();
}

void Workstation::EcuTypeSelected(int type) {
    // The panel reads the table of the type just selected; its state is reset by the type
    // dialog, not here.
    if (frame_ && frame_->Panel()) frame_->Panel()->SetEcuType(type, TypeName(type));
}

// Can still return null before Start has made a frame; the dialog then has no parent.
QWidget* Workstation::Owner(QWidget* parent) const {
    if (parent) return parent;
    return frame_.data();
}

void Workstation::Start(bool administrator) {
    // Step 1: the look of the dialogs; the frame starts maximised.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setFont(DialogFont());
    // Step 2: the base and the workshop tables, before any window exists.
    OpenDatabase();
    // Step 4: the frame, hidden until the panel is built.
    frame_ = new CMainFrame(administrator);
    frame_->setAttribute(Qt::WA_DeleteOnClose);
    // The file name is appended directly because the station stores a non-empty program directory
    // with its trailing separator.
    frame_->Client()->LoadWallpaper(QString::fromStdString(station_.ProgramDir()) +
                                    QStringLiteral("WP.BMP"));
    frame_->canClose = [this] {
        if (!station_.Live().LiveWindowOpen()) return true;
        station_.Live().CloseLiveWindow();
        return false;  // not ready to exit; the user closes the frame again afterwards
    };
    frame_->onAbout = [this] { ShowAbout(); };
    frame_->onLiveWindow = [this] { Run(Operation::LiveWindow, QStringLiteral("Параметры")); };
    // openUsers is looked up at the moment of the command, so it may be set after Start. The
    // administrator branch below calls it during Start, and there it must be set beforehand.
    frame_->onUsers = [this] {
        if (openUsers) {
            openUsers(frame_.data());
            return;
        }
        prompter_.Message("«Пользователи»: список пользователей в этой версии ещё не подключён.",
                          MsgIcon::Information);
    };
    frame_->onHelp = [this] {
        prompter_.Message("Файл справки не установлен.", MsgIcon::Information);
    };
    frame_->onContextHelp = [] { QWhatsThis::enterWhatsThisMode(); };
    // Step 5 and 7.
    station_.LoadConfig();
    QApplication::setApplicationName(QString::fromUtf8(kAppCaption));
    // Step 8 for an ordinary user; the users list of an administrator has its own issue.
    if (administrator) {
        frame_->showMaximized();
        ReadWorkshopSwitches();
        if (openUsers) openUsers(frame_.data());
        return;
    }
    station_.Live().SyncStandardSets();
    CMainPanel* panel = frame_->BuildMainPanel();
    panel->SetVersionText(ReadVersionInfo().productVersion);
    // LoadConfig announced the type before this panel existed, so EcuTypeSelected could not pass
    // it on; it is handed over here.
    panel->SetEcuType(station_.Ecu().Type(), TypeName(station_.Ecu().Type()));
    panel->SetCommandHandler([this](Operation op, const QString& caption) { Run(op, caption); });
    frame_->Client()->CentreTopChild();
    ReadWorkshopSwitches();
}

void Workstation::OpenDatabase() {
    // Does nothing on a second call, which lets Start repeat this step after StartWithLogin has
    // already done it.
    if (!workshop_) workshop_ = std::make_unique<WorkshopStartup>(station_, prompter_);
}

bool Workstation::StartWithLogin(shell::LoginUi& ui, const std::string& osName) {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setFont(DialogFont());
    OpenDatabase();
    shell::LoginOptions o;
    o.osName = osName;
    o.prompter = &prompter_;
    // Read only: the service password is never written by the program itself.
    station_.Config().PeekTextKey(shell::kServicePasswordKey, o.serviceHash);
    // The hash just read from the configuration is dropped in network mode, and the check goes
    // through serverLogin instead.
    if (workshop_->Network()) {
        // The server checks the password: its service password is its own.
        o.serviceHash.clear();
        // A plain pointer is enough: the options holding the lambda are local, and the database
        // stays open until Login has returned.
        tables::Database* db = workshop_->Database()->database.get();
        o.serverLogin = [db](const std::string& name, const std::string& password)
            -> std::optional<shell::ServerLoginReply> {
            net::Bytes reply;
            const std::uint16_t st =
                db->Execute(net::PacketWriter(1).Text(name).U32(0).Text(password).Finish(), reply, true);
            // The reply must hold its header and two 32-bit values, 8 bytes together: the record,
            // then the administrator flag. A non-zero status or a shorter reply counts as no
            // answer, so the reads below stay within the data.
            if (st != 0 || reply.size() < net::kHeaderSize + 8) return std::nullopt;
            net::PacketReader in(reply, net::kHeaderSize);
            shell::ServerLoginReply r;
            r.record = in.U32();
            r.administrator = in.U32() != 0;
            return r;
        };
    }
    const shell::LoginResult r = shell::Login(*workshop_->Database()->database, ui, o);
    if (!r.ok) {
        CloseDatabase();
        return false;
    }
    Start(r.user.administrator);
    return true;
}

void Workstation::ReadWorkshopSwitches() {
    // Step 9.
    if (workshop_) workshop_->ReadSwitches();
}

void Workstation::CloseDatabase() {
    if (!workshop_) return;
    // Copied before the database goes, because Switches() falls back on this copy once workshop_
    // is null.
    lastSwitches_ = workshop_->Switches();
    workshop_.reset();  // the station tells its listeners
}

void Workstation::Finish() {
    // Has no effect if the database was closed earlier, as ShutDownComputer does; the
    // configuration is still written.
    CloseDatabase();
    station_.SaveConfig();
}

// The operations in the switch are decided before the map is consulted, so registering a function
// for one of them has no effect. An empty registered function is treated like a missing one and
// ends in the information box.
void Workstation::Run(Operation op, const QString& caption) {
    switch (op) {
        case Operation::None: return;
        case Operation::About: ShowAbout(); return;
        case Operation::PortDialog: ChoosePort(); return;
        case Operation::EcuTypeDialog: ChooseEcuType(); return;
        case Operation::Appearance: ChooseAppearance(); return;
        case Operation::Exit:
            if (frame_) frame_->close();
            return;
        case Operation::ShutDown: ShutDownComputer(); return;
        default: break;
    }
    const auto it = operations_.find(op);
    if (it != operations_.end() && it->second) {
        it->second(frame_.data());
        return;
    }
    QString name = caption;
    // Drops the menu accelerator mark, so "&Порт" is shown as "Порт".
    name.remove('&');
    prompter_.Message(QStringLiteral("«%1»: эта функция в данной версии программы ещё не "
                                     "подключена.")
                          .arg(name)
                          .toStdString(),
                      MsgIcon::Information);
}

bool Workstation::ChooseEcuType(QWidget* parent) {
    std::array<QString, 12> names;
    // The position in the array is the type number itself, 0 to 11.
    for (int t = 0; t < 12; ++t) names[t] = TypeName(t);
    EcuTypeDialog dlg(station_.Ecu().Selected() ? station_.Ecu().Type() : kDefaultEcuType,
                      names, Owner(parent));
    if (dlg.exec() != QDialog::Accepted) return false;
    const int chosen = dlg.ChosenType();
    // Choosing the current type again ends here with false and leaves the panel as it was.
    // Otherwise the station has already told the panel through EcuTypeSelected by the time this
    // returns, and the reset follows.
    if (!station_.ChangeEcuType(chosen)) return false;
    if (frame_ && frame_->Panel()) frame_->Panel()->ResetAfterTypeChange(chosen, TypeName(chosen));
    return true;
}

void Workstation::ChoosePort(QWidget* parent) {
    Settings& s = station_.GetSettings();
    // Written to the station's settings themselves, not to a copy. A stored port of 7 becomes 2
    // and remains 2 even if the dialog is cancelled; LoadConfig then passes that 2 to the link.
    if (s.port < 1 || s.port > 4) s.port = 2;
    std::array<std::string, 4> devices;
    // Ports count from 1 and the array from 0, so the device of port 4 is at index 3.
    for (int n = 1; n <= 4; ++n) devices[n - 1] = station_.PortMapping().Resolve(PortKey(n));
    QWidget* owner = Owner(parent);
    PortDialog dlg(s.port, devices, owner);
    // On a first run the frame is still hidden: the dialog is alone on the screen, in its
    // middle.
    if (!owner || !owner->isVisible()) CentreOnScreen(dlg);
    if (dlg.exec() != QDialog::Accepted) return;
    station_.ChoosePort(dlg.ChosenPort(), dlg.SimulatorChosen());
}

void Workstation::ChooseAppearance(QWidget* parent) {
    Settings& s = station_.GetSettings();
    AppearanceDialog dlg(s.notebook, s.showMinMax, Owner(parent));
    if (dlg.exec() != QDialog::Accepted) return;
    // The settings change only after confirmation. They are saved and in place before the live
    // part is told, so it can read the new values.
    s.notebook = dlg.Notebook();
    s.showMinMax = dlg.ShowMinMax();
    station_.SaveConfig();
    station_.Live().AppearanceChanged();
}

void Workstation::ShowAbout(QWidget* parent) {
    AboutDialog dlg(Owner(parent));
    dlg.exec();
}

void Workstation::ShutDownComputer() {
    if (!prompter_.AskYesNo("Закрыть все программы и выключить компъютер?",
                            "Выключение компъютера"))
        return;
    // Ask first and close the database only once the system has accepted, so that a
    // refusal leaves the workstation running with its database untouched.
    std::string reason;
    // An unset powerOff counts as a refusal, with an empty reason in the message.
    if (!powerOff || !powerOff(reason)) {
        prompter_.Message("Система не выполнила выключение компьютера: " + reason +
                              "\nПрограмма продолжает работу.",
                          MsgIcon::Warning, {}, true);
        return;
    }
    CloseDatabase();
    if (frame_) frame_->close();
}

}  // namespace tarvix::shell::ui
