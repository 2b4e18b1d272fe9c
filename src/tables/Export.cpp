/*
 * Renders a list as one text buffer and stores such bytes in a file. ExportList walks the rows
 * through the list's own cell-text provider and passes each title and cell through the escaping of
 * the chosen format. Everything is collected in CP1251, one byte per character, and converted once
 * at the end. The file name and the writing are separate steps, joined by the caller through a
 * replaceable writer.
 */
#include "tables/Export.h"

#include <cstdio>

#include "platform/Cp1251.h"
#include "platform/FileSystem.h"
#include "tables/ListAC.h"

namespace tarvix::tables {

namespace {
std::string NoBreaks(std::string s) {
    // One blank per character, so the length stays the same and a CR LF pair becomes two blanks.
    for (char& c : s)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return s;
}

std::string CsvField(const std::string& s) {
    // A field without a special character goes out bare; otherwise it is quoted and inner quotes
    // are doubled, so a"b becomes "a""b".
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    // Unsigned matters here: as a signed char, a Cyrillic byte would be negative and pass the test
    // for control characters below.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char b[8];
                    std::snprintf(b, sizeof b, "\\u%04x", c);
                    out += b;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}
}  // namespace

std::string ExportList(ListAC& ac, ExportFormat format, bool cp1251) {
    const auto& cols = ac.Columns();
    const int rows = ac.RowCount();
    std::string out;  // CP1251 until the end
    if (format == ExportFormat::Json) {
        out += "[";
        for (int r = 0; r < rows; ++r) {
            out += r ? ",\n {" : "\n {";
            // Stays 0 for the protected row, which is still exported as an object, with record 0
            // and empty cells.
            std::uint32_t rec = 0;
            if (!ac.IsProtectedRow(r)) {
                ac.ReadRow(r, true);
                rec = ac.GetTabRec();
            }
            out += "\"record\": " + std::to_string(rec);
            for (int c = 0; c < static_cast<int>(cols.size()); ++c)
                out += ", " + JsonString(cols[static_cast<std::size_t>(c)].title) + ": " +
                       JsonString(ac.CellText(r, c, true).text);
            out += "}";
        }
        out += rows ? "\n]\n" : "]\n";
        // JSON is returned as UTF-8 whatever the cp1251 argument says.
        return cp1251::ToUtf8(out);
    }
    const bool csv = format == ExportFormat::Csv;
    auto cell = [&](const std::string& s) { return csv ? CsvField(s) : NoBreaks(s); };
    const char sep = csv ? ',' : '\t';
    for (std::size_t c = 0; c < cols.size(); ++c) {
        if (c) out += sep;
        out += cell(cols[c].title);
    }
    for (int r = 0; r < rows; ++r) {
        // The break comes before each row, so TSV ends without one. CSV needs its last record
        // closed too, which the line after the loop does, even when only the titles were written.
        out += csv ? "\r\n" : "\n";
        for (int c = 0; c < static_cast<int>(cols.size()); ++c) {
            if (c) out += sep;
            out += cell(ac.CellText(r, c, true).text);
        }
    }
    if (csv) out += "\r\n";
    return cp1251 ? out : cp1251::ToUtf8(out);
}

std::string ProposedExportName(const std::string& titleUtf8) {
    static const std::string bad = "\"\\/?!@#$%^&*()'{}[]:;<>,.";
    std::string name;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < titleUtf8.size() && chars < 254;) {
        const unsigned char c = static_cast<unsigned char>(titleUtf8[i]);
        // The lead byte gives the length of the UTF-8 sequence: 0xD0 >> 5 is 6, so two bytes. A
        // stray continuation byte counts as one.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        if (i + len > titleUtf8.size()) len = titleUtf8.size() - i;
        std::string ch = titleUtf8.substr(i, len);
        if (len == 1 && (c < 0x20 || c == 0x7F || bad.find(static_cast<char>(c)) != std::string::npos)) ch = "-";
        // The 4 is for ".txt". After 125 two-byte letters the name has 250 bytes; one more would
        // make 250 + 2 + 4 = 256, so it stops there with the last character whole.
        if (name.size() + ch.size() + 4 > 255) break;
        name += ch;
        i += len;
        ++chars;
    }
    return name + ".txt";
}

bool WriteExportFile(const std::string& path, std::string_view bytes, int* error, const FileFaults* faults) {
    int err = 0;
    const bool ok = FileSystem(faults).WriteReplacing(path, bytes, &err);
    // The caller's error variable is written only on failure and keeps its old value after a
    // success.
    if (!ok && error) *error = err;
    return ok;
}

ExportWriter& CurrentExportWriter() {
    // Returned by reference, so assigning to it replaces the writer for every later caller in the
    // process. The lambda leaves the fault argument at its null default.
    static ExportWriter w = [](const std::string& path, std::string_view bytes, int* error) {
        return WriteExportFile(path, bytes, error);
    };
    return w;
}

std::string CannotCreateMessage(const std::string& pathUtf8) { return "Не могу создать " + pathUtf8; }

}  // namespace tarvix::tables
