/*
 * Turns stored sensor rows into entries of a live parameter set, keeps the built-in standard group
 * in step with its table, and writes a type's tables out as text. Loading runs from Step through
 * LoadSetSensors, which matches a stored sensor to a row of cx.params, to FillEntry, which copies
 * that row into the entry. SyncStandardSets first compares the stored rows with the table, and
 * only when they differ deletes and inserts them again. The store and the parameter table both
 * arrive in SetsContext, so nothing is kept here between calls. ExportTables wraps ExportText with
 * the path, the file write and the messages.
 */
#include "sets/Sets.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ecu/service/FaultTables.h"
#include "ecu/tables/EcuTypes.h"
#include "ecu/tables/FindParam.h"
#include "platform/Cp1251.h"
#include "platform/FatalError.h"
#include "platform/Files.h"
#include "platform/Prompter.h"

namespace tarvix::sets {
namespace {

std::string Fixed(const char* p, std::size_t n) { return std::string(cp1251::FixedText(p, n)); }

void Info(Prompter* p, const std::string& utf8) {
    if (p) p->Message(utf8, MsgIcon::Information);
}

void Warn(Prompter* p, const std::string& utf8) {
    if (p) p->Message(utf8, MsgIcon::Warning, {}, true, true);
}

// Looks at the short name alone, while FindSensorRow also wants the code. A user sensor whose name
// still exists under another code therefore survives the synchronisation and is reported as
// missing when its set is loaded.
bool KnownShortName(std::span<const ecu::ParamDesc> params, const std::string& name) {
    for (const ecu::ParamDesc& r : params)
        if (Fixed(r.shortName, sizeof r.shortName) == name) return true;
    return false;
}

// Tries the sets of the group one after another, loading each into set until one yields an entry.
// The ring includes the current set as its last stop, so a group with a single usable set reloads
// that set and succeeds.
bool Step(SetsContext& cx, live::ParamSet& set, std::string& setName, bool forward) {
    const std::vector<SetRow> sets = cx.store.SetsOf(static_cast<std::uint32_t>(set.groupId));
    // Kept whole because every attempt below overwrites setId and the entries.
    const live::ParamSet old = set;
    const int n = static_cast<int>(sets.size());
    int at = -1;
    for (int k = 0; k < n; ++k)
        if (sets[static_cast<std::size_t>(k)].id == static_cast<std::uint32_t>(set.setId)) at = k;
    // Shared by all attempts of this walk, so a sensor missing from several sets is announced
    // once.
    std::vector<std::string> reported;
    for (int k = 1; k <= n; ++k) {
        int pos;
        // With n = 3 and at = 1, forward visits 2, 0, 1 and backward visits 0, 2, 1. With at = -1
        // the order is 0, 1, 2 forward and 2, 1, 0 backward. Adding n before the remainder keeps
        // the backward index from going negative.
        if (forward) pos = at < 0 ? k - 1 : (at + k) % n;
        else pos = at < 0 ? n - k : (at - k + n) % n;
        const SetRow& s = sets[static_cast<std::size_t>(pos)];
        // Must be set before the load, which takes the set to read from set.setId.
        set.setId = static_cast<std::int32_t>(s.id);
        int i = 0;
        LoadSetSensors(cx, set, i, &reported);
        if (i > 0) {
            set.count = i;
            set.source = live::kSourceLive;
            live::Renumber(set);
            setName = cp1251::ToUtf8(s.name);
            return true;
        }
    }
    set = old;
    Info(cx.prompter, "В группе нет набора с датчиками этого блока");
    return false;
}

}  // namespace

int FindSensorRow(std::span<const ecu::ParamDesc> table, std::int32_t code, const std::string& shortName) {
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].code == code && Fixed(table[i].shortName, sizeof table[i].shortName) == shortName)
            return static_cast<int>(i);
    return -1;
}

