/*
 * Checks the parameter and actuator tables of the twelve ECU types, 0 to 11, against fixed
 * expectations and against the code that reads them. Some tests pin counts, row positions, stored
 * bytes and scaling. Others walk the tables and test what the rest of the program relies on:
 * values decode into their limits and fit the reply, and actuators, standard sets and well-known
 * codes lead to rows that exist. MidRangeRaw and ReplyWith work as a pair, the first choosing a
 * raw value and the second laying it out as a reply for DecodeValue.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ecu/catalogue/Catalogue.h"
#include "ecu/tables/Decode.h"
#include "ecu/tables/EcuTypes.h"
#include "ecu/tables/FindParam.h"
#include "ecu/tables/StandardSets.h"
#include "platform/Cp1251.h"

namespace tarvix::ecu {
namespace {

// N comes from the array type itself, so the area's size cannot be given wrongly.
template <std::size_t N>
std::string Utf8(const char (&area)[N]) {
    return cp1251::ToUtf8(cp1251::FixedText(area, N));
}

// The first match wins. Type 9 has DTC1 at rows 2 and 78, so a lookup by that name never gives 78.
int FindShort(std::span<const ParamDesc> table, const std::string& shortNameUtf8) {
    for (std::size_t i = 0; i < table.size(); ++i)
        if (Utf8(table[i].shortName) == shortNameUtf8) return static_cast<int>(i);
    return kNotFound;
}

TEST(Catalogue, RowCountsAndEndRowsOfEveryType) {
    struct Expect { int params, actuators, image; };
    // Indexed by type, each entry giving parameter rows, actuator rows and control image bytes.
    // Types 7 and 10 have equal entries because they share their tables.
    const Expect expect[12] = {{254, 42, 8}, {175, 42, 8}, {146, 10, 17}, {24, 5, 1},
                               {47, 1, 2},   {306, 19, 9}, {254, 3, 3},   {155, 12, 24},
                               {240, 16, 11}, {80, 12, 22}, {155, 12, 24}, {312, 42, 8}};
    for (int t = 0; t < 12; ++t) {
        SCOPED_TRACE(t);
        auto params = CatalogueParams(t);
        auto acts = CatalogueActuators(t);
        EXPECT_EQ(static_cast<int>(params.size()), expect[t].params);
        EXPECT_EQ(static_cast<int>(acts.size()), expect[t].actuators);
        EXPECT_EQ(CatalogueControlImageSize(t), expect[t].image);
        // The end row lies just past the span, which does not count it, so it is reached through
        // data(). Code that walks a table by pointer needs it to know where to stop.
        EXPECT_EQ(params.data()[params.size()].code, -1);
        EXPECT_EQ(acts.data()[acts.size()].reg, -1);
        // A -1 inside the table would end such a walk early and hide the rows behind it.
        for (const ParamDesc& r : params) EXPECT_NE(r.code, -1);
    }
}

TEST(Catalogue, RowZeroIsNamelessExceptTheThrottleOfType4) {
    for (int t = 0; t < 12; ++t) {
        SCOPED_TRACE(t);
        const ParamDesc& r = CatalogueParams(t)[0];
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.mask, 0);
        EXPECT_EQ(r.size, 1);
        if (t == 4) {
            EXPECT_EQ(Utf8(r.shortName), "THR");
            continue;
        }
        EXPECT_EQ(Utf8(r.name), "");
        // Types 5 and 8 give row 0 a neutral scale of 1 over 0 to 255. The others have scale 0,
        // which makes the decoding test further down pass over the row.
        const bool aldl = t == 5 || t == 8;
        EXPECT_EQ(r.scale, aldl ? 1.0 : 0.0);
        EXPECT_EQ(r.maximum, aldl ? 255.0 : 10.0);
    }
}

// Row indexes are stored in records and sets, so a row that moved is a fault even when
// every row is still present.
TEST(Catalogue, ListedRowsSitAtTheirIndexes) {
    // A null name means that the name is not checked, while an empty one demands an empty text. A
    // mask picks bits of the byte: 9 in type 0 row 110 is bits 0 and 3, which fits its text about
    // injectors 1 and 4.
    struct Row { int type, row, code, mask; const char* shortName; const char* name; };
    const Row rows[] = {
        {0, 1, 1, 0, "TYPE", nullptr},
        {0, 110, 13, 9, "EXCFOR1", "Форсунки 1,4"},
        {0, 130, 14, 192, "EXCRAM", nullptr},
        {0, 167, 41, 0, "FREQ", "Частота вращения коленвала"},
        {0, 164, 38, 0, "UOZ", "Угол опережения зажигания"},
        {0, 193, 67, 0, "", ""},
        {0, 253, 127, 0, "PASSWORD", nullptr},
        {1, 29, 5, 0, "EXCM", nullptr},
        {1, 64, 13, 0, "FREQ", nullptr},
        {1, 174, 112, 0, "MT_ERR", nullptr},
        {2, 91, 33, 0, "", "Форсунки"},
        {2, 108, 61, 4, "", "Драйвер форсунки 1-ого цилиндра неисправен"},
        {2, 145, 100, 0, "CUR_ERR", nullptr},
        // fault texts of the trouble code maps are the names of their flag rows
        {2, 53, 6, 64, "ERRLGBC", "Низкий уровень датч. расх. возд."},
        {7, 44, 5, 64, "ERRAM", "Проверка ОЗУ контроллера. Ошибка контрольной суммы"},
        {7, 61, 7, 32, "ERRHTHR", "Высокий уровень сигнала с датчика полож. дросселя"},
        {3, 6, 92, 0, "FREQ", "Частота вращения коленвала"},
        {3, 23, 138, 0, "NOISE4", "Пороговый ур. шума 4 цил."},
        {4, 13, 13, 4, "ERR22", "Не подключен датчик ТОЖ"},
        {4, 46, 36, 0, "", "Реле бензонасоса"},
        {5, 3, 3, 1, "Ошиб21", nullptr},
        {5, 128, 23, 0, "ОборКлв", nullptr},
        {5, 305, 121, 0, "ACC_ERR", nullptr},
        {6, 146, 20, 0, "", ""},
        {6, 167, 41, 0, "FREQ", nullptr},
        {7, 101, 35, 0, "", "Форсунка1"},
        {7, 154, 65, 8, "", ""},
        {8, 51, 31, 0, "БортНапр", nullptr},
        {8, 239, 120, 0, "CUR_ERR", nullptr},
        {5, 301, 110, 8, "", "Форсунка 2"},
        {8, 236, 208, 0, "ALDLIAC", "Регулятор ХХ (доп. воздуха)"},
        {9, 2, 2, 0, "DTC1", nullptr},
        {9, 78, 62, 0, "DTC1", nullptr},
        {11, 168, 34, 128, "EXCDUOZ8", nullptr},
        {11, 311, 177, 0, "BUSY", nullptr},
    };
    for (const Row& e : rows) {
        SCOPED_TRACE(testing::Message() << "type " << e.type << " row " << e.row);
        auto table = CatalogueParams(e.type);
        // Stops before indexing, since a table that lost rows would otherwise be read past its
        // end.
        ASSERT_LT(e.row, static_cast<int>(table.size()));
        const ParamDesc& r = table[static_cast<std::size_t>(e.row)];
        EXPECT_EQ(r.code, e.code);
        EXPECT_EQ(r.mask, e.mask);
        EXPECT_EQ(Utf8(r.shortName), e.shortName);
        if (e.name) {
            EXPECT_EQ(Utf8(r.name), e.name);
        }
    }
}

// Records and sets copy rows byte for byte: texts must be CP1251, zero-padded to the end
// of their areas, whatever the source encoding was.
TEST(Catalogue, TextsAreStoredAsZeroPaddedCp1251) {
    const ParamDesc& twat = CatalogueParams(3)[5];
    // The length 3 is given explicitly, so the zero after the two characters takes part in the
    // comparison. In UTF-8 the same text would take four bytes.
    EXPECT_EQ(std::string(twat.unit, 3), std::string("\xB0\xD1\0", 3));  // "°С"
    for (std::size_t i = 2; i < sizeof twat.unit; ++i) EXPECT_EQ(twat.unit[i], 0);
    const ParamDesc& det = CatalogueParams(3)[9];
    EXPECT_EQ(std::string(det.name), "\xD3\xF0\xEE\xE2\xE5\xED\xFC \xE4\xE5\xF2\xEE\xED\xE0\xF6\xE8\xE8");
    // The comparison above stops at the first zero, so bytes left behind it would go unnoticed
    // without this loop.
    for (std::size_t i = std::strlen(det.name); i < sizeof det.name; ++i) EXPECT_EQ(det.name[i], 0);
    EXPECT_EQ(std::string(CatalogueParams(2)[91].name), "\xD4\xEE\xF0\xF1\xF3\xED\xEA\xE8");
}

TEST(Catalogue, FullyListedRowsKeepTheirScaling) {
    const ParamDesc& uoz = CatalogueParams(3)[7];
    // Exact comparison is right here, because both sides come from a written constant and not from
    // arithmetic.
    EXPECT_EQ(uoz.scale, 0.7);
    EXPECT_EQ(uoz.isSigned, 1);
    const ParamDesc& twat = CatalogueParams(4)[5];
    EXPECT_EQ(twat.scale, 2.0);
    // A value is raw times scale plus offset, so raw 150 gives 150 * 2 - 273 = 27 degrees.
    EXPECT_EQ(twat.offset, -273.0);
    EXPECT_EQ(Utf8(twat.unit), "°С");
    const ParamDesc& rpm5 = CatalogueParams(5)[128];
    // Display 6 is one of the reciprocal forms: the scaled raw value is a period and the speed is
    // 1 divided by it. With a zero offset, raw 4915 gives about 0.00125 and so about 800 rpm, and
    // a larger count means a slower engine.
    EXPECT_EQ(rpm5.scale, 2.54317031611607e-07);
    EXPECT_EQ(rpm5.display, 6);
    EXPECT_EQ(rpm5.size, 2);
}

TEST(Catalogue, Types7And10ShareOneTable) {
    auto a = CatalogueParams(7), b = CatalogueParams(10);
    ASSERT_EQ(a.size(), b.size());
    // The added one takes in the end row as well.
    EXPECT_EQ(std::memcmp(a.data(), b.data(), (a.size() + 1) * sizeof(ParamDesc)), 0);
    auto x = CatalogueActuators(7), y = CatalogueActuators(10);
    ASSERT_EQ(x.size(), y.size());
    for (std::size_t i = 0; i <= x.size(); ++i) {
        EXPECT_EQ(x.data()[i].reg, y.data()[i].reg);
        EXPECT_EQ(x.data()[i].paramCode, y.data()[i].paramCode);
        EXPECT_EQ(x.data()[i].stateByte, y.data()[i].stateByte);
    }
}

// Raw value whose decoding lands in the middle of the row's graph limits, or false when
// no raw value of the row's size and sign gets there.
bool MidRangeRaw(const ParamDesc& r, std::int64_t& raw) {
    double target = (r.minimum + r.maximum) / 2;
    // For displays 6 to 10 the limits apply to the reciprocal, so the target is turned over before
    // the scaling is undone. A middle of 0 has no reciprocal and is reported as unreachable.
    if (r.display >= 6 && r.display <= 10) {
        if (target == 0) return false;
        target = 1 / target;
    }
    // Undoes raw times scale plus offset. The caller has already passed over rows with scale 0,
    // which would divide by zero here.
    const double exact = (target - r.offset) / r.scale;
    const int bits = 8 * r.size;
    // One signed byte gives -128 to 127, and two unsigned bytes give 0 to 65535.
    const double lo = r.isSigned ? -std::ldexp(1.0, bits - 1) : 0;
    const double hi = r.isSigned ? std::ldexp(1.0, bits - 1) - 1 : std::ldexp(1.0, bits) - 1;
    // Rounding moves the result by up to half a raw step. With scale 2, offset -273 and target 50
    // the exact raw value is 161.5, which becomes 162 and decodes to 51.
    raw = std::llround(exact);
    return raw >= lo && raw <= hi;
}

std::vector<std::uint8_t> ReplyWith(int type, const ParamDesc& r, std::int64_t raw, int& pos) {
    // A fixed length of 0 means that the reply holds just the value, starting at byte 0. Otherwise
    // the whole frame is built and the row's code is the byte position of its value.
    const int fixed = FixedReplyLength(type);
    std::vector<std::uint8_t> reply(static_cast<std::size_t>(fixed ? fixed : r.size), 0);
    const int at = fixed ? r.code : 0;
    // These types send values of one or two bytes high byte first, so 0x1234 becomes 12 34. Longer
    // values, and those of the other types, go low byte first, as 34 12.
    const bool highFirst = (type == 4 || type == 5 || type == 8 || type == 9) && r.size <= 2;
    // The conversion keeps the two's complement bits, so -2 in one byte becomes FE and a signed
    // row can read it back.
    const auto u = static_cast<std::uint64_t>(raw);
    for (int i = 0; i < r.size; ++i) {
        const int shift = highFirst ? 8 * (r.size - 1 - i) : 8 * i;
        reply[static_cast<std::size_t>(at + i)] = static_cast<std::uint8_t>(u >> shift);
    }
    pos = 0;
    return reply;
}

TEST(Catalogue, EveryScaledValueRowReachesTheMiddleOfItsLimits) {
    for (int t = 0; t < 12; ++t) {
        const int fixed = FixedReplyLength(t);
        auto table = CatalogueParams(t);
        for (std::size_t i = 0; i < table.size(); ++i) {
            const ParamDesc& r = table[i];
            // Rows without scaling, flag rows and values over four bytes have no middle of a
            // numeric range to aim at.
            if (r.scale == 0 || r.mask != 0 || r.size > 4) continue;
            if (fixed && r.code >= fixed) continue;  // status and naming rows outside the reply
            SCOPED_TRACE(testing::Message() << "type " << t << " row " << i << " "
                                            << Utf8(r.shortName));
            EXPECT_LE(r.minimum, r.maximum);
            std::int64_t raw = 0;
            ASSERT_TRUE(MidRangeRaw(r, raw)) << "limits unreachable with size " << r.size;
            int pos = 0;
            auto reply = ReplyWith(t, r, raw, pos);
            double v = 0;
            ASSERT_TRUE(DecodeValue({t, false}, reply, static_cast<int>(reply.size()), r, pos, v));
            // Rows shown in these two forms must decode, but their result is not measured against
            // the limits.
            if (r.display == 13 || r.display == 14) continue;
            // One raw step of tolerance covers the rounding in MidRangeRaw, and the tiny addition
            // covers floating-point error.
            const double step = std::fabs(r.scale) + 1e-9;
            EXPECT_GE(v, r.minimum - step);
            EXPECT_LE(v, r.maximum + step);
        }
    }
}

// A value that runs past the reply end fails every frame, and two values sharing bytes
// mean one of them is misplaced.
TEST(Catalogue, ValuesOfFixedRepliesFitAndDoNotOverlap) {
    // Type 10 reads the same table as type 7, so it is not repeated here.
    for (int t : {2, 4, 5, 7, 8, 9}) {
        const int fixed = FixedReplyLength(t);
        // For each byte of the reply, the code of the value that covers it, or -1 while none does.
        std::vector<int> owner(static_cast<std::size_t>(fixed), -1);
        auto table = CatalogueParams(t);
        // Row 0 has code 0 in every type and would claim byte 0 beside the real values.
        for (std::size_t i = 1; i < table.size(); ++i) {
            const ParamDesc& r = table[i];
            if (r.mask != 0 || r.code >= fixed) continue;
            SCOPED_TRACE(testing::Message() << "type " << t << " row " << i << " "
                                            << Utf8(r.shortName));
            ASSERT_LE(r.code + r.size, fixed);
            for (int b = r.code; b < r.code + r.size; ++b) {
                int& o = owner[static_cast<std::size_t>(b)];
                // Several rows may show the same value, so an equal code is allowed. A two-byte
                // value at code 10 claims bytes 10 and 11: another row at 10 passes, and a row at
                // 11 fails.
                EXPECT_TRUE(o == -1 || o == r.code) << "byte " << b << " also of code " << o;
                o = r.code;
            }
        }
    }
}

TEST(Catalogue, FlagRowsAreSingleBytesShownAsFlags) {
    for (int t = 0; t < 12; ++t) {
        for (const ParamDesc& r : CatalogueParams(t)) {
            if (r.mask == 0) continue;
            SCOPED_TRACE(testing::Message() << "type " << t << " " << Utf8(r.shortName));
            // The mask selects bits within one byte, so a wider or signed row could not be read as
            // a flag.
            EXPECT_EQ(r.size, 1);
            EXPECT_TRUE(r.display == 13 || r.display == 0) << r.display;
            EXPECT_EQ(r.isSigned, 0);
        }
    }
}

TEST(Catalogue, EveryActuatorIsNamedByARowOfItsType) {
    for (int t = 0; t < 12; ++t) {
        auto table = CatalogueParams(t);
        const int image = CatalogueControlImageSize(t);
        for (const ActuatorDesc& a : CatalogueActuators(t)) {
            SCOPED_TRACE(testing::Message() << "type " << t << " register " << a.reg);
            // Code and mask must both fit, since several flags can share one code and differ in
            // the mask alone.
            EXPECT_NE(FindParam(table, a.paramCode, a.paramMask, false), kNotFound)
                << a.paramCode << "/" << int(a.paramMask);
            // The spare value marks a byte that the actuator does not use. Any other must index
            // the control image: type 3 has an image of one byte, so 0 is its single valid
            // position.
            EXPECT_TRUE(a.controlByte == kSpareByte || (a.controlByte >= 0 && a.controlByte < image));
            EXPECT_TRUE(a.stateByte == kSpareByte || (a.stateByte >= 0 && a.stateByte < image));
            EXPECT_TRUE(a.kind >= 0 && a.kind <= 3);
        }
    }
}

// Sliders send a raw byte: a slider row whose readback needs more than a byte would show
// a value the slider can never set.
TEST(Catalogue, SliderRowsAreNamedByByteRows) {
    for (int t = 0; t < 12; ++t) {
        auto table = CatalogueParams(t);
        for (const ActuatorDesc& a : CatalogueActuators(t)) {
            // Kind 2 is the slider.
            if (a.kind != 2) continue;
            const int row = FindParam(table, a.paramCode, a.paramMask, false);
            ASSERT_NE(row, kNotFound);
            EXPECT_EQ(table[static_cast<std::size_t>(row)].size, 1)
                << "type " << t << " code " << a.paramCode;
        }
    }
}

TEST(Catalogue, StandardSetsNameOnlyShortNamesOfTheirType) {
    for (int t = 0; t < 12; ++t) {
        auto sets = StandardSetsOf(t);
        EXPECT_FALSE(sets.empty()) << t;
        auto table = CatalogueParams(t);
        for (const StandardSetDesc& s : sets) {
            for (const auto& slot : s.slots) {
                const std::string name = cp1251::ToUtf8(cp1251::FixedText(slot, sizeof slot));
                // Unused slots of a set are empty. They must be passed over, because many rows
                // have an empty short name and would match.
                if (name.empty()) continue;
                const int row = FindShort(table, name);
                // The name is the sole link from a set to its row, so a renamed row would drop out
                // of the set without any other sign.
                ASSERT_NE(row, kNotFound) << "type " << t << " " << name;
                const ParamDesc& r = table[static_cast<std::size_t>(row)];
                // the live window lists these rows: the escaped types refuse rows above
                // two bytes, the others decode them from the frame reply
                if (FixedReplyLength(t) == 0) {
                    EXPECT_LE(r.size, 2) << "type " << t << " " << name;
                } else {
                    EXPECT_LE(r.code + r.size, FixedReplyLength(t)) << "type " << t << " " << name;
                }
            }
        }
    }
}

TEST(Catalogue, WellKnownCodesAreRowsOfTheirType) {
    for (int t = 0; t < 12; ++t) {
        const WellKnownCodes& c = EcuType(t).codes;
        auto table = CatalogueParams(t);
        // These codes stand for whole values and are looked up with mask 0. The engine state can
        // be a flag and is checked below with its own mask.
        const std::int32_t plain[] = {c.rpm, c.probe, c.fineRpm, c.injection, c.airflow,
                                      c.coolant, c.throttle, c.battery, c.externalCommand,
                                      c.idleValve, c.idleSetPoint};
        for (std::int32_t code : plain) {
            // kNoCode says that the type does not have this value, which is allowed.
            if (code == kNoCode) continue;
            EXPECT_NE(FindParam(table, code, 0, false), kNotFound) << "type " << t << " " << code;
        }
        if (c.engineState != kNoCode) {
            EXPECT_NE(FindParam(table, c.engineState, c.engineStateMask, false), kNotFound) << t;
        }
    }
}

// The connection check, the tests and the simulated engine all go through the rpm row:
// it must tell an idling engine (about 800) from a stopped one and reach full speed.
TEST(Catalogue, RpmRowOfEveryTypeResolvesIdleAndFullSpeed) {
    for (int t = 0; t < 12; ++t) {
        SCOPED_TRACE(t);
        auto table = CatalogueParams(t);
        const int row = FindParam(table, EcuType(t).codes.rpm, 0, false);
        ASSERT_NE(row, kNotFound);
        const ParamDesc& r = table[static_cast<std::size_t>(row)];
        EXPECT_GE(r.maximum, 6000);
        if (r.display >= 6 && r.display <= 10) continue;  // period counts resolve finer at idle
        // At 50 rpm per count, 800 rpm is still 16 counts away from a stopped engine when the
        // offset is 0.
        EXPECT_LE(r.scale, 50);
        // The largest raw value must reach full speed. With one byte and no offset, a scale of 40
        // reaches 10200, while 20 would end at 5100 and fail.
        EXPECT_GE(r.scale * (std::ldexp(1.0, 8 * r.size) - 1) + r.offset, 6000);
    }
}

}  // namespace
}  // namespace tarvix::ecu
