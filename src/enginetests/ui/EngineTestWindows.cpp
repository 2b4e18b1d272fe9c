/*
 * Gives the engine tests their Qt windows and hooks them to the panel's operations. An operation
 * builds a WindowHost and hands it to RunEngineTest; through it come the settings dialog, the
 * running display and the result sheet, which block in exec() until closed. The runner is advanced
 * by a timer inside its dialog, and stopping is a request: the window stays until the runner
 * reports its end. The sheet reaches paper and PDF through one painting routine, so both look
 * alike. While a test is up, closing the main window is held back and carried out afterwards.
 */
#include "enginetests/ui/EngineTestWindows.h"

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "ecu/service/ui/WaitDialog.h"
#include "ecu/tables/EcuTypes.h"
#include "enginetests/SheetClient.h"
#include "platform/Files.h"
#include "platform/FileSystem.h"
#include "platform/Prompter.h"
#include "shell/ui/Fonts.h"
#include "shell/ui/Resources.h"
#include "shell/ui/MainFrame.h"
#include "shell/ui/Workstation.h"
#include "station/Station.h"
#include "workshop/OpenWorkshop.h"
#include "workshop/WorkshopSession.h"

namespace tarvix::enginetests::ui {

using shell::ui::IdName;

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }

QLabel* Label(QWidget* parent, int id, const QString& text = {}) {
    auto* l = new QLabel(text, parent);
    if (id) l->setObjectName(IdName(id));
    return l;
}
}  // namespace

// ---------------------------------------------------------------- settings

SettingsDialog::SettingsDialog(TestKind kind, const TestSettings& s, const std::string& current,
                               QWidget* parent)
    : QDialog(parent), kind_(kind), s_(s) {
    // The test kind alone decides the widgets; fields_ ties each edit to its slot, so accept()
    // needs no layout.
    const SettingsLayout& layout = LayoutOf(kind);
    setObjectName(IdName(layout.dialog));
    setWindowTitle(Q(layout.title));
    setFont(shell::ui::DialogFont());
    auto* top = new QVBoxLayout(this);
    for (const SettingsGroup& g : layout.groups) {
        QWidget* holder = this;
        QGridLayout* grid = new QGridLayout;
        if (*g.caption) {
            auto* box = new QGroupBox(Q(g.caption), this);
            box->setLayout(grid);
            top->addWidget(box);
            holder = box;
        } else {
            top->addLayout(grid);
        }
        int row = 0;
        for (const SettingsField& f : g.fields) {
            auto* edit = new QLineEdit(holder);
            edit->setObjectName(IdName(f.control));
            const SlotRange r = RangeOf(f.slot);
            // The validator only restrains typing; it lets unfinished input such as an empty field
            // stand, so accept() checks everything again.
            edit->setValidator(new QIntValidator(r.lo, r.hi, edit));
            // A stored fraction is cut, not rounded: 1000.9 appears as 1000, and 1000 is what OK
            // then puts into the slot.
            edit->setText(QString::number(static_cast<long long>(std::trunc(s_[static_cast<std::size_t>(f.slot)]))));
            edit->setMaximumWidth(90);
            auto* label = new QLabel(Q(f.label), holder);
            label->setBuddy(edit);
            grid->addWidget(label, row, 0);
            grid->addWidget(edit, row, 1);
            fields_.emplace_back(f.slot, edit);
            ++row;
        }
    }
    if (layout.currentValue) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("Текущая температура"), this));
        auto* cur = new QLineEdit(Q(current), this);
        cur->setObjectName(IdName(kPrompt));
        cur->setReadOnly(true);
        cur->setMaximumWidth(90);
        row->addWidget(cur);
        top->addLayout(row);
    }
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(IdName(shell::ui::kIdOk));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    cancel->setObjectName(IdName(shell::ui::kIdCancel));
    connect(ok, &QPushButton::clicked, this, &SettingsDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    top->addLayout(buttons);
}

void SettingsDialog::accept() {
    // Starting from s_ carries along the slots this dialog does not show; working on a copy leaves
    // s_ untouched when the entry is refused.
    TestSettings s = s_;
    refusal_.clear();
    for (auto [slot, edit] : fields_) {
        bool ok = false;
        const int v = edit->text().toInt(&ok);
        // toInt fails on an empty field or a number too large for int; NaN then makes
        // CheckSettings refuse the slot with its range text instead of taking a 0.
        s[static_cast<std::size_t>(slot)] = ok ? v : std::nan("");
    }
    const std::string refusal = CheckSettings(kind_, s);
    if (!refusal.empty()) {
        refusal_ = Q(refusal);
        QApplication::beep();
        // The dialog stays; the box over it is modal to it alone.
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("ТАРВИКС"), refusal_, QMessageBox::Ok, this);
        // open() returns at once, so the box lives on the heap and deletes itself when closed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    s_ = s;
    QDialog::accept();
}

