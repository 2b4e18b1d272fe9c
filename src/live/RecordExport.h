#pragma once
// A record file as a table of text: one row per frame (every frame of the file, not only
// the 1200 a replay shows, and every parameter), "ms" from the first stamp (the unsigned
// difference, as stamps wrap), a column per parameter headed "SHORT [unit]" from the ECU
// type's table, or "#CODE/MASK" when the type has no such pair. Numbers use '.', a missing
// value is an empty cell (null in JSON).
//
// The file is checked exactly as the reader checks it (sizes in 64 bits against the real
// length); a refused file exports nothing.
//
// The format names no ECU type: the caller says with which type's table to name the
// columns (a visit's own "Тип ЭБУ" for a visit's recording).
// Texts: UTF-8 out (the caller converts to CP1251 when asked).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ecu/tables/ParamDesc.h"
#include "platform/FileSystem.h"

namespace tarvix::tables {
class Database;
}

namespace tarvix::live {

enum class ExportFormat { Csv, Tsv, Json };

// bytes: the whole file. false (out untouched) when the bytes are not a record file.
bool ExportRecordText(std::string_view bytes, std::span<const ecu::ParamDesc> table, ExportFormat format,
                      std::string* out);

struct ExportResult {
    bool ok = false;
    std::string message;  // why not (UTF-8), shown by the caller
    std::string file;     // the record file exported
};

// The visits list's "Экспорт записи...": the visit's recording (decimal name, else the
// usable hex name) named with the visit's own type, written durably to outPath as CSV
// (cp1251: in CP1251, else UTF-8).
ExportResult ExportVisitRecord(tables::Database& db, const std::string& programFolder, std::uint32_t visit,
                               const std::string& outPath, ExportFormat format = ExportFormat::Csv,
                               bool cp1251 = false, const FileSystem& fs = FileSystem());

}  // namespace tarvix::live
