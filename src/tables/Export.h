#pragma once
// Export of a list: the text file of the window's "В &текст" and `tarvix-db export`, from
// the one cell-text provider of the list.
//
// TSV (the list's own layout): column titles separated by TAB; then for every row LF and its
// cells separated by TAB; no CR, no line break after the last row. The protected row gives
// empty cells. A TAB, CR or LF inside a cell becomes a blank, so a cell never splits a
// column or a line. cp1251: the program's code page; else UTF-8.
// CSV: RFC 4180 (CRLF after every record, fields with a comma, quote, CR or LF quoted).
// JSON: an array of objects, one per row, "record" and then the column titles.
// Threads: the user-interface thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarvix {
struct FileFaults;
}

namespace tarvix::tables {

class ListAC;

enum class ExportFormat { Tsv, Csv, Json };

// The bytes of the export (rows read through the AC with fetching).
std::string ExportList(ListAC& ac, ExportFormat format, bool cp1251);

// Proposed file name (UTF-8) for a frame title (UTF-8): every character of
// "\"\\/?!@#$%^&*()'{}[]:;<>,." and every control character becomes "-", and the name is
// cut at a character boundary so that it and ".txt" fit 255 bytes.
std::string ProposedExportName(const std::string& titleUtf8);

// Writes bytes to path through the platform's FileSystem: a temporary file beside it, every
// write, the sync and the close checked, then renamed over the target; on any failure the old
// file is untouched, no temporary is left and false is returned (error: the system error
// number). faults: failures to inject (a full disk, a read-only folder, a failing rename).
using ExportWriter = std::function<bool(const std::string& path, std::string_view bytes, int* error)>;
bool WriteExportFile(const std::string& path, std::string_view bytes, int* error, const FileFaults* faults = nullptr);
// The writer the window and the command line use (tests replace it to inject faults).
ExportWriter& CurrentExportWriter();

// "Не могу создать %s"
std::string CannotCreateMessage(const std::string& pathUtf8);

}  // namespace tarvix::tables