// ---------------------------------------------------------------- runner

RunnerDialog::RunnerDialog(TestRunner& runner, QWidget* parent) : QDialog(parent), runner_(runner) {
    setObjectName(IdName(kDlgRunner));
    setFont(shell::ui::DialogFont());
    setMinimumWidth(460);
    auto* top = new QVBoxLayout(this);
    prompt_ = Label(this, kPrompt);
    prompt_->setAlignment(Qt::AlignCenter);
    prompt_->setWordWrap(true);
    prompt_->setMinimumHeight(48);
    top->addWidget(prompt_);
    auto* row = new QHBoxLayout;
    valueLabel_ = Label(this, kValueLabel);
    value_ = new QLineEdit(this);
    value_->setObjectName(IdName(kValueField));
    value_->setReadOnly(true);
    value_->setAlignment(Qt::AlignRight);
    value_->setMaximumWidth(100);
    row->addWidget(valueLabel_);
    row->addWidget(value_);
    top->addLayout(row);
    caption_ = Label(this, kProgressCaption);
    caption_->setAlignment(Qt::AlignCenter);
    top->addWidget(caption_);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(IdName(kProgress));
    progress_->setTextVisible(false);
    top->addWidget(progress_);
    auto* ends = new QHBoxLayout;
    left_ = Label(this, kLeftEnd);
    right_ = Label(this, kRightEnd);
    ends->addWidget(left_);
    ends->addStretch();
    ends->addWidget(right_);
    top->addLayout(ends);
    auto* stop = new QPushButton(QStringLiteral("&Остановить тест (Esc)"), this);
    stop->setObjectName(IdName(kStopButton));
    connect(stop, &QPushButton::clicked, this, [this] { runner_.RequestStop(); });
    top->addWidget(stop, 0, Qt::AlignCenter);
    timer_ = new QTimer(this);
    timer_->setInterval(kRunnerPeriodMs);
    connect(timer_, &QTimer::timeout, this, &RunnerDialog::Tick);
    timer_->start();
    Show(runner_.Display());
}

void RunnerDialog::Show(const RunnerDisplay& d) {
    setWindowTitle(Q(d.title));
    prompt_->setText(Q(d.prompt));
    valueLabel_->setText(Q(d.valueLabel));
    value_->setText(Q(d.value));
    caption_->setText(Q(d.caption));
    left_->setText(Q(d.leftEnd));
    right_->setText(Q(d.rightEnd));
    // An upper end below the lower one is raised to it, giving an empty range instead of a
    // reversed one.
    progress_->setRange(d.rangeLo, std::max(d.rangeLo, d.rangeHi));
    // QProgressBar ignores a value outside its range and would keep the old one, so the position
    // is clamped: 120 in a range of 0..100 shows a full bar.
    progress_->setValue(std::clamp(d.position, progress_->minimum(), progress_->maximum()));
}

// One step of the test per timer shot: the runner moves on first, then its new state is shown, so
// the last display is set before the dialog closes.
void RunnerDialog::Tick() {
    runner_.Tick();
    Show(runner_.Display());
    setProperty("measuring", runner_.Measuring());  // for automation
    if (runner_.Ended()) {
        // done() hides the dialog without destroying it; a timer left running could step a runner
        // that has ended.
        timer_->stop();
        done(runner_.EndCode());
    }
}

// Esc comes here. The base reject() is not called, because it would end exec() while the runner is
// still at work, and no Tick would be left to take it to its end.
void RunnerDialog::reject() { runner_.RequestStop(); }

// The window's close button gives the same request; ignoring the event keeps the window up until
// Tick closes it.
void RunnerDialog::closeEvent(QCloseEvent* e) {
    runner_.RequestStop();
    e->ignore();
}

// ---------------------------------------------------------------- sheet

