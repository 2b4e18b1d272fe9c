// Qt's standard dialogs speak Russian: the question box of the first start answers "Да" or
// "Нет".
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>

#include "UiTestSupport.h"
#include "shell/ui/GuiPrompter.h"
#include "shell/ui/Translations.h"

namespace tarvix::shell::ui {
namespace {

TEST(QtTranslations, QuestionBoxButtonsAreDaAndNet) {
    QTranslator* t = InstallQtTranslations(testing::App());
    ASSERT_NE(t, nullptr) << "qtbase_ru.qm not found (qt6-translations-l10n)";
    QStringList texts;
    testing::OnNextDialog([&](QDialog* d) {
        auto* box = qobject_cast<QMessageBox*>(d);
        ASSERT_NE(box, nullptr);
        testing::MaybeSave(box, "question-box-ru");
        // The button texts may carry an ampersand marking the shortcut letter; it is removed
        // before comparing.
        for (QAbstractButton* b : box->buttons()) texts << b->text().remove('&');
        box->button(QMessageBox::No)->click();
    });
    GuiPrompter prompter;
    EXPECT_FALSE(prompter.AskYesNo("Создать новую базу?"));
    // The order of the buttons depends on the platform's style, so the texts are sorted first.
    texts.sort();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Да"), QStringLiteral("Нет")}));
    // The translator is taken off the application before it is deleted, and later tests in this
    // process see Qt's own texts again.
    QCoreApplication::removeTranslator(t);
    delete t;
}

}  // namespace
}  // namespace tarvix::shell::ui
