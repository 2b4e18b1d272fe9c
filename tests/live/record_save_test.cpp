// Saving and opening records: the orphan rule, the range questions, the save steps against
// a real workshop base, and the open path with its type switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "live/RecordExport.h"
#include "live/RecordFile.h"
#include "live/RecordOpen.h"
#include "live/RecordSave.h"
#include "platform/Cp1251.h"
#include "workshop/workshop_fixture.h"

namespace tarvix::live {
namespace {

using tarvix::testing::ReadFileBytes;
using tarvix::testing::ScriptedPrompter;
using tarvix::testing::TempDir;
using tarvix::testing::WriteFileBytes;
using workshop::testing::W;
using workshop::testing::WorkshopEnv;

void MakeRecords(const std::string& folder) { ::mkdir((folder + "Records").c_str(), 0755); }
// lstat does not follow links, so a link whose target is missing still counts as present.
bool Present(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

TEST(OrphanRecord, ALeftoverFileIsSetAsideAndAnOlderOrphanKept) {
    TempDir d;
    const std::string rec = RecordPath(d.Path(), 17);
    // Nothing there: nothing to do, no folder made.
    EXPECT_TRUE(SetAsideOrphanRecord(d.Path(), 17));
    EXPECT_FALSE(Present(d.Path() + "Records"));

    MakeRecords(d.Path());
    WriteFileBytes(rec, "first");
    ASSERT_TRUE(SetAsideOrphanRecord(d.Path(), 17));
    EXPECT_FALSE(Present(rec));
    EXPECT_EQ(ReadFileBytes(rec + ".orphan"), "first");

    // The second leftover finds ".orphan" taken. A plain rename would replace the first one, so
    // the new file has to get the next free suffix, ".orphan.1".
    WriteFileBytes(rec, "second");
    ASSERT_TRUE(SetAsideOrphanRecord(d.Path(), 17));
    EXPECT_FALSE(Present(rec));
    EXPECT_EQ(ReadFileBytes(rec + ".orphan"), "first");
    EXPECT_EQ(ReadFileBytes(rec + ".orphan.1"), "second");

    // Another number's file and the hex name are not touched.
    WriteFileBytes(d.Path() + "Records/170.RCD", "x");
    // 17 is 0x11, so "0011.RCD" is the hex name of the same visit. The rule covers the decimal
    // name, the one a new recording is written to.
    WriteFileBytes(d.Path() + "Records/0011.RCD", "hex");
    ASSERT_TRUE(SetAsideOrphanRecord(d.Path(), 17));
    EXPECT_EQ(ReadFileBytes(d.Path() + "Records/170.RCD"), "x");
    EXPECT_EQ(ReadFileBytes(d.Path() + "Records/0011.RCD"), "hex");
}

TEST(OrphanRecord, AFailedRenameIsReportedAndTheFileStays) {
    TempDir d;
    MakeRecords(d.Path());
    const std::string rec = RecordPath(d.Path(), 5);
    WriteFileBytes(rec, "old");
    FileFaults faults;
    faults.renameError = EACCES;
    int err = 0;
    // When the rename fails, the caller must get false and the system's error code, and the old
    // file must still be there with its contents.
    EXPECT_FALSE(SetAsideOrphanRecord(d.Path(), 5, FileSystem(&faults), &err));
    EXPECT_EQ(err, EACCES);
    EXPECT_EQ(ReadFileBytes(rec), "old");
}

// A snapshot stamped from frame `from` to the newest.
Snapshot Filled(int from) {
    Snapshot s;
    s.Clear();
    // Stamps and values are derived from the position, so a frame taken from the wrong place is
    // noticed: position 1190 has stamp 1191000 and values 1190, 1191 and so on. Passing
    // kRingFrames fills nothing and gives an empty snapshot.
    for (int k = from; k < kRingFrames; ++k) {
        s.frames[k].stamp = 1000u * static_cast<std::uint32_t>(k + 1);
        for (int i = 0; i < kMaxEntries; ++i) s.frames[k].values[i] = k + i;
    }
    return s;
}

TEST(SaveRange, QuestionsAndCursorRules) {
    struct Case {
        const char* name;
        int c1, c2, filledFrom;
        std::deque<bool> answers;
        bool ok;
        int first, last;
        std::vector<std::string> asked;
    };
    const std::vector<Case> cases = {
        {"selected part", 700, 710, 100, {true}, true, 700, 710, {kSelectedQuestion}},
        {"cursors either way round", 710, 700, 100, {true}, true, 700, 710, {kSelectedQuestion}},
        {"not the part but all", 700, 710, 100, {false, true}, true, 100, kNewest, {kSelectedQuestion, kAllQuestion}},
        {"no, no cancels", 700, 710, 100, {false, false}, false, 0, 0, {kSelectedQuestion, kAllQuestion}},
        {"close cursors: all", 700, 703, 100, {true}, true, 100, kNewest, {kNotSelectedQuestion}},
        {"close cursors: no cancels", 700, 703, 100, {false}, false, 0, 0, {kNotSelectedQuestion}},
        {"five apart is a part", 700, 705, 0, {true}, true, 700, 705, {kSelectedQuestion}},
        {"unstamped frames are not written", 50, 150, 100, {true}, true, 100, 150, {kSelectedQuestion}},
        {"nothing stamped", 1198, 1199, kRingFrames, {true}, false, 0, 0, {kNotSelectedQuestion, kNoDataText}},
    };
    for (const Case& c : cases) {
        // Cursors at 700 and 703 are too close to count as a selection, 700 and 705 are far enough
        // apart. With a selection a "no" leads to the question about all frames, and a second "no"
        // cancels. A range that begins before the first stamped frame is cut to it, so 50 to 150
        // becomes 100 to 150.
        SCOPED_TRACE(c.name);
        ScriptedPrompter p;
        p.answers = c.answers;
        // The value -5 is no valid position. After a cancel it must still be there, which shows
        // that ChooseSaveRange writes its result on success and leaves it alone otherwise.
        SaveRange r{-5, -5};
        EXPECT_EQ(ChooseSaveRange(p, c.c1, c.c2, Filled(c.filledFrom), &r), c.ok);
        if (c.ok) {
            EXPECT_EQ(r.first, c.first);
            EXPECT_EQ(r.last, c.last);
        } else {
            EXPECT_EQ(r.first, -5);
        }
        std::vector<std::string> asked;
        // Messages are recorded together with questions, so the list also proves that the no-data
        // text comes after the question was answered.
        for (const auto& s : p.shown) asked.push_back(s.text);
        EXPECT_EQ(asked, c.asked);
    }
}

ecu::ParamDesc Desc(std::int32_t code) {
    ecu::ParamDesc d{};
    d.code = code;
    d.maximum = 100;
    d.display = 1;
    return d;
}
// The order of the codes decides the row numbers: Table({26, 41, 7}) puts 41 in row 1. The closing
// row with code -1 is added here, so callers list real codes alone.
std::vector<ecu::ParamDesc> Table(std::vector<int> codes) {
    std::vector<ecu::ParamDesc> t;
    for (int c : codes) t.push_back(Desc(c));
    ecu::ParamDesc end{};
    end.code = -1;
    t.push_back(end);
    return t;
}

struct SaveEnv : WorkshopEnv {
    std::uint32_t type0 = 0, type3 = 0;
    std::vector<ecu::ParamDesc> table = Table({41, 26});
    ParamSet set{};
    // Positions 1100 to 1199 are stamped, so the ranges that the tests save, 1190 to 1199 or the
    // last frame, lie wholly inside the filled part.
    Snapshot snap = Filled(1100);
    FileFaults faults;
    // The file system works through a pointer to faults, so a test can change a limit halfway and
    // the next save feels it.
    FileSystem fs{&faults};
    SaveEnv() {
        Open();
        type0 = AddClient("Андреев", 0);
        type3 = AddClient("Борисов", 3);
        ClearParamSet(set);
        FillEntryFromRow(set.entries[0], 0, table[0]);
        FillEntryFromRow(set.entries[1], 1, table[1]);
        set.count = 2;
        // The current client is state shared by the whole process. It is cleared so that a value
        // left by an earlier test cannot satisfy the checks here.
        workshop::TheCurrentClient() = {};
    }
    std::uint32_t AddClient(const char* name, int ecu) {
        workshop::ClientData c;
        c.name = W(name);
        c.ecu = ecu;
        std::uint32_t rec = 0;
        EXPECT_TRUE(workshop::WriteClient(Db(), c, 0, &rec));
        return rec;
    }
    // The context holds plain pointers into this environment, so it must not outlive it. The type
    // is fixed at 0, which makes the clients made with type 3 the ones to refuse.
    SaveContext Context() {
        SaveContext cx;
        cx.db = &Db();
        cx.programFolder = dir.Path();
        cx.fs = &fs;
        cx.prompter = &prompter;
        cx.set = &set;
        cx.snapshot = &snap;
        cx.ecuType = 0;
        return cx;
    }
    workshop::VisitData Visit(std::uint32_t client) {
        workshop::VisitData v;
        v.client = client;
        // The date is packed with the year above bit 16, the month in the next byte and the day in
        // the lowest one. RecordTitle prints it back as day-month-year.
        v.date = (2026u << 16) | (12u << 8) | 24u;
        v.note = W("после ремонта");
        v.mileage = 120500;
        v.fault = W("плавают обороты");
        v.ecu = 7;  // replaced by the current type
        return v;
    }
    int Rows() { return static_cast<int>(workshop::VisitsOfClient(Db(), type0).size() +
                                         workshop::VisitsOfClient(Db(), type3).size()); }
};

TEST(SaveVisit, TheFirstSaveMakesTheFolderTheRowAndTheExactFile) {
    SaveEnv env;
    ASSERT_FALSE(Present(env.dir.Path() + "Records"));
    const SaveOutcome out = SaveVisitRecord(env.Context(), env.Visit(env.type0), {1190, 1199});
    ASSERT_TRUE(out.closes);
    ASSERT_TRUE(out.written) << out.message;
    EXPECT_TRUE(out.message.empty());
    EXPECT_NE(out.visit, 0u);
    EXPECT_EQ(out.path, env.dir.Path() + "Records/" + std::to_string(out.visit) + ".RCD");
    EXPECT_EQ(ReadFileBytes(out.path), EncodeRecord(env.set, env.snap, 1190, 1199));
    // Ten frames of two parameters take 12 + 10 + 20 * 10 = 222 bytes. The size is worked out
    // apart from the encoder, so a change of layout cannot slip through the comparison above.
    EXPECT_EQ(ReadFileBytes(out.path).size(), 12u + 5 * 2 + (8 * 2 + 4) * 10);
    EXPECT_FALSE(Present(out.path + ".tmp"));

    VisitRow row;
    ASSERT_TRUE(ReadVisitRow(env.Db(), out.visit, &row));
    EXPECT_EQ(row.client, env.type0);
    // The visit was handed over with type 7; the row has to carry the type of the context, since
    // the recording can be read with that type's table alone.
    EXPECT_EQ(row.ecu, 0);
    EXPECT_EQ(row.mileage, 120500);
    EXPECT_EQ(row.fault, W("плавают обороты"));
    EXPECT_EQ(RecordTitle(row), "Запись от 24-12-2026, Андреев (после ремонта)");
    // A successful save also makes the visit's client the current one.
    EXPECT_EQ(workshop::TheCurrentClient().record, env.type0);
    EXPECT_TRUE(env.prompter.shown.empty()) << env.prompter.Last();
}

TEST(SaveVisit, RefusedClientsAddNothingAndKeepTheDialog) {
    SaveEnv env;
    struct Case {
        std::uint32_t client;
        const char* text;
    } cases[] = {{0, kNoClientText}, {env.type3, kOtherEcuText}};
    // Both refusals have to come before anything is stored. The dialog stays open with the focus
    // on the client field, no visit number is given out, and after the loop there is neither a row
    // nor a Records folder.
    for (const Case& c : cases) {
        const SaveOutcome out = SaveVisitRecord(env.Context(), env.Visit(c.client), {1190, 1199});
        EXPECT_FALSE(out.closes);
        EXPECT_EQ(out.focusControl, kCtlVisitClient);
        EXPECT_EQ(out.visit, 0u);
        EXPECT_EQ(env.prompter.Last(), c.text);
    }
    EXPECT_EQ(env.Rows(), 0);
    EXPECT_FALSE(Present(env.dir.Path() + "Records"));
}

TEST(SaveVisit, FailuresToMakeTheFileKeepTheRowAndLeaveNoFile) {
    SaveEnv env;
    // "Records" cannot be a folder: a file is in the way.
    WriteFileBytes(env.dir.Path() + "Records", "not a folder");
    SaveOutcome out = SaveVisitRecord(env.Context(), env.Visit(env.type0), {1190, 1199});
    EXPECT_TRUE(out.closes);
    EXPECT_FALSE(out.written);
    // The visit row is added before the file is attempted, because its number names the file. A
    // failure after that closes the dialog with a message and keeps the row, as the lookup below
    // confirms.
    EXPECT_EQ(env.prompter.Last(), "Не создан каталог " + env.dir.Path() + "Records");
    VisitRow row;
    EXPECT_TRUE(ReadVisitRow(env.Db(), out.visit, &row));

    ::unlink((env.dir.Path() + "Records").c_str());
    env.faults.sizeLimit = 40;  // the disk fills during the write
    // With the obstacle removed the folder can be made, and the 222 bytes then run into the limit
    // of 40. The expected text carries the error number, 28 for ENOSPC on Linux, and neither the
    // file nor its ".tmp" may remain.
    out = SaveVisitRecord(env.Context(), env.Visit(env.type0), {1190, 1199});
    EXPECT_TRUE(out.closes);
    EXPECT_FALSE(out.written);
    EXPECT_EQ(env.prompter.Last(), FileNotMadeText(out.path, ENOSPC));
    EXPECT_EQ(env.prompter.Last(), "Не создан файл " + out.path + "\nОшибка 28");
    EXPECT_FALSE(Present(out.path));
    EXPECT_FALSE(Present(out.path + ".tmp"));
    EXPECT_TRUE(ReadVisitRow(env.Db(), out.visit, &row));
    // Both failed saves have left their visits in the base.
    EXPECT_EQ(env.Rows(), 2);
}

TEST(SaveVisit, ALeftoverFileUnderTheNewNumberIsSetAsideNotReused) {
    SaveEnv env;
    MakeRecords(env.dir.Path());
    // Files of deleted visits under the numbers the next rows will get.
    for (int id = 1; id <= 4; ++id) WriteFileBytes(RecordPath(env.dir.Path(), id), "stale");
    const SaveOutcome out = SaveVisitRecord(env.Context(), env.Visit(env.type0), {1199, 1199});
    ASSERT_TRUE(out.written);
    // The row may get any number from 1 to 4, as each has a stale file waiting. Were it to get a
    // higher one, the test would prove nothing, so it stops here.
    ASSERT_LE(out.visit, 4u);
    EXPECT_EQ(ReadFileBytes(out.path + ".orphan"), "stale");
    EXPECT_EQ(ReadFileBytes(out.path), EncodeRecord(env.set, env.snap, 1199, 1199));
}

TEST(SaveVisit, TheClientPresetHasTheCurrentTypeAndIsLockedOnlyWithTheListOpen) {
    SaveEnv env;
    struct Case {
        std::uint32_t current;
        bool listOpen;
        std::uint32_t preset;
        bool disabled;
    } cases[] = {
        {0, true, 0, false},  // no current client: the field stays usable
        {env.type0, true, env.type0, true},
        {env.type0, false, env.type0, false},
        {env.type3, true, 0, false},  // another type could never be saved
    };
    for (const Case& c : cases) {
        // The current client goes in with an empty name, so the name expected below has to be read
        // from the base by its record number.
        const ClientPreset p = PresetVisitClient(env.Db(), {c.current, ""}, 0, c.listOpen);
        EXPECT_EQ(p.client, c.preset) << c.current;
        EXPECT_EQ(p.disabled, c.disabled) << c.current;
        if (c.preset) {
            EXPECT_EQ(p.name, W("Андреев"));
        }
    }
}

TEST(SaveVisit, AVisitWithARecordingKeepsToClientsOfItsType) {
    SaveEnv env;
    const SaveOutcome saved = SaveVisitRecord(env.Context(), env.Visit(env.type0), {1190, 1199});
    ASSERT_TRUE(saved.written);
    const std::uint32_t other0 = env.AddClient("Васильев", 0);
    // An empty text means that the change is allowed. A recording is read with the table of its
    // type, so a visit that has one can go to another client of type 0, but not to one of type 3.
    EXPECT_EQ(CheckVisitClientChange(env.Db(), env.dir.Path(), saved.visit, env.type3), kOtherEcuText);
    EXPECT_EQ(CheckVisitClientChange(env.Db(), env.dir.Path(), saved.visit, other0), "");
    // Without its file the visit may go to any client.
    ::unlink(saved.path.c_str());
    EXPECT_EQ(CheckVisitClientChange(env.Db(), env.dir.Path(), saved.visit, env.type3), "");
}

// Saves killed at random moments leave only complete files under record names.
TEST(SaveVisit, KilledWritesLeaveOnlyCompleteFiles) {
    TempDir d;
    MakeRecords(d.Path());
    const std::vector<ecu::ParamDesc> table = Table({41, 26, 7});
    ParamSet set;
    ClearParamSet(set);
    for (int i = 0; i < 3; ++i) FillEntryFromRow(set.entries[i], i, table[i]);
    set.count = 3;
    const Snapshot snap = Filled(0);
    // Later rounds write over the files of earlier ones, so a kill can also hit the replacement of
    // a complete file.
    for (int round = 0; round < 3; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const FileSystem fs;
            // The child loops for ever and never gets back to the test framework; the kill is what
            // ends it. Names run through 1 to 200 and the first frame moves with id, so files
            // differ in length: id 1 writes 1199 frames to 2.RCD, id 2 writes 1198 to 3.RCD.
            for (int id = 1;; ++id) WriteRecordFile(fs, RecordPath(d.Path(), id % 200 + 1), set, snap, id % 1200, kNewest);
        }
        // Let it write a while: until some files exist, then kill it mid-write.
        for (int i = 0; i < 2000 && !Present(RecordPath(d.Path(), 20 + round)); ++i) ::usleep(1000);
        ::usleep(3000 * (round + 1));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    int complete = 0;
    for (int id = 1; id <= 201; ++id) {
        const std::string bytes = ReadFileBytes(RecordPath(d.Path(), id));
        // Numbers the child did not reach give no bytes and are skipped. The count at the end
        // keeps the test from passing when nothing at all was written.
        if (bytes.empty()) continue;
        ParamSet got;
        Snapshot gotSnap;
        // DecodeRecord demands the exact length its counts call for, so a file cut off during the
        // write fails here. Just the record names are read: a ".tmp" left behind by the kill does
        // not matter.
        ASSERT_TRUE(DecodeRecord(bytes, table, got, gotSnap)) << id << ": " << bytes.size() << " bytes";
        ++complete;
    }
    EXPECT_GT(complete, 0);
}

// --- opening ---

struct FakeHost : RecordOpenHost {
    int type = 0;
    std::vector<ecu::ParamDesc> tables[12];
    std::vector<std::string> log;
    ParamSet installed{};
    FakeHost() {
        for (auto& t : tables) t = Table({41, 26});
        // Type 3 knows the same two codes in the opposite order. That makes the row number tell
        // which type's table a record was read with.
        tables[3] = Table({26, 41, 7});
    }
    int CurrentType() const override { return type; }
    // The table follows the current type, so the code under test has to ask for it after
    // SelectType. A span taken before the switch would still describe the old type.
    std::span<const ecu::ParamDesc> Params() const override { return tables[type]; }
    void CloseLiveWindow() override { log.push_back("close live"); }
    void CloseLink() override { log.push_back("close link"); }
    void SelectType(int t) override {
        type = t;
        log.push_back("type " + std::to_string(t));
    }
    void InstallRecord(const ParamSet& s, const Snapshot&) override {
        installed = s;
        log.push_back("install");
    }
    void OpenReplay(const std::string& title, int previous) override {
        log.push_back("replay " + title + " " + std::to_string(previous));
    }
    void OpenInEditor(std::uint32_t visit) override { log.push_back("editor " + std::to_string(visit)); }
};

std::string Good(std::vector<ecu::ParamDesc> table) {
    ParamSet s;
    ClearParamSet(s);
    // Two parameters are encoded, so the table needs at least two real rows before its closing
    // one. The frames are the last 30, positions 1170 to 1199.
    for (int i = 0; i < 2; ++i) FillEntryFromRow(s.entries[i], i, table[static_cast<std::size_t>(i)]);
    s.count = 2;
    return EncodeRecord(s, Filled(1170), 1170, kNewest);
}

using Log = std::vector<std::string>;

TEST(OpenRecordFile, NamesTypesAndRefusals) {
    struct Case {
        const char* name;
        std::uint32_t visit;
        std::int32_t ecu;
        const char* file;  // under Records/, "" for none
        bool good;
        OpenResult result;
        Log log;
        std::string message;
    };
    // The logs fix the order of the steps. For another type the live window and the link are
    // closed before the switch, and the replay gets the previous type to return to, or -1 if
    // nothing was switched. If the file is then refused, the editor opens and the old type is
    // restored at once. Cases with no usable file or type go straight to the editor and leave the
    // live window alone.
    const std::vector<Case> cases = {
        {"decimal, same type", 12, 0, "12.RCD", true, OpenResult::Replayed,
         {"close live", "install", "replay T -1"}, ""},
        {"hex name", 255, 0, "00FF.RCD", true, OpenResult::Replayed, {"close live", "install", "replay T -1"}, ""},
        {"4096 never takes visit 1000's file", 4096, 0, "1000.RCD", true, OpenResult::Editor, {"editor 4096"}, ""},
        {"no file", 9, 0, "", true, OpenResult::Editor, {"editor 9"}, ""},
        {"type outside the table", 12, 12, "12.RCD", true, OpenResult::Editor, {"editor 12"}, ""},
        {"negative type", 12, -1, "12.RCD", true, OpenResult::Editor, {"editor 12"}, ""},
        {"another type: switch, then back when the replay closes", 12, 3, "12.RCD", true, OpenResult::Replayed,
         {"close live", "close link", "type 3", "install", "replay T 0"}, ""},
        {"refused file: editor, type switched back", 12, 3, "12.RCD", false, OpenResult::Editor,
         {"close live", "close link", "type 3", "editor 12", "close link", "type 0"}, "refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        MakeRecords(d.Path());
        FakeHost host;
        // The junk has the right magic but is 8 bytes long, so the file is found and the type
        // switched before the reader refuses it.
        if (*c.file) WriteFileBytes(d.Path() + "Records/" + c.file, c.good ? Good(host.tables[0]) : "RCD1junk");
        ScriptedPrompter p;
        EXPECT_EQ(OpenRecord(host, FileSystem(), &p, d.Path(), c.visit, c.ecu, "T"), c.result);
        EXPECT_EQ(host.log, c.log);
        if (c.message == "refused") {
            EXPECT_EQ(p.Last(), RefusedRecordText(d.Path() + "Records/" + c.file));
        } else {
            EXPECT_TRUE(p.shown.empty()) << p.Last();
        }
        if (c.result == OpenResult::Replayed) {
            EXPECT_EQ(host.installed.count, 2);
            EXPECT_EQ(host.installed.source, kSourceRecord);
            // Read with the record's type's table: codes 41, 26 are rows 1, 0 of type 3.
            EXPECT_EQ(host.installed.entries[0].desc.code, 41);
            EXPECT_EQ(host.installed.entries[0].paramRow, c.ecu == 3 ? 1 : 0);
        }
    }
}

TEST(OpenRecordFile, AParameterTheTypeLacksTruncatesWithTheMessage) {
    TempDir d;
    MakeRecords(d.Path());
    FakeHost host;
    // The record holds 41 and 26, and the type now lacks 26. One known leading parameter is enough
    // for a replay, so the user gets the message about 1 of 2 and no refusal.
    host.tables[0] = Table({41});  // 26 unknown
    WriteFileBytes(RecordPath(d.Path(), 3), Good(Table({41, 26})));
    ScriptedPrompter p;
    EXPECT_EQ(OpenRecord(host, FileSystem(), &p, d.Path(), 3, 0, "T"), OpenResult::Replayed);
    EXPECT_EQ(p.Last(), "Будут показаны первые 1 из 2 параметров");
    EXPECT_EQ(host.installed.count, 1);
}

TEST(OpenRecordFile, ShowingAVisitTitlesItAndMakesItsClientCurrent) {
    SaveEnv env;
    const SaveOutcome saved = SaveVisitRecord(env.Context(), env.Visit(env.type0), {1190, 1199});
    ASSERT_TRUE(saved.written);
    // Saving has already made this client current. Without the reset, the check after ShowVisit
    // would pass even if ShowVisit did nothing about it.
    workshop::TheCurrentClient() = {};
    FakeHost host;
    host.type = 0;
    OpenResult r = OpenResult::Editor;
    ASSERT_TRUE(ShowVisit(env.Db(), host, FileSystem(), &env.prompter, env.dir.Path(), saved.visit, &r));
    EXPECT_EQ(r, OpenResult::Replayed);
    EXPECT_EQ(host.log.back(), "replay Запись от 24-12-2026, Андреев (после ремонта) -1");
    EXPECT_EQ(workshop::TheCurrentClient().record, env.type0);
    // There is no visit 999, so ShowVisit has to return false.
    EXPECT_FALSE(ShowVisit(env.Db(), host, FileSystem(), &env.prompter, env.dir.Path(), 999));
}

// --- export ---

TEST(ExportRecord, EveryFrameAndParameterAsText) {
    std::vector<ecu::ParamDesc> table = Table({41, 26});
    std::strcpy(table[0].shortName, "FREQ");
    // Units in the table are in CP1251, while the expected output below is UTF-8, so the export
    // has to convert them.
    std::strcpy(table[0].unit, cp1251::FromUtf8("об/мин").c_str());
    std::strcpy(table[1].shortName, "A,B");  // a comma in a name is quoted in CSV
    ParamSet s;
    ClearParamSet(s);
    FillEntryFromRow(s.entries[0], 0, table[0]);
    FillEntryFromRow(s.entries[1], 1, table[1]);
    s.count = 2;
    Snapshot snap = Filled(1197);
    snap.frames[1197].stamp = 0xFFFFFC18u;  // the next stamps wrap past 2^32
    snap.frames[1198].stamp = 999000u;
    // A missing value must not be exported as the mark's number: it becomes an empty field in CSV
    // and null in JSON.
    snap.frames[1198].values[1] = kNoValue;
    snap.frames[1199].values[0] = 0.1 * 883;
    std::string bytes = EncodeRecord(s, snap, 1197, kNewest);
    // Only the first parameter is known to the other table.
    std::vector<ecu::ParamDesc> other = Table({41});
    std::strcpy(other[0].shortName, "FREQ");  // no unit: the name alone
    std::string csv, tsv, json;
    ASSERT_TRUE(ExportRecordText(bytes, table, ExportFormat::Csv, &csv));
    ASSERT_TRUE(ExportRecordText(bytes, other, ExportFormat::Tsv, &tsv));
    ASSERT_TRUE(ExportRecordText(bytes, table, ExportFormat::Json, &json));
    // Stamps 2^32 - 1000, 999000 and 1200000: 1000 and 1201 ms after the first.
    EXPECT_EQ(csv, "ms,FREQ [об/мин],\"A,B\"\n0,1197,1198\n1000,1198,\n1201,88.3,1200\n");
    // Unlike the replay, the export does not stop at an unknown parameter. Code 26 keeps its
    // column under a made-up heading, and FREQ, which has no unit in this table, appears without
    // brackets.
    EXPECT_EQ(tsv.substr(0, tsv.find('\n')), "ms\tFREQ\t#26/0");
    EXPECT_EQ(json.substr(0, json.find("},")), "[\n{\"ms\":0,\"FREQ [об/мин]\":1197,\"A,B\":1198");
    EXPECT_NE(json.find("\"A,B\":null}"), std::string::npos) << json;

    // The reader's refusals hold here too: a count that wraps, one byte too many.
    std::string wrap = bytes.substr(0, 13);
    // The 13 bytes kept are the magic, the count and one parameter, so the count is set to 1 to
    // match. A frame count of 0x40000003 and 36 zero bytes make 53 bytes, the very size that 12 +
    // 5 + 12m wraps to in 32 bits.
    std::memcpy(&wrap[4], "\x01\0\0\0", 4);
    wrap += std::string("\x03\0\0\x40", 4) + std::string(36, '\0');
    ASSERT_EQ(wrap.size(), 53u);
    // The text must survive all three refusals, so the export may touch its output only once the
    // record has been accepted.
    std::string out = "kept";
    EXPECT_FALSE(ExportRecordText(wrap, table, ExportFormat::Csv, &out));
    EXPECT_FALSE(ExportRecordText(bytes + '\0', table, ExportFormat::Csv, &out));
    EXPECT_FALSE(ExportRecordText(bytes.substr(0, 8), table, ExportFormat::Csv, &out));
    EXPECT_EQ(out, "kept");
}

TEST(ExportRecord, AVisitsRecordingWithItsOwnType) {
    SaveEnv env;
    const SaveOutcome saved = SaveVisitRecord(env.Context(), env.Visit(env.type0), {1190, 1199});
    ASSERT_TRUE(saved.written);
    const std::string out = env.dir.Path() + "visit.csv";
    ExportResult r = ExportVisitRecord(env.Db(), env.dir.Path(), saved.visit, out, ExportFormat::Csv, true);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.file, saved.path);
    const std::string text = ReadFileBytes(out);
    // Ten frames under a header naming type 0's parameters (their names in CP1251).
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11);
    EXPECT_EQ(text.rfind("ms,", 0), 0u) << text;
    EXPECT_FALSE(Present(out + ".tmp"));

    // No file, no visit, a file the reader refuses: nothing written, the reason given.
    WriteFileBytes(saved.path, "RCD1junk");
    // The three failures differ in cause: a file the reader refuses, a visit whose file is gone,
    // and a visit that is not in the base. They share one target name, so a single check at the
    // end shows that none of them created it.
    r = ExportVisitRecord(env.Db(), env.dir.Path(), saved.visit, env.dir.Path() + "bad.csv");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, RefusedRecordText(saved.path));
    ::unlink(saved.path.c_str());
    EXPECT_FALSE(ExportVisitRecord(env.Db(), env.dir.Path(), saved.visit, env.dir.Path() + "bad.csv").ok);
    EXPECT_FALSE(ExportVisitRecord(env.Db(), env.dir.Path(), 999, env.dir.Path() + "bad.csv").ok);
    EXPECT_FALSE(Present(env.dir.Path() + "bad.csv"));
}

}  // namespace
}  // namespace tarvix::live
