#include "live/RecordFile.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ecu/tables/FindParam.h"

namespace tarvix::live {
namespace {

// The file is little-endian like the hosts this runs on; a big-endian host swaps.
template <class T>
T FromLittle(T v) {
    if constexpr (std::endian::native == std::endian::big) {
        unsigned char b[sizeof v];
        std::memcpy(b, &v, sizeof v);
        std::reverse(b, b + sizeof v);
        std::memcpy(&v, b, sizeof v);
    }
    return v;
}

template <class T>
char* Put(char* at, T v) {
    v = FromLittle(v);
    std::memcpy(at, &v, sizeof v);
    return at + sizeof v;
}

constexpr std::uint64_t kExponent = 0x7FF0000000000000ull;
const std::uint64_t kNoValueBits = std::bit_cast<std::uint64_t>(kNoValue);

std::uint32_t Get32(std::string_view b, std::uint64_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return FromLittle(v);
}


// Frames 0..e-1 of the file into the newest e snapshot frames, the first C values of each
// (C fixed, so that a frame's values move as one block); NaN and infinities (every exponent
// bit set) become the no-value mark without a branch.
template <int C>
void FillFrames(std::string_view b, std::uint64_t head, std::uint64_t n, std::uint64_t e, Snapshot& snap) {
    const std::uint64_t m = (b.size() - head) / (8 * n + 4);
    const char* stamps = b.data() + head;
    const char* values = stamps + 4 * m;
    Frame* out = snap.frames.data() + (kRingFrames - e);
    for (std::uint64_t k = 0; k < e; ++k) {
        Frame& f = out[k];
        std::uint32_t stamp;
        std::memcpy(&stamp, stamps + 4 * k, 4);
        f.stamp = FromLittle(stamp);
        // Value by value straight into the frame: a staging array read back as one block
        // stalls on store forwarding.
        const char* row = values + 8 * n * k;
        for (int i = 0; i < C; ++i) {
            std::uint64_t v;
            std::memcpy(&v, row + 8 * i, 8);
            v = FromLittle(v);
            v = (v & kExponent) == kExponent ? kNoValueBits : v;
            std::memcpy(&f.values[i], &v, 8);
        }
        for (int i = C; i < kMaxEntries; ++i) f.values[i] = kNoValue;
    }
}

}  // namespace

std::string EncodeRecord(const ParamSet& set, const Snapshot& snap, int first, int last) {
    const int n = set.count < 0 ? 0 : (set.count > kMaxEntries ? kMaxEntries : set.count);
    if (first < 0) first = 0;
    if (last > kNewest) last = kNewest;
    const int m = last >= first ? last - first + 1 : 0;
    const std::size_t size = 12 + 5 * static_cast<std::size_t>(n) + (8 * static_cast<std::size_t>(n) + 4) * m;
    std::string out(size, '\0');
    char* p = out.data();
    std::memcpy(p, kRecordMagic.data(), 4);
    p = Put(p + 4, static_cast<std::uint32_t>(n));
    for (int i = 0; i < n; ++i) {
        p = Put(p, static_cast<std::uint32_t>(set.entries[i].desc.code));
        *p++ = static_cast<char>(set.entries[i].desc.mask & 0xFF);
    }
    p = Put(p, static_cast<std::uint32_t>(m));
    for (int k = first; k <= last; ++k) p = Put(p, snap.frames[k].stamp);
    for (int k = first; k <= last; ++k)
        for (int i = 0; i < n; ++i) p = Put(p, snap.frames[k].values[i]);
    return out;
}

bool WriteRecordFile(const FileSystem& fs, const std::string& path, const ParamSet& set,
                     const Snapshot& snap, int first, int last, int* sysErr, WriteStage* failedAt) {
    // Data fsynced before the rename: any file under a record's name is whole. The folder is
    // not synced after it: a power loss at that moment loses at most the new name, which is
    // the "row without its file" the recorder already reports and tolerates.
    return fs.WriteReplacing(path, EncodeRecord(set, snap, first, last), sysErr, failedAt, false);
}

bool DecodeRecord(std::string_view b, std::span<const ecu::ParamDesc> table, ParamSet& set,
                  Snapshot& snap, RecordLoad* load) {
    const std::uint64_t len = b.size();
    if (len <= 8 || b.substr(0, 4) != kRecordMagic) return false;
    const std::int32_t n = static_cast<std::int32_t>(Get32(b, 4));
    if (n < 1) return false;
    const std::uint64_t un = static_cast<std::uint64_t>(n);
    const std::uint64_t head = 12 + 5 * un;  // at most about 10.7 GB: no wrap in 64 bits
    if (head > len) return false;

    ParamSet local;
    ClearParamSet(local);
    int c = n;
    for (std::int64_t i = 0; i < n && i < kMaxEntries; ++i) {
        const std::uint64_t at = 8 + 5 * static_cast<std::uint64_t>(i);
        const std::int32_t code = static_cast<std::int32_t>(Get32(b, at));
        const std::int32_t mask = static_cast<unsigned char>(b[at + 4]);
        const int row = ecu::FindParam(table, code, mask, false);
        if (row < 0) {  // kNotFound
            c = static_cast<int>(i);
            break;
        }
        FillEntryFromRow(local.entries[i], row, table[static_cast<std::size_t>(row)]);
    }

    const std::int32_t m = static_cast<std::int32_t>(Get32(b, head - 4));
    if (m < 1) return false;
    const std::uint64_t um = static_cast<std::uint64_t>(m);
    if (len != head + (8 * un + 4) * um || c == 0) return false;
    if (c > kMaxEntries) c = kMaxEntries;

    // Every check has passed: nothing below can fail, so the caller's snapshot is filled
    // in place (no second full copy).
    const std::uint64_t e = um < kRingFrames ? um : kRingFrames;
    const std::uint64_t empty = kRingFrames - e;
    for (std::uint64_t k = 0; k < empty; ++k) {
        snap.frames[k].stamp = 0;
        for (double& v : snap.frames[k].values) v = kNoValue;
    }
    switch (c) {
        case 1: FillFrames<1>(b, head, un, e, snap); break;
        case 2: FillFrames<2>(b, head, un, e, snap); break;
        case 3: FillFrames<3>(b, head, un, e, snap); break;
        case 4: FillFrames<4>(b, head, un, e, snap); break;
        case 5: FillFrames<5>(b, head, un, e, snap); break;
        case 6: FillFrames<6>(b, head, un, e, snap); break;
        default: FillFrames<kMaxEntries>(b, head, un, e, snap); break;
    }
    local.count = c;
    local.source = kSourceRecord;
    Renumber(local);
    set = local;
    if (load) *load = RecordLoad{c, n};
    return true;
}

bool ReadRecordFile(const FileSystem& fs, const std::string& path,
                    std::span<const ecu::ParamDesc> table, ParamSet& set, Snapshot& snap,
                    RecordLoad* load) {
    // One buffer per thread across reads: a fresh 70 KB string each time costs its pages'
    // first-touch faults, more than the read itself. A rare large file's buffer is let go.
    thread_local std::string bytes;
    const bool ok = fs.ReadRegularFile(path, &bytes) && DecodeRecord(bytes, table, set, snap, load);
    if (bytes.capacity() > (std::size_t{1} << 20)) std::string().swap(bytes);
    return ok;
}

std::string RecordPath(const std::string& programFolder, std::int32_t id) {
    return programFolder + kRecordsFolder + "/" + std::to_string(id) + ".RCD";
}

std::string HexRecordPath(const std::string& programFolder, std::int32_t id) {
    char name[16];
    std::snprintf(name, sizeof name, "%04X", static_cast<unsigned>(id));
    bool decimalToo = name[0] != '0';
    for (const char* p = name; *p; ++p)
        if (*p >= 'A' && *p <= 'F') decimalToo = false;
    if (decimalToo) return {};
    return programFolder + kRecordsFolder + "/" + name + ".RCD";
}

std::string RefusedRecordText(const std::string& path) {
    return "Неверный формат файла записи\n" + path;
}

std::string TruncatedRecordText(const RecordLoad& load) {
    return "Будут показаны первые " + std::to_string(load.shown) + " из " +
           std::to_string(load.total) + " параметров";
}

}  // namespace tarvix::live
