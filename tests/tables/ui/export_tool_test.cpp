// The list's export through its window and through tarvix-db on the same base: the same bytes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTimer>

#include "platform/Files.h"
#include "workshop/ClientsList.h"
#include "workshop/WorkshopSchema.h"
#include "ui_fixture.h"

namespace tarvix::tables::ui::testing {
namespace {

TEST(ExportTool, TheWindowsFileAndTheToolsCp1251ExportAreTheSameBytes) {
    std::string windowFile;
    {
        Desk d;
        // The clients' own cells (type names, the year) as the workstation registers them.
        workshop::RegisterClientsList(d.dir.Path());
        struct Client {
            const char* name;
            std::int32_t type;
            std::int32_t year;
            const char* phone;
        };
        const std::uint32_t car = d.AddCar("ВАЗ-2107");
        for (const Client& c : {Client{"Иванов И.И.", 3, 1999, "123-45-67"}, Client{"Авдеев", 0, 0, ""},
                                Client{"Ливанов", 11, 2003, "8 (812) 555"}}) {
            TabDesc& t = d.Db().GetTab(workshop::kClients);
            t.ClearRecord();
            t.SetText(W("Фамилия И.О."), W(c.name));
            t.SetText(W("Телефон"), W(c.phone));
            t.SetNumber(W("Тип ЭБУ"), c.type);
            t.SetNumber(W("Год выпуска"), c.year);
            t.SetNumber(W("Авто"), static_cast<std::int32_t>(car));
            std::uint32_t r = 0;
            ASSERT_TRUE(d.Db().InsertRec(t, false, &r));
        }
        CAcView* v = d.Open("Клиенты");
        ASSERT_NE(v, nullptr);
        ASSERT_TRUE(v->Frame()->Command(kCmdExport)->isEnabled());
        windowFile = QDir::cleanPath(QString::fromStdString(d.dir.Path() + "/clients.txt")).toStdString();
        // The save dialog, answered as a user would: the name typed, the filter "Тексты".
        QString proposed, filter, chosen;
        QStringList filters;
        // The save dialog as Qt's own widget (a platform's native one cannot be answered here).
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
        QTimer poll;
        int tries = 0;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QFileDialog* fd = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* f = qobject_cast<QFileDialog*>(w); f && f->isVisible()) fd = f;
            if (!fd) {
                if (++tries > 500) poll.stop();
                return;
            }
            poll.stop();
            proposed = QFileInfo(fd->selectedFiles().value(0)).fileName();
            filters = fd->nameFilters();
            fd->selectNameFilter(filters.value(0));
            filter = fd->selectedNameFilter();
            // Typed into the name box as a user would (selectFile leaves a focused box as it is).
            auto* name = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!name) return;
            name->setText(QString::fromStdString(windowFile));
            static_cast<QDialog*>(fd)->accept();  // its own accept: the name checked as typed
            chosen = fd->selectedFiles().join(QStringLiteral(",")) + QStringLiteral(" result %1").arg(fd->result());
        });
        poll.start(10);
        v->Frame()->Command(kCmdExport)->trigger();
        Desk::Settle();
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false);
        EXPECT_EQ(proposed, QStringLiteral("Клиенты.txt"));
        EXPECT_EQ(filter, QStringLiteral("Тексты ( *.TXT)"));
        EXPECT_EQ(filters.size(), 2);
        ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(windowFile)))
            << "chosen: " << chosen.toStdString() << "; last message: " << d.prompter.Last();
        v->Frame()->close();
        Desk::Settle();
        // The base goes as the workstation's does at its end: flushed and closed.
        d.database.reset();
        d.client.reset();
        d.base.reset();
        RegisterListClass(W("Клиенты"), nullptr);
        // The tool on the same folder, once the window's side let go of the base.
        std::string window;
        int err = 0;
        ASSERT_TRUE(files::ReadWholeFile(windowFile, window, err));
        QProcess tool;
        const QString out = QString::fromStdString(d.dir.Path() + "/tool.txt");
        tool.start(QStringLiteral(TARVIX_DB_TOOL),
                   {QStringLiteral("--dir"), QString::fromStdString(d.dir.Path()), QStringLiteral("export"),
                    QStringLiteral("Клиенты"), QStringLiteral("--encoding"), QStringLiteral("cp1251"), QStringLiteral("--out"), out});
        ASSERT_TRUE(tool.waitForFinished(30000));
        EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
        std::string fromTool;
        ASSERT_TRUE(files::ReadWholeFile(out.toStdString(), fromTool, err));
        EXPECT_EQ(fromTool, window);
        // Both are the list as the window shows it: the type's name, the year, CP1251, no final LF.
        EXPECT_NE(window.find(W("Иванов И.И.")), std::string::npos);
        EXPECT_NE(window.find(W("\tВАЗ-2107\t")), std::string::npos);
        EXPECT_NE(window.find("\t1999"), std::string::npos);
        ASSERT_FALSE(window.empty());
        EXPECT_NE(window.back(), '\n');
    }
}

}  // namespace
}  // namespace tarvix::tables::ui::testing
