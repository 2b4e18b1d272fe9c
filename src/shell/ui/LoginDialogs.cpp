/*
 * Asks the user to pick an entry from a list, to log in, or to name the first administrator.
 * QtLoginUi runs each form modally and copies the entries back to its caller only after
 * confirmation. The name and password fields come from MakeUpperEdit, so they share one validator
 * that limits the characters and folds them to upper case. The forms do not check a login
 * themselves; only CFirstAdministratorForm tests its entries before it closes.
 */
#include "shell/ui/LoginDialogs.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>

#include "platform/Cp1251.h"
#include "shell/Passwords.h"
#include "shell/ui/Dialogs.h"
#include "shell/ui/Fonts.h"
#include "shell/ui/Resources.h"

namespace tarvix::shell::ui {
namespace {

QString Q(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size())); }

void Prepare(QDialog* d, int id, const QString& caption) {
    d->setObjectName(IdName(id));
    d->setWindowTitle(caption);
    d->setFont(DialogFont());
    d->setModal(true);
}

QPushButton* Button(QDialog* d, int id, const char* text) {
    auto* b = new QPushButton(QString::fromUtf8(text), d);
    b->setObjectName(IdName(id));
    return b;
}

void OkCancel(QDialog* d, QBoxLayout* layout) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    QPushButton* ok = Button(d, kIdOk, "&Ввод");
    ok->setDefault(true);
    QPushButton* cancel = Button(d, kIdCancel, "&Отмена");
    // The slot is virtual, so this connection also reaches an override: CFirstAdministratorForm
    // checks its entries that way.
    QObject::connect(ok, &QPushButton::clicked, d, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    row->addWidget(ok);
    row->addWidget(cancel);
    layout->addLayout(row);
}

}  // namespace

QValidator::State UpperCaseValidator::validate(QString& input, int& pos) const {
    (void)pos;
    // Refuses control characters and those whose cp1251 conversion gives "?". A typed question
    // mark converts to the same result, so it is let through before the comparison.
    for (const QChar c : input)
        if (c.category() == QChar::Other_Control || (c != u'?' && cp1251::FromUtf8(QString(c).toStdString()) == "?"))
            return Invalid;
    // The input is rewritten in place, so the line edit shows upper case while the user types.
    input = QString::fromStdString(UpperText(input.toStdString()));
    return Acceptable;
}

// The same folding as validate(), without the character test.
void UpperCaseValidator::fixup(QString& input) const { input = QString::fromStdString(UpperText(input.toStdString())); }

QLineEdit* MakeUpperEdit(QWidget* parent, int id, int maxChars, bool masked) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(IdName(id));
    e->setMaxLength(maxChars);
    e->setValidator(new UpperCaseValidator(e));
    if (masked) e->setEchoMode(QLineEdit::Password);
    return e;
}

// Index 1 draws the administrator; every other value, negative ones too, gives the plain blue
// figure. The 18 × 18 pixels match the icon size of the list in CPickDialog.
QPixmap PickIcon(int index) {
    QPixmap p(18, 18);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    // A head and shoulders; the administrator's in dark red with a gold key beside it.
    const QColor body = index == 1 ? QColor(128, 0, 0) : QColor(0, 0, 128);
    g.setPen(Qt::NoPen);
    g.setBrush(body);
    g.drawEllipse(QRectF(4.5, 1.5, 6, 6));
    g.drawRoundedRect(QRectF(2, 8.5, 11, 8), 3, 3);
    if (index == 1) {
        g.setBrush(QColor(230, 180, 0));
        g.drawEllipse(QRectF(12, 7, 5, 5));
        g.fillRect(QRectF(14, 11.5, 1.6, 6), QColor(230, 180, 0));
    }
    return p;
}

// ---- CPickDialog ----

CPickDialog::CPickDialog(const PickRequest& r, QWidget* parent) : QDialog(parent) {
    Prepare(this, kDlgPick, Q(r.title));
    setWhatsThis(QStringLiteral("Справка %1").arg(kPickHelp));
    auto* layout = new QVBoxLayout(this);
    list_ = new QListWidget(this);
    list_->setObjectName(IdName(kPickList));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setIconSize(QSize(18, 18));
    // The entries arrive sorted by their text (the list's ascending sorting).
    for (std::size_t i = 0; i < r.entries.size(); ++i) {
        auto* item = new QListWidgetItem(QIcon(PickIcon(r.entries[i].icon)), Q(r.entries[i].text), list_);
        // Each item carries its index in r.entries, which Chosen() returns, so the result does not
        // depend on the row on display.
        item->setData(Qt::UserRole, static_cast<int>(i));
    }
    if (!r.entries.empty()) {
        // A preselection outside the list falls back to the first row: with 3 entries, 5 or -1
        // gives 0.
        const int sel = r.selected >= 0 && r.selected < list_->count() ? r.selected : 0;
        list_->setCurrentRow(sel);
    }
    list_->setMinimumSize(260, 200);
    list_->installEventFilter(this);
    connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    layout->addWidget(list_);
    OkCancel(this, layout);
    list_->setFocus();
}

bool CPickDialog::eventFilter(QObject* o, QEvent* e) {
    // The filter sees the key before the list does, so Space and both Enter keys confirm instead
    // of acting on the list.
    if (o == list_ && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Space || k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            accept();
            return true;
        }
    }
    return QDialog::eventFilter(o, e);
}

int CPickDialog::Chosen() const {
    // Without a current item, as in an empty list, the answer is -1, which Pick() turns into a
    // cancel even if the dialog was confirmed.
    const QListWidgetItem* item = list_->currentItem();
    return item ? item->data(Qt::UserRole).toInt() : -1;
}

