#pragma once
// A file opened for reading and writing, held exclusively, and mapped into memory.
//
// Contracts:
// - Open takes an exclusive advisory lock (flock); a second opener, in this or another
//   process, gets OpenError::Busy. The lock goes with the descriptor, so a killed process
//   never leaves the file locked.
// - Resize to a larger size reserves the space on disk (posix_fallocate) before the new
//   length becomes visible: a full disk is a false return with ENOSPC in *sysErr, never a
//   bus error on a later store into the mapping.
// - Map returns a shared view of [offset, offset + length); offset must be a multiple of
//   kViewAlign (64 KiB, the unit of the base file). The view stays valid until Unmap or
//   until the object is destroyed, whichever is first; Resize does not move existing views
//   but views must not reach past a shrunk end.
// - Flush writes the dirty pages of the given range of a view to the disk and waits
//   (msync MS_SYNC); the range need not be page aligned.
// - Faults (platform/FileSystem.h): a test may set a size limit, above which Resize fails
//   as if the disk were full (ENOSPC), and a count of Map calls after which Map fails.
//
// Threads: one object is used by one thread at a time; the free functions may be called
// from any thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <atomic>

#include "platform/FileSystem.h"

namespace tarvix {

class MappedFile {
public:
    static constexpr std::uint64_t kViewAlign = 65536;

    enum class OpenError { None, Busy, AccessDenied, NotFound, Other };

    // Opens path read/write (readOnly: read only, shared lock instead of exclusive).
    // create: make the file when missing. On failure returns null and sets *error and
    // *sysErr (errno).
    static std::unique_ptr<MappedFile> Open(const std::string& path, bool create, bool readOnly,
                                            OpenError* error, int* sysErr,
                                            const FileFaults* faults = nullptr);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::uint64_t Size() const { return size_; }
    const std::string& Path() const { return path_; }
    bool ReadOnly() const { return readOnly_; }

    // Sets the file length. Growing reserves the space first (see above).
    bool Resize(std::uint64_t newSize, int* sysErr);

    // Maps a view; null on failure (*sysErr set). populate: read the whole range in at once
    // (for a view that is about to be read through, far cheaper than a fault per page).
    std::uint8_t* Map(std::uint64_t offset, std::size_t length, int* sysErr, bool populate = false);
    bool Unmap(std::uint8_t* view, std::size_t length, int* sysErr);
    bool Flush(std::uint8_t* at, std::size_t length, int* sysErr);

    // Reads through the descriptor, without a mapping (the first bytes of a file are
    // checked this way before anything is mapped). Returns the bytes read.
    std::size_t ReadAt(std::uint64_t offset, void* out, std::size_t length);

private:
    MappedFile() = default;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    bool readOnly_ = false;
    std::string path_;
    const FileFaults* faults_ = nullptr;
    int mapsDone_ = 0;
};

}  // namespace tarvix
