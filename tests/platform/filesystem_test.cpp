/*
 * Exercises durable writes, copies, renames, listings and log appends, mostly by running one
 * FileSystem with injected faults beside a plain one. FileFaults stands in for conditions that are
 * hard to produce for real: a full disk, a failing rename, an unreadable folder. After each
 * injected failure of a write, copy or replacement, the tests look at the errno value, and where a
 * target is at stake also at what remains on disk. The shared rule is that a replacement either
 * happens completely or leaves the old file as it was.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "support/TempDir.h"

namespace tarvix {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

TEST(FileSystem, DurableWriteAndCopyStopAtTheSizeLimitAndLeaveNoCopy) {
    TempDir dir;
    std::string data(200000, 'x');
    FileFaults faults;
    // Half of the 200000 bytes fit, so the write and the copy both fail part way rather than at
    // the start.
    faults.sizeLimit = 100000;
    FileSystem full(&faults), plain;
    int sys = 0;
    EXPECT_FALSE(full.WriteDurably(dir.File("w"), data.data(), data.size(), &sys));
    EXPECT_EQ(sys, ENOSPC);
    WriteFileBytes(dir.File("src"), data);
    EXPECT_FALSE(full.CopyDurably(dir.File("src"), dir.File("dst"), &sys));
    EXPECT_EQ(sys, ENOSPC);
    // A partly written copy must be removed, otherwise it could be taken for a complete one.
    EXPECT_FALSE(plain.Exists(dir.File("dst")));
    // The flag is set before the copy starts, so the copy has to give up with ECANCELED. The next
    // call without it succeeds on the same target.
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(plain.CopyDurably(dir.File("src"), dir.File("dst"), &sys, &cancel));
    EXPECT_EQ(sys, ECANCELED);
    EXPECT_TRUE(plain.CopyDurably(dir.File("src"), dir.File("dst"), &sys));
    EXPECT_EQ(ReadFileBytes(dir.File("dst")), data);
}

TEST(FileSystem, RenameOverSwapsInTheNewContentOrChangesNothing) {
    TempDir dir;
    WriteFileBytes(dir.File("old"), "old");
    WriteFileBytes(dir.File("new"), "new");
    FileFaults faults;
    // EXDEV is what the system reports for a rename across file systems; here it is injected.
    faults.renameError = EXDEV;
    int sys = 0;
    EXPECT_FALSE(FileSystem(&faults).RenameOver(dir.File("new"), dir.File("old"), &sys));
    EXPECT_EQ(sys, EXDEV);
    EXPECT_EQ(ReadFileBytes(dir.File("old")), "old");
    FileSystem fs;
    ASSERT_TRUE(fs.RenameOver(dir.File("new"), dir.File("old"), &sys));
    EXPECT_EQ(ReadFileBytes(dir.File("old")), "new");
    EXPECT_FALSE(fs.Exists(dir.File("new")));
    EXPECT_FALSE(fs.RenameOver(dir.File("gone"), dir.File("old"), &sys));
    EXPECT_EQ(sys, ENOENT);
    // A missing source must not cost the target its content.
    EXPECT_EQ(ReadFileBytes(dir.File("old")), "new");
}

// Whatever step fails, the target keeps its old content and no temporary is left behind.
TEST(FileSystem, WriteReplacingLeavesTheOldFileWhenAStepFails) {
    TempDir dir;
    const std::string target = dir.File("export.csv");
    WriteFileBytes(target, "old");
    struct Case {
        const char* name;
        FileFaults faults;
        int error;
        WriteStage stage;
    };
    FileFaults full;
    // "new content" needs 11 bytes, so the limit of 2 stops the job in the write stage, before any
    // rename.
    full.sizeLimit = 2;
    FileFaults rename;
    rename.renameError = EACCES;
    for (const Case& c : {Case{"full disk", full, ENOSPC, WriteStage::Write},
                          Case{"failing rename", rename, EACCES, WriteStage::Rename}}) {
        int sys = 0;
        WriteStage stage = WriteStage::None;
        EXPECT_FALSE(FileSystem(&c.faults).WriteReplacing(target, "new content", &sys, &stage)) << c.name;
        EXPECT_EQ(sys, c.error) << c.name;
        EXPECT_EQ(stage, c.stage) << c.name;
        EXPECT_EQ(ReadFileBytes(target), "old") << c.name;
        std::vector<std::string> names;
        ASSERT_TRUE(FileSystem().ListSorted(dir.Path(), &names));
        // The listing would show a forgotten temporary file as a second name.
        EXPECT_EQ(names, std::vector<std::string>{"export.csv"}) << c.name;
    }
    // Starts at a value other than None, so the check below proves that success resets the stage.
    WriteStage stage = WriteStage::Open;
    int sys = 0;
    ASSERT_TRUE(FileSystem().WriteReplacing(target, "new content", &sys, &stage));
    EXPECT_EQ(stage, WriteStage::None);
    EXPECT_EQ(ReadFileBytes(target), "new content");
    // The parent folders are not created on the way, so opening the file is the stage that fails.
    EXPECT_FALSE(FileSystem().WriteReplacing(dir.File("no/such/folder.csv"), "x", &sys, &stage));
    EXPECT_EQ(stage, WriteStage::Open);
    EXPECT_EQ(sys, ENOENT);
}

TEST(FileSystem, ListSortedGivesFileNamesInByteOrderAndFailsOnAnUnreadableFolder) {
    TempDir dir;
    FileSystem fs;
    for (const char* n : {"b.bak", "A.bak", "a.bak", "\xC0.txt"}) WriteFileBytes(dir.File(n), "x");
    // The folder "sub" must stay out of the listing below, which holds files alone.
    ASSERT_TRUE(fs.MakeFolders(dir.File("sub/deeper")));
    std::vector<std::string> names;
    ASSERT_TRUE(fs.ListSorted(dir.Path(), &names));
    // Bytes compare as unsigned: 0xC0 comes last, while as a signed char it would sort before 'A'.
    EXPECT_EQ(names, (std::vector<std::string>{"A.bak", "a.bak", "b.bak", "\xC0.txt"}));

    FileFaults faults;
    faults.unreadableFolder = dir.Path().substr(0, dir.Path().size() - 1);  // without its '/'
    FileSystem locked(&faults);
    int sys = 0;
    EXPECT_FALSE(locked.ListSorted(dir.Path(), &names, &sys));
    EXPECT_EQ(sys, EACCES);
    // The four names from the earlier call must be cleared, so that a failed listing cannot pass
    // for a valid one.
    EXPECT_TRUE(names.empty());
    std::string bytes;
    EXPECT_FALSE(locked.ReadAll(dir.File("a.bak"), &bytes, &sys));
    EXPECT_FALSE(locked.CopyDurably(dir.File("a.bak"), dir.File("sub/a.bak"), &sys));
    // A sub-folder of the unreadable one is not itself unreadable.
    EXPECT_TRUE(locked.ListSorted(dir.File("sub"), &names));
    EXPECT_FALSE(fs.ListSorted(dir.File("missing"), &names, &sys));
    EXPECT_EQ(sys, ENOENT);
}

TEST(FileSystem, AppendLineAddsWholeLinesAndReadStartStopsEarly) {
    TempDir dir;
    FileSystem fs;
    const std::string log = dir.File("engine.log");
    ASSERT_TRUE(fs.AppendLine(log, "first"));
    ASSERT_TRUE(fs.AppendLine(log, "second", nullptr, "\n"));
    // The line ending is CR LF unless the caller gives another: 5 + 2 + 6 + 1 = 14 bytes.
    EXPECT_EQ(ReadFileBytes(log), "first\r\nsecond\n");
    std::uint64_t size = 0;
    ASSERT_TRUE(fs.Size(log, &size));
    EXPECT_EQ(size, 14u);
    std::string start;
    ASSERT_TRUE(fs.ReadStart(log, 5, &start));
    EXPECT_EQ(start, "first");
    // A limit beyond the end of the file is no error; it yields the whole file.
    ASSERT_TRUE(fs.ReadStart(log, 1000, &start));
    EXPECT_EQ(start.size(), 14u);

    FileFaults faults;
    // The log holds 14 bytes and "third" with CR LF needs 7 more, which would make 21.
    faults.sizeLimit = 16;
    int sys = 0;
    EXPECT_FALSE(FileSystem(&faults).AppendLine(log, "third", &sys));
    EXPECT_EQ(sys, ENOSPC);
    EXPECT_TRUE(fs.Remove(log));
    EXPECT_TRUE(fs.Remove(log)) << "a missing file counts as removed";
    EXPECT_FALSE(fs.Exists(log));
}

}  // namespace
}  // namespace tarvix
