// Record files: the exact bytes both ways, the reader's refusals (also of counts that wrap
// 32-bit sizes), truncation of parameters and frames, and a failed write leaving nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "live/RecordFile.h"

namespace tarvix::live {
namespace {

// The maximum depends on the code, 141 for code 41 and 126 for code 26, so a scale taken from the
// wrong row shows up in the comparisons.
ecu::ParamDesc Desc(std::int32_t code, std::int32_t mask = 0) {
    ecu::ParamDesc d{};
    d.code = code;
    d.mask = mask;
    d.minimum = -5;
    d.maximum = 100 + code;
    d.display = 1;
    return d;
}

// Codes 41, 26, 7, 8, 9, 10, 11, 12, 13 and the flag row (3, bit 4).
std::vector<ecu::ParamDesc> Table() {
    std::vector<ecu::ParamDesc> t;
    for (int c : {41, 26, 7, 8, 9, 10, 11, 12, 13}) t.push_back(Desc(c));
    t.push_back(Desc(3, 4));
    // The row with code -1 closes the table. Before it, the position in the list is the paramRow
    // the tests expect: 41 is row 0, 26 is row 1 and the flag row is row 9.
    ecu::ParamDesc end{};
    end.code = -1;
    t.push_back(end);
    return t;
}

// Turns each pair of hex digits into one byte, so "52" becomes 'R'. An odd last digit is dropped
// by the loop condition.
std::string Hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// 2 parameters (41, 26) × 3 frames, stamps 1000/2000/3000, the middle one's second value
// missing.
const std::string kGolden = Hex(
    "524344310200000029000000001a0000000003000000e803"
    "0000d0070000b80b00000000000000008940000000000000"
    "56400000000000548940000000c088e56c410000000000a0"
    "89400000000000405640");

// Overwrites four bytes in place, lowest byte first, so the string must already reach at + 4. The
// tests use it to patch a count inside a finished file; offset 4 is the parameter count.
void Put32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Append32(std::string& s, std::uint32_t v) {
    s.append(4, '\0');
    Put32(s, s.size() - 4, v);
}
void AppendDouble(std::string& s, double d) {
    // The bits are copied into an integer first, so the shifts below give the file's
    // low-byte-first order whatever the host's own order is.
    std::uint64_t v;
    std::memcpy(&v, &d, 8);
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A well-formed file of the given codes and m frames (stamps k+1, values code*1000+k).
std::string Build(const std::vector<int>& codes, int m) {
    // The layout is the magic, the count n, n entries of code and mask byte, the frame count m, m
    // stamps, then the values frame by frame. That makes 12 + 5n + m(4 + 8n) bytes; 2 parameters
    // and 3 frames give 12 + 10 + 60 = 82.
    std::string s = "RCD1";
    Append32(s, static_cast<std::uint32_t>(codes.size()));
    for (int c : codes) {
        Append32(s, static_cast<std::uint32_t>(c));
        s.push_back('\0');
    }
    Append32(s, static_cast<std::uint32_t>(m));
    for (int k = 0; k < m; ++k) Append32(s, static_cast<std::uint32_t>(k + 1));
    for (int k = 0; k < m; ++k)
        for (int c : codes) AppendDouble(s, c * 1000.0 + k);
    return s;
}

TEST(RecordFileTest, GoldenBytesBothWays) {
    auto table = Table();
    ParamSet set;
    ClearParamSet(set);
    set.count = 2;
    FillEntryFromRow(set.entries[0], 0, table[0]);
    FillEntryFromRow(set.entries[1], 1, table[1]);
    Snapshot snap;
    snap.Clear();
    const double v[3][2] = {{800.0, 88.0}, {810.5, kNoValue}, {820.0, 89.0}};
    for (int k = 0; k < 3; ++k) {
        // The frames sit in the middle of the snapshot on purpose. The encoder takes the positions
        // it is given, while the decoder puts what it reads at the newest end, so 500 to 502 come
        // back as 1197 to 1199.
        snap.frames[500 + k].stamp = 1000u * (k + 1);
        snap.frames[500 + k].values[0] = v[k][0];
        snap.frames[500 + k].values[1] = v[k][1];
        snap.frames[500 + k].values[2] = 77;  // beyond the set's count: not written
    }
    EXPECT_EQ(EncodeRecord(set, snap, 500, 502), kGolden);

    ParamSet back;
    ClearParamSet(back);
    Snapshot got;
    RecordLoad load;
    ASSERT_TRUE(DecodeRecord(kGolden, table, back, got, &load));
    EXPECT_EQ(load.shown, 2);
    EXPECT_FALSE(load.Truncated());
    EXPECT_EQ(back.count, 2);
    EXPECT_EQ(back.source, kSourceRecord);
    EXPECT_EQ(back.entries[0].paramRow, 0);
    EXPECT_EQ(back.entries[1].paramRow, 1);
    EXPECT_EQ(back.entries[1].desc.code, 26);
    EXPECT_EQ(back.entries[0].shown, 1);
    EXPECT_EQ(back.entries[1].scaleMax, table[1].maximum);
    EXPECT_EQ(back.entries[1].scaleMin, table[1].minimum);
    EXPECT_EQ(got.FirstFilled(), kRingFrames - 3);
    // Position 1196, just before the three loaded frames, has to read as empty, so the decoder
    // must leave a snapshot with nothing stamped outside the record.
    EXPECT_EQ(got.frames[kRingFrames - 4].stamp, 0u);
    for (int k = 0; k < 3; ++k) {
        const Frame& f = got.frames[kRingFrames - 3 + k];
        EXPECT_EQ(f.stamp, 1000u * (k + 1));
        EXPECT_EQ(f.values[0], v[k][0]);
        EXPECT_EQ(f.values[1], v[k][1]);
        EXPECT_EQ(f.values[2], kNoValue);
    }
}

TEST(RecordFileTest, RefusedFilesLeaveTheSetAndSnapshotAlone) {
    std::string wrongMagic = kGolden;
    wrongMagic[3] = '2';
    std::string zeroN = kGolden;
    Put32(zeroN, 4, 0);
    std::string negativeN = kGolden;
    Put32(negativeN, 4, 0x80000000u);
    // 12 + 5n wraps to 8 in 32 bits: passes a 32-bit "length below 12 + 5n" check.
    std::string wrapsHead = kGolden;
    Put32(wrapsHead, 4, 0x33333334u);
    // n = 1, m = 0x40000003: 12 + 5 + 12m wraps to 53 in 32 bits.
    std::string wrapsLength = "RCD1";
    Append32(wrapsLength, 1);
    Append32(wrapsLength, 41);
    wrapsLength.push_back('\0');
    Append32(wrapsLength, 0x40000003u);
    // The file is given exactly the 53 bytes that the wrapped size asks for. A length check done
    // in 32 bits would accept it and then go on to read 0x40000003 frames, so the size has to be
    // computed in a wider type.
    wrapsLength.resize(53, '\x01');
    std::string zeroM = Build({41}, 1);
    zeroM.resize(17);
    Append32(zeroM, 0);
    std::string negativeM = Build({41}, 1);
    negativeM.resize(17);
    Append32(negativeM, 0xFFFFFFFFu);
    // The length must match the counts exactly, so one extra byte is refused just like a missing
    // one.
    std::string longer = kGolden + std::string(1, '\0');
    // This file is well formed, but code 99 is not in the table. Reading stops at the first
    // unknown parameter, which here leaves nothing to show, so the whole file is refused although
    // 41 is known.
    std::string firstUnknown = Build({99, 41}, 2);

    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"8 bytes", kGolden.substr(0, 8)},
        {"wrong magic", wrongMagic},
        {"n = 0", zeroN},
        {"negative n", negativeN},
        {"n = 0x33333334", wrapsHead},
        {"n = 1, m = 0x40000003", wrapsLength},
        {"m = 0", zeroM},
        {"negative m", negativeM},
        {"truncated", kGolden.substr(0, kGolden.size() - 1)},
        {"header only", kGolden.substr(0, 22)},
        {"one byte too many", longer},
        {"first parameter unknown", firstUnknown},
    };
    ASSERT_EQ(wrapsLength.size(), 53u);
    auto table = Table();
    for (const auto& c : cases) {
        ParamSet set;
        ClearParamSet(set);
        set.count = 1;
        set.source = kSourceLive;
        set.entries[0].paramRow = 5;
        Snapshot snap;
        snap.Clear();
        snap.frames[7].stamp = 42;
        // The copy is compared byte by byte after each refusal. The decoder therefore has to
        // finish its checks before it writes to the set or the snapshot, and a caller can keep
        // showing what it had.
        ParamSet before = set;
        EXPECT_FALSE(DecodeRecord(c.bytes, table, set, snap)) << c.name;
        EXPECT_EQ(std::memcmp(&set, &before, sizeof set), 0) << c.name;
        EXPECT_EQ(snap.frames[7].stamp, 42u) << c.name;
    }
}

TEST(RecordFileTest, ParametersAndFramesAreCutAsTheWindowShows) {
    auto table = Table();
    const struct {
        const char* name;
        std::vector<int> codes;
        int frames;
        int shown, total;
        int firstFilled;
        std::uint32_t newestStamp;  // stamp at the newest position
    } cases[] = {
        {"nine found: first seven", {41, 26, 7, 8, 9, 10, 11, 12, 13}, 4, 7, 9, 1196, 4},
        {"third of five unknown", {41, 26, 99, 7, 8}, 2, 2, 5, 1198, 2},
        {"1500 frames: the first 1200", {41}, 1500, 1, 1, 0, 1200},
        {"30 frames at the newest end", {41, 26}, 30, 2, 2, 1170, 30},
    };
    // Parameters are kept up to the first unknown one, at most seven: with 41, 26, 99, 7, 8 only
    // two are shown, although 7 and 8 are in the table. Of too many frames the first 1200 are
    // kept, so with 1500 the newest position holds stamp 1200 and the last 300 are dropped.
    for (const auto& c : cases) {
        ParamSet set;
        Snapshot snap;
        RecordLoad load;
        ASSERT_TRUE(DecodeRecord(Build(c.codes, c.frames), table, set, snap, &load)) << c.name;
        EXPECT_EQ(load.shown, c.shown) << c.name;
        EXPECT_EQ(load.total, c.total) << c.name;
        EXPECT_EQ(set.count, c.shown) << c.name;
        EXPECT_EQ(snap.FirstFilled(), c.firstFilled) << c.name;
        EXPECT_EQ(snap.frames[kNewest].stamp, c.newestStamp) << c.name;
        // Frame k of the file holds code*1000 + k in each kept slot; the rest stay empty.
        const int e = c.frames < kRingFrames ? c.frames : kRingFrames;
        // The last kept frame has index e - 1, so the 1500-frame file must show 41000 + 1199 =
        // 42199 here and the 30-frame file 41029.
        const Frame& newest = snap.frames[kNewest];
        for (int i = 0; i < c.shown; ++i)
            EXPECT_EQ(newest.values[i], c.codes[i] * 1000.0 + (e - 1)) << c.name << " " << i;
        for (int i = c.shown; i < kMaxEntries; ++i) EXPECT_EQ(newest.values[i], kNoValue) << c.name;
    }
    EXPECT_EQ(TruncatedRecordText({7, 9}), "Будут показаны первые 7 из 9 параметров");
}

TEST(RecordFileTest, NotFiniteValuesBecomeTheNoValueMark) {
    auto table = Table();
    std::string bytes = Build({41, 26}, 3);
    // The values start after 12 bytes of magic and counts, 10 bytes for two parameters and 12
    // bytes for three stamps, that is at offset 34.
    const std::size_t values = 12 + 10 + 4 * 3;
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (int k = 0; k < 3; ++k) {
        std::string b = bytes;
        double d = bad[k];
        // Index 2k + 1 is the second value of frame k, so each round spoils a different frame; for
        // k = 1 the offset is 34 + 24 = 58. The first value of the same frame has to come through
        // unchanged.
        std::memcpy(&b[values + 8 * (2 * k + 1)], &d, 8);
        ParamSet set;
        Snapshot snap;
        ASSERT_TRUE(DecodeRecord(b, table, set, snap)) << k;
        EXPECT_EQ(snap.frames[kRingFrames - 3 + k].values[1], kNoValue) << k;
        EXPECT_EQ(snap.frames[kRingFrames - 3 + k].values[0], 41000.0 + k) << k;
    }
}

TEST(RecordFileTest, FlagRowsAreMatchedByTheirMaskByte) {
    auto table = Table();
    std::string b = "RCD1";
    Append32(b, 1);
    Append32(b, 3);
    b.push_back('\x04');
    Append32(b, 1);
    Append32(b, 9);
    AppendDouble(b, 1.0);
    ParamSet set;
    Snapshot snap;
    ASSERT_TRUE(DecodeRecord(b, table, set, snap));
    // Row 9 is the one with code 3 and mask 4. Once the mask byte at offset 12 becomes 8, no row
    // matches, and as this is the only parameter the file is refused.
    EXPECT_EQ(set.entries[0].paramRow, 9);
    b[12] = '\x08';  // no row (3, bit 8)
    EXPECT_FALSE(DecodeRecord(b, table, set, snap));
}

class RecordFileDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep the folders of parallel runs apart. The folder is
        // removed before it is made, because a run that was killed may have left one under the
        // same name.
        dir_ = std::filesystem::temp_directory_path() /
               ("tarvix-record-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "Records");
        // The closing slash is needed: RecordPath joins "Records/" straight onto the folder it is
        // given.
        folder_ = dir_.string() + "/";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
    std::string folder_;
};

TEST_F(RecordFileDiskTest, WrittenFileReadsBackAndOnlyRegularFilesAreRead) {
    auto table = Table();
    ParamSet set;
    Snapshot snap;
    ASSERT_TRUE(DecodeRecord(kGolden, table, set, snap));
    FileSystem fs;
    const std::string path = RecordPath(folder_, 12);
    EXPECT_EQ(path, folder_ + "Records/12.RCD");
    // Decoding placed the three golden frames at 1197 to 1199, so writing that range has to
    // reproduce the golden bytes. The ".tmp" file must be gone after a successful write.
    ASSERT_TRUE(WriteRecordFile(fs, path, set, snap, kRingFrames - 3, kNewest));
    std::string bytes;
    ASSERT_TRUE(fs.ReadAll(path, &bytes));
    EXPECT_EQ(bytes, kGolden);
    EXPECT_FALSE(fs.Exists(path + ".tmp"));
    ParamSet back;
    Snapshot got;
    EXPECT_TRUE(ReadRecordFile(fs, path, table, back, got));
    EXPECT_EQ(got.frames[kNewest].values[0], 820.0);

    const std::string fifo = RecordPath(folder_, 13);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(ReadRecordFile(fs, fifo, table, back, got));  // would block if opened
    const std::string folder = RecordPath(folder_, 14);
    std::filesystem::create_directory(folder);
    EXPECT_FALSE(ReadRecordFile(fs, folder, table, back, got));
    EXPECT_FALSE(ReadRecordFile(fs, RecordPath(folder_, 15), table, back, got));
}

TEST_F(RecordFileDiskTest, FailedWriteLeavesNoFile) {
    auto table = Table();
    ParamSet set;
    Snapshot snap;
    ASSERT_TRUE(DecodeRecord(kGolden, table, set, snap));
    const std::string path = RecordPath(folder_, 7);
    FileFaults full;
    full.sizeLimit = 40;  // the 82 bytes do not fit
    // The second fault lets the data be written and fails the rename, so here a complete ".tmp"
    // file has to be removed. With the size limit it is a partly written one.
    FileFaults rename;
    rename.renameError = EACCES;
    for (const FileFaults* f : {&full, &rename}) {
        FileSystem fs(f);
        int err = 0;
        WriteStage stage = WriteStage::None;
        EXPECT_FALSE(WriteRecordFile(fs, path, set, snap, kRingFrames - 3, kNewest, &err, &stage));
        EXPECT_NE(err, 0);
        EXPECT_NE(stage, WriteStage::None);
        // A FileSystem without faults does the looking, so the injected errors cannot influence
        // the answer.
        EXPECT_FALSE(FileSystem().Exists(path));
        EXPECT_FALSE(FileSystem().Exists(path + ".tmp"));
    }
}

TEST(RecordFileNamesTest, HexNameOnlyWhenItCannotBeDecimal) {
    const struct {
        std::int32_t id;
        const char* hex;  // "" = no hex fallback
    } cases[] = {
        {255, "Records/00FF.RCD"},
        {10, "Records/000A.RCD"},
        {4096, ""},            // "1000.RCD" is visit 1000's
        {0x1A2B, "Records/1A2B.RCD"},
        {0x1234, ""},          // "1234.RCD" is visit 1234's
        {0x0123, "Records/0123.RCD"},
    };
    // The hex name is four upper-case digits. It is offered if it has a letter or a leading zero,
    // since decimal names have neither: 291 gives "0123", but 4096 gives "1000", which would open
    // the recording of visit 1000.
    for (const auto& c : cases) EXPECT_EQ(HexRecordPath("", c.id), c.hex) << c.id;
    EXPECT_EQ(RecordPath("/opt/t/", 4096), "/opt/t/Records/4096.RCD");
    EXPECT_EQ(RefusedRecordText("Records/5.RCD"), "Неверный формат файла записи\nRecords/5.RCD");
}

}  // namespace
}  // namespace tarvix::live
