// Record files with a full ring (1200 frames × 7 parameters, 72 047 bytes), each against a
// reference measured in the same run on the same bytes in the same folder:
//   save: the recorder's write (encode, temporary, write, fsync, rename, folder fsync) over
//         one plain write, fsync and rename of as many bytes;
//   load: the reader (regular-file check, read, every size check, parameter lookups, the
//         snapshot filled) over one read of the same file from the page cache.
// Runs interleave so that both sides see the same disk and cache; medians are compared.
//
//   tarvix-bench-record-file [FOLDER] [ROUNDS]    (default: a folder under /tmp, 200 rounds)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ecu/tables/EcuTypes.h"
#include "live/ParamSet.h"
#include "live/RecordFile.h"
#include "live/SampleRing.h"
#include "platform/FileSystem.h"

namespace {

using namespace tarvix;
using Steady = std::chrono::steady_clock;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Us(Steady::time_point a, Steady::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

bool PlainWriteFsyncRename(const std::string& path, const std::string& bytes) {
    const std::string tmp = path + ".ref";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
    ::close(fd);
    return ok && ::rename(tmp.c_str(), path.c_str()) == 0;
}

bool PlainRead(const std::string& path, std::string& buf) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    ::close(fd);
    return n == static_cast<ssize_t>(buf.size());
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder = argc > 1 ? argv[1] : "/tmp/tarvix-bench-record-" + std::to_string(::getpid());
    const int rounds = argc > 2 ? std::max(10, std::atoi(argv[2])) : 200;
    ::mkdir(folder.c_str(), 0755);
    if (folder.back() != '/') folder += '/';

    // Seven parameters of type 0 and a full ring of values.
    const auto table = ecu::EcuType(0).params;
    live::ParamSet set;
    live::ClearParamSet(set);
    const int rows[] = {0, 1, 2, 3, 4, 5, 6};
    live::SetOfRows(set, table, rows);
    live::Snapshot snap;
    snap.Clear();
    for (int k = 0; k < live::kRingFrames; ++k) {
        snap.frames[k].stamp = 1000000u + 40000u * static_cast<std::uint32_t>(k);
        for (int i = 0; i < live::kMaxEntries; ++i) snap.frames[k].values[i] = k * 0.5 + i;
    }
    const std::string bytes = live::EncodeRecord(set, snap, 0, live::kNewest);
    if (bytes.size() != 72047) {
        std::fprintf(stderr, "unexpected size %zu\n", bytes.size());
        return 1;
    }
    const std::string real = folder + "1.RCD", ref = folder + "2.RCD";
    const FileSystem fs;

    std::vector<double> save, saveRef, load, loadRef, encode, decode, folderSync;
    std::string buf(bytes.size(), '\0');
    live::ParamSet got;
    live::Snapshot gotSnap;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Steady::now();
        if (!live::WriteRecordFile(fs, real, set, snap, 0, live::kNewest)) return 1;
        auto t1 = Steady::now();
        if (!PlainWriteFsyncRename(ref, bytes)) return 1;
        auto t2 = Steady::now();
        save.push_back(Us(t0, t1));
        saveRef.push_back(Us(t1, t2));

        // Where the time goes: the folder's fsync after the rename (which the reference
        // leaves out), the bytes made, and the bytes checked and installed.
        {
            const std::string dir = folder.substr(0, folder.size() - 1);
            t0 = Steady::now();
            const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (d >= 0) {
                (void)::fsync(d);
                ::close(d);
            }
            t1 = Steady::now();
            folderSync.push_back(Us(t0, t1));
        }
        t0 = Steady::now();
        const std::string made = live::EncodeRecord(set, snap, 0, live::kNewest);
        t1 = Steady::now();
        if (!live::DecodeRecord(made, table, got, gotSnap)) return 1;
        t2 = Steady::now();
        encode.push_back(Us(t0, t1));
        decode.push_back(Us(t1, t2));
    }
    // Loads are short: many more of them, on the last file written.
    for (int r = 0; r < rounds * 10; ++r) {
        auto t0 = Steady::now();
        auto t1 = t0, t2 = t0;
        // Both from the page cache: an untimed read takes the first touch of the new file.
        if (!PlainRead(real, buf)) return 1;
        t0 = Steady::now();
        if (!PlainRead(real, buf)) return 1;
        t1 = Steady::now();
        if (!live::ReadRecordFile(fs, real, table, got, gotSnap)) return 1;
        t2 = Steady::now();
        loadRef.push_back(Us(t0, t1));
        load.push_back(Us(t1, t2));

    }
    if (got.count != 7 || gotSnap.frames[live::kNewest].stamp != snap.frames[live::kNewest].stamp) return 1;
    const double s = Median(save), sr = Median(saveRef), l = Median(load), lr = Median(loadRef);
    std::printf("record_file: %d rounds, %zu bytes, folder %s\n", rounds, bytes.size(), folder.c_str());
    std::printf("save %.1f us, write+fsync+rename %.1f us: ratio %.3f (target <= 1.1)\n", s, sr, s / sr);
    std::printf("load %.1f us, one read %.1f us: ratio %.3f (target <= 2)\n", l, lr, l / lr);
    std::printf("of which: encoding %.1f us, decoding from memory %.1f us; a folder fsync alone %.1f us\n",
                Median(encode), Median(decode), Median(folderSync));
    ::unlink(real.c_str());
    ::unlink(ref.c_str());
    if (argc <= 1) ::rmdir(folder.c_str());
    return 0;
}
