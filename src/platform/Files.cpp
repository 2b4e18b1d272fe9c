/*
 * Wraps POSIX calls that locate the program directory, create directory paths, find mount points
 * and free space, list entries, and read, write, copy or lock files. Where a function reports an
 * error number, errno is copied out right after the failing call, before a later close can change
 * it. WriteAllFd and ReadAllFd carry the data for the whole-file helpers and LockedFile, while
 * CopyFile reads in its own loop and shares the write loop. State kept between calls is the
 * directory override, guarded by a mutex, and the descriptor in a LockedFile, which needs a
 * successful OpenLocked before ReadAll or ReplaceAll.
 */
#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/FatalError.h"

namespace tarvix::files {

namespace {

// A function-local static is built on first use, so the lock is ready even if another file's
// static initialisation calls in here.
std::mutex& DirMutex() {
    static std::mutex mu;
    return mu;
}
// Hold DirMutex while using the returned reference. An empty string means that no override is set.
std::string& DirOverride() {
    static std::string dir;
    return dir;
}

bool IsSep(char c) { return c == '/' || c == '\\'; }

// Empty text stays empty: adding '/' would turn "no override" or the current directory into the
// root.
std::string WithSlash(std::string s) {
    if (!s.empty() && !IsSep(s.back())) s += '/';
    return s;
}

// Writes all of bytes at the current position, retrying short writes and signals.
bool WriteAllFd(int fd, std::string_view bytes, int& error) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Continues after the bytes already accepted: if 4096 of 10000 bytes went out, the next
        // call asks for the remaining 5904.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadAllFd(int fd, std::string& bytes, int& error) {
    bytes.clear();
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            // Drops what was read before the error, so a caller cannot take a partial file for a
            // whole one.
            bytes.clear();
            return false;
        }
        if (n == 0) return true;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string ExecutablePath() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    // readlink adds no terminating zero, so the length has to come from n.
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string ProgramDir() {
    {
        std::lock_guard<std::mutex> lock(DirMutex());
        // The copy is made while the lock is held; returning a reference would let SetProgramDir
        // change the string under the reader.
        if (!DirOverride().empty()) return DirOverride();
    }
    std::string exe = ExecutablePath();
    if (!exe.empty() && exe.front() == '"') exe.erase(0, 1);
    auto slash = exe.find_last_of('/');
    if (slash == std::string::npos) RaiseFatal(nullptr, "Нет ExePath");
    // Keeps the slash itself: "/opt/app/bin" has its last slash at 8, and nine characters give
    // "/opt/app/".
    return exe.substr(0, slash + 1);
}

void SetProgramDir(std::string_view dir) {
    std::lock_guard<std::mutex> lock(DirMutex());
    DirOverride() = WithSlash(std::string(dir));
}

bool CreateDirPath(std::string_view path, std::string& errorText) {
    std::string p(path);
    std::size_t i = 0;
    // A server and a share ("//server/share/...") are not ours to create.
    if (p.size() >= 2 && IsSep(p[0]) && IsSep(p[1])) {
        // Skips two parts with their separators: for "//server/share/x" i ends at 15, on the "x",
        // so the first directory tried is the whole "//server/share/x".
        i = 2;
        for (int parts = 0; parts < 2 && i < p.size(); ++parts) {
            while (i < p.size() && !IsSep(p[i])) ++i;
            if (i < p.size()) ++i;
        }
    }
    while (i < p.size()) {
        while (i < p.size() && IsSep(p[i])) ++i;
        while (i < p.size() && !IsSep(p[i])) ++i;
        // The prefix grows by one part per round, parents first, because mkdir makes a single
        // level: "a/b" gives "a", then "a/b".
        std::string sofar = p.substr(0, i);
        if (sofar.empty() || std::all_of(sofar.begin(), sofar.end(), IsSep)) continue;
        for (char& c : sofar)
            if (c == '\\') c = '/';
        // Trying mkdir and accepting EEXIST needs no check beforehand, so another process creating
        // the same directory meanwhile does no harm.
        if (::mkdir(sofar.c_str(), 0777) != 0 && errno != EEXIST) {
            char text[64];
            std::snprintf(text, sizeof text, " error N%d", errno);
            errorText = "Couldn't create dir: " + sofar + text;
            return false;
        }
    }
    return true;
}

bool DriveRoot(std::string_view path, std::string& root) {
    std::string p(path.empty() ? "." : std::string(path));
    for (char& c : p)
        if (c == '\\') c = '/';
    // The deepest existing ancestor stands for a path that is not there yet.
    struct stat st {};
    // Cuts one part per round until stat succeeds: "/data/new/x" may fall back to "/data", and a
    // relative name with no slash left falls back to ".".
    while (::stat(p.c_str(), &st) != 0) {
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        auto slash = p.find_last_of('/');
        if (slash == std::string::npos) {
            if (p == ".") return false;
            p = ".";
        } else {
            p = slash == 0 ? "/" : p.substr(0, slash);
        }
    }
    // Resolves symlinks and relative parts first; otherwise cutting the text at a slash would not
    // give the real parent directory.
    char* real = ::realpath(p.c_str(), nullptr);
    if (!real) return false;
    std::string cur = real;
    std::free(real);
    if (::stat(cur.c_str(), &st) != 0) return false;
    const dev_t dev = st.st_dev;
    while (cur != "/") {
        auto slash = cur.find_last_of('/');
        std::string parent = slash == 0 ? "/" : cur.substr(0, slash);
        struct stat pst {};
        // A parent on another device means cur is the mount point. With a disk mounted at
        // "/mnt/disk", the climb from "/mnt/disk/a" stops at "/mnt/disk".
        if (::stat(parent.c_str(), &pst) != 0 || pst.st_dev != dev) break;
        cur = parent;
    }
    root = WithSlash(cur);
    return true;
}

bool FreeSpace(std::string_view path, std::int64_t& bytes) {
    std::string root;
    if (!DriveRoot(path, root)) return false;
    struct statvfs vfs {};
    if (::statvfs(root.c_str(), &vfs) != 0) return false;
    if (vfs.f_blocks == 0) {
        bytes = -2;
        return true;
    }
    // f_bavail counts units of f_frsize bytes: 1000 units of 4096 give 4096000. Both are widened
    // before multiplying, so the product is formed in 64 bits.
    bytes = static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
    return true;
}

int FindFilesSorted(std::string_view directory, std::string_view pattern,
                    std::vector<std::string>& list) {
    list.clear();
    std::string dir = WithSlash(std::string(directory));
    std::string pat(pattern);
    // fnmatch would demand a dot in the name and miss "README", so this pattern bypasses it.
    const bool all = pat == "*.*";
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return 0;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // With flags 0 a leading dot gets no special treatment, so "*" also matches hidden names.
        if (!all && ::fnmatch(pat.c_str(), name.c_str(), 0) != 0) continue;
        list.push_back(dir + name);
    }
    ::closedir(d);
    // readdir promises no order; sorting makes the result repeatable.
    std::sort(list.begin(), list.end());
    return static_cast<int>(list.size());
}

