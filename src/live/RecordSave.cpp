#include "live/RecordSave.h"

#include "live/RecordFile.h"

namespace tarvix::live {

bool SetAsideOrphanRecord(const std::string& programFolder, std::uint32_t id, const FileSystem& fs,
                          int* sysErr) {
    const std::string path = RecordPath(programFolder, static_cast<std::int32_t>(id));
    if (!fs.Exists(path) && !fs.IsSymlink(path)) return true;
    std::string aside = path + ".orphan";
    for (int n = 1; fs.Exists(aside) || fs.IsSymlink(aside); ++n) aside = path + ".orphan." + std::to_string(n);
    return fs.RenameOver(path, aside, sysErr);
}

}  // namespace tarvix::live
