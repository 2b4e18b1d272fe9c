/*
 * Checks the memory-mapped file: exclusive opening, views that share the file's bytes, growth and
 * injected failures. A file is opened, resized and then mapped in views that start on 65536-byte
 * units, and mapping is possible only within the current size.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/MappedFile.h"
#include "support/TempDir.h"

namespace tarvix {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// Passing true first creates the file when it is missing. The error codes are dropped, so a
// failure shows up only as a null pointer.
std::unique_ptr<MappedFile> OpenNew(const std::string& path, const FileFaults* faults = nullptr) {
    MappedFile::OpenError err;
    int sys = 0;
    return MappedFile::Open(path, true, false, &err, &sys, faults);
}

TEST(MappedFile, SecondOpenerIsBusyAndMissingFileIsNotFound) {
    TempDir dir;
    auto f = OpenNew(dir.File("a"));
    ASSERT_TRUE(f);
    MappedFile::OpenError err;
    int sys = 0;
    EXPECT_FALSE(MappedFile::Open(dir.File("a"), false, false, &err, &sys));
    EXPECT_EQ(err, MappedFile::OpenError::Busy);
    EXPECT_FALSE(MappedFile::Open(dir.File("missing"), false, false, &err, &sys));
    EXPECT_EQ(err, MappedFile::OpenError::NotFound);
    // Destroying the first object gives up its hold on the file, which lets the next open succeed.
    f.reset();
    EXPECT_TRUE(MappedFile::Open(dir.File("a"), false, false, &err, &sys));
}

TEST(MappedFile, ViewsAtUnitOffsetsShareTheFileBytes) {
    TempDir dir;
    auto f = OpenNew(dir.File("a"));
    int sys = 0;
    ASSERT_TRUE(f->Resize(4 * 65536, &sys));
    std::uint8_t* whole = f->Map(0, 4 * 65536, &sys);
    std::uint8_t* unit2 = f->Map(2 * 65536, 65536, &sys);
    ASSERT_TRUE(whole && unit2);
    // Both views cover this place: byte 10 of unit 2 is file offset 131082, so the write must show
    // in the larger view without a flush.
    std::memcpy(unit2 + 10, "abc", 3);
    EXPECT_EQ(std::memcmp(whole + 2 * 65536 + 10, "abc", 3), 0);
    ASSERT_TRUE(f->Flush(unit2 + 10, 3, &sys));
    char back[3];
    EXPECT_EQ(f->ReadAt(2 * 65536 + 10, back, 3), 3u);
    EXPECT_EQ(std::memcmp(back, "abc", 3), 0);
    EXPECT_FALSE(f->Map(1000, 10, &sys));  // not on a unit boundary
    EXPECT_EQ(sys, EINVAL);
    EXPECT_FALSE(f->Map(4 * 65536, 65536, &sys));  // past the end
    EXPECT_TRUE(f->Unmap(unit2, 65536, &sys));
    EXPECT_TRUE(f->Unmap(whole, 4 * 65536, &sys));
}

TEST(MappedFile, GrowthPastTheSizeLimitFailsLikeAFullDisk) {
    TempDir dir;
    FileFaults faults;
    faults.sizeLimit = 3 * 65536;
    auto f = OpenNew(dir.File("a"), &faults);
    int sys = 0;
    ASSERT_TRUE(f->Resize(2 * 65536, &sys));
    // The limit of 196608 lies between the present 131072 and the wanted 262144. A refused growth
    // must leave both the reported and the real size alone.
    EXPECT_FALSE(f->Resize(4 * 65536, &sys));
    EXPECT_EQ(sys, ENOSPC);
    EXPECT_EQ(f->Size(), 2u * 65536);
    EXPECT_EQ(ReadFileBytes(dir.File("a")).size(), 2u * 65536);
}

TEST(MappedFile, MapFailureCanBeInjected) {
    TempDir dir;
    FileFaults faults;
    // Counts the mappings that still succeed: the first passes, the second fails.
    faults.mapsBeforeFailure = 1;
    auto f = OpenNew(dir.File("a"), &faults);
    int sys = 0;
    ASSERT_TRUE(f->Resize(65536, &sys));
    std::uint8_t* v = f->Map(0, 65536, &sys);
    ASSERT_TRUE(v);
    EXPECT_FALSE(f->Map(0, 65536, &sys));
    f->Unmap(v, 65536, &sys);
}

}  // namespace
}  // namespace tarvix
