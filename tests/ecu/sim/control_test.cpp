// Operator command lines reach the engine and the faults; bad lines change nothing.
#include <gtest/gtest.h>

#include "SimRig.h"
#include "ecu/sim/SimControl.h"

namespace tarvix::ecu::sim::testing {
namespace {

// Feeds operator lines to ApplyControl and then looks at the ECU's inputs, its faults or its
// replies on the wire to see what the lines did. ApplyControl returns whether it took the line and
// puts the reason for a refusal in err; blank lines and comments count as taken.
TEST(SimControl, CommandsSetInputsAndFaults) {
    SimRig rig(2);
    std::string err;
    for (const char* line : {"ignition off", "throttle 35", "busy 3 21", "silence always",
                             "header-byte source", "# a comment", ""})
        EXPECT_TRUE(ApplyControl(*rig.ecu, line, err)) << line << ": " << err;
    EXPECT_FALSE(rig.ecu->Inputs().ignition);
    EXPECT_DOUBLE_EQ(rig.ecu->Inputs().throttle, 35);
    const SimFaults f = rig.ecu->Faults();
    EXPECT_EQ(f.busy.times, 3);
    // The service is read as hexadecimal: 21 on the line is 0x21, not 21.
    EXPECT_EQ(f.busy.service, 0x21);
    EXPECT_EQ(f.silence.times, kAlways);
    EXPECT_EQ(f.headerFault, HeaderFault::Source);
    EXPECT_TRUE(ApplyControl(*rig.ecu, "silence off", err));
    // Faults() is asked again because f is a copy from before this line and still holds kAlways.
    EXPECT_EQ(rig.ecu->Faults().silence.times, 0);
}

TEST(SimControl, MalformedLinesAreRefusedAndChangeNothing) {
    SimRig rig(2);
    std::string err;
    for (const char* line : {"ignition maybe", "throttle fast", "busy -2", "busy 1 XYZ",
                             "header-byte middle", "explode", "starter on off",
                             // numbers no field can hold
                             "busy 1e30", "throttle nan", "length-by 1e30", "gap-ms 1e20"}) {
        EXPECT_FALSE(ApplyControl(*rig.ecu, line, err)) << line;
        EXPECT_FALSE(err.empty()) << line;
    }
    EXPECT_TRUE(rig.ecu->Inputs().ignition);
    EXPECT_FALSE(rig.ecu->Inputs().starter);
    EXPECT_EQ(rig.ecu->Faults().busy.times, 0);
    // Compared with a fresh SimFaults, so the test holds whatever the defaults are.
    EXPECT_EQ(rig.ecu->Faults().wrongLengthBy, SimFaults{}.wrongLengthBy);
    EXPECT_EQ(rig.ecu->Faults().gapMs, SimFaults{}.gapMs);
    EXPECT_DOUBLE_EQ(rig.ecu->Inputs().throttle, 0);
}

TEST(SimControl, CablePulledThenBackRestoresReplies) {
    SimRig rig(0);
    std::string err;
    ASSERT_TRUE(ApplyControl(*rig.ecu, "silence", err));
    EXPECT_TRUE(rig.Reply({'a', 41}).empty());
    // The second request shows that silence without a count outlasts one reply.
    EXPECT_TRUE(rig.Reply({'a', 41}).empty());
    ASSERT_TRUE(ApplyControl(*rig.ecu, "silence off", err));
    EXPECT_FALSE(rig.Reply({'a', 41}).empty());
}

}  // namespace
}  // namespace tarvix::ecu::sim::testing
