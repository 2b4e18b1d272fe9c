#pragma once
// The table windows on the workstation's panel and menu: "&Клиенты" opens "Клиенты",
// "&1. Из файлов" opens "Записи", the frame's "Пользователи" (40159) opens "Пользователи".
// Each list is a plain CAcView until its own window class is registered for its name
// (RegisterListWindow). Call once before Workstation::Start.
namespace tarvix::shell::ui {
class Workstation;
}

namespace tarvix::tables::ui {
void RegisterTableWindows(shell::ui::Workstation& ws);
}
