#pragma once
// Files and folders as the rest of the system needs them. Paths are byte strings as the
// file system holds them; both '/' and '\\' separate parts where a function says so.
//
// Results: bool true = done; false = failed, with the system error number in the `error`
// out-parameter where there is one. Nothing here throws except ProgramDir.
// Threads: every function may be called from any thread; SetProgramDir only at start-up.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvix::files {

// Full path of the running executable (/proc/self/exe); empty when it cannot be read.
std::string ExecutablePath();

// The program directory with its trailing '/': the one given to SetProgramDir, else the
// directory of the executable. Raises the fatal error "Нет ExePath" (no prompter) when
// neither is available.
std::string ProgramDir();

// Overrides the program directory for the whole process (the --dir option). A missing
// trailing separator is added; an empty text removes the override.
void SetProgramDir(std::string_view dir);

// Creates every missing directory along path ('/' and '\\' separate parts). A path that
// starts with two separators names a server and a share, which are never created. An
// already existing part is passed over. Any other failure sets errorText to
// "Couldn't create dir: <path so far> error N<errno>" and returns false.
bool CreateDirPath(std::string_view path, std::string& errorText);

// The mount point holding path (its deepest existing ancestor for a path not yet made),
// with a trailing '/'. false when no part of the path exists.
bool DriveRoot(std::string_view path, std::string& root);

// Free bytes for an unprivileged writer on the file system holding path. A file system
// that has no blocks of its own (proc, sysfs and the like) gives -2 with result true, the
// value other drive kinds have. false when the root cannot be derived or the query fails.
bool FreeSpace(std::string_view path, std::int64_t& bytes);

// Clears list and fills it with the full path of every entry of directory whose name
// matches pattern (shell wildcards; "*.*" matches every name), "." and ".." excepted, in
// ascending byte order. A non-empty directory without a trailing separator gets '/'.
// Returns the count; a directory that cannot be read gives 0.
int FindFilesSorted(std::string_view directory, std::string_view pattern,
                    std::vector<std::string>& list);

bool FileExists(const std::string& path);
bool IsDirectory(const std::string& path);

// Whole-file helpers. ReadWholeFile leaves `bytes` empty on failure.
bool ReadWholeFile(const std::string& path, std::string& bytes, int& error);
// Creates or truncates path and writes bytes; false (and error) when any step fails.
bool WriteWholeFile(const std::string& path, std::string_view bytes, int& error);

// Rename replaces an existing target; Copy overwrites it (unless failIfExists) and keeps
// the source's modification time; Delete removes a file (not a directory).
bool RenameFile(const std::string& from, const std::string& to, int& error);
bool CopyFile(const std::string& from, const std::string& to, bool failIfExists, int& error);
bool DeleteFile(const std::string& path, int& error);

// A file held open for one read-modify-write of a small text file (the configuration).
// The whole-file lock keeps a second copy of the program from rewriting it meanwhile.
class LockedFile {
public:
    enum class Open {
        Existing,       // the file must exist
        CreateOnly,     // the file must not exist yet; it is created empty
    };
    LockedFile() = default;
    ~LockedFile();
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    // Opens path for reading and writing and takes an exclusive lock (waits for it).
    // false with error (ENOENT for a missing file under Existing, EEXIST under CreateOnly).
    bool OpenLocked(const std::string& path, Open how, int& error);
    // The whole content from the start.
    bool ReadAll(std::string& bytes, int& error);
    // Writes bytes from the start and cuts the file to their length.
    bool ReplaceAll(std::string_view bytes, int& error);
    void Close();

private:
    int fd_ = -1;
};

}  // namespace tarvix::files