// Expects row to be a valid index into cx.params; callers test for -1 first. The sensor is taken
// by reference because its limits may be filled in here.
void FillEntry(SetsContext& cx, live::SetEntry& e, int row, SensorRow& sensor) {
    const ecu::ParamDesc& d = cx.params[static_cast<std::size_t>(row)];
    // Clears the entry bytewise before any field is written, so nothing of the sensor that held
    // this slot earlier remains.
    std::memset(&e, 0, sizeof e);
    e.paramRow = row;
    e.together = sensor.mix ? 1 : 0;
    e.shown = sensor.shown ? 1 : 0;
    e.sensorRowId = static_cast<std::int32_t>(sensor.id);
    // A sensor stored with 0 and 0, as new ones are, takes for example 0 and 8000 from its row
    // here. From then on the stored limits are used, even if the table's limits change later.
    if (sensor.min == 0 && sensor.max == 0) {
        sensor.min = d.minimum;
        sensor.max = d.maximum;
        cx.store.UpdateSensor(sensor, false);
    }
    e.scaleMax = sensor.max;
    e.scaleMin = sensor.min;
    e.desc = d;
}

// The caller sets count and source afterwards; only entries from i on are touched. i advances for
// matched sensors alone, so a skipped one leaves no gap: of three sensors with the second unknown,
// the first and third land in entries 0 and 1.
void LoadSetSensors(SetsContext& cx, live::ParamSet& set, int& i, std::vector<std::string>* reported) {
    if (i < 0) i = 0;
    std::vector<std::string> local;
    if (!reported) reported = &local;
    // The rows are a copy taken before the loop, so the update FillEntry may send does not disturb
    // the walk.
    for (SensorRow& s : cx.store.SensorsOf(static_cast<std::uint32_t>(set.setId))) {
        // Two workstations adding at once can leave more rows than a set holds.
        if (i >= live::kMaxEntries) break;
        const int row = FindSensorRow(cx.params, s.code, s.shortName);
        if (row < 0) {
            if (std::find(reported->begin(), reported->end(), s.shortName) == reported->end()) {
                reported->push_back(s.shortName);
                Info(cx.prompter, "Нет датчика " + cp1251::ToUtf8(s.shortName) + " в массиве!");
            }
            continue;
        }
        FillEntry(cx, set.entries[i], row, s);
        ++i;
    }
    // Without this the tail would still show sensors of a longer set loaded before.
    live::ZeroEntriesFrom(set, i);
}

bool NextSet(SetsContext& cx, live::ParamSet& set, std::string& setName) {
    return Step(cx, set, setName, true);
}

bool PreviousSet(SetsContext& cx, live::ParamSet& set, std::string& setName) {
    return Step(cx, set, setName, false);
}