// ---- CLoginForm ----

CLoginForm::CLoginForm(const QString& title, const QString& name, const QString& password, const QString& notice,
                       QWidget* parent)
    : QDialog(parent) {
    Prepare(this, kDlgLogin, title.isEmpty() ? QStringLiteral("Регистрация пользователя") : title);
    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(notice, this);
    note->setObjectName(IdName(kLoginNotice));
    note->setStyleSheet(QStringLiteral("color: rgb(192, 0, 0);"));
    // A hidden label takes no room, so a form without a notice shows no gap.
    note->setVisible(!notice.isEmpty());
    layout->addWidget(note);
    auto* form = new QFormLayout;
    // The name takes what the users table holds; the password what every password edit
    // takes.
    name_ = MakeUpperEdit(this, kLoginName, static_cast<int>(kMaxUserName), false);
    password_ = MakeUpperEdit(this, kLoginPassword, static_cast<int>(kMaxPassword), true);
    // Both values are only a starting text; the focus then goes to the name if it came empty,
    // otherwise to the password.
    name_->setText(name);
    password_->setText(password);
    form->addRow(QStringLiteral("Имя"), name_);
    form->addRow(QStringLiteral("Пароль"), password_);
    layout->addLayout(form);
    OkCancel(this, layout);
    setMinimumWidth(300);
    (name.isEmpty() ? name_ : password_)->setFocus();
}

QString CLoginForm::Name() const { return name_->text(); }
QString CLoginForm::Password() const { return password_->text(); }

// ---- CFirstAdministratorForm ----

CFirstAdministratorForm::CFirstAdministratorForm(const QString& name, QWidget* parent) : QDialog(parent) {
    Prepare(this, kDlgFirstAdministrator, QStringLiteral("Первый администратор"));
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral("В базе ещё нет пользователей.\n"
                                            "Введите имя и пароль администратора:\n"
                                            "он сможет заводить других пользователей."),
                             this);
    layout->addWidget(intro);
    auto* form = new QFormLayout;
    name_ = MakeUpperEdit(this, kFirstName, static_cast<int>(kMaxUserName), false);
    password_ = MakeUpperEdit(this, kFirstPassword, static_cast<int>(kMaxPassword), true);
    // Needs the same length limit as the password: a shorter one would cut off the repetition of a
    // long password.
    repeat_ = MakeUpperEdit(this, kFirstRepeat, static_cast<int>(kMaxPassword), true);
    name_->setText(name);
    form->addRow(QStringLiteral("Имя"), name_);
    form->addRow(QStringLiteral("Пароль"), password_);
    form->addRow(QStringLiteral("Повтор пароля"), repeat_);
    layout->addLayout(form);
    message_ = new QLabel(this);
    message_->setObjectName(IdName(kFirstMessage));
    message_->setStyleSheet(QStringLiteral("color: rgb(192, 0, 0);"));
    layout->addWidget(message_);
    OkCancel(this, layout);
    setMinimumWidth(320);
    (name.isEmpty() ? name_ : password_)->setFocus();
}

QString CFirstAdministratorForm::Name() const { return name_->text(); }
QString CFirstAdministratorForm::Password() const { return password_->text(); }

// Runs in place of QDialog::accept when the user confirms. An empty answer from
// CheckNewCredentials lets the form close; any other is shown as the message, and the form stays
// open with what was typed.
void CFirstAdministratorForm::accept() {
    int focus = -1;
    const std::string refused = CheckNewCredentials(name_->text().toStdString(), password_->text().toStdString(),
                                                    repeat_->text().toStdString(), true, &focus);
    if (!refused.empty()) {
        message_->setText(Q(refused));
        QLineEdit* edits[] = {name_, password_, repeat_};
        // focus indexes edits: 0 name, 1 password, 2 repetition. With the initial -1 the focus
        // stays where it is, and the message is shown all the same.
        if (focus >= 0 && focus < 3) {
            edits[focus]->setFocus();
            edits[focus]->selectAll();
        }
        return;
    }
    QDialog::accept();
}

// ---- QtLoginUi ----

LoginUi::PickResult QtLoginUi::Pick(const PickRequest& request, int& chosen) {
    CPickDialog d(request);
    // On a cancelled dialog chosen keeps the caller's value; confirming without a current item
    // sets it to -1 and still returns Cancel.
    if (d.exec() != QDialog::Accepted) return PickResult::Cancel;
    chosen = d.Chosen();
    return chosen < 0 ? PickResult::Cancel : PickResult::Ok;
}

bool QtLoginUi::AskCredentials(std::string_view title, std::string& name, std::string& password,
                               std::string_view notice) {
    // name and password go in as the prefilled text and are overwritten only after confirmation;
    // cancelling leaves both as they were.
    CLoginForm f(Q(title), Q(name), Q(password), Q(notice));
    if (f.exec() != QDialog::Accepted) return false;
    name = f.Name().toStdString();
    password = f.Password().toStdString();
    return true;
}

bool QtLoginUi::AskFirstAdministrator(std::string& name, std::string& password) {
    // Only the name is prefilled; a password passed in is not shown. Once exec() reports Accepted,
    // the entries have passed the check in accept().
    CFirstAdministratorForm f(Q(name));
    if (f.exec() != QDialog::Accepted) return false;
    name = f.Name().toStdString();
    password = f.Password().toStdString();
    return true;
}

}  // namespace tarvix::shell::ui
