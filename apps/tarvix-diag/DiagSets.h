#pragma once
// Sensor sets for the command line: a stored set by name, loaded as the live window would.
#include <memory>
#include <string>

#include "DiagCommand.h"
#include "live/ParamSet.h"

namespace tarvix::workshop {
struct WorkshopDatabase;
}
namespace tarvix::sets {
class SetsStore;
}

namespace tarvix::diag {

// The workshop base of --dir, never created; null with the reason on env.err.
std::unique_ptr<workshop::WorkshopDatabase> OpenBase(DiagEnv& env);
// SyncStandardSets for the current type.
bool SyncSets(DiagEnv& env, sets::SetsStore& store);

// Opens the base of --dir (never creates one), synchronises the standard sets and loads
// the set named setName (UTF-8) into set: from group groupName when given, else from the
// type's standard group first and then from any other group of the type. false with the
// reason on env.err.
bool LoadNamedSet(DiagEnv& env, const std::string& setName, const std::string& groupName,
                  live::ParamSet& set);

}  // namespace tarvix::diag
