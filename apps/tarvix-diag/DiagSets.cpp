/*
 * Finds a stored sensor set by name in the workshop base and fills a live parameter set from it.
 * LoadNamedSet opens the base, synchronises the standard sets, lists the matching groups of the
 * current ECU type and loads the first set whose name fits. The base is opened for that one call
 * and released when it returns, so the caller keeps just the filled set.
 */
#include "DiagSets.h"

#include <ostream>

#include "platform/Cp1251.h"
#include "platform/FatalError.h"
#include "sets/Sets.h"
#include "workshop/OpenWorkshop.h"

namespace tarvix::diag {

std::unique_ptr<workshop::WorkshopDatabase> OpenBase(DiagEnv& env) {
    db::BaseOptions o;
    o.dir = env.station.ProgramDir();
    o.prompter = env.station.GetPrompter();
    o.clock = &env.station.GetClock();
    o.allowCreate = false;
    o.backupOnOpen = false;
    // A FatalError becomes a message and a null result; other exceptions pass through to the
    // caller.
    try {
        return workshop::OpenWorkshopDatabase(o);
    } catch (const FatalError& e) {
        env.err << "tarvix-diag: " << e.what() << '\n';
        return nullptr;
    }
}

bool SyncSets(DiagEnv& env, sets::SetsStore& store) {
    sets::SetsContext cx{store, env.station.Ecu().Params(), env.station.Ecu().Type(),
                         env.station.GetPrompter()};
    sets::SyncStandardSets(cx, env.station.Ecu().StandardSets());
    return true;
}

bool LoadNamedSet(DiagEnv& env, const std::string& setName, const std::string& groupName,
                  live::ParamSet& set) {
    auto base = OpenBase(env);
    if (!base) return false;
    sets::SetsStore store(*base->database);
    // Has to come before the groups are listed, so that the search sees the synchronised standard
    // sets.
    SyncSets(env, store);
    const int type = env.station.Ecu().Type();
    // Stored names are compared as CP1251, so the UTF-8 arguments are converted once here. An
    // empty group name matches every group of the type.
    const std::string wantSet = cp1251::FromUtf8(setName), wantGroup = cp1251::FromUtf8(groupName);
    std::vector<sets::GroupRow> groups;
    for (sets::GroupRow& g : store.Groups()) {
        if (g.type != type) continue;
        if (!wantGroup.empty() && g.name != wantGroup) continue;
        // The standard group is tried first.
        if (g.standard) groups.insert(groups.begin(), g);
        else groups.push_back(g);
    }
    for (const sets::GroupRow& g : groups)
        for (const sets::SetRow& s : store.SetsOf(g.id)) {
            if (s.name != wantSet) continue;
            // From here the caller's set is overwritten, so it is left cleared and partly filled
            // if no sensor loads; when no name matches it is untouched.
            live::ClearParamSet(set);
            set.groupId = static_cast<std::int32_t>(g.id);
            set.setId = static_cast<std::int32_t>(s.id);
            sets::SetsContext cx{store, env.station.Ecu().Params(), type, env.station.GetPrompter()};
            int n = 0;
            sets::LoadSetSensors(cx, set, n);
            if (n == 0) {
                env.err << "tarvix-diag: set " << setName << " has no sensor of this ECU type\n";
                return false;
            }
            set.count = n;
            set.source = live::kSourceLive;
            live::Renumber(set);
            return true;
        }
    env.err << "tarvix-diag: no set " << setName;
    if (!groupName.empty()) env.err << " in group " << groupName;
    env.err << '\n';
    return false;
}

}  // namespace tarvix::diag
