#pragma once
// Saving the stopped live (or replay) window's frames as a visit: which frames, the visit
// row, the "Records" folder and the file. The dialog is the caller's; what it collects comes
// here as a workshop::VisitData.
//
// Record numbers are slots the engine reuses: a file left by a deleted visit would become
// the recording of the next visit given that number. Before a new visit row is used its
// decimal file, when one is there, is set aside as "<name>.orphan" (kept, never read).
//
// Threads: the user-interface thread.
#include <cstdint>
#include <string>

#include "platform/FileSystem.h"

namespace tarvix::live {

// Renames "<programFolder>Records/<id>.RCD" to "<id>.RCD.orphan" when something is under
// that name (an older orphan of the same name is kept: the next free "<id>.RCD.orphan.N" is
// taken instead). true when nothing is left under the record's name afterwards (also when
// nothing was there); false with the errno in *sysErr when the rename failed.
bool SetAsideOrphanRecord(const std::string& programFolder, std::uint32_t id,
                          const FileSystem& fs = FileSystem(), int* sysErr = nullptr);

}  // namespace tarvix::live
