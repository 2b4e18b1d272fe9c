#pragma once
// What the settings dialogs show, and the printed or saved form of a result sheet, for the
// window and the command line alike.
#include <string>
#include <vector>

#include "enginetests/Runner.h"
#include "enginetests/TestSettings.h"
#include "platform/Clock.h"

namespace tarvix::enginetests {

// One edit field of a settings dialog: its slot, control number and label ('&' marks the
// mnemonic), in a group with a caption (empty: no frame).
struct SettingsField {
    int slot;
    int control;
    const char* label;
};
struct SettingsGroup {
    const char* caption;
    std::vector<SettingsField> fields;
};
struct SettingsLayout {
    int dialog = 0;            // template number
    const char* title = "";    // caption
    std::vector<SettingsGroup> groups;
    bool currentValue = false;  // the read-only "Текущая температура" (57061)
};
const SettingsLayout& LayoutOf(TestKind kind);

// The label of the client and car on the page and in the TSV.
inline constexpr const char* kClientLabel = "Клиент";

// The sheet as TSV (UTF-8): the title, then a "Клиент" row with the client and car when
// chosen (as the printed page names them), then label TAB value per shown pair.
std::string SheetTsv(const ResultSheet& sheet, const std::string& client);

// The printed page: title, date and time, ECU type, the client and car when chosen, the
// pairs and the settings used (label and value).
struct SheetPage {
    std::string title, when, ecu, client;
    std::vector<std::pair<std::string, std::string>> pairs, settings;
};
SheetPage MakeSheetPage(const ResultSheet& sheet, TestKind kind, const TestSettings& s,
                        const LocalTime& when, const std::string& ecuName,
                        const std::string& client);
// The label without its '&' (and a trailing blank).
std::string PlainLabel(const char* label);

}  // namespace tarvix::enginetests
