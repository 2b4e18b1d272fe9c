#pragma once
// Saving the stopped live (or replay) window's frames as a visit: which frames, the visit
// row, the "Records" folder and the file. The description dialog is the caller's; what it
// collects comes here as a workshop::VisitData, and the same steps serve the window's F7 and
// the command line's `record --client`.
//
// Record numbers are slots the engine reuses: a file left by a deleted visit would become
// the recording of the next visit given that number. Before a new visit row is used its
// decimal file, when one is there, is set aside as "<name>.orphan" (kept, never read).
//
// The file is written to a temporary, fsynced and renamed: a failed or interrupted write
// leaves no file under the record's name, so every failure is "the file was not made". The
// visit row stays when the file could not be made (the visit itself happened).
//
// Texts: UTF-8 messages; the visit's texts CP1251. Threads: the user-interface thread.
#include <cstdint>
#include <string>

#include "live/ParamSet.h"
#include "live/SampleRing.h"
#include "platform/FileSystem.h"
#include "workshop/Clients.h"

namespace tarvix {
class Prompter;
}
namespace tarvix::tables {
class Database;
}

namespace tarvix::live {

// Renames "<programFolder>Records/<id>.RCD" to "<id>.RCD.orphan" when something is under
// that name (an older orphan of the same name is kept: the next free "<id>.RCD.orphan.N" is
// taken instead). true when nothing is left under the record's name afterwards (also when
// nothing was there); false with the errno in *sysErr when the rename failed.
bool SetAsideOrphanRecord(const std::string& programFolder, std::uint32_t id,
                          const FileSystem& fs = FileSystem(), int* sysErr = nullptr);

// --- which frames ---
inline constexpr const char* kSelectedQuestion =
    "Данные для записи выделены цветными визирами.\nЗаписать выделенный участок?";
inline constexpr const char* kAllQuestion = "Записать всё?";
inline constexpr const char* kNotSelectedQuestion =
    "Данные для записи можно выделить цветными визирами,\nдвигая их клавишами-стрелками.\n"
    "При этом экономится место на диске\nи убираются ненужные данные.\nСейчас данные не "
    "выделены.\n\tЗаписать всё?";
inline constexpr const char* kNoDataText = "Нет данных для записи";

struct SaveRange {
    int first = 0;
    int last = -1;
};

// The three questions: cursors more than 4 frames apart offer the part between them (Yes),
// then everything; closer cursors offer only everything. Everything runs from the oldest
// frame holding a stamp to the newest; a range holding no stamped frame is "Нет данных для
// записи" (shown) and nothing is saved. false = cancelled or nothing to save.
bool ChooseSaveRange(Prompter& prompter, int cursor1, int cursor2, const Snapshot& snap,
                     SaveRange* range);

// --- the description dialog's checks and the save ---
inline constexpr int kDescriptionForm = 3065;
inline constexpr int kCtlVisitClient = 4004;
inline constexpr int kCtlVisitDate = 57055;
inline constexpr int kCtlVisitNote = 4016;
inline constexpr int kCtlVisitMileage = 4069;
inline constexpr int kCtlVisitFault = 4066;
inline constexpr int kCtlVisitDone = 4067;
inline constexpr int kCtlVisitResult = 4068;

inline constexpr const char* kNoClientText =
    "Выберите клиента, которому принадлежит машина.\nЕсли это технологическая запись - "
    "заведите для них\nспециальную запись 'клиента' для каждого типа ЭБУ";
inline constexpr const char* kOtherEcuText = "У выбранного клиента другой ЭБУ!";

// What the client field of the description dialog starts with: a client is preset only
// when it has the current ECU type (a preset of another type could never be saved), and
// the field is disabled only while something is preset and the visits list is open.
struct ClientPreset {
    std::uint32_t client = 0;
    std::string name;  // CP1251
    bool disabled = false;
};
ClientPreset PresetVisitClient(tables::Database& db, const workshop::CurrentClient& current,
                               int ecuType, bool visitsListOpen);

// The refusal of the dialog's client (empty when accepted): none chosen, or one whose
// "Тип ЭБУ" is not ecuType.
std::string CheckVisitClient(tables::Database& db, std::uint32_t client, int ecuType);

// For the visit editor: a visit that has a recording (its decimal or usable hex file)
// replays it with its own type's table, so it may not be moved to a client of another type:
// kOtherEcuText, else empty.
std::string CheckVisitClientChange(tables::Database& db, const std::string& programFolder,
                                   std::uint32_t visit, std::uint32_t newClient,
                                   const FileSystem& fs = FileSystem());

struct SaveContext {
    tables::Database* db = nullptr;
    std::string programFolder;  // ends in '/' (or empty: the working folder)
    const FileSystem* fs = nullptr;  // null: the plain file system
    Prompter* prompter = nullptr;    // null: nothing shown (messages still returned)
    const ParamSet* set = nullptr;
    const Snapshot* snapshot = nullptr;
    int ecuType = 0;
};

struct SaveOutcome {
    // The dialog closes (the row was added, whether or not the file was made); otherwise it
    // stays with the focus on focusControl.
    bool closes = false;
    int focusControl = 0;
    std::uint32_t visit = 0;  // the new row, 0 when none was added
    bool written = false;     // the file is complete under path
    std::string path;
    std::string message;      // what was shown (UTF-8), empty on full success
};

// The OK of the description dialog: the client checks, the row (its "Тип ЭБУ" the current
// type), the orphan rule, the folder and the file of frames range.first..range.last. On
// success the client becomes the current client.
SaveOutcome SaveVisitRecord(const SaveContext& cx, workshop::VisitData visit, const SaveRange& range);

// "Не создан каталог %s", "Не создан файл %s\nОшибка %d".
std::string FolderNotMadeText(const std::string& folder);
std::string FileNotMadeText(const std::string& path, int error);

}  // namespace tarvix::live
