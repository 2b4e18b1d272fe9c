// Sensor sets on a fresh workshop base: the standard group's synchronisation, loading a
// set, stepping through a group and the tables export.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ecu/service/FaultTables.h"
#include "ecu/tables/EcuTypes.h"
#include "ecu/tables/FindParam.h"
#include "platform/Cp1251.h"
#include "platform/FatalError.h"
#include "platform/Files.h"
#include "sets/Sets.h"
#include "workshop/workshop_fixture.h"

namespace tarvix::sets {
namespace {

using workshop::testing::W;

// Runs the sensor set functions against a temporary workshop base and checks the rows, messages
// and text they leave behind. A rig ties one ECU type to a base, a recording prompter and a store.
// Its helpers insert groups, then sets, then sensors, since each needs the id of the one above it.
// Tests pass a context from the rig to synchronisation, loading or stepping, then read the store
// again or search the recorded messages. The export tests bypass the rig and compare the produced
// text with the ECU tables themselves.
struct SetsRig {
    explicit SetsRig(int type = 0, bool open = true) : type(type) {
        if (open) env.Open();
    }
    // Each call builds a new context around the same store and prompter, so messages from several
    // contexts gather in one list.
    SetsContext Cx() { return SetsContext{store(), ecu::EcuType(type).params, type, &env.prompter}; }
    // The store is made on first use. A rig built with open = false can therefore still answer
    // table questions such as Names, as long as nothing asks it for the store.
    SetsStore& store() {
        if (!store_) store_ = std::make_unique<SetsStore>(env.Db());
        return *store_;
    }
    // Passes on the result of SyncStandardSets, which the tests read as "the standard group was
    // changed": true on a fresh base, false when a repeat finds nothing to do.
    bool Sync() {
        SetsContext cx = Cx();
        return SyncStandardSets(cx, ecu::EcuType(type).standardSets);
    }
    // The result points into the caller's vector, so that vector must outlive it and must not be
    // resized meanwhile. This is why callers keep Groups() in a named variable instead of passing
    // a temporary.
    std::vector<const GroupRow*> StandardGroups(std::vector<GroupRow>& all) {
        std::vector<const GroupRow*> out;
        for (const GroupRow& g : all)
            if (g.standard && g.type == type) out.push_back(&g);
        return out;
    }
    // A failed insert is reported through EXPECT and does not stop the test; the returned id is
    // then whatever InsertGroup left, starting from 0.
    std::uint32_t Group(const char* name, int forType) {
        GroupRow g;
        g.name = W(name);
        g.type = forType;
        std::uint32_t id = 0;
        EXPECT_TRUE(store().InsertGroup(g, id));
        return id;
    }
    std::uint32_t Set(const char* name, std::uint32_t group) {
        SetRow s;
        s.name = W(name);
        s.group = group;
        std::uint32_t id = 0;
        EXPECT_TRUE(store().InsertSet(s, id));
        return id;
    }
    // A sensor for the row of the short name in the type's table, or one the table lacks.
    std::uint32_t Sensor(std::uint32_t set, const std::string& shortCp, int number, int forType = -1) {
        const auto params = ecu::EcuType(forType < 0 ? type : forType).params;
        SensorRow s;
        s.set = set;
        s.shortName = shortCp;
        // The row is looked up in the table of forType, or of the rig's own type when forType is
        // left at -1. This lets one base hold sensors that belong to another type.
        const int row = ecu::FindParamByShortName(params, shortCp);
        // A name without a row gets a made-up code and no bit: number 2 gives code 902. The insert
        // still succeeds, which is how tests plant sensors the table does not know.
        s.code = row >= 0 ? params[static_cast<std::size_t>(row)].code : 900 + number;
        s.bit = row >= 0 ? params[static_cast<std::size_t>(row)].mask : 0;
        s.number = number;
        s.shown = true;
        std::uint32_t id = 0;
        EXPECT_TRUE(store().InsertSensor(s, id));
        return id;
    }
    std::string ShortOfRow(int row) {
        const auto& p = ecu::EcuType(type).params[static_cast<std::size_t>(row)];
        return std::string(cp1251::FixedText(p.shortName, sizeof p.shortName));
    }
    // Short names of n rows that have one (distinct, plotted).
    std::vector<std::string> Names(int n) {
        std::vector<std::string> out;
        const auto params = ecu::EcuType(type).params;
        // Row 0 is skipped. The result can be shorter than n if the table runs out of usable rows,
        // so a test that depends on the exact count has to check it.
        for (std::size_t i = 1; i < params.size() && static_cast<int>(out.size()) < n; ++i) {
            const std::string s(cp1251::FixedText(params[i].shortName, sizeof params[i].shortName));
            // When a short name occurs twice, the lookup returns one row, and the other occurrence
            // is dropped here. Each name kept therefore leads back to the very row it came from.
            if (s.empty() || params[i].display == 0 ||
                ecu::FindParamByShortName(params, s) != static_cast<int>(i))
                continue;
            out.push_back(s);
        }
        return out;
    }
    // Counts exact matches of the whole message, so a test can tell a warning shown once from one
    // repeated for each sensor or set.
    int Shown(const std::string& utf8) {
        return static_cast<int>(std::count_if(env.prompter.shown.begin(), env.prompter.shown.end(),
                                              [&](const auto& s) { return s.text == utf8; }));
    }