// Runs as check, clean-up, compare, rebuild. The lists of groups, sets and sensors are read once
// near the start, and all later decisions use these copies although rows are being deleted
// meanwhile.
bool SyncStandardSets(SetsContext& cx, std::span<const ecu::StandardSetDesc> standard) {
    // 1. The table may fill seven slots of a record at most.
    int filled = 0;
    // The whole table is checked before the store is read or changed, so the fatal error leaves
    // the stored rows as they were.
    for (const ecu::StandardSetDesc& rec : standard)
        for (int k = 0; k < 10; ++k) {
            if (Fixed(rec.slots[k], sizeof rec.slots[k]).empty()) continue;
            // The position counts, not the number of names: a name at index 7 is refused even when
            // earlier slots are empty.
            if (k >= kMaxStandardSlots)
                RaiseFatal(cx.prompter, "Стандартный набор > " + std::to_string(kMaxStandardSlots));
            ++filled;
        }
    WaitCursor wait(cx.prompter);
    const std::vector<GroupRow> groups = cx.store.Groups();
    const std::vector<SetRow> sets = cx.store.Sets();
    // Gives null when the set or its group is absent, and the sensor loop then leaves such a
    // sensor alone.
    auto groupOf = [&](std::uint32_t setId) -> const GroupRow* {
        for (const SetRow& s : sets)
            if (s.id == setId)
                for (const GroupRow& g : groups)
                    if (g.id == s.group) return &g;
        return nullptr;
    };
    auto setOf = [&](std::uint32_t setId) -> const SetRow* {
        for (const SetRow& s : sets)
            if (s.id == setId) return &s;
        return nullptr;
    };

    // 3. User sensors of this type whose short name the table lacks ("XXXXX" among them).
    //    Another type's sensors are not judged by this type's table.
    std::vector<SensorRow> sensors = cx.store.Sensors();
    std::vector<SensorRow> standardSensors;
    for (const SensorRow& s : sensors) {
        const GroupRow* g = groupOf(s.set);
        if (!g || g->type != cx.type) continue;
        // Standard sensors are only collected here; whether they go is decided by the comparison
        // below.
        if (g->standard) standardSensors.push_back(s);
        else if (!KnownShortName(cx.params, s.shortName)) cx.store.DeleteSensor(s.id);
    }

    // 4. The standard group as it stands against the table.
    std::vector<const GroupRow*> standardGroups;
    for (const GroupRow& g : groups)
        if (g.standard && g.type == cx.type) standardGroups.push_back(&g);
    // Equal totals are needed because the loop below checks only that stored sensors occur in the
    // table, not that each slot has a sensor. Twelve filled slots against eleven stored sensors
    // already means a rebuild.
    bool same = standardGroups.size() == 1 && filled > 0 &&
                static_cast<int>(standardSensors.size()) == filled;
    for (const SensorRow& s : standardSensors) {
        if (!same) break;
        const SetRow* set = setOf(s.set);
        bool found = false;
        // A sensor belongs when a record with its set's name has a slot with its short name.
        // Codes, masks and order are not compared.
        for (const ecu::StandardSetDesc& rec : standard) {
            if (!set || Fixed(rec.name, sizeof rec.name) != set->name) continue;
            for (const auto& slot : rec.slots)
                if (!s.shortName.empty() && Fixed(slot, sizeof slot) == s.shortName) found = true;
        }
        same = found;
    }
    if (same) return false;

    // 5. Rebuild: every standard sensor, set and group of the type goes (two standard
    //    groups would otherwise both stay and the new one collide with them).
    for (const SensorRow& s : standardSensors) cx.store.DeleteSensor(s.id);
    for (const SetRow& s : sets) {
        const GroupRow* g = nullptr;
        for (const GroupRow& gr : groups)
            if (gr.id == s.group) g = &gr;
        if (g && g->standard && g->type == cx.type) cx.store.DeleteSet(s.id);
    }
    for (const GroupRow* g : standardGroups) cx.store.DeleteGroup(g->id);

    GroupRow group;
    group.name = cp1251::FromUtf8(kStandardGroupName);
    group.standard = true;
    group.type = cx.type;
    std::uint32_t groupId = 0;
    // A refused insert has shown the engine's message; nothing goes under a missing id.
    if (!cx.store.InsertGroup(group, groupId)) return true;
    for (const ecu::StandardSetDesc& rec : standard) {
        SetRow set;
        set.name = Fixed(rec.name, sizeof rec.name);
        set.group = groupId;
        set.standard = true;
        std::uint32_t setId = 0;
        if (!cx.store.InsertSet(set, setId)) return true;
        // Advances only after a successful insert, so numbers run 1, 2, 3 without gaps even when a
        // slot is empty or unknown.
        int n = 1;
        for (const auto& slot : rec.slots) {
            const std::string name = Fixed(slot, sizeof slot);
            if (name.empty()) continue;
            const int row = ecu::FindParamByShortName(cx.params, name);
            // A skipped slot leaves fewer sensors than filled slots, so the next synchronisation
            // rebuilds the group and warns again.
            if (row < 0) {
                Warn(cx.prompter, "В стандартной группе выбран датчик,\n   " + cp1251::ToUtf8(name) +
                                      "\nотсутствующий в массиве датчиков!");
                continue;
            }
            const ecu::ParamDesc& d = cx.params[static_cast<std::size_t>(row)];
            SensorRow s;
            s.set = setId;
            // Code and name are copied from the same row, which is the pair FindSensorRow later
            // matches. The limits stay 0 and 0 until FillEntry takes them from the row.
            s.code = d.code;
            s.shortName = Fixed(d.shortName, sizeof d.shortName);
            s.bit = d.mask;
            s.number = n;
            s.standard = true;
            s.shown = true;
            std::uint32_t id = 0;
            if (cx.store.InsertSensor(s, id)) ++n;
        }
    }
    return true;
}

