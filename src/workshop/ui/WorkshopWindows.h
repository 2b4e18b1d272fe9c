#pragma once
// The windows of the workshop data on the panel and the frame's menu:
//  - CUserView, the users list ("Пользователи", 3002) with the user form 2004; opened by the
//    frame's 40159 and at an administrator's start; closing it ends the program;
//  - CClientView, the clients list ("Клиенты", 3007) with the client form 2003, the filter
//    form 2001 and the commands 40160 "П&росмотр", 40134 "&Данные", 40012 "&Фильтр";
//    opened by the panel's "&Клиенты".
// Every control carries its number as its objectName. Threads: the user-interface thread.
#include <QDialog>
#include <functional>
#include <string>

#include "tables/ui/LatView.h"
#include "workshop/Clients.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace tarvix::shell::ui {
class Workstation;
}
namespace tarvix::station {
class Station;
}
namespace tarvix::tables::ui {
class CRefCombo;
}

namespace tarvix::workshop {
class ClientsAC;
}

namespace tarvix::workshop::ui {

inline constexpr int kCmdView = 40160;
inline constexpr int kCmdData = 40134;
inline constexpr int kCmdFilter = 40012;

class CUserView final : public tables::ui::CAcView {
    Q_OBJECT
public:
    using CAcView::CAcView;
    // Activating a row does nothing here (no beep).
    void OnRowActivated(int row) override;
    // The list's editor with the user form's edits: upper case, 20 and 15 characters.
    void OpenEditor(int row) override;
};

class CClientView final : public tables::ui::CAcView {
    Q_OBJECT
public:
    CClientView(tables::ListAC& ac, QWidget* parent = nullptr);
    ClientsAC& Clients() const;

    void NewRecord() override;
    void EditRow(int row) override;
    void OnRowActivated(int row) override;
    // The client form: view only, new, or edit of the current row.
    void OpenClientForm(int row, bool viewOnly);
    void ViewRow(int row);
    // "&Данные": the current client, then its visits (an information box until they exist).
    void Data(int row);
    void RunFilter();
    // After the frame exists: the extra commands, the title, maximised.
    void Decorate();
    void UpdateExtraCommands();
    std::function<void()> openVisits;
    // The visits list's code: whether a visits list is open (then "&Данные" leaves the
    // menu), and what "&Данные" opens when the view has no openVisits of its own.
    static std::function<bool()> visitsListOpen;
    static std::function<void(CClientView&)> openVisitsOf;
};

// The client form (2003).
class CClientForm final : public QDialog {
    Q_OBJECT
public:
    // record 0: a new client; view: every control disabled and OK hidden.
    CClientForm(tables::Database& db, QMdiArea* area, std::uint32_t record, bool view, int currentEcu,
                QWidget* parent = nullptr);
    ~CClientForm() override;
    // Edit mode: false when the client could not be locked (the lock message was shown).
    bool Opened() const { return opened_; }
    void accept() override;
    std::uint32_t Record() const { return record_; }
    QWidget* Control(int id) const;

private:
    void PickModel();
    tables::Database& db_;
    QMdiArea* area_;
    std::uint32_t record_;
    bool view_;
    bool locked_ = false;
    bool opened_ = true;
    std::uint32_t model_ = 0;
    tables::ui::CRefCombo* modelCombo_ = nullptr;
    QComboBox* ecu_ = nullptr;
};

// The filter form (2001) over a filter; OK copies the accepted filter back.
class CFilterForm final : public QDialog {
    Q_OBJECT
public:
    CFilterForm(tables::Database& db, QMdiArea* area, const ClientFilter& f, QWidget* parent = nullptr);
    void accept() override;
    const ClientFilter& Filter() const { return f_; }
    QWidget* Control(int id) const;

private:
    tables::Database& db_;
    QMdiArea* area_;
    ClientFilter f_;
    tables::ui::CRefCombo* modelCombo_ = nullptr;
};

// The list classes, window classes and the user form's layout (what the windows need
// without a workstation).
void RegisterWorkshopLists(const std::string& programDir, const std::string& osName);

// Registers the list classes and windows, the panel's "&Клиенты" and the frame's users
// command. osName: the system's login name (the first user's prefill).
void RegisterWorkshopWindows(shell::ui::Workstation& ws, station::Station& st, const std::string& osName);

}  // namespace tarvix::workshop::ui
