/*
 * Loads Qt's Russian base texts and installs them; if either step fails, the translator is deleted
 * and null is returned.
 */
#include "shell/ui/Translations.h"

#include <QLibraryInfo>

namespace tarvix::shell::ui {

QTranslator* InstallQtTranslations(QCoreApplication& app) {
    auto* t = new QTranslator(&app);
    if (!t->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(t)) {
        delete t;
        return nullptr;
    }
    return t;
}

}  // namespace tarvix::shell::ui
