/*
 * Turns a record file's bytes into a text table, and exports one visit's recording to a file.
 * ExportRecordText works on memory alone: it proves the sizes first, then builds the headers, then
 * the rows, and hands over the text at the end. ExportVisitRecord wraps it with the database
 * lookup, the file search and the writing, stopping with a message at the first step that fails.
 */
#include "live/RecordExport.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "ecu/tables/EcuTypes.h"
#include "ecu/tables/FindParam.h"
#include "live/ParamSet.h"
#include "live/RecordFile.h"
#include "live/RecordOpen.h"
#include "platform/Cp1251.h"

namespace tarvix::live {
namespace {

// Little-endian whatever the host; the unsigned char cast keeps bytes from 0x80 up from
// sign-extending over the others. Callers must have checked that all four bytes lie within b.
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
    return d;
}

// Ten significant digits: a scaled reading (0.1 × 883) shows as 88.3, not as its binary
// neighbour; always '.', whatever the locale.
std::string Number(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 10);
    return std::string(buf, r.ptr);
}

std::string Quoted(const std::string& s, ExportFormat f) {
    if (f == ExportFormat::Json) {
        std::string q = "\"";
        // Iterating as unsigned char keeps UTF-8 bytes from 0x80 up out of the control character
        // branch; a tab becomes the escape with digits 0009.
        for (unsigned char c : s) {
            if (c == '"' || c == '\\') q += '\\';
            if (c < 0x20) {
                char e[8];
                std::snprintf(e, sizeof e, "\\u%04x", c);
                q += e;
                continue;
            }
            q += static_cast<char>(c);
        }
        return q + "\"";
    }
    if (f == ExportFormat::Tsv) {
        // TSV gets no quoting, so separators inside a name turn into spaces.
        std::string t = s;
        for (char& c : t)
            if (c == '\t' || c == '\r' || c == '\n') c = ' ';
        return t;
    }
    // A plain name stays bare, while a"b becomes "a""b".
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

std::string Header(std::span<const ecu::ParamDesc> table, std::int32_t code, std::int32_t mask) {
    const int row = ecu::FindParam(table, code, mask, false);
    if (row >= 0) {
        const ecu::ParamDesc& d = table[static_cast<std::size_t>(row)];
        // The fields are fixed arrays that may be full with no terminator, hence strnlen.
        const std::string shortName = cp1251::ToUtf8(std::string(d.shortName, strnlen(d.shortName, sizeof d.shortName)));
        const std::string unit = cp1251::ToUtf8(std::string(d.unit, strnlen(d.unit, sizeof d.unit)));
        if (!shortName.empty()) return unit.empty() ? shortName : shortName + " [" + unit + "]";
    }
    // Also reached when the row exists but its short name is empty.
    return "#" + std::to_string(code) + "/" + std::to_string(mask);
}

}  // namespace

bool ExportRecordText(std::string_view b, std::span<const ecu::ParamDesc> table, ExportFormat format,
                      std::string* out) {
    const std::uint64_t len = b.size();
    if (len <= 8 || b.substr(0, 4) != kRecordMagic) return false;
    const std::int32_t n = static_cast<std::int32_t>(Get32(b, 4));
    if (n < 1) return false;
    const std::uint64_t un = static_cast<std::uint64_t>(n);
    // Magic and n take 8 bytes, each parameter 5 (code and mask byte), and m the last 4. For n = 2
    // and m = 3 head is 22, stamps start at 22, values at 34, and the file must be 22 + 20 * 3 =
    // 82 bytes long.
    const std::uint64_t head = 12 + 5 * un;
    // Must come before m is read from the 4 bytes ending at head.
    if (head > len) return false;
    const std::int32_t m = static_cast<std::int32_t>(Get32(b, head - 4));
    if (m < 1) return false;
    const std::uint64_t um = static_cast<std::uint64_t>(m);
    if (len != head + (8 * un + 4) * um) return false;

    // The counts are now bounded by the real length: n headers fit in the file.
    std::vector<std::string> headers;
    headers.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < un; ++i) {
        const std::uint64_t at = 8 + 5 * i;
        headers.push_back(Quoted(Header(table, static_cast<std::int32_t>(Get32(b, at)),
                                        static_cast<unsigned char>(b[at + 4])),
                                 format));
    }
    const char sep = format == ExportFormat::Tsv ? '\t' : ',';
    std::string text;
    text.reserve(static_cast<std::size_t>(um * (un * 8 + 8) + 64));
    if (format == ExportFormat::Json) {
        text += "[\n";
    } else {
        text += "ms";
        for (const std::string& h : headers) text += sep + h;
        text += '\n';
    }
    const std::uint32_t first = Get32(b, head);
    const std::uint64_t values = head + 4 * um;
    for (std::uint64_t k = 0; k < um; ++k) {
        // Integer division drops the remainder: a span of 2500 shows as 2.
        const std::uint32_t ms = StampSpan(first, Get32(b, head + 4 * k)) / 1000u;
        if (format == ExportFormat::Json) text += "{\"ms\":";
        text += std::to_string(ms);
        for (std::uint64_t i = 0; i < un; ++i) {
            // Values lie frame by frame: with n = 2 and values at 34, parameter 1 of frame 1 is at
            // 34 + 8 * 3 = 58.
            const double v = GetDouble(b, values + 8 * (k * un + i));
            const bool none = !std::isfinite(v) || v == kNoValue;
            if (format == ExportFormat::Json) {
                text += ',' + headers[static_cast<std::size_t>(i)] + ':' + (none ? std::string("null") : Number(v));
            } else {
                text += sep;
                if (!none) text += Number(v);
            }
        }
        if (format == ExportFormat::Json) text += k + 1 < um ? "},\n" : "}\n";
        else text += '\n';
    }
    if (format == ExportFormat::Json) text += "]\n";
    *out = std::move(text);
    return true;
}

ExportResult ExportVisitRecord(tables::Database& db, const std::string& programFolder, std::uint32_t visit,
                               const std::string& outPath, ExportFormat format, bool cp1251, const FileSystem& fs) {
    ExportResult r;
    VisitRow row;
    if (!ReadVisitRow(db, visit, &row)) {
        r.message = "Нет записи " + std::to_string(visit);
        return r;
    }
    r.file = FindRecordFile(fs, programFolder, visit);
    if (r.file.empty()) {
        r.message = "Нет файла записи " + RecordPath(programFolder, static_cast<std::int32_t>(visit));
        return r;
    }
    // The type comes from the visit's row, so its range is checked before it selects a parameter
    // table.
    if (row.ecu < 0 || row.ecu >= ecu::kEcuTypeCount) {
        r.message = "Неизвестный тип " + std::to_string(row.ecu);
        return r;
    }
    std::string bytes, text;
    int err = 0;
    // An unreadable file and a refused one give the same message; the parsing is skipped when
    // reading fails.
    if (!fs.ReadAll(r.file, &bytes, &err) || !ExportRecordText(bytes, ecu::EcuType(row.ecu).params, format, &text)) {
        r.message = RefusedRecordText(r.file);
        return r;
    }
    // Name lookup before :: ignores the bool parameter of the same name and finds the namespace.
    if (cp1251) text = cp1251::FromUtf8(text);
    if (!fs.WriteReplacing(outPath, text, &err)) {
        r.message = "Не создан файл " + outPath + "\nОшибка " + std::to_string(err);
        return r;
    }
    r.ok = true;
    return r;
}

}  // namespace tarvix::live
