#pragma once
// Opens the live window as the operator does: "&Параметры" on the command panel, then the
// standard set of that name chosen in the sets dialog.
#include <gtest/gtest.h>

#include <QString>
#include <QTreeWidget>

#include "UiTestSupport.h"
#include "sets/ui/ChooseSet.h"
#include "shell/ui/Workstation.h"

namespace tarvix::live::ui::testing {

inline void OpenLiveWindow(shell::ui::Workstation& ws, const QString& set) {
    shell::ui::testing::OnNextDialog([set](QDialog* d) {
        auto* tree = d->findChild<QTreeWidget*>(QString::number(sets::ui::kTree));
        ASSERT_NE(tree, nullptr);
        const auto found = tree->findItems(set, Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_FALSE(found.isEmpty());
        tree->setCurrentItem(found.front());
        static_cast<sets::ui::SetsDialog*>(d)->Choose();
    });
    ws.Run(shell::Operation::LiveWindow, QStringLiteral("&Параметры"));
}

}  // namespace tarvix::live::ui::testing
