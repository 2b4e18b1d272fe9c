// Through the workstation's own rows and decoding, every type shows a warm idling engine.
#include <cstring>

#include <gtest/gtest.h>

#include "SimRig.h"
#include "ecu/catalogue/Catalogue.h"
#include "ecu/sim/ParamEncoder.h"
#include "ecu/tables/Decode.h"
#include "ecu/tables/StandardSets.h"

namespace tarvix::ecu::sim::testing {
namespace {

// Starts a simulated ECU for each type from 0 to 11, asks it for catalogue rows and judges the
// decoded numbers against a warm idle. ReadValue carries the round trip: it picks a request for
// the type, sends it through SimRig::Reply, strips the framing with Unwrap and hands the rest to
// DecodeValue. The KWP types answer data requests only in an open session, so each test calls
// Connect for them before its first read.
struct Codes {
    int rpm, coolant;
};
// Each type numbers its rows in its own way, so the codes hold for one type's catalogue only.
// Within the tested range the default branch serves type 9 alone.
Codes RoleCodes(int type) {
    switch (type) {
    case 0: case 6: case 11: return {41, 26};
    case 1: return {13, 36};
    case 2: case 7: case 10: return {12, 9};
    case 3: return {92, 48};
    case 4: return {1, 8};
    case 5: return {23, 17};
    case 8: return {10, 6};
    default: return {16, 11};
    }
}

// The reply data as the workstation's framing hands it on (no header, service byte,
// checksum, escapes or end of frame).
Bytes Unwrap(int type, const Bytes& r) {
    switch (FramingOf(type)) {
    case SimFraming::Kwp: {
        // The low six bits of the format byte hold the length; when they are 0 a separate length
        // byte follows and the header grows to four bytes. Type 2 sends A2 (80 + 1 + 33), so head
        // is 3 and the 33 data bytes start at r[4], after the service byte.
        const std::size_t head = (r[0] & 0x3F) ? 3 : 4;
        return Bytes(r.begin() + static_cast<std::ptrdiff_t>(head) + 1, r.end() - 1);
    }
    case SimFraming::Aldl: return Bytes(r.begin() + 2, r.end() - 1);
    case SimFraming::Raw: return r;
    case SimFraming::Escaped: {
        Bytes out;
        // Stopping one short of the end leaves the closing 0D out and keeps r[i + 1] inside the
        // reply.
        for (std::size_t i = 0; i + 1 < r.size(); ++i) {
            if (r[i] == 0x40) {
                out.push_back(r[i + 1] == 0 ? 0x40 : 0x0D);
                ++i;
            } else {
                out.push_back(r[i]);
            }
        }
        // Has to follow the unescaping, since the checksum may itself take two bytes: F3 40 CD 0D
        // becomes F3 0D, and dropping the last byte leaves F3.
        out.pop_back();  // checksum
        return out;
    }
    }
    return {};
}

double ReadValue(SimRig& rig, int type, const ParamDesc& row) {
    Bytes req;
    switch (type) {
    case 2: case 7: case 9: case 10: req = {0x21, 0x01}; break;
    case 5: req = {0x01, 0x00}; break;
    case 8: req = {0x01}; break;
    case 4: req = {0x11}; break;
    case 3: req = {'r', static_cast<std::uint8_t>(row.code >> 8), static_cast<std::uint8_t>(row.code)}; break;
    default: req = {'a', static_cast<std::uint8_t>(row.code)}; break;
    }
    const Bytes raw = rig.Reply(req);
    if (raw.empty()) {
        // ASSERT macros need a void function, so this records the failure and returns. Unwrap
        // reads r[0] and must not get an empty reply.
        ADD_FAILURE() << "type " << type << ": no reply";
        return -1;
    }
    const Bytes data = Unwrap(type, raw);
    int pos = 0;
    double v = -1;
    DecodeContext ctx;
    ctx.type = type;
    EXPECT_TRUE(DecodeValue(ctx, data, static_cast<int>(data.size()), row, pos, v)) << "type " << type;
    return v;
}

class EveryType : public ::testing::TestWithParam<int> {};

TEST_P(EveryType, RpmAndCoolantDecodeAsAWarmIdle) {
    const int type = GetParam();
    SimRig rig(type);
    if (FramingOf(type) == SimFraming::Kwp) rig.Connect();
    const auto params = CatalogueParams(type);
    const Codes codes = RoleCodes(type);
    const ParamDesc* rpm = FindRow(params, codes.rpm, 0);
    const ParamDesc* coolant = FindRow(params, codes.coolant, 0);
    ASSERT_TRUE(rpm && coolant) << "type " << type;
    const double r = ReadValue(rig, type, *rpm);
    const double c = ReadValue(rig, type, *coolant);
    EXPECT_GE(r, 700) << "type " << type << " " << rpm->shortName;
    EXPECT_LE(r, 950) << "type " << type << " " << rpm->shortName;
    EXPECT_GE(c, 80) << "type " << type << " " << coolant->shortName;
    EXPECT_LE(c, 95) << "type " << type << " " << coolant->shortName;
}

// A set the user opens at a warm idle shows each value inside its graph limits: a ratio
// or a coefficient read as 0, or an atmosphere of 10 kPa, is no running engine.
TEST_P(EveryType, EveryStandardSetValueLiesWithinItsLimitsAtIdle) {
    const int type = GetParam();
    SimRig rig(type);
    if (FramingOf(type) == SimFraming::Kwp) rig.Connect();
    const auto params = CatalogueParams(type);
    for (const StandardSetDesc& set : StandardSetsOf(type)) {
        for (const auto& slot : set.slots) {
            if (slot[0] == 0) continue;
            const ParamDesc* row = nullptr;
            // slot is a reference to a char array, so sizeof gives the array's length and a name
            // that fills it without a terminating zero still compares within bounds.
            for (const ParamDesc& r : params)
                if (std::strncmp(r.shortName, slot, sizeof slot) == 0) {
                    row = &r;
                    break;
                }
            ASSERT_NE(row, nullptr);
            if (row->display == 0 || row->display == 11 || row->display == 12 || row->display >= 15)
                continue;  // no number to judge
            const double v = ReadValue(rig, type, *row);
            EXPECT_GE(v, row->minimum) << "type " << type << " " << row->shortName;
            EXPECT_LE(v, row->maximum) << "type " << type << " " << row->shortName;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sim, EveryType, ::testing::Range(0, 12));

// The idle-conditions flag of each family is up while the engine idles with the pedal up.
TEST(SimValues, IdleFlagIsSetAtAWarmIdle) {
    struct Case {
        int type, code, mask;
    };
    for (const Case& c : {Case{0, 7, 4}, Case{1, 69, 2}, Case{2, 3, 2}, Case{7, 3, 2},
                          Case{9, 31, 2}, Case{5, 61, 4}, Case{8, 58, 4}}) {
        SimRig rig(c.type);
        if (FramingOf(c.type) == SimFraming::Kwp) rig.Connect();
        const ParamDesc* row = FindRow(CatalogueParams(c.type), c.code, c.mask);
        ASSERT_NE(row, nullptr) << "type " << c.type;
        // A flag decodes to 1 whichever bit its mask selects, so mask 4 gives 1.0 here and not 4.
        EXPECT_EQ(ReadValue(rig, c.type, *row), 1.0) << "type " << c.type << " " << row->shortName;
    }
}

}  // namespace
}  // namespace tarvix::ecu::sim::testing
