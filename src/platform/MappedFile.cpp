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

std::uint64_t PageSize() {
    static const std::uint64_t p = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    return p;
}

bool OverLimit(const FileFaults* f, std::uint64_t size) { return f && size > f->sizeLimit; }

bool WriteAll(int fd, const std::uint8_t* p, std::size_t n, std::uint64_t* written,
              const FileFaults* faults, int* err) {
    while (n > 0) {
        std::size_t chunk = n;
        if (faults && *written + chunk > faults->sizeLimit) {
            if (*written >= faults->sizeLimit) { *err = ENOSPC; return false; }
            chunk = static_cast<std::size_t>(faults->sizeLimit - *written);
        }
        ssize_t w = ::write(fd, p, chunk);
        if (w < 0) {
            if (errno == EINTR) continue;
            *err = errno;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
        *written += static_cast<std::uint64_t>(w);
    }
    return true;
}

std::string DirOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

}  // namespace

std::unique_ptr<MappedFile> MappedFile::Open(const std::string& path, bool create, bool readOnly,
                                             OpenError* error, int* sysErr,
                                             const FileFaults* faults) {
    *error = OpenError::None;
    *sysErr = 0;
    int flags = (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
    if (create && !readOnly) flags |= O_CREAT;
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        *sysErr = errno;
        *error = errno == ENOENT ? OpenError::NotFound
                 : (errno == EACCES || errno == EPERM || errno == EROFS) ? OpenError::AccessDenied
                                                                         : OpenError::Other;
        return nullptr;
    }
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
    std::unique_ptr<MappedFile> f(new MappedFile());
    f->fd_ = fd;
    f->size_ = static_cast<std::uint64_t>(st.st_size);
    f->readOnly_ = readOnly;
    f->path_ = path;
    f->faults_ = faults;
    return f;
}

MappedFile::~MappedFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool MappedFile::Resize(std::uint64_t newSize, int* sysErr) {
    *sysErr = 0;
    if (readOnly_) { *sysErr = EBADF; return false; }
    if (newSize > size_) {
        if (OverLimit(faults_, newSize)) { *sysErr = ENOSPC; return false; }
        int rc = ::posix_fallocate(fd_, static_cast<off_t>(size_),
                                   static_cast<off_t>(newSize - size_));
        if (rc == EOPNOTSUPP || rc == EINVAL) {
            // A file system without fallocate: write zeros so the blocks exist.
            std::vector<std::uint8_t> zeros(1 << 16);
            std::uint64_t at = size_;
            while (at < newSize) {
                std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), newSize - at));
                ssize_t w = ::pwrite(fd_, zeros.data(), n, static_cast<off_t>(at));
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
    size_ = newSize;
    return true;
}

std::uint8_t* MappedFile::Map(std::uint64_t offset, std::size_t length, int* sysErr, bool populate) {
    *sysErr = 0;
    if (offset % kViewAlign != 0 || length == 0) { *sysErr = EINVAL; return nullptr; }
    if (faults_ && faults_->mapsBeforeFailure >= 0 && mapsDone_ >= faults_->mapsBeforeFailure) {
        *sysErr = ENOMEM;
        return nullptr;
    }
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
        if (r <= 0) break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}

bool WriteFileDurably(const std::string& path, const void* data, std::size_t length, int* sysErr,
                      const FileFaults* faults, WriteStage* failedAt) {
    *sysErr = 0;
    WriteStage stage = WriteStage::None;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *sysErr = errno;
        if (failedAt) *failedAt = WriteStage::Open;
        return false;
    }
    std::uint64_t written = 0;
    bool ok = WriteAll(fd, static_cast<const std::uint8_t*>(data), length, &written, faults, sysErr);
    if (ok && ::fsync(fd) != 0) { *sysErr = errno; ok = false; }
    if (!ok) stage = WriteStage::Write;
    if (::close(fd) != 0 && ok) { *sysErr = errno; ok = false; stage = WriteStage::Close; }
    if (failedAt) *failedAt = stage;
    return ok;
}

bool CopyFileDurably(const std::string& src, const std::string& dst, int* sysErr,
                     const FileFaults* faults, const std::atomic<bool>* cancel) {
    *sysErr = 0;
    int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) { *sysErr = errno; return false; }
    int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) { *sysErr = errno; ::close(in); return false; }
    std::vector<std::uint8_t> buf(1 << 20);
    std::uint64_t written = 0;
    bool ok = true;
    for (;;) {
        if (cancel && cancel->load()) { *sysErr = ECANCELED; ok = false; break; }
        ssize_t r = ::read(in, buf.data(), buf.size());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) { *sysErr = errno; ok = false; break; }
        if (r == 0) break;
        if (!WriteAll(out, buf.data(), static_cast<std::size_t>(r), &written, faults, sysErr)) { ok = false; break; }
    }
    if (ok && ::fsync(out) != 0) { *sysErr = errno; ok = false; }
    if (::close(out) != 0 && ok) { *sysErr = errno; ok = false; }
    ::close(in);
    if (!ok) ::unlink(dst.c_str());
    return ok;
}

bool ReplaceFile(const std::string& src, const std::string& dst, int* sysErr) {
    *sysErr = 0;
    if (::rename(src.c_str(), dst.c_str()) != 0) { *sysErr = errno; return false; }
    int d = ::open(DirOf(dst).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
        (void)::fsync(d);
        ::close(d);
    }
    return true;
}

std::int64_t FreeDiskSpace(const std::string& path) {
    struct statvfs s{};
    if (::statvfs(path.c_str(), &s) != 0) return -1;
    return static_cast<std::int64_t>(s.f_bavail) * static_cast<std::int64_t>(s.f_frsize);
}

bool FileWriteTime(const std::string& path, LocalTime* out) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return false;
    std::tm tm{};
    time_t t = st.st_mtime;
    if (!::localtime_r(&t, &tm)) return false;
    out->year = tm.tm_year + 1900;
    out->month = tm.tm_mon + 1;
    out->day = tm.tm_mday;
    out->hour = tm.tm_hour;
    out->minute = tm.tm_min;
    out->second = tm.tm_sec;
    out->millisecond = 0;
    out->weekday = tm.tm_wday;
    return true;
}

}  // namespace tarvix