SheetDialog::SheetDialog(const ResultSheet& sheet, TestKind kind, const TestSettings& s,
                         SheetContext ctx, QWidget* parent)
    : QDialog(parent), sheet_(sheet), kind_(kind), settings_(s), ctx_(std::move(ctx)) {
    setObjectName(IdName(kDlgSheet));
    setWindowTitle(QStringLiteral("Результат испытания"));
    setFont(shell::ui::DialogFont());
    auto* top = new QVBoxLayout(this);
    auto* head = new QHBoxLayout;
    auto* icon = Label(this, kSheetIcon);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    head->addWidget(icon);
    auto* title = Label(this, kSheetTitle, Q(sheet.title));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    head->addWidget(title, 1);
    top->addLayout(head);
    auto* grid = new QGridLayout;
    // Rows with an empty label keep their place here as blank fields, though the page and the TSV
    // leave them out. Row i takes the i-th entry of both control number tables.
    for (int i = 0; i < kSheetPairs; ++i) {
        const SheetRow& r = sheet.rows[static_cast<std::size_t>(i)];
        grid->addWidget(Label(this, kSheetLabels[i], Q(r.label)), i, 0);
        auto* v = new QLineEdit(Q(r.value), this);
        v->setObjectName(IdName(kSheetValues[i]));
        v->setReadOnly(true);
        v->setMinimumWidth(130);
        grid->addWidget(v, i, 1);
    }
    top->addLayout(grid);
    auto* buttons = new QHBoxLayout;
    auto* close = new QPushButton(QStringLiteral("&Закрыть"), this);
    close->setObjectName(IdName(kSheetClose));
    close->setDefault(true);
    auto* repeat = new QPushButton(QStringLiteral("&Повторить"), this);
    repeat->setObjectName(IdName(kSheetRepeatButton));
    auto* print = new QPushButton(QStringLiteral("&Печать"), this);
    print->setObjectName(IdName(kSheetPrint));
    auto* save = new QPushButton(QStringLiteral("&Сохранить"), this);
    save->setObjectName(IdName(kSheetSave));
    // The button's number is the dialog result; ShowSheet tells a repeat by it, and Esc gives 0,
    // which counts as closing.
    connect(close, &QPushButton::clicked, this, [this] { done(kSheetClose); });
    connect(repeat, &QPushButton::clicked, this, [this] { done(kSheetRepeatButton); });
    connect(print, &QPushButton::clicked, this, &SheetDialog::Print);
    connect(save, &QPushButton::clicked, this, &SheetDialog::Save);
    for (auto* b : {close, repeat, print, save}) buttons->addWidget(b);
    top->addLayout(buttons);
    askFileName = [this](const QString& proposed) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить"), proposed,
                                            QStringLiteral("PDF (*.pdf);;Текст TSV (*.tsv)"));
    };
}

// Clock and client are read on each call, so the page carries the time it was made, not the time
// of the test.
SheetPage SheetDialog::Page() const {
    const LocalTime now = ctx_.clock ? ctx_.clock->Now() : LocalTime{};
    return MakeSheetPage(sheet_, kind_, settings_, now, ctx_.ecuName, ctx_.client ? ctx_.client() : "");
}

bool SheetDialog::SaveTo(const QString& path, QString& error) const {
    // Only the .tsv ending, whatever its case, selects text; all else, a name with no ending
    // included, is written as PDF.
    const QByteArray bytes = path.endsWith(QStringLiteral(".tsv"), Qt::CaseInsensitive)
                                 ? QByteArray::fromStdString(SheetTsv(sheet_, ctx_.client ? ctx_.client() : ""))
                                 : SheetPdf(Page());
    FileSystem fs;
    int err = 0;
    if (!fs.WriteReplacing(path.toStdString(), std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), &err)) {
        error = QStringLiteral("Не могу записать файл %1\nОшибка N%2").arg(path).arg(err);
        return false;
    }
    return true;
}

void SheetDialog::Print() {
    QPrinter printer(QPrinter::HighResolution);
    QPrintPreviewDialog preview(&printer, this);
    // The page is made once, before the preview, so repeated paint requests show the same time and
    // client. It lives in this stack frame, which exec() keeps alive for the lambda's reference.
    const SheetPage page = Page();
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, [&page](QPrinter* p) {
        QPainter painter(p);
        // The rectangle starts at 0,0 because the painter's origin already is the corner of the
        // printable area; pageRect's own offset would count the printer's margin twice.
        PaintSheetPage(painter, QRect(QPoint(0, 0), p->pageRect(QPrinter::DevicePixel).size().toSize()), page);
    });
    preview.exec();
}

