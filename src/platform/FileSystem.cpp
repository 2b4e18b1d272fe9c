/*
 * Wraps POSIX file calls so that failures come back as false, mostly with an errno value in an
 * optional sysErr. Durable writes go through WriteAll and fsync; WriteReplacing builds on
 * WriteDurably and RenameOver so that the target keeps its old content until the new file is
 * complete. An optional faults_ object makes chosen folders, sizes or renames fail with the codes
 * a real system would give, and the methods check it before or during the real call.
 */
#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace tarvix {

namespace {

// Callers may pass null when they do not need the reason.
void SetErr(int* sysErr, int e) {
    if (sysErr) *sysErr = e;
}

// An empty string stays empty, since adding a slash would turn it into the root folder.
std::string WithSlash(std::string s) {
    if (!s.empty() && s.back() != '/') s += '/';
    return s;
}

// Keeps the trailing slash, so "/a" gives "/" and "a/b" gives "a/"; a bare name lies in the
// current folder.
std::string FolderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// Writes all of n bytes, retrying short writes and signals; a size limit of the faults
// stops the file at that length with ENOSPC, as a full disk would.
bool WriteAll(int fd, const std::uint8_t* p, std::size_t n, std::uint64_t* written,
              const FileFaults* faults, int* err) {
    while (n > 0) {
        std::size_t chunk = n;
        // The limit applies to the file's total length, which is why the caller carries written
        // from one call to the next. With a limit of 10, 6 bytes written and 8 to go, 4 are
        // written first and the next round fails with ENOSPC.
        if (faults && *written + chunk > faults->sizeLimit) {
            if (*written >= faults->sizeLimit) {
                *err = ENOSPC;
                return false;
            }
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

// Appends to bytes until it holds limit bytes or the file ends. Reaching the end early is a
// success, so a caller that needs the full length must check the size.
bool ReadUpTo(int fd, std::size_t limit, std::string* bytes, int* err) {
    char buf[65536];
    while (bytes->size() < limit) {
        std::size_t want = std::min(sizeof buf, limit - bytes->size());
        ssize_t n = ::read(fd, buf, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            *err = errno;
            return false;
        }
        if (n == 0) break;
        bytes->append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

bool FileSystem::Unreadable(const std::string& folder) const {
    return faults_ && !faults_->unreadableFolder.empty() &&
           WithSlash(folder) == WithSlash(faults_->unreadableFolder);
}

bool FileSystem::Unwritable(const std::string& folder) const {
    // "a//b" names the folder "a/b" names.
    auto plain = [](const std::string& f) {
        std::string out;
        for (char c : WithSlash(f))
            if (c != '/' || out.empty() || out.back() != '/') out += c;
        return out;
    };
    // Both sides are normalised, so doubled slashes and a missing final slash do not matter; an
    // empty configured folder blocks nothing.
    return faults_ && !faults_->unwritableFolder.empty() && plain(folder) == plain(faults_->unwritableFolder);
}

bool FileSystem::Exists(const std::string& path) const {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool FileSystem::IsFolder(const std::string& path) const {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileSystem::IsRegularFile(const std::string& path) const {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FileSystem::IsSymlink(const std::string& path) const {
    struct stat st {};
    // lstat looks at the link itself, so a dangling link counts too; the tests above use stat and
    // follow links.
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool FileSystem::MakeSymlink(const std::string& target, const std::string& link, int* sysErr) const {
    if (::symlink(target.c_str(), link.c_str()) == 0) return true;
    SetErr(sysErr, errno);
    return false;
}

bool FileSystem::Size(const std::string& path, std::uint64_t* size, int* sysErr) const {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        SetErr(sysErr, errno);
        return false;
    }
    *size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool FileSystem::WriteTime(const std::string& path, LocalTime* out) const {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    std::tm tm{};
    time_t t = st.st_mtime;
    if (!::localtime_r(&t, &tm)) return false;
    *out = LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0,
                     tm.tm_wday};
    return true;
}

// Replaces an existing target in one step: a reader opening it sees either the old file or the new
// one. The rename works only within one file system.
bool FileSystem::RenameOver(const std::string& from, const std::string& to, int* sysErr, bool syncFolder) const {
    if (faults_ && faults_->renameError != 0) {
        SetErr(sysErr, faults_->renameError);
        return false;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        SetErr(sysErr, errno);
        return false;
    }
    if (!syncFolder) return true;
    // Syncing the folder makes the new name itself survive a power loss. By now the rename has
    // happened, so trouble here does not turn the result into a failure.
    int d = ::open(FolderOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
        (void)::fsync(d);
        ::close(d);
    }
    return true;
}

bool FileSystem::Remove(const std::string& path, int* sysErr) const {
    // A file that is already gone counts as removed, so the call can be repeated.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    SetErr(sysErr, errno);
    return false;
}

// Creates each missing level in turn: "a/b/c" tries "a", "a/b" and "a/b/c". Levels made before a
// failure stay in place.
bool FileSystem::MakeFolders(const std::string& path, int* sysErr) const {
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        while (i < path.size() && path[i] != '/') ++i;
        const std::string sofar = path.substr(0, i);
        if (sofar.empty() || sofar == "/") continue;
        // EEXIST also comes back when a plain file has that name, so the check after the loop
        // decides whether the path really is a folder. An empty path skips the loop and fails
        // there with ENOTDIR.
        if (::mkdir(sofar.c_str(), 0777) != 0 && errno != EEXIST) {
            SetErr(sysErr, errno);
            return false;
        }
    }
    if (!IsFolder(path)) {
        SetErr(sysErr, ENOTDIR);
        return false;
    }
    return true;
}

bool FileSystem::ListSorted(const std::string& folder, std::vector<std::string>* names, int* sysErr) const {
    names->clear();
    if (Unreadable(folder)) {
        SetErr(sysErr, EACCES);
        return false;
    }
    const std::string dir = WithSlash(folder.empty() ? std::string(".") : folder);
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        SetErr(sysErr, errno);
        return false;
    }
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // stat follows links, so a link to a regular file is listed, while folders, devices and
        // dangling links are left out.
        if (::stat((dir + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        names->push_back(std::move(name));
    }
    ::closedir(d);
    // readdir gives no particular order; sorting by byte value makes the result repeatable.
    std::sort(names->begin(), names->end());
    return true;
}

bool FileSystem::ReadAll(const std::string& path, std::string* bytes, int* sysErr) const {
    // The limit is out of reach, so reading goes on to the end of the file.
    return ReadStart(path, SIZE_MAX, bytes, sysErr);
}

// Reads straight into the string at the size fstat reports, without the intermediate buffer of
// ReadStart. On failure bytes is left empty.
bool FileSystem::ReadRegularFile(const std::string& path, std::string* bytes, int* sysErr) const {
    // A reused buffer of the same size is not cleared first: resize then fills nothing.
    if (Unreadable(FolderOf(path))) {
        bytes->clear();
        SetErr(sysErr, EACCES);
        return false;
    }
    // O_NONBLOCK keeps the open from hanging on a pipe that has no writer; the type check that
    // follows then rejects it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        bytes->clear();
        SetErr(sysErr, errno);
        return false;
    }
    struct stat st {};
    // Checking the open descriptor rather than the path means the file tested is the file read,
    // even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        bytes->clear();
        SetErr(sysErr, EINVAL);
        ::close(fd);
        return false;
    }
    // The size is fixed here: bytes added to the file later are not read, and an empty file
    // succeeds without a read.
    bytes->resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    int err = 0;
    while (got < bytes->size()) {
        const ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;  // shorter than it was a moment ago
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got != bytes->size()) {
        bytes->clear();
        SetErr(sysErr, err);
        return false;
    }
    return true;
}

// Reads at most length bytes from the start. A shorter file is no error, but a read error discards
// what was already read.
bool FileSystem::ReadStart(const std::string& path, std::size_t length, std::string* bytes, int* sysErr) const {
    bytes->clear();
    if (Unreadable(FolderOf(path))) {
        SetErr(sysErr, EACCES);
        return false;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetErr(sysErr, errno);
        return false;
    }
    int err = 0;
    bool ok = ReadUpTo(fd, length, bytes, &err);
    ::close(fd);
    if (!ok) {
        bytes->clear();
        SetErr(sysErr, err);
    }
    return ok;
}

bool FileSystem::AppendLine(const std::string& path, std::string_view line, int* sysErr,
                            std::string_view end) const {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        SetErr(sysErr, errno);
        return false;
    }
    std::string whole;
    whole.reserve(line.size() + end.size());
    // Joins the text and its ending first, so that they go out in one write and another appender
    // cannot get between them.
    whole.append(line).append(end);
    int err = 0;
    struct stat st {};
    // Starts from the present file length so that the simulated size limit counts the old content
    // as well.
    std::uint64_t written = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    // One write() with O_APPEND: the kernel puts the whole line at the end at once.
    bool ok = WriteAll(fd, reinterpret_cast<const std::uint8_t*>(whole.data()), whole.size(), &written, faults_, &err);
    // close can report a delayed write error; an earlier error takes precedence because it is the
    // cause.
    if (::close(fd) != 0 && ok) {
        err = errno;
        ok = false;
    }
    if (!ok) SetErr(sysErr, err);
    return ok;
}

// Truncates path at once and writes in place, so a failure can leave a partial file behind.
// Callers that must keep the old content use WriteReplacing.
bool FileSystem::WriteDurably(const std::string& path, const void* data, std::size_t length, int* sysErr,
                              WriteStage* failedAt) const {
    SetErr(sysErr, 0);
    WriteStage stage = WriteStage::None;
    if (Unwritable(FolderOf(path))) {
        SetErr(sysErr, EACCES);
        if (failedAt) *failedAt = WriteStage::Open;
        return false;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        SetErr(sysErr, errno);
        if (failedAt) *failedAt = WriteStage::Open;
        return false;
    }
    std::uint64_t written = 0;
    int err = 0;
    bool ok = WriteAll(fd, static_cast<const std::uint8_t*>(data), length, &written, faults_, &err);
    // write only hands the data to the kernel; fsync waits until it is passed to the storage
    // device. A failure here is reported as the Write stage.
    if (ok && ::fsync(fd) != 0) {
        err = errno;
        ok = false;
    }
    if (!ok) stage = WriteStage::Write;
    if (::close(fd) != 0 && ok) {
        err = errno;
        ok = false;
        stage = WriteStage::Close;
    }
    if (!ok) SetErr(sysErr, err);
    if (failedAt) *failedAt = stage;
    return ok;
}

bool FileSystem::WriteReplacing(const std::string& path, std::string_view bytes, int* sysErr,
                                WriteStage* failedAt, bool syncFolder) const {
    // The temporary file sits beside the target, so the rename stays in one folder. The name is
    // fixed, so two writers must not replace the same path at the same time.
    const std::string tmp = path + ".tmp";
    WriteStage stage = WriteStage::None;
    bool ok = WriteDurably(tmp, bytes.data(), bytes.size(), sysErr, &stage);
    if (ok && !RenameOver(tmp, path, sysErr, syncFolder)) {
        ok = false;
        stage = WriteStage::Rename;
    }
    // After an Open failure this call has written no temporary file, so there is nothing of its
    // own to delete. In the other cases the leftover is removed and the target is untouched.
    if (!ok && stage != WriteStage::Open) ::unlink(tmp.c_str());
    if (failedAt) *failedAt = stage;
    return ok;
}

// Copies straight onto dst, whose old content is lost as soon as it is opened. Any later failure,
// cancelling included, deletes dst, so no partial copy remains.
bool FileSystem::CopyDurably(const std::string& src, const std::string& dst, int* sysErr,
                             const std::atomic<bool>* cancel) const {
    SetErr(sysErr, 0);
    if (Unreadable(FolderOf(src))) {
        SetErr(sysErr, EACCES);
        return false;
    }
    int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        SetErr(sysErr, errno);
        return false;
    }
    int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        SetErr(sysErr, errno);
        ::close(in);
        return false;
    }
    std::vector<std::uint8_t> buf(1 << 20);
    std::uint64_t written = 0;
    int err = 0;
    bool ok = true;
    for (;;) {
        // Checked before every block of up to 1 MiB, so a cancel takes effect after the current
        // block at the latest.
        if (cancel && cancel->load()) {
            err = ECANCELED;
            ok = false;
            break;
        }
        ssize_t r = ::read(in, buf.data(), buf.size());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            err = errno;
            ok = false;
            break;
        }
        if (r == 0) break;
        if (!WriteAll(out, buf.data(), static_cast<std::size_t>(r), &written, faults_, &err)) {
            ok = false;
            break;
        }
    }
    if (ok && ::fsync(out) != 0) {
        err = errno;
        ok = false;
    }
    if (::close(out) != 0 && ok) {
        err = errno;
        ok = false;
    }
    ::close(in);
    if (!ok) {
        ::unlink(dst.c_str());
        SetErr(sysErr, err);
    }
    return ok;
}

std::int64_t FileSystem::FreeSpace(const std::string& path) const {
    struct statvfs s {};
    if (::statvfs(path.c_str(), &s) != 0) return -1;
    // f_bavail leaves out blocks reserved for the superuser, so this is what an ordinary process
    // can use. A failure gives -1, which keeps it apart from a full disk at 0.
    return static_cast<std::int64_t>(s.f_bavail) * static_cast<std::int64_t>(s.f_frsize);
}

}  // namespace tarvix
