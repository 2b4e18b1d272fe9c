/*
 * Opens and locks a regular file, then gives out shared memory views of it. Open fixes the
 * descriptor, access mode and starting size; Resize keeps size_ in step with the file, and Map
 * checks its requests against that size. Stores into a view reach the file through the shared
 * mapping, and Flush waits until they are written. ReadAt goes through the descriptor and needs no
 * view. Views are not recorded in the object, so the caller keeps the address and length for
 * Unmap.
 */
#include "platform/MappedFile.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tarvix {

namespace {

// Flush builds a bit mask from this value, which works because page sizes are powers of two.
std::uint64_t PageSize() {
    static const std::uint64_t p = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    return p;
}

// A size equal to the limit still passes; a null f means no limit.
bool OverLimit(const FileFaults* f, std::uint64_t size) { return f && size > f->sizeLimit; }


}  // namespace

std::unique_ptr<MappedFile> MappedFile::Open(const std::string& path, bool create, bool readOnly,
                                             OpenError* error, int* sysErr,
                                             const FileFaults* faults) {
    *error = OpenError::None;
    *sysErr = 0;
    int flags = (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
    // create has no effect together with readOnly, so a missing file then gives NotFound.
    if (create && !readOnly) flags |= O_CREAT;
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        *sysErr = errno;
        *error = errno == ENOENT ? OpenError::NotFound
                 : (errno == EACCES || errno == EPERM || errno == EROFS) ? OpenError::AccessDenied
                                                                         : OpenError::Other;
        return nullptr;
    }
    // LOCK_NB returns at once with EWOULDBLOCK when a conflicting lock is held, which is reported
    // as Busy. Read-only openers share the lock with each other but not with a writer.
    if (::flock(fd, (readOnly ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        *sysErr = errno;
        *error = errno == EWOULDBLOCK ? OpenError::Busy : OpenError::Other;
        ::close(fd);
        return nullptr;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *sysErr = errno ? errno : EINVAL;
        *error = OpenError::Other;
        ::close(fd);
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not be used here. From the next line
    // on the object owns fd, and its destructor closes it.
    std::unique_ptr<MappedFile> f(new MappedFile());
    f->fd_ = fd;
    f->size_ = static_cast<std::uint64_t>(st.st_size);
    f->readOnly_ = readOnly;
    f->path_ = path;
    f->faults_ = faults;
    return f;
}

MappedFile::~MappedFile() {
    // Closing a descriptor does not remove mappings made from it; that takes Unmap.
    if (fd_ >= 0) ::close(fd_);
}

bool MappedFile::Resize(std::uint64_t newSize, int* sysErr) {
    *sysErr = 0;
    if (readOnly_) { *sysErr = EBADF; return false; }
    if (newSize > size_) {
        // Checked before the file is touched, so an injected full disk leaves the length as it
        // was.
        if (OverLimit(faults_, newSize)) { *sysErr = ENOSPC; return false; }
        // Reserves just the added part: growing 65536 to 131072 asks for 65536 bytes at offset
        // 65536. The error is the return value, not errno.
        int rc = ::posix_fallocate(fd_, static_cast<off_t>(size_),
                                   static_cast<off_t>(newSize - size_));
        if (rc == EOPNOTSUPP || rc == EINVAL) {
            // A file system without fallocate: write zeros so the blocks exist.
            std::vector<std::uint8_t> zeros(1 << 16);
            std::uint64_t at = size_;
            while (at < newSize) {
                // Writes at most 64 KiB at a time: growing 0 to 100000 takes 65536 bytes, then
                // 34464, if no write falls short.
                std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), newSize - at));
                ssize_t w = ::pwrite(fd_, zeros.data(), n, static_cast<off_t>(at));
                // A write of zero bytes is reported as ENOSPC, since retrying it could loop
                // forever. The file is cut back to size_, the length before the call.
                if (w <= 0) { *sysErr = w < 0 ? errno : ENOSPC; (void)::ftruncate(fd_, static_cast<off_t>(size_)); return false; }
                at += static_cast<std::uint64_t>(w);
            }
            rc = 0;
        }
        if (rc != 0) {
            *sysErr = rc;
            (void)::ftruncate(fd_, static_cast<off_t>(size_));  // give back a partial reservation
            return false;
        }
    } else if (::ftruncate(fd_, static_cast<off_t>(newSize)) != 0) {
        *sysErr = errno;
        return false;
    }
    // Updated after success alone, so on failure Map goes on checking against the old size.
    size_ = newSize;
    return true;
}

std::uint8_t* MappedFile::Map(std::uint64_t offset, std::size_t length, int* sysErr, bool populate) {
    *sysErr = 0;
    if (offset % kViewAlign != 0 || length == 0) { *sysErr = EINVAL; return nullptr; }
    // mapsDone_ counts successful maps: with mapsBeforeFailure at 2, two succeed and the third
    // fails. A failed call leaves the count alone, so later calls fail as well.
    if (faults_ && faults_->mapsBeforeFailure >= 0 && mapsDone_ >= faults_->mapsBeforeFailure) {
        *sysErr = ENOMEM;
        return nullptr;
    }
    // Touching a page wholly past the end of the file raises a bus error, so such a view is
    // refused here.
    if (offset + length > size_) { *sysErr = EINVAL; return nullptr; }
    void* p = ::mmap(nullptr, length, readOnly_ ? PROT_READ : PROT_READ | PROT_WRITE,
                     MAP_SHARED | (populate ? MAP_POPULATE : 0), fd_, static_cast<off_t>(offset));
    if (p == MAP_FAILED) { *sysErr = errno; return nullptr; }
    ++mapsDone_;
    return static_cast<std::uint8_t*>(p);
}

bool MappedFile::Unmap(std::uint8_t* view, std::size_t length, int* sysErr) {
    *sysErr = 0;
    if (::munmap(view, length) != 0) { *sysErr = errno; return false; }
    return true;
}

bool MappedFile::Flush(std::uint8_t* at, std::size_t length, int* sysErr) {
    *sysErr = 0;
    if (length == 0) return true;
    auto addr = reinterpret_cast<std::uintptr_t>(at);
    // msync needs a page-aligned start, so it is rounded down and the length grows to match: with
    // 4096-byte pages, 0x12345 and length 100 become 0x12000 and 937.
    std::uintptr_t start = addr & ~static_cast<std::uintptr_t>(PageSize() - 1);
    if (::msync(reinterpret_cast<void*>(start), length + (addr - start), MS_SYNC) != 0) {
        *sysErr = errno;
        return false;
    }
    return true;
}

std::size_t MappedFile::ReadAt(std::uint64_t offset, void* out, std::size_t length) {
    std::size_t done = 0;
    auto* p = static_cast<std::uint8_t*>(out);
    while (done < length) {
        ssize_t r = ::pread(fd_, p + done, length - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR) continue;
        // End of file and a read error both end the loop, so a result below length does not tell
        // them apart.
        if (r <= 0) break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}


}  // namespace tarvix
