#include "live/RecordFile.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "ecu/tables/FindParam.h"

namespace tarvix::live {
namespace {

void Put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PutDouble(std::string& out, double d) {
    std::uint64_t v;
    std::memcpy(&v, &d, 8);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t Get32(std::string_view b, std::uint64_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(b[at + i])) << (8 * i);
    return v;
}

double GetDouble(std::string_view b, std::uint64_t at) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t(static_cast<unsigned char>(b[at + i])) << (8 * i);
    double d;
    std::memcpy(&d, &v, 8);
    return std::isfinite(d) ? d : kNoValue;
}

}  // namespace

std::string EncodeRecord(const ParamSet& set, const Snapshot& snap, int first, int last) {
    const int n = set.count < 0 ? 0 : (set.count > kMaxEntries ? kMaxEntries : set.count);
    if (first < 0) first = 0;
    if (last > kNewest) last = kNewest;
    const int m = last >= first ? last - first + 1 : 0;
    std::string out;
    out.reserve(12 + 5 * n + (8 * n + 4) * m);
    out.append(kRecordMagic);
    Put32(out, static_cast<std::uint32_t>(n));
    for (int i = 0; i < n; ++i) {
        Put32(out, static_cast<std::uint32_t>(set.entries[i].desc.code));
        out.push_back(static_cast<char>(set.entries[i].desc.mask & 0xFF));
    }
    Put32(out, static_cast<std::uint32_t>(m));
    for (int k = first; k <= last; ++k) Put32(out, snap.frames[k].stamp);
    for (int k = first; k <= last; ++k)
        for (int i = 0; i < n; ++i) PutDouble(out, snap.frames[k].values[i]);
    return out;
}

bool WriteRecordFile(const FileSystem& fs, const std::string& path, const ParamSet& set,
                     const Snapshot& snap, int first, int last, int* sysErr, WriteStage* failedAt) {
    return fs.WriteReplacing(path, EncodeRecord(set, snap, first, last), sysErr, failedAt);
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

    Snapshot fresh;
    fresh.Clear();
    const std::uint64_t e = um < kRingFrames ? um : kRingFrames;
    const std::uint64_t values = head + 4 * um;
    for (std::uint64_t k = 0; k < e; ++k) {
        Frame& f = fresh.frames[kRingFrames - e + k];
        f.stamp = Get32(b, head + 4 * k);
        for (int i = 0; i < c; ++i) f.values[i] = GetDouble(b, values + 8 * (k * un + i));
    }
    local.count = c;
    local.source = kSourceRecord;
    Renumber(local);
    set = local;
    snap = fresh;
    if (load) *load = RecordLoad{c, n};
    return true;
}

bool ReadRecordFile(const FileSystem& fs, const std::string& path,
                    std::span<const ecu::ParamDesc> table, ParamSet& set, Snapshot& snap,
                    RecordLoad* load) {
    if (!fs.IsRegularFile(path)) return false;
    std::string bytes;
    if (!fs.ReadAll(path, &bytes)) return false;
    return DecodeRecord(bytes, table, set, snap, load);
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
