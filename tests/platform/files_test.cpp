/*
 * Runs the path, disk and locked-file helpers against real temporary directories and the live
 * /proc file system. Failures are checked by their errno value as well as by the file content left
 * behind, since a refused operation must not damage what was there. TempDir paths end with a
 * slash, so names are appended to them directly.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/FatalError.h"
#include "platform/Files.h"
#include "support/TempDir.h"

namespace tarvix::files {
namespace {

using tarvix::testing::ReadFileBytes;
using tarvix::testing::TempDir;
using tarvix::testing::WriteFileBytes;

TEST(CreateDirPath, CreatesEveryMissingPartWithEitherSeparator) {
    TempDir tmp;
    std::string error;
    ASSERT_TRUE(CreateDirPath(tmp.Path() + "a\\b/c", error)) << error;
    EXPECT_TRUE(IsDirectory(tmp.Path() + "a/b/c"));
    // Parts that exist already are passed over, a trailing separator changes nothing.
    EXPECT_TRUE(CreateDirPath(tmp.Path() + "a/b/c/d/", error)) << error;
    EXPECT_TRUE(IsDirectory(tmp.Path() + "a/b/c/d"));
}

TEST(CreateDirPath, FileInTheWayGivesThePathSoFarAndTheSystemError) {
    TempDir tmp;
    WriteFileBytes(tmp.File("f"), "x");
    std::string error;
    // "f" is a plain file, so making "f/sub" fails with ENOTDIR. The message names the part that
    // failed, not the whole path asked for.
    EXPECT_FALSE(CreateDirPath(tmp.Path() + "f/sub/deeper", error));
    EXPECT_EQ(error, "Couldn't create dir: " + tmp.Path() + "f/sub error N" +
                         std::to_string(ENOTDIR));
}

TEST(DriveRoot, IsTheMountPointAlsoForAPathNotMadeYet) {
    TempDir tmp;
    std::string root, rootOfMissing;
    ASSERT_TRUE(DriveRoot(tmp.Path(), root));
    ASSERT_TRUE(DriveRoot(tmp.Path() + "not/there/yet", rootOfMissing));
    // A path whose last parts do not exist yet must still resolve to the file system it would be
    // created on.
    EXPECT_EQ(root, rootOfMissing);
    ASSERT_FALSE(root.empty());
    EXPECT_EQ(root.back(), '/');
    struct stat a {}, b {};
    ASSERT_EQ(::stat(root.c_str(), &a), 0);
    ASSERT_EQ(::stat(tmp.Path().c_str(), &b), 0);
    EXPECT_EQ(a.st_dev, b.st_dev);
    // Its parent (when it has one) lies on another file system.
    if (root != "/") {
        // The root ends with a slash, so the search starts one character before it: "/mnt/x/"
        // gives "/mnt/".
        std::string parent = root.substr(0, root.find_last_of('/', root.size() - 2) + 1);
        struct stat p {};
        ASSERT_EQ(::stat(parent.c_str(), &p), 0);
        // Different device numbers on the two sides show that the root really is the mount
        // boundary.
        EXPECT_NE(p.st_dev, a.st_dev);
    }
    std::string procRoot;
    ASSERT_TRUE(DriveRoot("/proc/self", procRoot));
    EXPECT_EQ(procRoot, "/proc/");
}

TEST(FreeSpace, CountsBytesOnDisksAndMinusTwoOnPseudoFileSystems) {
    TempDir tmp;
    std::int64_t bytes = 0;
    ASSERT_TRUE(FreeSpace(tmp.Path(), bytes));
    EXPECT_GT(bytes, 0);
    ASSERT_TRUE(FreeSpace("/proc", bytes));
    // The call succeeds here too, so a caller has to test for -2 before treating the number as a
    // size.
    EXPECT_EQ(bytes, -2);
}

TEST(FindFilesSorted, ListsMatchesAsFullPathsInByteOrder) {
    TempDir tmp;
    for (const char* n : {"b.bak", "a.bak", "B.bak", "c.txt", "aa.bak"}) WriteFileBytes(tmp.File(n), "");
    // The old entry must be gone afterwards: the list is replaced, not appended to.
    std::vector<std::string> list = {"stale"};
    std::string dir = tmp.Path().substr(0, tmp.Path().size() - 1);  // no trailing separator
    // "c.txt" does not match. 'B' (0x42) sorts before 'a' (0x61), and "a.bak" before "aa.bak"
    // because '.' is less than 'a'.
    ASSERT_EQ(FindFilesSorted(dir, "*.bak", list), 4);
    EXPECT_EQ(list, (std::vector<std::string>{tmp.File("B.bak"), tmp.File("a.bak"),
                                              tmp.File("aa.bak"), tmp.File("b.bak")}));
    EXPECT_EQ(FindFilesSorted(tmp.Path(), "*.*", list), 5);  // never "." or ".."
    EXPECT_EQ(FindFilesSorted(tmp.Path() + "missing", "*", list), 0);
    EXPECT_TRUE(list.empty());
}

TEST(ProgramDir, IsTheExecutablesDirectoryUnlessOverridden) {
    const std::string exe = ExecutablePath();
    ASSERT_FALSE(exe.empty());
    SetProgramDir("");
    EXPECT_EQ(ProgramDir(), exe.substr(0, exe.find_last_of('/') + 1));
    SetProgramDir("/srv/workshop");
    // The slash is added when the given directory lacks one, so file names can be joined on
    // directly.
    EXPECT_EQ(ProgramDir(), "/srv/workshop/");
    // The setting outlives the call that made it, so a leftover value would reach later tests in
    // this process.
    SetProgramDir("");
}

TEST(LockedFile, CreateOnlyNeverTruncatesAnExistingFile) {
    TempDir tmp;
    WriteFileBytes(tmp.File("cfg"), "keep me");
    LockedFile f;
    int error = 0;
    // EEXIST must come back before anything is written, with the content untouched.
    EXPECT_FALSE(f.OpenLocked(tmp.File("cfg"), LockedFile::Open::CreateOnly, error));
    EXPECT_EQ(error, EEXIST);
    EXPECT_EQ(ReadFileBytes(tmp.File("cfg")), "keep me");
    EXPECT_FALSE(f.OpenLocked(tmp.File("none"), LockedFile::Open::Existing, error));
    EXPECT_EQ(error, ENOENT);
}

TEST(LockedFile, ReplaceAllCutsTheFileToTheNewLength) {
    TempDir tmp;
    WriteFileBytes(tmp.File("cfg"), "a long old content");
    LockedFile f;
    int error = 0;
    ASSERT_TRUE(f.OpenLocked(tmp.File("cfg"), LockedFile::Open::Existing, error));
    // The old text has 18 bytes and the new one 5; without the cut the file would read "shortg old
    // content".
    ASSERT_TRUE(f.ReplaceAll("short", error));
    f.Close();
    EXPECT_EQ(ReadFileBytes(tmp.File("cfg")), "short");
}

TEST(CopyFile, FailIfExistsKeepsTheTarget) {
    TempDir tmp;
    WriteFileBytes(tmp.File("src"), "new");
    WriteFileBytes(tmp.File("dst"), "old");
    int error = 0;
    // The third argument forbids replacing an existing target; with false the same copy goes
    // through below.
    EXPECT_FALSE(CopyFile(tmp.File("src"), tmp.File("dst"), true, error));
    EXPECT_EQ(ReadFileBytes(tmp.File("dst")), "old");
    EXPECT_TRUE(CopyFile(tmp.File("src"), tmp.File("dst"), false, error));
    EXPECT_EQ(ReadFileBytes(tmp.File("dst")), "new");
}

}  // namespace
}  // namespace tarvix::files
