#pragma once
// Record files: the frames of a saved visit, little-endian, no padding:
//   "RCD1", n (int32), n × (code int32, mask byte), m (int32), m stamps (uint32),
//   m × n values (double, kNoValue for a missing reading).
// The length is exactly 12 + 5n + (8n + 4)m. Parameters are named only by code and mask
// byte, so a file reads back with any parameter table that holds those pairs.
//
// Reading trusts nothing in the file: every size is computed in 64 bits against the real
// length before anything is read, nothing is allocated from the counts, and a value that
// is not a finite number becomes kNoValue. The caller's set and snapshot change only when
// the whole file is good (a refused file leaves the user's set as it was).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ecu/tables/ParamDesc.h"
#include "live/ParamSet.h"
#include "live/SampleRing.h"
#include "platform/FileSystem.h"

namespace tarvix::live {

inline constexpr std::string_view kRecordMagic = "RCD1";
inline constexpr char kRecordsFolder[] = "Records";

// The file bytes of frames first..last (snapshot indexes, first <= last) of the set's
// count entries.
std::string EncodeRecord(const ParamSet& set, const Snapshot& snap, int first, int last);

// EncodeRecord written durably (temporary, fsync, rename): on failure no file of that
// name and no temporary is left.
bool WriteRecordFile(const FileSystem& fs, const std::string& path, const ParamSet& set,
                     const Snapshot& snap, int first, int last, int* sysErr = nullptr,
                     WriteStage* failedAt = nullptr);

struct RecordLoad {
    int shown = 0;  // parameters installed (c)
    int total = 0;  // parameters in the file (n)
    // Some of the file's parameters were dropped: "Будут показаны первые c из n параметров".
    bool Truncated() const { return shown < total; }
};

// Decodes bytes against the current type's parameter table. On success set becomes the
// record's (count c, source kSourceRecord, renumbered) and snap holds its first 1200
// frames at the newest end; on failure both are untouched and false is returned.
bool DecodeRecord(std::string_view bytes, std::span<const ecu::ParamDesc> table, ParamSet& set,
                  Snapshot& snap, RecordLoad* load = nullptr);

// DecodeRecord of a file; only a regular file is read (a FIFO or folder of that name is
// refused without opening it).
bool ReadRecordFile(const FileSystem& fs, const std::string& path,
                    std::span<const ecu::ParamDesc> table, ParamSet& set, Snapshot& snap,
                    RecordLoad* load = nullptr);

// "<programFolder>Records/<id>.RCD"; programFolder ends in '/' (or is empty).
std::string RecordPath(const std::string& programFolder, std::int32_t id);
// The four-hex-digit name looked for when the decimal one is missing, or "" when that name
// could also be read as a decimal id (4096's "1000.RCD" is visit 1000's file): only names
// with a leading 0 or a letter A–F are used.
std::string HexRecordPath(const std::string& programFolder, std::int32_t id);

// Texts shown (UTF-8).
std::string RefusedRecordText(const std::string& path);        // "Неверный формат файла записи\n%s"
std::string TruncatedRecordText(const RecordLoad& load);       // "Будут показаны первые %d из %d параметров"

}  // namespace tarvix::live
