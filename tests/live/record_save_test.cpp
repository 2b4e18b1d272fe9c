// Saving and opening records: the orphan rule, the range questions, the save steps and the
// open path with its type switch.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "live/RecordSave.h"

namespace tarvix::live {
namespace {

namespace fsx = std::filesystem;

struct TempDir {
    fsx::path path;
    TempDir() {
        path = fsx::temp_directory_path() /
               ("tarvix-recsave-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        fsx::remove_all(path);
        fsx::create_directories(path);
    }
    ~TempDir() { fsx::remove_all(path); }
    std::string Folder() const { return path.string() + "/"; }
    static int& counter() {
        static int n = 0;
        return n;
    }
};

void Put(const fsx::path& p, const std::string& bytes) {
    fsx::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}
std::string Get(const fsx::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(OrphanRecord, ALeftoverFileIsSetAsideAndAnOlderOrphanKept) {
    TempDir d;
    const fsx::path rec = d.path / "Records" / "17.RCD";
    // Nothing there: nothing to do, no folder made.
    EXPECT_TRUE(SetAsideOrphanRecord(d.Folder(), 17));
    EXPECT_FALSE(fsx::exists(d.path / "Records"));

    Put(rec, "first");
    ASSERT_TRUE(SetAsideOrphanRecord(d.Folder(), 17));
    EXPECT_FALSE(fsx::exists(rec));
    EXPECT_EQ(Get(d.path / "Records" / "17.RCD.orphan"), "first");

    Put(rec, "second");
    ASSERT_TRUE(SetAsideOrphanRecord(d.Folder(), 17));
    EXPECT_FALSE(fsx::exists(rec));
    EXPECT_EQ(Get(d.path / "Records" / "17.RCD.orphan"), "first");
    EXPECT_EQ(Get(d.path / "Records" / "17.RCD.orphan.1"), "second");

    // Another number's file and the hex name are not touched.
    Put(d.path / "Records" / "170.RCD", "x");
    Put(d.path / "Records" / "0011.RCD", "hex");
    ASSERT_TRUE(SetAsideOrphanRecord(d.Folder(), 17));
    EXPECT_TRUE(fsx::exists(d.path / "Records" / "170.RCD"));
    EXPECT_TRUE(fsx::exists(d.path / "Records" / "0011.RCD"));
}

TEST(OrphanRecord, AFailedRenameIsReportedAndTheFileStays) {
    TempDir d;
    const fsx::path rec = d.path / "Records" / "5.RCD";
    Put(rec, "old");
    FileFaults faults;
    faults.renameError = EACCES;
    int err = 0;
    EXPECT_FALSE(SetAsideOrphanRecord(d.Folder(), 5, FileSystem(&faults), &err));
    EXPECT_EQ(err, EACCES);
    EXPECT_EQ(Get(rec), "old");
}

}  // namespace
}  // namespace tarvix::live