// Builds three sections: parameters, actuators and faults. The first two work alike for every
// type; the source and number format of the faults depend on the type.
std::string ExportText(int type) {
    const ecu::EcuTypeInfo& info = ecu::EcuType(type);
    std::string out;
    auto line = [&](const ecu::ParamDesc& r) {
        out += Fixed(r.shortName, sizeof r.shortName) + "\t" + Fixed(r.name, sizeof r.name) + "\t" +
               Fixed(r.unit, sizeof r.unit) + "\r\n";
    };
    // Rows without a short name or with display 0 are left out. The actuator section does not
    // apply this test.
    auto listed = [](const ecu::ParamDesc& r) { return r.shortName[0] != 0 && r.display != 0; };
    // Each heading is padded to 56 characters, the width of the closing rule: 6 + 50 here, 5 + 51
    // for the next one.
    out += "===var" + std::string(50, '=') + "\r\n";
    for (const ecu::ParamDesc& r : info.params)
        if (listed(r)) line(r);
    out += "===EM" + std::string(51, '=') + "\r\n";
    for (const ecu::ActuatorDesc& a : info.actuators) {
        if (a.kind == 0) continue;
        const int row = ecu::FindParam(info.params, a.paramCode, a.paramMask, false);
        if (row >= 0) line(info.params[static_cast<std::size_t>(row)]);
    }
    out += "===DTC" + std::string(50, '=') + "\r\n";
    // A fault line: its number in the type's form and its text (UTF-8 in the tables).
    auto fault = [&](const char* format, std::int32_t number, const std::string& utf8) {
        // Large enough for any 32-bit number: at most 11 characters in decimal, 8 in hexadecimal,
        // plus the terminator.
        char b[16];
        std::snprintf(b, sizeof b, format, number);
        out += b;
        out += "\t" + cp1251::FromUtf8(utf8) + "\r\n";
    };
    auto flagName = [&](std::int32_t code, std::int32_t mask) {
        return ecu::ParamNameOrPlaceholder(info.params, code, mask);
    };
    switch (type) {
        case 0: case 6: case 11: {
            const auto texts = ecu::service::EscapedFaultTexts();
            // These texts carry no number of their own; the index serves as one, and a null text
            // still gets its line.
            for (std::size_t i = 0; i < texts.size(); ++i)
                fault("%d", static_cast<std::int32_t>(i), texts[i] ? texts[i] : "");
            break;
        }
        case 1:
            for (const auto& f : ecu::service::Type1Faults()) fault("%04X", f.number, f.text ? f.text : "");
            break;
        case 2: case 7: case 10:
            for (const auto& r : ecu::service::TroubleCodeMap(type)) fault("%04X", r.code, flagName(r.paramCode, r.mask));
            break;
        case 3: case 4:
            for (const auto& f : ecu::service::FaultNumbers(type)) {
                // Number 0 marks the end of the list, so entries behind it are not exported.
                if (f.number == 0) break;
                // The number 12 prints as 000C for type 3 and as 12 for type 4.
                fault(type == 3 ? "%04X" : "%02d", f.number, flagName(f.paramCode, f.mask));
            }
            break;
        case 9:
            for (const auto& f : ecu::service::Type9Texts()) fault("%04X", f.number, f.text ? f.text : "");
            break;
        default: {
            // The ALDL types keep their faults as flag rows of the parameter table.
            const int lastCode = type == 5 ? 8 : type == 8 ? 5 : 0;
            for (int code = 3; code <= lastCode; ++code)
                for (int mask = 0x01; mask <= 0x80; mask <<= 1) {
                    const int row = ecu::FindParam(info.params, code, mask, false);
                    if (row >= 0 && listed(info.params[static_cast<std::size_t>(row)]))
                        line(info.params[static_cast<std::size_t>(row)]);
                }
        }
    }
    out += std::string(56, '=') + "\r\n";
    return out;
}

std::string ExportTables(int type, const std::string& programDir, Prompter* prompter) {
    std::string dir = programDir;
    // Adds a separator only when one is lacking. An empty directory stays empty, which makes the
    // path relative to the current directory.
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
    const std::string path = dir + ecu::TypeNameUtf8(type) + "_mas.txt";
    std::string text;
    {
        // The inner block ends the wait cursor's life before the file is written and a message box
        // appears.
        WaitCursor wait(prompter);
        text = ExportText(type);
    }
    int error = 0;
    if (!files::WriteWholeFile(path, text, error)) {
        Warn(prompter, "Can't create " + path);
        return {};
    }
    Warn(prompter, "File " + path + " written");
    return path;
}

}  // namespace tarvix::sets
