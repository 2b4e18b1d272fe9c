// The parameter set's layout and renumbering, the ring and its snapshot, stamps and the
// screen-time bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "live/ParamSet.h"
#include "live/SampleRing.h"
#include "shell/Settings.h"

namespace tarvix::live {
namespace {

TEST(ParamSetTest, RenumberPutsTogetherEntriesFirstInEntryOrder) {
    ParamSet s;
    ClearParamSet(s);
    s.count = 5;
    const int together[5] = {0, 1, 0, 1, 0};
    // Entries 1 and 3 have together set, so they take orders 0 and 1, and entries 0, 2 and 4
    // follow with 2, 3 and 4. Within both groups the entry order has to survive.
    for (int i = 0; i < 5; ++i) s.entries[i].together = together[i];
    s.entries[6].order = 99;  // beyond count: untouched
    Renumber(s);
    const int want[5] = {2, 0, 3, 1, 4};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s.entries[i].order, want[i]) << i;
    EXPECT_EQ(s.togetherCount, 2);
    EXPECT_EQ(s.entries[6].order, 99);
}

TEST(ParamSetTest, IdsGoToTheSettingsOnlyWhenBothAreSet) {
    shell::Settings st;
    st.curGroup = 3;
    st.curSet = 4;
    ParamSet s;
    ClearParamSet(s);
    LoadIds(s, st);
    EXPECT_EQ(s.groupId, 3);
    EXPECT_EQ(s.setId, 4);
    // A zero in either id must make StoreIds skip the write. Here the group is still 3 but the set
    // is 0, so the settings keep 4.
    s.setId = 0;
    StoreIds(s, st);
    EXPECT_EQ(st.curSet, 4);
    s.groupId = 8;
    s.setId = 9;
    StoreIds(s, st);
    EXPECT_EQ(st.curGroup, 8);
    EXPECT_EQ(st.curSet, 9);
}

TEST(ParamSetTest, ZeroEntriesFromLeavesNothingOfAnOlderSet) {
    ParamSet s;
    // The pattern plays the part of an older set: a field that was not zeroed would read
    // 0x5A5A5A5A. Entry 1 has to keep it, because clearing starts at index 2.
    std::memset(&s, 0x5A, sizeof s);
    ZeroEntriesFrom(s, 2);
    EXPECT_EQ(s.entries[1].paramRow, 0x5A5A5A5A);
    for (int i = 2; i < kMaxEntries; ++i) {
        EXPECT_EQ(s.entries[i].paramRow, 0);
        EXPECT_EQ(s.entries[i].sensorRowId, 0);
        EXPECT_EQ(s.entries[i].desc.code, 0);
    }
}

TEST(IndexTest, NextAndPreviousWrapAtTheEnds) {
    bool w = true;
    EXPECT_EQ(NextIndex(0, &w), 1);
    EXPECT_FALSE(w);
    EXPECT_EQ(NextIndex(kNewest, &w), 0);
    EXPECT_TRUE(w);
    EXPECT_EQ(PreviousIndex(0, &w), kNewest);
    EXPECT_TRUE(w);
    EXPECT_EQ(PreviousIndex(5, &w), 4);
    EXPECT_FALSE(w);
}

std::vector<double> Values(double v, int n) { return std::vector<double>(static_cast<std::size_t>(n), v); }

TEST(RingTest, BeforeWrappingTheOlderPartOfTheSnapshotIsEmpty) {
    SampleRing ring;
    // A snapshot is right-aligned, so ten stores fill positions 1190 to 1199: stamp 1000 lands at
    // 1190, stamp 10000 at kNewest, and 1189 stays empty with stamp 0.
    for (int i = 1; i <= 10; ++i) ring.Store(static_cast<std::uint32_t>(i * 1000), Values(i, 3));
    EXPECT_FALSE(ring.Wrapped());
    EXPECT_EQ(ring.WriteIndex(), 10);
    Snapshot snap;
    ring.CopyTo(snap);
    EXPECT_EQ(snap.FirstFilled(), kRingFrames - 10);
    EXPECT_EQ(snap.frames[kRingFrames - 11].stamp, 0u);
    EXPECT_EQ(snap.frames[kRingFrames - 11].values[0], kNoValue);
    EXPECT_EQ(snap.frames[kNewest].stamp, 10000u);
    EXPECT_EQ(snap.frames[kNewest].values[2], 10.0);
    EXPECT_EQ(snap.frames[kNewest].values[3], kNoValue);  // unused slot
    EXPECT_EQ(snap.frames[kRingFrames - 10].stamp, 1000u);
}

TEST(RingTest, AfterWrappingTheSnapshotHoldsTheLast1200FramesInOrder) {
    SampleRing ring;
    const int total = kRingFrames + 250;
    // 1450 stores into 1200 slots leave the write index at 1450 - 1200 = 250. The oldest surviving
    // stamp is 1450 - 1199 = 251, which has to be at snapshot position 0, with 1450 at kNewest.
    for (int i = 1; i <= total; ++i) ring.Store(static_cast<std::uint32_t>(i), Values(i, 1));
    EXPECT_TRUE(ring.Wrapped());
    EXPECT_EQ(ring.WriteIndex(), 250);
    Snapshot snap;
    ring.CopyTo(snap);
    for (int k = 0; k < kRingFrames; ++k) {
        const auto want = static_cast<std::uint32_t>(total - kNewest + k);
        ASSERT_EQ(snap.frames[static_cast<std::size_t>(k)].stamp, want) << k;
        ASSERT_EQ(snap.frames[static_cast<std::size_t>(k)].values[0], static_cast<double>(want));
    }
    ring.Clear();
    EXPECT_FALSE(ring.Wrapped());
    EXPECT_EQ(ring.WriteIndex(), 0);
    // The snapshot still holds the 1200 frames of the first copy, so this also checks that CopyTo
    // overwrites old contents. FirstFilled returning kRingFrames means that no frame is stamped.
    ring.CopyTo(snap);
    EXPECT_EQ(snap.FirstFilled(), kRingFrames);
}

TEST(RingTest, AFailedFrameIsAllNoValueAndStampZeroIsStoredAsOne) {
    SampleRing ring;
    // Stamp 0 marks an empty slot, so a frame taken at time 0 has to be moved to 1 or it would
    // count as missing.
    ring.Store(0, {});
    Frame f;
    ASSERT_TRUE(ring.Newest(f));
    EXPECT_EQ(f.stamp, 1u);
    for (double v : f.values) EXPECT_EQ(v, kNoValue);
}

TEST(ScreenTimeTest, BoundsAndSteps) {
    // Poll 100 ms: the maximum is 144 000 000.
    EXPECT_EQ(MaxScreenTime(100), 144000000);
    EXPECT_EQ(ClampScreenTime(5, 100), 1000000);
    EXPECT_EQ(ClampScreenTime(200000000, 100), 144000000);
    EXPECT_FALSE(CanWiden(1000000));
    EXPECT_TRUE(CanWiden(1000001));
    EXPECT_FALSE(CanNarrow(144000000, 100));
    EXPECT_TRUE(CanNarrow(143999999, 100));
    // Widening lowers the screen time and narrowing raises it. A step that would pass a bound ends
    // on the bound: doubling 100000000 would give 200000000, so the result is the maximum,
    // 144000000.
    EXPECT_EQ(WiderScreenTime(1500000), 1000000);
    EXPECT_EQ(NarrowerScreenTime(100000000, 100), 144000000);
    EXPECT_EQ(NarrowerScreenTime(2000000, 100), 4000000);
}

TEST(ScreenTimeTest, AReplayOf30FramesOver3SecondsFitsAt4500000) {
    Snapshot snap;
    snap.Clear();
    // 30 frames, 3 s from the first to the last, right-aligned.
    for (int k = 0; k < 30; ++k)
        snap.frames[static_cast<std::size_t>(kRingFrames - 30 + k)].stamp =
            5000000u + static_cast<std::uint32_t>(k) * 3000000u / 29u;
    snap.frames[kNewest].stamp = 5000000u + 3000000u;
    EXPECT_EQ(FitScreenTime(snap, 100), 4500000);
    Snapshot empty;
    empty.Clear();
    EXPECT_EQ(FitScreenTime(empty, 100), 144000000);
}

TEST(StampTest, SpansAreUnsignedAcrossTheWrap) {
    // 0xFFFFFC18 is 2^32 - 1000, so unsigned subtraction gives 1000 + 1000 = 2000. In the next
    // check the product 4294968000 itself wraps, to 704.
    EXPECT_EQ(StampSpan(0xFFFFFC18u, 1000u), 2000u);
    EXPECT_EQ(StampOfTick(4294968u), 4294968u * 1000u);
}

}  // namespace
}  // namespace tarvix::live