bool FileExists(const std::string& path) {
    struct stat st {};
    // stat follows symlinks, so a link whose target is missing counts as absent.
    return ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ReadWholeFile(const std::string& path, std::string& bytes, int& error) {
    bytes.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    bool ok = ReadAllFd(fd, bytes, error);
    ::close(fd);
    return ok;
}

bool WriteWholeFile(const std::string& path, std::string_view bytes, int& error) {
    // O_TRUNC discards the old content at open, before the first new byte is written; a later
    // failure does not bring it back.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = errno;
        return false;
    }
    bool ok = WriteAllFd(fd, bytes, error);
    // close can report a delayed write error. It counts as a failure, but does not replace an
    // earlier error from the write.
    if (::close(fd) != 0 && ok) {
        error = errno;
        ok = false;
    }
    return ok;
}

bool RenameFile(const std::string& from, const std::string& to, int& error) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    error = errno;
    return false;
}

bool CopyFile(const std::string& from, const std::string& to, bool failIfExists, int& error) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = errno;
        return false;
    }
    struct stat st {};
    // The times are taken from the open descriptor, so they belong to the very file being copied,
    // even if its name is reused meanwhile.
    if (::fstat(in, &st) != 0) {
        error = errno;
        ::close(in);
        return false;
    }
    // O_EXCL makes the existence check and the creation one step; an existing target then fails
    // with EEXIST and keeps its content.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC);
    int out = ::open(to.c_str(), flags, 0666);
    if (out < 0) {
        error = errno;
        ::close(in);
        return false;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            ok = false;
            break;
        }
        if (n == 0) break;
        if (!WriteAllFd(out, std::string_view(buf, static_cast<std::size_t>(n)), error)) {
            ok = false;
            break;
        }
    }
    if (ok) {
        // Set after the last write, since writing would move the modification time forward again.
        // The result does not affect the return value.
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
    }
    if (::close(out) != 0 && ok) {
        error = errno;
        ok = false;
    }
    ::close(in);
    return ok;
}

bool DeleteFile(const std::string& path, int& error) {
    if (::unlink(path.c_str()) == 0) return true;
    error = errno;
    return false;
}

LockedFile::~LockedFile() { Close(); }

bool LockedFile::OpenLocked(const std::string& path, Open how, int& error) {
    // Lets one object be reused: a file still open from before is closed and its lock given up
    // first.
    Close();
    int flags = O_RDWR | O_CLOEXEC | (how == Open::CreateOnly ? O_CREAT | O_EXCL : 0);
    fd_ = ::open(path.c_str(), flags, 0666);
    if (fd_ < 0) {
        error = errno;
        return false;
    }
    // Without LOCK_NB this blocks until the other holder lets go; a signal merely restarts the
    // wait.
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        error = errno;
        Close();
        return false;
    }
    return true;
}

bool LockedFile::ReadAll(std::string& bytes, int& error) {
    // Reads and writes share one file position, so it is set back to the start here and in
    // ReplaceAll.
    if (::lseek(fd_, 0, SEEK_SET) < 0) {
        error = errno;
        return false;
    }
    return ReadAllFd(fd_, bytes, error);
}

bool LockedFile::ReplaceAll(std::string_view bytes, int& error) {
    if (::lseek(fd_, 0, SEEK_SET) < 0) {
        error = errno;
        return false;
    }
    if (!WriteAllFd(fd_, bytes, error)) return false;
    // Cuts off the old tail: writing 60 bytes over 100 leaves the old bytes 60 to 99 in place
    // until this call.
    if (::ftruncate(fd_, static_cast<off_t>(bytes.size())) != 0) {
        error = errno;
        return false;
    }
    return true;
}

void LockedFile::Close() {
    if (fd_ >= 0) {
        ::close(fd_);  // releases the lock
        // Marks the object closed, so a second Close, or the destructor after it, does not close a
        // descriptor number that has since been reused.
        fd_ = -1;
    }
}

}  // namespace tarvix::files