void SheetDialog::Save() {
    std::string error;
    if (!ctx_.recordsDir.empty()) files::CreateDirPath(ctx_.recordsDir, error);
    // No separator is added, so recordsDir must end in one, as the "Records/" of RunFromPanel
    // does.
    const QString proposed = Q(ctx_.recordsDir) + Q(sheet_.title) + QStringLiteral(".pdf");
    const QString path = askFileName ? askFileName(proposed) : QString();
    if (path.isEmpty()) return;
    QString failure;
    if (!SaveTo(path, failure)) QMessageBox::warning(this, QStringLiteral("ТАРВИКС"), failure);
}

// Lays the page out from top to bottom: y is the shared pen position, moved down by both lambdas,
// so the order of calls is the order on paper. Spacing derives from the device's dpi, which keeps
// the proportions equal on printer and PDF.
void PaintSheetPage(QPainter& p, const QRect& page, const SheetPage& c) {
    const int dpi = p.device()->logicalDpiY();
    const int margin = dpi * 3 / 4;
    QFont title(QStringLiteral("Times New Roman"));
    title.setPointSize(16);
    title.setBold(true);
    QFont body(QStringLiteral("Times New Roman"));
    body.setPointSize(11);
    QFont bold = body;
    bold.setBold(true);
    // Line height is 1.7 times the 11 pt body size, in device pixels. The divisions come last
    // because the arithmetic is in integers: at 300 dpi 56100 / 10 / 72 gives 77, whereas 17 / 10
    // taken first would be 1.
    const int line = dpi * 11 * 17 / 10 / 72;
    int y = page.top() + margin;
    const int left = page.left() + margin, width = page.width() - 2 * margin;
    p.setFont(title);
    p.drawText(QRect(left, y, width, line * 2), Qt::AlignHCenter | Qt::AlignTop, Q(c.title));
    y += line * 2 + line / 2;
    p.setFont(body);
    auto text = [&](const QString& s) {
        p.drawText(QRect(left, y, width, line), Qt::AlignLeft | Qt::AlignVCenter, s);
        y += line;
    };
    text(QStringLiteral("Дата и время: ") + Q(c.when));
    text(QStringLiteral("Блок: ") + Q(c.ecu));
    if (!c.client.empty()) text(Q(kClientLabel) + QStringLiteral(": ") + Q(c.client));
    y += line / 2;
    auto pairs = [&](const std::vector<std::pair<std::string, std::string>>& rows) {
        for (const auto& [label, value] : rows) {
            p.drawText(QRect(left, y, width * 2 / 3, line), Qt::AlignLeft | Qt::AlignVCenter, Q(label));
            p.drawText(QRect(left + width * 2 / 3, y, width / 3, line), Qt::AlignRight | Qt::AlignVCenter, Q(value));
            p.drawLine(left, y + line, left + width, y + line);
            y += line;
        }
    };
    pairs(c.pairs);
    if (!c.settings.empty()) {
        y += line;
        p.setFont(bold);
        text(QStringLiteral("Условия испытания"));
        p.setFont(body);
        pairs(c.settings);
    }
}

QByteArray SheetPdf(const SheetPage& content) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // Painter and writer live in this inner block because their destructors finish the
        // document; bytes is complete only after it. The painter, declared last, goes first, while
        // the writer still exists.
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        // Must come before the painter starts and before width() and height() are read, as both
        // are counted in this resolution.
        writer.setResolution(300);
        writer.setTitle(Q(content.title));
        QPainter painter(&writer);
        PaintSheetPage(painter, QRect(0, 0, writer.width(), writer.height()), content);
    }
    return bytes;
}

// ---------------------------------------------------------------- host

WindowHost::WindowHost(QWidget* owner, Prompter& prompter, SheetContext ctx)
    : owner_(owner), prompter_(prompter), ctx_(std::move(ctx)),
      wait_(std::make_unique<ecu::service::ui::DialogWaitUi>(owner)) {}

WindowHost::~WindowHost() = default;

bool WindowHost::EditSettings(TestKind kind, TestSettings& s, const std::string& current) {
    SettingsDialog dlg(kind, s, current, owner_);
    if (dlg.exec() != QDialog::Accepted) return false;
    s = dlg.Settings();
    return true;
}

ecu::service::WaitUi& WindowHost::Waiting() { return *wait_; }

