#pragma once
// Files and folders for core code: the one way a subsystem outside src/platform/ touches the
// disk (std::filesystem and file streams are used nowhere else). Every operation can be made
// to fail on purpose through FileFaults, so a test shows what the system does on a failed
// rename, a full disk or an unreadable folder without needing one.
//
// Use:
//     FileSystem fs(options.faults);          // null faults: the plain file system
//     int err = 0;
//     if (!fs.WriteReplacing(path, csvText, &err)) ... report "N" + std::to_string(err)
//
// Paths are byte strings as the file system holds them, '/'-separated. Texts inside files
// are the caller's bytes (CP1251 where the system stores CP1251): nothing here converts.
//
// Results: true = done. false = failed, with the system error number (errno) in *sysErr
// when sysErr is not null; the file system is then as the comment of the function says.
// Nothing here throws.
//
// Durability: WriteReplacing, CopyDurably and RenameOver leave either the old file or the
// complete new one under the target name, also after a crash or power loss (data fsynced
// before the rename, the folder fsynced after it). AppendLine does not fsync (logs).
//
// Threads: a FileSystem holds only the faults pointer; any thread may call any function,
// also on one shared object. The FileFaults it points at must not change meanwhile.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"

namespace tarvix {

// Failures a test asks for. The default object injects nothing.
struct FileFaults {
    // A full disk: no one file may grow beyond this many bytes; the write that would pass it
    // fails with ENOSPC (WriteReplacing, CopyDurably, AppendLine, MappedFile::Resize).
    std::uint64_t sizeLimit = UINT64_MAX;
    // MappedFile::Map: -1 never fails; n: the n+1st Map fails (ENOMEM).
    int mapsBeforeFailure = -1;
    // A failing rename: nonzero makes every RenameOver (and the rename inside
    // WriteReplacing) fail with this errno, e.g. EACCES or EXDEV; nothing is renamed.
    int renameError = 0;
    // An unreadable folder: listing this folder, or reading a file directly in it, fails
    // with EACCES. Compared with a trailing '/' added to both sides; empty = none.
    std::string unreadableFolder;
    // A read-only folder: creating or writing a file directly in it (WriteDurably, and so
    // WriteReplacing's temporary) fails with EACCES, nothing is made. Compared as above.
    std::string unwritableFolder;
};

// Where a write failed: the file could not be created (nothing was made), the data could
// not be written and synced, the file could not be closed, or the finished temporary could
// not be renamed onto the target (WriteReplacing only).
enum class WriteStage { None, Open, Write, Close, Rename };

class FileSystem {
public:
    explicit FileSystem(const FileFaults* faults = nullptr) : faults_(faults) {}

    // A file or folder of that name exists (a dangling symlink does not).
    bool Exists(const std::string& path) const;
    bool IsFolder(const std::string& path) const;
    // A regular file (not a folder, FIFO or device) exists under that name; a symlink
    // counts by its target.
    bool IsRegularFile(const std::string& path) const;
    // Size in bytes of a file; false when it cannot be examined (*size left alone).
    bool Size(const std::string& path, std::uint64_t* size, int* sysErr = nullptr) const;
    // Last-write time of a file in local time; false when it cannot be examined.
    bool WriteTime(const std::string& path, LocalTime* out) const;

    // rename(2): replaces an existing target in one step, then fsyncs the target's folder so
    // the new name survives a power loss. On failure nothing was renamed.
    // syncFolder false: no folder fsync (the caller accepts that a power loss may take the
    // new name back; the content under any name is still whole).
    bool RenameOver(const std::string& from, const std::string& to, int* sysErr = nullptr,
                    bool syncFolder = true) const;
    // Removes a file (not a folder). A file that is already missing counts as removed.
    bool Remove(const std::string& path, int* sysErr = nullptr) const;
    // Creates every missing folder along path (existing ones are passed over).
    bool MakeFolders(const std::string& path, int* sysErr = nullptr) const;

    // Names (not paths) of the regular files directly in folder, "." and ".." and
    // sub-folders excepted, in ascending byte order. false when the folder cannot be read
    // (names then empty).
    bool ListSorted(const std::string& folder, std::vector<std::string>* names,
                    int* sysErr = nullptr) const;

    // The whole file into *bytes (empty on failure).
    bool ReadAll(const std::string& path, std::string* bytes, int* sysErr = nullptr) const;
    // The whole of a regular file into *bytes: opened without blocking (a FIFO or device
    // under the name is refused, EINVAL, never waited on), its size taken from the open file
    // and read in one go. Empty on failure.
    bool ReadRegularFile(const std::string& path, std::string* bytes, int* sysErr = nullptr) const;
    // The first `length` bytes, fewer for a shorter file (a header check of a large file).
    bool ReadStart(const std::string& path, std::size_t length, std::string* bytes,
                   int* sysErr = nullptr) const;

    // Appends line and then end (by default CR LF, the system's text files' line end) in
    // one write, creating the file when missing. Lines appended from several threads or
    // processes do not interleave. No fsync: for logs and journals.
    bool AppendLine(const std::string& path, std::string_view line, int* sysErr = nullptr,
                    std::string_view end = "\r\n") const;

    // Writes bytes to path durably: first to path + ".tmp" (created or truncated, written,
    // fsynced, closed), then RenameOver onto path. On any failure the temporary is removed
    // and path is untouched: readers only ever see the old or the whole new content. The
    // stage that failed goes to *failedAt when given. Exports, record files, result sheets.
    // syncFolder as for RenameOver: without it a power loss right after may leave the old
    // state (no file, or the old content), never a part of the new one.
    bool WriteReplacing(const std::string& path, std::string_view bytes, int* sysErr = nullptr,
                        WriteStage* failedAt = nullptr, bool syncFolder = true) const;
    // Writes the file anew in place (truncate, write, fsync), no temporary: for a caller
    // that renames it itself. A partial file may remain on failure and is the caller's.
    bool WriteDurably(const std::string& path, const void* data, std::size_t length,
                      int* sysErr = nullptr, WriteStage* failedAt = nullptr) const;
    // Copies src to dst (created or truncated) and fsyncs dst. cancel, when it becomes true
    // during the copy, stops it with ECANCELED. On failure dst is removed.
    bool CopyDurably(const std::string& src, const std::string& dst, int* sysErr = nullptr,
                     const std::atomic<bool>* cancel = nullptr) const;

    // Bytes free for an unprivileged writer on the file system holding path; -1 when it
    // cannot be examined.
    std::int64_t FreeSpace(const std::string& path) const;

    // Symbolic links (the simulator's stable name for its pseudo-terminal).
    bool IsSymlink(const std::string& path) const;
    bool MakeSymlink(const std::string& target, const std::string& link, int* sysErr = nullptr) const;

    const FileFaults* Faults() const { return faults_; }

private:
    bool Unwritable(const std::string& folder) const;
    bool Unreadable(const std::string& folder) const;
    const FileFaults* faults_;
};

}  // namespace tarvix
