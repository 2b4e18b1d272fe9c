#pragma once
// Resource numbers of the workstation window. Every control and action carries its number
// as its Qt objectName (IdName), so tests and automation find it.
#include <QColor>
#include <QString>

namespace tarvix::shell::ui {

inline QString IdName(int id) { return QString::number(id); }

// Frame, menu, toolbar and accelerators.
inline constexpr int kFrameResource = 3001;
inline constexpr int kCmdAbout = 57664;
inline constexpr int kCmdUsers = 40159;
inline constexpr int kCmdLiveWindow = 40157;
inline constexpr int kCmdHelp = 57670;
inline constexpr int kCmdHelpIndex = 57667;
inline constexpr int kCmdHelpUsing = 57671;
inline constexpr int kCmdContextHelp = 57669;
inline constexpr int kMdiClientId = 0xE900;

// Dialog push buttons: confirm and cancel.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

// The command panel.
inline constexpr int kPanelTemplate = 3066;
inline constexpr int kFirstGroupButton = 4051;
inline constexpr int kLastGroupButton = 4058;
inline constexpr int kFirstItemButton = 4066;
inline constexpr int kLastItemButton = 4071;
inline constexpr bool IsGroupButton(int id) {
    return id >= kFirstGroupButton && id <= kLastGroupButton;
}
inline constexpr bool IsItemButton(int id) {
    return id >= kFirstItemButton && id <= kLastItemButton;
}

// Icons.
inline constexpr int kIconProgram = 3070;
inline constexpr int kIconFocusedItem = 3072;
inline constexpr int kIconGroupWithItems = 3073;
inline constexpr int kIconFocusedGroup = 3074;
inline constexpr int kIconLinkWait0 = 3060;
inline constexpr int kIconLinkWait1 = 3061;
inline constexpr int kIconLinkWait2 = 3062;

// Dialogs and their controls.
inline constexpr int kDlgAbout = 2002;
inline constexpr int kAboutProductName = 4010;
inline constexpr int kAboutVersion = 4011;
inline constexpr int kAboutDescription = 4012;
inline constexpr int kDlgEcuType = 3067;
inline constexpr int kDlgPort = 3088;
inline constexpr int kFirstPortButton = 4041;  // COM 1; 4042..4044 COM 2..4
inline constexpr int kPortSimulator = 4045;    // the simulated ECU on the checked port
inline constexpr int kDlgAppearance = 3087;
inline constexpr int kAppearanceBlackOnWhite = 4117;
inline constexpr int kAppearanceNotebook = 4118;
inline constexpr int kAppearanceShowLimits = 4119;
inline constexpr int kDlgWaitForLink = 3057;
inline constexpr int kWaitErrorEdit = 4038;
inline constexpr int kWaitIcon = 4044;
inline constexpr int kWaitTimerId = 153;

// Radio button of ECU type t in the type dialog, and the order the form shows them in.
inline constexpr int kEcuTypeButton[12] = {4060, 4061, 4063, 4064, 4065, 4066,
                                           4067, 4068, 4069, 4070, 4071, 4072};
inline constexpr int kEcuTypeButtonOrder[12] = {4064, 4065, 4060, 4067, 4072, 4061,
                                                4063, 4071, 4070, 4066, 4069, 4068};

// Fixed panel colours.
inline const QColor kSilver(192, 192, 192);
inline const QColor kShadowGrey(64, 64, 64);
inline const QColor kFaceYellow(255, 255, 0);
inline const QColor kFaceCyan(0, 255, 255);

inline constexpr const char* kAppCaption = "ТАРВИКС";
inline constexpr const char* kMakerName = "Ворнекс";

}  // namespace tarvix::shell::ui
