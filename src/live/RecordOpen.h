#pragma once
// Showing a visit's recording again: find its file (decimal name, else a hex name that
// cannot be another visit's), switch to the visit's ECU type when it differs, read the file
// into a local set and snapshot, and only when it is good install them and open the replay
// window. Whatever fails opens the visit in the record editor instead and leaves the
// type, the user's set and snapshot as they were.
//
// Order around a type switch: the live window is closed first (its threads poll with the
// old type's table), the link is closed before switching and again before switching back,
// as the type dialog does.
//
// Texts: UTF-8. Threads: the user-interface thread.
#include <cstdint>
#include <span>
#include <string>

#include "ecu/tables/ParamDesc.h"
#include "live/ParamSet.h"
#include "live/SampleRing.h"
#include "platform/FileSystem.h"

namespace tarvix {
class Prompter;
}
namespace tarvix::tables {
class Database;
}

namespace tarvix::live {

// What opening a record needs from the program around it (the window side and the station
// in the workstation, a fake in tests).
class RecordOpenHost {
public:
    virtual ~RecordOpenHost() = default;
    virtual int CurrentType() const = 0;
    // The current type's parameter table.
    virtual std::span<const ecu::ParamDesc> Params() const = 0;
    virtual void CloseLiveWindow() = 0;
    virtual void CloseLink() = 0;
    virtual void SelectType(int type) = 0;
    // The record's set (source 2) and snapshot become the program's.
    virtual void InstallRecord(const ParamSet& set, const Snapshot& snapshot) = 0;
    // previousType: the type to go back to when the replay closes, -1 for none.
    virtual void OpenReplay(const std::string& title, int previousType) = 0;
    virtual void OpenInEditor(std::uint32_t visit) = 0;
};

enum class OpenResult { Replayed, Editor };

// The file found for a visit: the decimal name, else the usable hex name; "" when neither
// is a regular file.
std::string FindRecordFile(const FileSystem& fs, const std::string& programFolder, std::uint32_t visit);

// Opens visit (of ECU type ecuType, titled title). A type outside 0..11 opens the editor.
// A refused file shows "Неверный формат файла записи\n%s" first; a file with parameters the
// type lacks shows "Будут показаны первые %d из %d параметров" and replays the rest.
OpenResult OpenRecord(RecordOpenHost& host, const FileSystem& fs, Prompter* prompter,
                      const std::string& programFolder, std::uint32_t visit, std::int32_t ecuType,
                      const std::string& title);

// A visit row read for showing it (texts CP1251).
struct VisitRow {
    std::uint32_t client = 0;
    std::uint32_t date = 0;
    std::string note;
    std::int32_t ecu = 0;
    std::int32_t mileage = 0;
    std::string fault, done, result;
    std::string clientName;
};
bool ReadVisitRow(tables::Database& db, std::uint32_t visit, VisitRow* row);

// "Запись от %s, %s (%s)": the date (format "D"), the client's name, the note (its first
// 512 characters). UTF-8.
std::string RecordTitle(const VisitRow& row);

// The visits list's "&Показать" on a row: the row's client becomes the current client, and
// the record opens with its title and type. false when the row cannot be read.
bool ShowVisit(tables::Database& db, RecordOpenHost& host, const FileSystem& fs, Prompter* prompter,
               const std::string& programFolder, std::uint32_t visit, OpenResult* result = nullptr);

}  // namespace tarvix::live
