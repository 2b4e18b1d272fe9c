// Control lines of the live window's car: a forced raw value and the pedal in steps.
#include <gtest/gtest.h>

#include "SimRig.h"
#include "ecu/sim/SimControl.h"
#include "ecu/tables/EcuTypes.h"

namespace tarvix::ecu::sim::testing {
namespace {

TEST(RawControl, AForcedRawValueReadsUntilItIsCleared) {
    SimRig rig(0);
    const int code = EcuType(0).codes.rpm;
    std::string error;
    ASSERT_TRUE(ApplyControl(*rig.ecu, "raw " + std::to_string(code) + " 7", error)) << error;
    Bytes r = rig.Reply({'a', static_cast<std::uint8_t>(code)});
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0], 7);
    ASSERT_TRUE(ApplyControl(*rig.ecu, "raw " + std::to_string(code) + " off", error)) << error;
    r = rig.Reply({'a', static_cast<std::uint8_t>(code)});
    ASSERT_FALSE(r.empty());
    EXPECT_GT(r[0], 15);  // a warm idle again (40 rpm a step)
    EXPECT_FALSE(ApplyControl(*rig.ecu, "raw 5", error));
    EXPECT_EQ(error, "raw CODE VALUE|off");
}

TEST(RawControl, TheZeroPeriodOfType5ReadsAsForced) {
    SimRig rig(5);
    std::string error;
    ASSERT_TRUE(ApplyControl(*rig.ecu, "raw 23 0", error)) << error;
    SimRig plain(5);
    // The forced row's bytes are zero in the block; the unforced rig's are not.
    const Bytes a = rig.Reply({0x01, 0x00}), b = plain.Reply({0x01, 0x00});
    ASSERT_EQ(a.size(), b.size());
    EXPECT_NE(a, b);
}

TEST(RawControl, PlusAndMinusMoveThePedalInTenPercentSteps) {
    SimRig rig(2);
    std::string error;
    ASSERT_TRUE(ApplyControl(*rig.ecu, "+", error));
    ASSERT_TRUE(ApplyControl(*rig.ecu, "+", error));
    EXPECT_DOUBLE_EQ(rig.ecu->Inputs().throttle, 20.0);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(ApplyControl(*rig.ecu, "-", error));
    EXPECT_DOUBLE_EQ(rig.ecu->Inputs().throttle, 0.0);
}

}  // namespace
}  // namespace tarvix::ecu::sim::testing