int WindowHost::RunRunner(TestRunner& runner) {
    RunnerDialog dlg(runner, owner_);
    // Set only while the dialog runs, so that CloseGuard can reach the test in progress.
    running_ = &runner;
    const int code = dlg.exec();
    running_ = nullptr;
    // The runner's own code wins; if the dialog ended some other way, a positive result is passed
    // on and 0 becomes kEndCancelled.
    return runner.Ended() ? runner.EndCode() : (code > 0 ? code : kEndCancelled);
}

int WindowHost::ShowSheet(const ResultSheet& sheet, TestKind kind, const TestSettings& s) {
    SheetDialog dlg(sheet, kind, s, ctx_, owner_);
    const int button = dlg.exec();
    return button == kSheetRepeatButton ? kSheetRepeat : kSheetClose;
}

void WindowHost::Warning(const std::string& text) {
    prompter_.Message(text, MsgIcon::Warning, {}, true, true);
}

void WindowHost::LinkError(const std::string& text) {
    if (!text.empty()) prompter_.Message(text, MsgIcon::Error, {}, true, true);
}

// ---------------------------------------------------------------- the panel's operations

namespace {

// Stops a running test when the main window is asked to close, and closes it afterwards.
class CloseGuard final : public QObject {
public:
    explicit CloseGuard(QObject* parent) : QObject(parent) {}
    WindowHost* host = nullptr;
    bool closeAfter = false;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::Close || !host) return QObject::eventFilter(watched, e);
        // A close can arrive while a settings or sheet dialog is up and no runner is at work; then
        // it is only remembered.
        if (TestRunner* r = host->Running()) r->RequestStop();
        closeAfter = true;
        e->ignore();
        return true;
    }
};

void RunFromPanel(TestKind kind, QWidget* main, station::Station& st, Prompter& prompter,
                  const std::function<std::string()>& client) {
    if (!st.Ecu().Selected() || !TestOffered(kind, st.Ecu().Type())) return;
    SheetContext ctx;
    ctx.ecuName = st.Ecu().TypeName();
    // The station's current client, read when the page is made (the clients list may
    // choose another while a sheet is open).
    ctx.client = client ? client : [&st] {
        workshop::WorkshopSession* w = st.Workshop();
        // A workshop that is not open gives an empty client, and the page drops its client line.
        if (!w || !w->Database() || !w->Database()->database) return std::string();
        return ClientAndCar(*w->Database()->database, st.CurrentClient().record);
    };
    ctx.recordsDir = st.ProgramDir() + "Records/";
    ctx.clock = &st.GetClock();
    WindowHost host(main, prompter, ctx);
    QPointer<QWidget> window(main);
    // As a child of main the guard dies with it, which is why window, a QPointer, is tested below
    // before guard is touched.
    auto* guard = main ? new CloseGuard(main) : nullptr;
    if (guard) {
        guard->host = &host;
        main->installEventFilter(guard);
    }
    TestEnv env{st.Link(), st.Config(), host, st.GetClock()};
    RunEngineTest(kind, env);
    if (guard && window) {
        // The filter comes off at once, as guard->host points to a local that ends with this
        // function, while deleteLater waits for the event loop.
        main->removeEventFilter(guard);
        const bool closeAfter = guard->closeAfter;
        guard->deleteLater();
        // The delay of 0 lets this function and its callers return before close() runs; the lambda
        // looks at window again since it may be gone by then.
        if (closeAfter) QTimer::singleShot(0, window, [window] { if (window) window->close(); });
    }
}

}  // namespace

void RegisterEngineTests(shell::ui::Workstation& ws, station::Station& st, Prompter& prompter,
                         std::function<std::string()> client) {
    const std::pair<shell::Operation, TestKind> ops[] = {
        {shell::Operation::TestCranking, TestKind::Cranking},
        {shell::Operation::TestStart, TestKind::Start},
        {shell::Operation::TestAcceleration, TestKind::Acceleration},
        {shell::Operation::TestIdleAcceleration, TestKind::IdleAcceleration},
        {shell::Operation::TestMechanicalLosses, TestKind::MechanicalLosses},
        {shell::Operation::TestWarmUp, TestKind::WarmUp},
    };
    // st and prompter are captured by reference and must outlive the registered operations; client
    // is copied into each. kind is captured by initializer, as a structured binding could not be
    // captured by plain name before C++20.
    for (auto [op, kind] : ops)
        ws.RegisterOperation(op, [&st, &prompter, client, kind = kind](QWidget* main) {
            RunFromPanel(kind, main, st, prompter, client);
        });
}

}  // namespace tarvix::enginetests::ui
