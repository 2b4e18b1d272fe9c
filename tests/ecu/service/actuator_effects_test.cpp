// What the outputs the tester holds do to the simulated engine, through the commands of
// the actuator core: idle set-points, injector cuts and the ignition correction change the
// speed the ECU reports; the ALDL slider values read back through their live parameters.
#include <gtest/gtest.h>

#include <cmath>

#include "ServiceRig.h"
#include "ecu/service/Actuators.h"

namespace tarvix::ecu::service {
namespace {

using testing::ServiceRig;

int RowByCode(int type, std::int32_t code, std::int32_t mask = -1) {
    const auto acts = EcuType(type).actuators;
    for (std::size_t i = 0; i < acts.size(); ++i)
        if (acts[i].paramCode == code && acts[i].kind != 0 && (mask < 0 || acts[i].paramMask == mask))
            return static_cast<int>(i);
    return -1;
}

int RowByReg(int type, std::int32_t reg) {
    const auto acts = EcuType(type).actuators;
    for (std::size_t i = 0; i < acts.size(); ++i)
        if (acts[i].reg == reg && acts[i].kind != 0) return static_cast<int>(i);
    return -1;
}

// The slider position that means phys in the units of the parameter with unitsCode (the
// naming row's when 0; the ALDL naming rows count raw steps of the live row that reads
// them back).
int RawFor(int type, int row, double phys, int unitsCode) {
    const ActuatorDesc& a = EcuType(type).actuators[static_cast<std::size_t>(row)];
    const int p = unitsCode ? FindParam(EcuType(type).params, unitsCode, 0, false)
                            : FindParam(EcuType(type).params, a.paramCode, a.paramMask, false);
    const ParamDesc& d = EcuType(type).params[static_cast<std::size_t>(p)];
    return static_cast<int>(std::lround((phys - d.offset) / d.scale));
}

// The speed the ECU reports after the engine has had time to follow (read once a second,
// which keeps a KWP session up).
double SettledRpm(ServiceRig& rig, int type) {
    double rpm = 0;
    for (int s = 0; s < 8; ++s) {
        rig.clock.Advance(1000);
        EXPECT_EQ(rig.link->ReadParamByCode(EcuType(type).codes.rpm, rpm, 0, false), 1) << rig.link->LastError();
    }
    return rpm;
}

struct EffectCase {
    const char* what;
    int type;
    int row;
    bool slider;
    double value;    // slider: in the naming row's units (type 9: the position in steps)
    int unitsCode;   // the row whose units value is in; 0: the naming row
    bool absolute;   // expect is the speed itself, else its change from the ECU's own idle
    double expect;
};

TEST(ActuatorEffects, SetPointsCutsAndIgnitionMoveTheSimulatedSpeed) {
    const EffectCase cases[] = {
        {"escaped idle set-point 46", 0, RowByCode(0, 46), true, 1300, 0, true, 1300},
        {"KWP idle set-point 0x42", 2, RowByReg(2, 0x42), true, 1300, 0, true, 1300},
        {"type 9 raise of 10 rpm a step", 9, RowByCode(9, 42), true, 10, 0, false, 100},
        {"ALDL 107 set-point", 5, RowByCode(5, 107), true, 1300, 22, true, 1300},
        {"ALDL 108 set-point", 8, RowByCode(8, 108), true, 1300, 23, true, 1300},
        {"escaped injector 1 cut", 0, RowByCode(0, 13, 1), false, 0, 0, false, -120},
        {"type 9 injector 1 cut", 9, RowByCode(9, 43), false, 0, 0, false, -120},
        {"type 5 injector 1 cut", 5, RowByCode(5, 110, 1), false, 0, 0, false, -120},
        {"escaped ignition correction +5", 0, RowByCode(0, 40), true, 5, 0, false, 50},
        {"type 5 advance 20 against 12", 5, RowByCode(5, 109), true, 20, 38, false, 80},
    };
    for (const EffectCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GE(c.row, 0);
        ServiceRig rig(c.type);
        ASSERT_TRUE(rig.Open()) << rig.link->LastError();
        const double own = SettledRpm(rig, c.type);
        ASSERT_GT(own, 600);
        ActuatorControl ac(*rig.link, &rig.prompter);
        ac.Open();
        ASSERT_TRUE(ac.Select(c.row));
        if (c.slider) {
            const int pos = c.type == 9 ? static_cast<int>(c.value) : RawFor(c.type, c.row, c.value, c.unitsCode);
            ASSERT_EQ(ac.SetActuator(c.row, pos), 1) << rig.link->LastError() << " " << rig.prompter.Last();
        } else {
            ASSERT_EQ(ac.SwitchActuator(c.row, false), 1) << rig.link->LastError() << " " << rig.prompter.Last();
        }
        const double held = SettledRpm(rig, c.type);
        EXPECT_NEAR(c.absolute ? held : held - own, c.expect, 40) << own << " -> " << held;
        // Given back, the ECU's own idle returns.
        ASSERT_EQ(ac.ReleaseControl(), 1) << rig.link->LastError();
        EXPECT_NEAR(SettledRpm(rig, c.type), own, 40);
    }
}

TEST(ActuatorEffects, AldlSliderValuesReadBackThroughTheirLiveParameters) {
    const struct {
        int type, code, position;
    } cases[] = {{5, 108, 100}, {5, 109, 60}, {8, 106, 90}, {8, 109, 70}, {8, 110, 40}};
    for (auto c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " code " << c.code);
        ServiceRig rig(c.type);
        ASSERT_TRUE(rig.Open());
        ActuatorControl ac(*rig.link, &rig.prompter);
        ac.Open();
        const int row = RowByCode(c.type, c.code);
        ASSERT_TRUE(ac.Select(row));
        EXPECT_NE(ac.StartPosition(), c.position);
        ASSERT_EQ(ac.SetActuator(row, c.position), 1) << rig.link->LastError();
        const StatusResult s = ac.StatusRead(true);
        ASSERT_TRUE(s.Valid());
        EXPECT_EQ(s.row, row);
        EXPECT_EQ(s.raw, c.position);
        ac.Close();
        EXPECT_NE(ac.StatusRead(true).raw, c.position);
    }
}

}  // namespace
}  // namespace tarvix::ecu::service
