#pragma once
// The recorder's windows: "Запись (F7)" of the live and replay windows (the range
// questions, then the description dialog 3065 "Описание записи" whose OK "&Запись" saves
// the visit and its file), and showing a visit's recording in the replay window, with the
// visit's record editor when it has none that can be read.
//
// Form 3065 is laid out here for every editor of a visit (the description dialog and the
// visits list's add and edit): 4004 "&Клиент", 57055 "&Дата", 4016 "При&мечание",
// 4069 "&Пробег", 4066 "&Неисправность", 4067 "&Сделано", 4068 "&Результат"; the visit's
// "Тип ЭБУ" (4010) has a hidden control, as its value comes from the client or the type.
//
// Threads: the user-interface thread.
#include <cstdint>
#include <string>

class QWidget;

namespace tarvix::station {
class Station;
}
namespace tarvix::tables {
class Database;
}

namespace tarvix::live::ui {

class LiveWindows;

inline constexpr const char* kDescriptionTitle = "Описание записи";

// Lays out form 3065 (registered once; RegisterLiveWindows does it).
void RegisterRecordForms();
// The live windows the program registered (RegisterLiveWindows), null before.
LiveWindows* RegisteredLiveWindows();
void SetRegisteredLiveWindows(LiveWindows* live);

// 40001 of a stopped live or replay window.
void SaveRecordFromWindow(LiveWindows& live);

// The visits list's "&Показать": the visit's client becomes the current client and its
// recording is shown in the replay window (switching to the visit's type while it is
// shown), or the visit opens in its editor when there is no readable file. false when
// there is no live window side, no open base or no such visit.
bool ShowVisitRecord(QWidget* parent, station::Station& station, std::uint32_t visitRec);

// The visit in the record editor, modal (the fallback of a missing or refused file): OK
// writes it back; a client of another type is refused while the visit has a recording.
void EditVisit(QWidget* parent, tables::Database& db, const std::string& programFolder, std::uint32_t visit);

}  // namespace tarvix::live::ui
