/*
 * Drives the real TCP settings dialog with simulated clicks and key presses. One dialog goes
 * through a row of bad inputs, each of which must leave it open with a single message, and then a
 * good one that closes it and supplies the resulting address.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>

#include "dbclient/qt/TcpConfigDialog.h"
#include "support/ScriptedPrompter.h"

namespace tarvix::dbclient::qt {
namespace {

// Widgets need a QApplication first. It keeps a reference to argc and uses argv for its whole
// life, hence the statics.
QApplication& App() {
    static int argc = 1;
    static char name[] = "dbclient_qt_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

TEST(TcpConfigDialogTest, TheChecksKeepItOpenUntilAnAddressAndPortAreUsable) {
    App();
    tarvix::testing::ScriptedPrompter p;
    // No IP_PORT configured: the start presets 4412.
    TcpConfigDialog d(FromConfiguration("10.0.0.5", "").preset, p);
    d.show();
    EXPECT_EQ(d.PortEdit()->text(), "4412");
    EXPECT_EQ(d.windowTitle(), "TCP configuration");
    auto* ok = d.findChild<QPushButton*>("IDOK");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), "&Ввод");
    struct Case {
        const char* address;
        const char* port;
        bool accepted;
    } cases[] = {{"300.1.1.1", "4412", false}, {"10.0.0.7", "65536", false}, {"10.0.0.7", "1023", false},
                 {"10.0.0.7", "65535", true}};
    // The accepted case has to stay last, because it closes the dialog that the other rounds click
    // in.
    for (const Case& c : cases) {
        d.AddressEdit()->setText(c.address);
        d.PortEdit()->setText(c.port);
        // Cleared each round so that the count of one below belongs to this click alone.
        p.shown.clear();
        QTest::mouseClick(ok, Qt::LeftButton);
        EXPECT_EQ(d.result() == QDialog::Accepted, c.accepted) << c.address << " " << c.port;
        EXPECT_EQ(d.isVisible(), !c.accepted);
        if (!c.accepted) {
            ASSERT_EQ(p.shown.size(), 1u);
            EXPECT_EQ(p.shown[0].text, "Wrong address!");
        }
    }
    EXPECT_EQ(d.Address().address, "10.0.0.7");
    EXPECT_EQ(d.Address().port, 65535);
    // The address edit takes at most 15 characters of digits and dots.
    d.AddressEdit()->clear();
    QTest::keyClicks(d.AddressEdit(), "192.168.100.200x1");
    EXPECT_EQ(d.AddressEdit()->text().size(), 15);
    // Saves a picture only when the variable is set; nothing is checked here.
    if (const char* png = std::getenv("TARVIX_UI_PNG_DIR")) {
        d.AddressEdit()->setText("300.1.1.1");
        d.PortEdit()->setText("4412");
        d.grab().save(QString::fromUtf8(png) + "/tcp_configuration.png");
    }
}

}  // namespace
}  // namespace tarvix::dbclient::qt
