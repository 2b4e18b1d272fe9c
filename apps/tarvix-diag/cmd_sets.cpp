// sets: the sensor groups and sets of the current ECU type in the base of --dir, after the
// standard group has been synchronised as the workstation does at start-up; the built-in
// standard sets; the tables export.
#include <algorithm>
#include <ostream>

#include "DiagCommand.h"
#include "DiagSets.h"
#include "ecu/tables/EcuTypes.h"
#include "platform/Cp1251.h"
#include "sets/Sets.h"
#include "workshop/OpenWorkshop.h"

namespace tarvix::diag {
namespace {

// Texts from the base and the built-in tables are in code page 1251 and are converted here, at the
// moment of printing.
std::string U(const std::string& cp) { return cp1251::ToUtf8(cp); }

// Works on text that is already UTF-8, so callers pass it through U first. Control characters
// become spaces, which loses them but keeps the string valid: a tab inside a name comes out as a
// blank.
std::string Json(const std::string& utf8) {
    std::string out = "\"";
    for (char c : utf8) {
        if (c == '"' || c == '\\') out += '\\';
        // The cast keeps bytes from 0x80 up, which may be negative as char, from being taken for
        // control characters.
        out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
    return out + '"';
}

std::string Real(double v) {
    char b[32];
    // Fifteen significant digits hide the binary remainder: 0.1 prints as 0.1, where seventeen
    // would give 0.10000000000000001. The longest result, with sign and exponent, fits in 32
    // bytes.
    std::snprintf(b, sizeof b, "%.15g", v);
    return b;
}

// Reads the tables of the selected type and not the base, so it works where no base can be opened.
int Builtin(DiagEnv& env, bool json) {
    for (const ecu::StandardSetDesc& rec : env.station.Ecu().StandardSets()) {
        std::vector<std::string> names;
        for (const auto& slot : rec.slots) {
            // slot is a reference to the array, so sizeof gives the full width of the field; a
            // copy made with plain auto would be a pointer and give the pointer's size. Empty
            // slots are dropped, so a name's place in the output is not its slot number.
            const auto n = cp1251::FixedText(slot, sizeof slot);
            if (!n.empty()) names.push_back(U(std::string(n)));
        }
        const std::string set = U(std::string(cp1251::FixedText(rec.name, sizeof rec.name)));
        if (json) {
            env.out << "{\"set\":" << Json(set) << ",\"sensors\":[";
            for (std::size_t i = 0; i < names.size(); ++i) env.out << (i ? "," : "") << Json(names[i]);
            env.out << "]}\n";
        } else {
            env.out << set << '\t';
            for (std::size_t i = 0; i < names.size(); ++i) env.out << (i ? "," : "") << names[i];
            env.out << '\n';
        }
    }
    return kExitOk;
}

int CmdSets(DiagEnv& env) {
    bool builtin = false, json = false, exportTables = false;
    for (const std::string& a : env.args) {
        if (a == "--builtin") builtin = true;
        else if (a == "--json") json = true;
        else if (a == "export") exportTables = true;
        else return kExitUsage;
    }
    if (!env.station.Ecu().Selected()) {
        env.err << "tarvix-diag: no ECU type chosen (use --ecu N)\n";
        return kExitFailed;
    }
    const int type = env.station.Ecu().Type();
    if (exportTables) {
        // The export has one fixed form, so a format or source flag beside it is refused rather
        // than ignored.
        if (builtin || json) return kExitUsage;
        const std::string path = sets::ExportTables(type, env.station.ProgramDir(), nullptr);
        // An empty path is the sign of failure, so the message has to build the file name again
        // from the directory and the type's name.
        if (path.empty()) {
            env.err << "Can't create " << env.station.ProgramDir() << ecu::TypeNameUtf8(type) << "_mas.txt\n";
            return kExitFailed;
        }
        env.out << path << '\n';
        return kExitOk;
    }
    if (builtin) return Builtin(env, json);
    auto base = OpenBase(env);
    if (!base) return kExitFailed;
    // The store works on the database owned by base, so base has to stay alive until the listing
    // is finished.
    sets::SetsStore store(*base->database);
    // Must come before Groups() is read, otherwise the listing would show the standard group as it
    // was before synchronisation.
    SyncSets(env, store);
    if (!json) env.out << "group_id\tgroup\tstandard\towner\tset_id\tset\tsensors\n";
    std::vector<sets::GroupRow> groups = store.Groups();
    // Standard groups go first; a stable sort keeps the store's order within each half. Flags 0,
    // 1, 0 become 1, 0, 0 with the two ordinary groups still in their former order.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const sets::GroupRow& a, const sets::GroupRow& b) { return a.standard > b.standard; });
    for (const sets::GroupRow& g : groups) {
        // Groups() is not limited to one type, so those of other types are passed over here.
        if (g.type != type) continue;
        // The output has one line per set, so a group without sets does not appear in it.
        for (const sets::SetRow& s : store.SetsOf(g.id)) {
            std::vector<sets::SensorRow> sensors = store.SensorsOf(s.id);
            // Sensors are listed by their number field; those with equal numbers stay in the order
            // the store gave.
            std::stable_sort(sensors.begin(), sensors.end(),
                             [](const auto& a, const auto& b) { return a.number < b.number; });
            if (json) {
                env.out << "{\"group_id\":" << g.id << ",\"group\":" << Json(U(g.name))
                        << ",\"standard\":" << (g.standard ? "true" : "false") << ",\"owner\":" << g.user
                        << ",\"set_id\":" << s.id << ",\"set\":" << Json(U(s.name)) << ",\"sensors\":[";
                for (std::size_t i = 0; i < sensors.size(); ++i) {
                    const auto& x = sensors[i];
                    env.out << (i ? "," : "") << "{\"id\":" << x.id << ",\"code\":" << x.code
                            << ",\"short\":" << Json(U(x.shortName)) << ",\"bit\":" << x.bit
                            << ",\"number\":" << x.number << ",\"shown\":" << (x.shown ? "true" : "false")
                            << ",\"mix\":" << (x.mix ? "true" : "false") << ",\"min\":" << Real(x.min)
                            << ",\"max\":" << Real(x.max) << ",\"standard\":" << (x.standard ? "true" : "false")
                            << "}";
                }
                env.out << "]}\n";
            } else {
                env.out << g.id << '\t' << U(g.name) << '\t' << (g.standard ? 1 : 0) << '\t' << g.user << '\t'
                        << s.id << '\t' << U(s.name) << '\t';
                // The tab-separated form carries the short names alone; codes, limits and flags
                // are found in the JSON form.
                for (std::size_t i = 0; i < sensors.size(); ++i)
                    env.out << (i ? "," : "") << U(sensors[i].shortName);
                env.out << '\n';
            }
        }
    }
    return kExitOk;
}

const DiagCommandRegistrar kSets(
    "sets",
    "sets [--builtin] [--json] | sets export: the type's sensor groups and sets after the standard "
    "group's synchronisation (--builtin: the built-in table); export: the tables export file",
    CmdSets);

}  // namespace
}  // namespace tarvix::diag