    int type;
    workshop::testing::WorkshopEnv env;
    // Declared after env so that it is destroyed first, while the base it was opened on still
    // exists.
    std::unique_ptr<SetsStore> store_;
};

// The parameter is the ECU type index. Each instance builds its own rig and so starts from a base
// without standard sets.
class EveryType : public ::testing::TestWithParam<int> {};

TEST_P(EveryType, FirstSyncEqualsTheTableAndASecondWritesNothing) {
    const int type = GetParam();
    SetsRig rig(type);
    EXPECT_TRUE(rig.Sync());
    auto groups = rig.store().Groups();
    auto standard = rig.StandardGroups(groups);
    ASSERT_EQ(standard.size(), 1u);
    EXPECT_EQ(cp1251::ToUtf8(standard[0]->name), kStandardGroupName);
    EXPECT_EQ(standard[0]->user, 0);
    const auto sets = rig.store().SetsOf(standard[0]->id);
    const auto table = ecu::EcuType(type).standardSets;
    ASSERT_EQ(sets.size(), table.size());
    // Expected sensors are keyed by set name, so the test does not depend on the order in which
    // SetsOf returns the sets. Within a set the slot order does matter, because it decides the
    // sensor numbers.
    std::map<std::string, std::vector<std::string>> want;
    for (const auto& rec : table) {
        auto& v = want[std::string(cp1251::FixedText(rec.name, sizeof rec.name))];
        for (const auto& slot : rec.slots)
            if (!cp1251::FixedText(slot, sizeof slot).empty())
                v.emplace_back(cp1251::FixedText(slot, sizeof slot));
    }
    std::vector<std::uint32_t> ids;
    // Checked in both directions: the equal sizes above rule out missing sets, and the lookup by
    // name rules out ones the table does not have.
    for (const SetRow& s : sets) {
        ASSERT_TRUE(want.count(s.name)) << cp1251::ToUtf8(s.name);
        EXPECT_TRUE(s.standard);
        const auto sensors = rig.store().SensorsOf(s.id);
        ASSERT_EQ(sensors.size(), want[s.name].size()) << cp1251::ToUtf8(s.name);
        for (std::size_t i = 0; i < sensors.size(); ++i) {
            EXPECT_EQ(sensors[i].shortName, want[s.name][i]);
            // Numbers are one-based and without gaps, so the sensor from the first filled slot has
            // number 1.
            EXPECT_EQ(sensors[i].number, static_cast<int>(i) + 1);
            EXPECT_TRUE(sensors[i].standard && sensors[i].shown && !sensors[i].mix);
        }
    }
    for (const SensorRow& s : rig.store().Sensors()) ids.push_back(s.id);
    // Silence here means that each name in the type's standard sets was found in its parameter
    // table; a missing one would have produced a warning.
    EXPECT_TRUE(rig.env.prompter.shown.empty());
    // The false result alone could hide a delete and reinsert of equal rows. Comparing the record
    // ids before and after shows that the same rows are still there.
    EXPECT_FALSE(rig.Sync());
    std::vector<std::uint32_t> again;
    for (const SensorRow& s : rig.store().Sensors()) again.push_back(s.id);
    EXPECT_EQ(again, ids);
}

// Range excludes its upper end, so the last type tested is kEcuTypeCount - 1.
INSTANTIATE_TEST_SUITE_P(Types, EveryType, ::testing::Range(0, ecu::kEcuTypeCount));

// Builds one table record in memory. The set name is converted from UTF-8, while slots are copied
// as they are and so must already be CP1251. Unused slots stay empty through the zero
// initialisation, and snprintf cuts an overlong text but keeps the terminator. The caller must not
// pass more names than the record has slots.
ecu::StandardSetDesc Rec(const char* name, const std::vector<std::string>& slots) {
    ecu::StandardSetDesc r{};
    std::snprintf(r.name, sizeof r.name, "%s", cp1251::FromUtf8(name).c_str());
    for (std::size_t i = 0; i < slots.size(); ++i)
        std::snprintf(r.slots[i], sizeof r.slots[i], "%s", slots[i].c_str());
    return r;
}

TEST(SyncStandardSets, AFilledEighthSlotIsFatal) {
    SetsRig rig;
    auto names = rig.Names(8);
    // Emptying the seventh slot leaves seven names in all, with the last one in the eighth slot.
    // The error must still come, so it depends on the position of a filled slot and not on how
    // many are filled.
    names[6] = "";
    const ecu::StandardSetDesc t[] = {Rec("A", names)};
    SetsContext cx = rig.Cx();
    try {
        SyncStandardSets(cx, t);
        FAIL() << "no fatal error";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "Стандартный набор > 7");
    }
}

TEST(SyncStandardSets, AMissingNameWarnsAndTheNumbersStayConsecutive) {
    SetsRig rig;
    auto names = rig.Names(3);
    // The slots now read first name, NOSUCH, second name, third name. The unknown one is skipped
    // without using up a number, so the three stored sensors get 1, 2, 3 and not 1, 3, 4.
    names.insert(names.begin() + 1, "NOSUCH");
    const ecu::StandardSetDesc t[] = {Rec("A", names)};
    SetsContext cx = rig.Cx();
    EXPECT_TRUE(SyncStandardSets(cx, t));
    EXPECT_EQ(rig.Shown("В стандартной группе выбран датчик,\n   NOSUCH\nотсутствующий в массиве датчиков!"), 1);
    // Reading all sensors of the base is enough here, since this one record is the sole source of
    // rows.
    const auto sensors = rig.store().Sensors();
    ASSERT_EQ(sensors.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sensors[static_cast<std::size_t>(i)].number, i + 1);
}

TEST(SyncStandardSets, UnknownUserSensorsOfTheTypeGoOtherTypesKeepTheirs) {
    SetsRig rig(0);
    rig.Sync();
    const std::uint32_t mine = rig.Set("мой", rig.Group("Моя", 0));
    const std::uint32_t keep = rig.Sensor(mine, rig.Names(1)[0], 1);
    // The name is not in type 0's table, so this sensor is stored with code 902 and bit 0 and is
    // the one the next synchronisation must remove.
    const std::uint32_t marked = rig.Sensor(mine, "XXXXX", 2);
    // A type-5 group's sensor whose name type 0's table lacks.
    const std::uint32_t other = rig.Set("чужой", rig.Group("Чужая", 5));
    // This rig lends its type's names and never opens a base; the sensor itself goes into the
    // first rig's store.
    SetsRig five(5, false);
    std::string fiveName;
    for (const std::string& n : five.Names(40))
        if (ecu::FindParamByShortName(ecu::EcuType(0).params, n) < 0) fiveName = n;
    ASSERT_FALSE(fiveName.empty());
    // Code and mask come from type 5's table. Judged by type 0's table the sensor would look
    // unknown, so its survival shows that the group's type is taken into account.
    const std::uint32_t foreign = rig.Sensor(other, fiveName, 1, 5);
    // A user sensor is removed during this call and the result is still false: the return value
    // speaks for the standard group, not for the cleaning of user sets.
    EXPECT_FALSE(rig.Sync());  // the standard group is as it was
    SensorRow s;
    std::set<std::uint32_t> left;
    for (const SensorRow& r : rig.store().Sensors()) left.insert(r.id);
    EXPECT_TRUE(left.count(keep));
    EXPECT_TRUE(left.count(foreign));
    EXPECT_FALSE(left.count(marked));
}

TEST(SyncStandardSets, TwoStandardGroupsOfATypeBecomeOne) {
    SetsRig rig(0);
    rig.Sync();
    GroupRow g;
    g.name = W("Вторая");
    // Marked standard and given the same type, this empty group competes with the one the first
    // synchronisation made.
    g.standard = true;
    g.type = 0;
    std::uint32_t id = 0;
    ASSERT_TRUE(rig.store().InsertGroup(g, id));
    EXPECT_TRUE(rig.Sync());
    auto groups = rig.store().Groups();
    EXPECT_EQ(rig.StandardGroups(groups).size(), 1u);
    // One pass must settle the matter. A further true would mean that the repair is repeated at
    // each synchronisation.
    EXPECT_FALSE(rig.Sync());
}

// --- loading and stepping ---

struct GroupOfThree : SetsRig {
    // The three sets hold one, two and one sensors, so the count after loading helps to tell B
    // from its neighbours. The current set id is left for each test to choose.
    GroupOfThree() {
        group = Group("Г", 0);
        const auto n = Names(6);
        a = Set("A", group);
        Sensor(a, n[0], 1);
        b = Set("B", group);
        Sensor(b, n[1], 1);
        Sensor(b, n[2], 2);
        c = Set("C", group);
        Sensor(c, n[3], 1);
        live::ClearParamSet(ps);
        ps.groupId = static_cast<std::int32_t>(group);
    }
    std::uint32_t group, a, b, c;
    live::ParamSet ps{};
    std::string name;
};

TEST(StepThroughSets, NextAndPreviousWrapAroundAndAMissingSetCountsAsBeforeTheFirst) {
    GroupOfThree g;
    SetsContext cx = g.Cx();
    struct Case {
        std::uint32_t from;
        bool next;
        std::uint32_t to;
        const char* name;
    };
    // From C, next wraps to A, and from A, previous wraps to C. Id 9999 belongs to no set: next
    // then gives the first set and previous the last.
    const Case cases[] = {{g.c, true, g.a, "A"}, {g.a, false, g.c, "C"}, {g.a, true, g.b, "B"},
                          {g.b, false, g.a, "A"}, {9999, true, g.a, "A"}, {9999, false, g.c, "C"}};
    for (const Case& k : cases) {
        // Only the set id is put back between cases; the rest of ps carries over from the case
        // before, so a count of 1 after B also shows that the old count was replaced.
        g.ps.setId = static_cast<std::int32_t>(k.from);
        ASSERT_TRUE(k.next ? NextSet(cx, g.ps, g.name) : PreviousSet(cx, g.ps, g.name));
        EXPECT_EQ(g.ps.setId, static_cast<std::int32_t>(k.to));
        EXPECT_EQ(g.name, k.name);
        EXPECT_EQ(g.ps.source, live::kSourceLive);
        EXPECT_EQ(g.ps.count, k.to == g.b ? 2 : 1);
    }
}

TEST(StepThroughSets, AGroupWithoutLoadableSetsKeepsTheOldSetAndSaysSoOnce) {
    GroupOfThree g;
    SetsContext cx = g.Cx();
    int i = 0;
    g.ps.setId = static_cast<std::int32_t>(g.b);
    LoadSetSensors(cx, g.ps, i);
    // LoadSetSensors reports the number of filled entries through its last argument, and here the
    // caller copies it into the set. The count of 2 is checked again at the end of the test.
    g.ps.count = i;
    // Another group: its sets hold only sensors this type lacks; one name in two sets.
    const std::uint32_t dead = g.Group("Пустая", 0);
    g.Sensor(g.Set("x", dead), "NONE1", 1);
    const std::uint32_t y = g.Set("y", dead);
    g.Sensor(y, "NONE1", 1);
    g.Sensor(y, "NONE2", 2);
    live::ParamSet walk = g.ps;
    // The set id still names B, which is not in this group, so the walk begins as if before the
    // first set and meets both dead sets.
    walk.groupId = static_cast<std::int32_t>(dead);
    const live::ParamSet start = walk;
    g.env.prompter.shown.clear();
    EXPECT_FALSE(NextSet(cx, walk, g.name));
    // Comparing bytes covers the entries as well as the ids: a failed walk must not leave a
    // half-loaded set behind.
    EXPECT_EQ(std::memcmp(&walk, &start, sizeof walk), 0);
    // NONE1 sits in both x and y but is reported once for the walk, while NONE2, met in y, still
    // gets its own message.
    EXPECT_EQ(g.Shown("Нет датчика NONE1 в массиве!"), 1);
    EXPECT_EQ(g.Shown("Нет датчика NONE2 в массиве!"), 1);
    EXPECT_EQ(g.Shown("В группе нет набора с датчиками этого блока"), 1);
    // A group without any set.
    walk.groupId = static_cast<std::int32_t>(g.Group("Без наборов", 0));
    EXPECT_FALSE(PreviousSet(cx, walk, g.name));
    EXPECT_EQ(walk.setId, static_cast<std::int32_t>(g.b));
    EXPECT_EQ(walk.count, 2);
}

TEST(LoadSetSensors, FillsSevenAtMostZeroesTheRestAndStoresDefaultLimits) {
    SetsRig rig(0);
    const std::uint32_t set = rig.Set("восемь", rig.Group("Много", 0));
    const auto n = rig.Names(8);
    ASSERT_EQ(n.size(), 8u);
    std::vector<std::uint32_t> ids;
    for (int k = 0; k < 8; ++k) ids.push_back(rig.Sensor(set, n[static_cast<std::size_t>(k)], k + 1));
    live::ParamSet ps;
    // A recognisable non-zero pattern fills the structure first, so that a field the loader
    // forgets to write shows up. The set id has to be written after this.
    std::memset(&ps, 0x55, sizeof ps);
    ps.setId = static_cast<std::int32_t>(set);
    SetsContext cx = rig.Cx();
    int i = 0;
    LoadSetSensors(cx, ps, i);
    // Eight sensors are stored and seven are loaded; the eighth is left out without failing the
    // call.
    EXPECT_EQ(i, 7);
    SensorRow first;
    // The helper inserted this sensor without limits. Loading wrote the table's minimum and
    // maximum back to its record, so this function changes the base and does not just read it.
    ASSERT_TRUE(rig.store().ReadSensor(ids[0], first));
    const auto& row = ecu::EcuType(0).params[static_cast<std::size_t>(ps.entries[0].paramRow)];
    EXPECT_EQ(first.min, row.minimum);
    EXPECT_EQ(first.max, row.maximum);
    EXPECT_EQ(ps.entries[0].scaleMax, row.maximum);
    EXPECT_EQ(ps.entries[0].sensorRowId, static_cast<std::int32_t>(ids[0]));
    // Entry 6 must be the seventh name, which shows that the cut drops the end of the list.
    EXPECT_EQ(rig.ShortOfRow(ps.entries[6].paramRow), n[6]);
    // Entries past what was filled carry nothing of the old bytes.
    live::ParamSet one;
    std::memset(&one, 0x55, sizeof one);
    const std::uint32_t small = rig.Set("один", rig.Group("Мало", 0));
    rig.Sensor(small, n[0], 1);
    one.setId = static_cast<std::int32_t>(small);
    i = 0;
    LoadSetSensors(cx, one, i);
    EXPECT_EQ(i, 1);
    // One sensor fills entry 0. Entries 1 and 6, the neighbour and the last one checked, must read
    // zero instead of the 0x55 pattern.
    EXPECT_EQ(one.entries[1].paramRow, 0);
    EXPECT_EQ(one.entries[6].desc.code, 0);
}

TEST(FindSensorRow, MatchesCodeAndTheExactShortName) {
    const auto params = ecu::EcuType(0).params;
    const int row = ecu::FindParamByShortName(params, "FREQ");
    ASSERT_GE(row, 0);
    const auto code = params[static_cast<std::size_t>(row)].code;
    EXPECT_EQ(FindSensorRow(params, code, "FREQ"), row);
    // A prefix of the name is not enough, and neither is the right name under another code; both
    // give -1.
    EXPECT_EQ(FindSensorRow(params, code, "FRE"), -1);
    EXPECT_EQ(FindSensorRow(params, code + 1000, "FREQ"), -1);
}

TEST(ExportTables, WritesTheTypesTablesUnderItsName) {
    workshop::testing::WorkshopEnv env;
    const std::string path = ExportTables(5, env.dir.Path(), &env.prompter);
    ASSERT_FALSE(path.empty());
    EXPECT_NE(path.find(ecu::TypeNameUtf8(5) + "_mas.txt"), std::string::npos);
    std::string text;
    int error = 0;
    ASSERT_TRUE(files::ReadWholeFile(path, text, error));
    EXPECT_EQ(text, ExportText(5));
    const auto em = text.find("===EM" + std::string(51, '=') + "\r\n");
    const auto dtc = text.find("===DTC" + std::string(50, '=') + "\r\n");
    // The variable section opens the file at offset 0; the other two headings just have to be
    // present.
    ASSERT_EQ(text.find("===var" + std::string(50, '=') + "\r\n"), 0u);
    ASSERT_NE(em, std::string::npos);
    ASSERT_NE(dtc, std::string::npos);
    EXPECT_TRUE(text.ends_with("\r\n" + std::string(56, '=') + "\r\n"));
    // The flag rows of codes 3..8 in code order, then mask order.
    const auto params = ecu::EcuType(5).params;
    std::pair<int, int> last{0, 0};
    // A heading is 56 characters plus CR LF: "===DTC" is 6, followed by 50 equals signs. Adding 58
    // therefore lands on the first row of the section.
    std::size_t pos = dtc + 58;
    int lines = 0;
    for (;;) {
        const auto end = text.find("\r\n", pos);
        const std::string line = text.substr(pos, end - pos);
        // The closing line is made of equals signs alone. Without it the loop would have no
        // regular end.
        if (line.starts_with("====")) break;
        const int row = ecu::FindParamByShortName(params, line.substr(0, line.find('\t')));
        ASSERT_GE(row, 0) << line;
        const auto& r = params[static_cast<std::size_t>(row)];
        const std::pair<int, int> key{r.code, r.mask};
        // Pairs compare by code first and by mask second. Strictly greater also rules out a row
        // written twice.
        EXPECT_GT(key, last);
        last = key;
        ++lines;
        pos = end + 2;
    }
    EXPECT_GT(lines, 8);
    ASSERT_FALSE(env.prompter.shown.empty());
    EXPECT_EQ(env.prompter.shown.back().text, "File " + path + " written");
}

// The DTC section of every type with fault tables: one line per fault in the type's number
// form, the text in CP1251 (names of flag rows where the table maps to them).
TEST(ExportTables, EveryTypesFaultsAreInItsDtcSection) {
    namespace svc = ecu::service;
    // A lines value of 0 means that the number of lines is not checked, and an empty first means
    // that the first line is not compared.
    struct Case {
        int type;
        std::size_t lines;
        std::string first;  // UTF-8
    };
    // Pads to four upper-case digits, so 0x1A becomes "001A".
    auto hex = [](std::int32_t n) {
        char b[16];
        std::snprintf(b, sizeof b, "%04X", static_cast<unsigned>(n));
        return std::string(b);
    };
    const auto escaped = svc::EscapedFaultTexts();
    const auto map2 = svc::TroubleCodeMap(2);
    const auto numbers4 = svc::FaultNumbers(4);
    const auto numbers3 = svc::FaultNumbers(3);
    ASSERT_FALSE(escaped.empty());
    ASSERT_FALSE(map2.empty());
    ASSERT_FALSE(numbers4.empty());
    ASSERT_FALSE(numbers3.empty());
    char two[8];
    // Type 4 pads its decimal number to two digits, so fault 5 would appear as "05".
    std::snprintf(two, sizeof two, "%02d", numbers4[0].number);
    const Case cases[] = {
        {0, escaped.size(), std::string("0\t") + escaped[0]},
        {11, escaped.size(), std::string("0\t") + escaped[0]},
        {1, svc::Type1Faults().size(), hex(svc::Type1Faults()[0].number) + "\t" + svc::Type1Faults()[0].text},
        {2, map2.size(), hex(map2[0].code) + "\t" +
                             ecu::ParamNameOrPlaceholder(ecu::EcuType(2).params, map2[0].paramCode, map2[0].mask)},
        {10, svc::TroubleCodeMap(10).size(), {}},
        {3, 0, hex(numbers3[0].number) + "\t" +
                   ecu::ParamNameOrPlaceholder(ecu::EcuType(3).params, numbers3[0].paramCode, numbers3[0].mask)},
        {4, 0, std::string(two) + "\t" +
                   ecu::ParamNameOrPlaceholder(ecu::EcuType(4).params, numbers4[0].paramCode, numbers4[0].mask)},
        {9, svc::Type9Texts().size(), hex(svc::Type9Texts()[0].number) + "\t" + svc::Type9Texts()[0].text},
    };
    for (const Case& c : cases) {
        // Adds the type to each failure message, since all the cases share the same checks.
        SCOPED_TRACE(c.type);
        const std::string text = ExportText(c.type);
        const auto dtc = text.find("===DTC" + std::string(50, '=') + "\r\n");
        ASSERT_NE(dtc, std::string::npos);
        // Cuts 58 characters from each side: the heading after dtc and the closing line at the end
        // of the text. What remains is the fault lines, each with its CR LF.
        const std::string section = text.substr(dtc + 58, text.size() - (dtc + 58) - 58);
        std::vector<std::string> lines;
        for (std::size_t pos = 0; pos < section.size();) {
            const auto end = section.find("\r\n", pos);
            lines.push_back(section.substr(pos, end - pos));
            pos = end + 2;
        }
        ASSERT_FALSE(lines.empty());
        if (c.lines) {
            EXPECT_EQ(lines.size(), c.lines);
        }
        if (!c.first.empty()) {
            // The export is CP1251 while the expected strings are UTF-8, so the line is converted
            // before comparing.
            EXPECT_EQ(cp1251::ToUtf8(lines.front()), c.first);
        }
        for (const std::string& l : lines) EXPECT_NE(l.find('\t'), std::string::npos) << l;
    }
    // Type 4 numbers its faults with two decimal digits, type 3 in hex.
    EXPECT_NE(ExportText(4).find("\r\n" + std::string(two) + "\t"), std::string::npos);
}

}  // namespace
}  // namespace tarvix::sets
