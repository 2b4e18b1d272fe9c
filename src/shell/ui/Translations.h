#pragma once
// Qt's own Russian texts for its standard dialogs (the Yes/No of a question box, and the
// print, page set-up and file dialogs), from the system's Qt translations.
#include <QCoreApplication>
#include <QTranslator>

namespace tarvix::shell::ui {

// Installs qtbase_ru from the Qt translations folder into app. Returns the translator (a
// child of app), or null when the system has none (the dialogs then stay in English).
QTranslator* InstallQtTranslations(QCoreApplication& app);

}  // namespace tarvix::shell::ui
