/*
 * Tests when a base backs itself up, what happens when a backup is refused or fails, and how a
 * finished backup goes on to a history folder. The fixture backs the base up once and removes the
 * copy, so a file at BakPath then means a new backup. Tests insert records, move the fake clock
 * and call Tick, or call BackUpNow directly. Faults, settings, log and prompter belong to the
 * shared environment, which tests set before the step they examine. A history copy starts from
 * Tick after a backup, so those tests call both in that order.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "db/BaseFile.h"
#include "db/storage_fixture.h"

namespace tarvix::db {
namespace {

namespace fs = std::filesystem;
using testing::PeopleFields;
using testing::Rec;
using testing::StorageEnv;
using tarvix::testing::ReadFileBytes;
using tarvix::testing::WriteFileBytes;

class Backups : public ::testing::Test {
protected:
    void SetUp() override {
        base = env.Open();
        int n = -1;
        ASSERT_EQ(base->CreateTable("P", kTypeBlank, PeopleFields(), 1, &n), DbStatus::DB_OK);
        table = base->GetTable(n);
        table->BeginFullMap();  // writes the blank record now, so that it is not counted below
        table->EndFullMap();
        ASSERT_TRUE(base->GetBackup().BackUpNow());
        // If the copy stayed, TicksUntilBackup would find it on its first tick and return 1.
        fs::remove(env.BakPath());
    }
    // Inserts count records inside one full map, all at the same clock time, so that only their
    // number differs between tests. It returns void because gtest's ASSERT macros work only in
    // void functions.
    void Change(int count = 1) {
        Rec r(*table);
        table->BeginFullMap();
        for (int i = 0; i < count; ++i) {
            std::uint32_t no;
            ASSERT_EQ(table->InsertRecord(r.N(0, static_cast<std::uint32_t>(i)).data(), false, &no), DbStatus::DB_OK);
        }
        table->EndFullMap();
    }
    // Ticks until the backup copy appears; the number of ticks, or -1 after limit.
    int TicksUntilBackup(int limit) {
        // The clock moves 500 before each Tick, so a result of 3 means 1,500 on the clock since
        // the call.
        for (int i = 1; i <= limit; ++i) {
            env.clock.Advance(500);
            base->Tick();
            if (fs::exists(env.BakPath())) return i;
        }
        return -1;
    }
    std::vector<std::string> HistoryFiles(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Declared before base, so it is destroyed after the base that was opened from it.
    StorageEnv env;
    std::unique_ptr<BaseFile> base;
    Table* table = nullptr;
};

// After 120 ticks the clock has moved 60,000 and the copy must still be absent; the next tick, at
// 60,500, makes it. The exact comparison catches an early copy as well as a late one.
TEST_F(Backups, SingleChangeIsBackedUpAfter121QuietTicks) {
    Change();
    EXPECT_EQ(TicksUntilBackup(200), 121);
}

// Forty is the smallest count that shortens the wait, as the test with 39 shows, and even then two
// ticks pass without a copy.
TEST_F(Backups, FortyChangesAreBackedUpOnTheThirdTick) {
    Change(40);
    EXPECT_EQ(TicksUntilBackup(200), 3);
}

TEST_F(Backups, ThirtyNineChangesWaitForTheQuietRule) {
    Change(39);
    EXPECT_EQ(TicksUntilBackup(200), 121);
}

TEST_F(Backups, ChangesEveryTickAreBackedUpAfterFiveMinutesOnceQuiet) {
    // One change precedes each tick, so no quiet spell builds up over 700 ticks, 350,000 on the
    // clock, and passing forty changes does not force a copy either.
    for (int i = 0; i < 700; ++i) {
        Change();
        env.clock.Advance(500);
        base->Tick();
        ASSERT_FALSE(fs::exists(env.BakPath())) << "tick " << i;
    }
    // The last Tick of the loop already came after the last change, so two more make three.
    EXPECT_EQ(TicksUntilBackup(10), 2);  // the third tick after the last change
}

TEST_F(Backups, NoBackupWhileATransactionIsOpen) {
    base->BeginPendingUpdate();
    // A hundred changes exceed the forty of the count rule and 2,000 ticks exceed the quiet rule,
    // so only the open transaction holds the copy back.
    Change(100);
    EXPECT_EQ(TicksUntilBackup(2000), -1);
    EXPECT_FALSE(base->GetBackup().BackUpNow());
    EXPECT_EQ(base->LastError(), "Can't backup - TA");
    base->EndPendingUpdate();
    EXPECT_TRUE(base->GetBackup().BackUpNow());
}

TEST_F(Backups, BackupCopyIsASoundBaseWhileTheBaseCarriesChanges) {
    Change(5);
    ASSERT_TRUE(base->GetBackup().BackUpNow());
    std::string error;
    EXPECT_TRUE(BaseFile::Check(env.BakPath(), &error)) << error;
    // The backup is built in BASE.TMP, which must be gone once it has succeeded.
    EXPECT_FALSE(fs::exists(env.dir.File("BASE.TMP")));
}

TEST_F(Backups, FailedBackupsKeepTheOldCopyAndTheFourthTellsTheSessions) {
    ASSERT_TRUE(base->GetBackup().BackUpNow());
    std::string old = ReadFileBytes(env.BakPath());
    int told = 0;
    base->GetBackup().onCannotWrite = [&] { ++told; };
    // Set after the first backup, so that old is a complete copy and only the later attempts hit
    // the limit.
    env.faults.sizeLimit = 100000;  // the disk fills up during the copy
    for (int i = 1; i <= 8; ++i) {
        Change();
        EXPECT_FALSE(base->GetBackup().BackUpNow());
        EXPECT_EQ(base->LastError(), "Не смог записать резервную копию базы.");
        // Integer division: failures 1 to 3 expect no call, 4 to 7 expect one and 8 expects two,
        // so the count starts again after each warning.
        EXPECT_EQ(told, i / 4) << "failure " << i;
        EXPECT_EQ(ReadFileBytes(env.BakPath()), old);
        EXPECT_FALSE(fs::exists(env.dir.File("BASE.TMP")));
    }
}

TEST_F(Backups, BackupThatCannotCreateItsTemporaryFileSaysCreate) {
    ASSERT_TRUE(base->GetBackup().BackUpNow());
    std::string old = ReadFileBytes(env.BakPath());
    // The entry x keeps the directory from being empty, so a plain remove during clean-up cannot
    // delete it; the last check relies on that.
    fs::create_directories(env.dir.File("BASE.TMP") + "/x");  // BASE.TMP cannot be opened for writing
    Change();
    EXPECT_FALSE(base->GetBackup().BackUpNow());
    EXPECT_EQ(base->LastError(), "Не смог создать резервную копию базы.");
    EXPECT_EQ(ReadFileBytes(env.BakPath()), old);
    EXPECT_TRUE(fs::exists(env.dir.File("BASE.TMP") + "/x"));
}

// No onCannotWrite handler is set here, so the warning reaches the prompter, once for the four
// failures.
TEST_F(Backups, FourthFailureInProcessWarnsTheUser) {
    env.faults.sizeLimit = 100000;
    env.prompter.shown.clear();
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(base->GetBackup().BackUpNow());
    ASSERT_EQ(env.prompter.shown.size(), 1u);
    EXPECT_EQ(env.prompter.shown[0].text,
              "Сервер не может записывать\nрезервную копию базы.\nНадежность снижена!\nПодробности в протоколе сервера.");
}

TEST_F(Backups, FatalErrorStopsBackups) {
    Change();
    EXPECT_THROW(base->Fatal("Поле X>0"), DbFatal);
    EXPECT_TRUE(env.LogHas("Backup  disabled"));
    EXPECT_FALSE(base->GetBackup().BackUpNow());
    EXPECT_EQ(base->LastError(), "Can't backup - disabled");
    // A lone change is normally saved by tick 121, so -1 after 200 shows that the pending change
    // no longer starts a backup.
    EXPECT_EQ(TicksUntilBackup(200), -1);
}

TEST_F(Backups, FiveHistoryCopiesKeptAndTheOldestDeletedFirst) {
    std::string folder = env.dir.File("hist");
    fs::create_directories(folder);
    const char* existing[] = {"20250101_000000.bak", "20250102_000000.bak", "20250103_000000.bak",
                              "20250104_000000.bak", "20250105_000000.bak"};
    for (const char* n : existing) WriteFileBytes(folder + "/" + n, "old");
    WriteFileBytes(folder + "/notes.txt", "not a copy");
    env.backupFolder = folder;
    // Makes the copy run inside Tick, so the folder can be examined right afterwards without
    // waiting for a thread.
    base->GetBackup().historyInline = true;
    ASSERT_TRUE(base->GetBackup().BackUpNow());
    base->Tick();
    auto names = HistoryFiles(folder);
    // The new copy would be the sixth, so 20250101 goes, while notes.txt neither counts nor is
    // removed. The clock has not moved, so the new name shows its starting time.
    std::vector<std::string> expect = {"20250102_000000.bak", "20250103_000000.bak", "20250104_000000.bak",
                                       "20250105_000000.bak", "20260115_100000.bak", "notes.txt"};
    EXPECT_EQ(names, expect);
    EXPECT_EQ(ReadFileBytes(folder + "/20260115_100000.bak"), ReadFileBytes(env.BakPath()));
    EXPECT_FALSE(base->GetBackup().HistoryPending());
    EXPECT_TRUE(env.LogHas("History backup to " + folder + "/20260115_100000.bak - OK"));
}

// A history folder that cannot be listed cannot be rotated: the copy goes to the program
// directory's BACKUP folder instead, and the configured folder is left alone.
TEST_F(Backups, UnreadableHistoryFolderSendsTheCopyToTheFallbackFolder) {
    std::string folder = env.dir.File("hist");
    fs::create_directories(folder);
    WriteFileBytes(folder + "/20250101_000000.bak", "old");
    env.backupFolder = folder;
    // With a limit of one, rotating this folder would have removed the 20250101 copy, so its
    // survival shows that nothing was rotated here.
    env.backupFiles = "1";
    env.faults.unreadableFolder = folder;
    base->GetBackup().historyInline = true;
    ASSERT_TRUE(base->GetBackup().BackUpNow());
    base->Tick();
    EXPECT_TRUE(env.LogHas("Problems (unreadable folder, N13) on " + folder + "/")) ;
    EXPECT_TRUE(env.LogHas("Trying another history bak path=" + env.dir.File("BACKUP/")));
    EXPECT_EQ(HistoryFiles(folder), std::vector<std::string>{"20250101_000000.bak"});
    EXPECT_EQ(HistoryFiles(env.dir.File("BACKUP")), std::vector<std::string>{"20260115_100000.bak"});
    EXPECT_EQ(ReadFileBytes(env.dir.File("BACKUP/20260115_100000.bak")), ReadFileBytes(env.BakPath()));
    EXPECT_FALSE(base->GetBackup().HistoryPending());
}

TEST_F(Backups, NextHistoryCopyWaitsForBackupMinutes) {
    std::string folder = env.dir.File("hist");
    env.backupFolder = folder;
    base->GetBackup().historyInline = true;
    ASSERT_TRUE(base->GetBackup().BackUpNow());
    base->Tick();
    ASSERT_EQ(HistoryFiles(folder).size(), 1u);
    Change();
    ASSERT_TRUE(base->GetBackup().BackUpNow());
    // 7,198 ticks move the clock 3,599,000, just short of the interval; the further 1,000 below
    // reaches 3,600,000 and the second copy is made.
    for (int i = 0; i < 60 * 120 - 2; ++i) {
        env.clock.Advance(500);
        base->Tick();
    }
    EXPECT_EQ(HistoryFiles(folder).size(), 1u);
    env.clock.Advance(1000);
    base->Tick();
    EXPECT_EQ(HistoryFiles(folder).size(), 2u);
}

TEST_F(Backups, FailedHistoryCopyLeavesNoFileThatCounts) {
    std::string folder = env.dir.File("hist");
    env.backupFolder = folder;
    base->GetBackup().historyInline = true;
    ASSERT_TRUE(base->GetBackup().BackUpNow());
    // Set after BackUpNow, so the backup itself is whole and only the history copy fails. That
    // copy then stays pending.
    env.faults.sizeLimit = 65536;
    base->Tick();
    EXPECT_TRUE(HistoryFiles(folder).empty());
    EXPECT_TRUE(base->GetBackup().HistoryPending());
    EXPECT_TRUE(env.LogHas("Can't copy from "));
}

TEST_F(Backups, HistoryCopyOnItsThreadIsWaitedForAtClose) {
    std::string folder = env.dir.File("hist");
    env.backupFolder = folder;
    ASSERT_TRUE(base->GetBackup().BackUpNow());
    base->Tick();
    // The copy runs on its own thread here, so the folder may be read only after Close has waited
    // for it.
    base->Close();
    EXPECT_FALSE(base->GetBackup().HistoryRunning());
    auto names = HistoryFiles(folder);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], "20260115_100000.bak");
}

TEST_F(Backups, WorkstationWithoutBackupFolderKeepsNoHistory) {
    base->GetBackup().historyInline = true;
    Change();
    ASSERT_TRUE(base->GetBackup().BackUpNow());
    base->Tick();
    EXPECT_TRUE(env.LogHas("No history BACKUP_FOLDER in cfg"));
    // The fallback folder serves a configured folder that fails; with none configured it must not
    // be created.
    EXPECT_FALSE(fs::exists(env.dir.File("BACKUP")));
}

}  // namespace
}  // namespace tarvix::db
