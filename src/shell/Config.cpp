/*
 * Reads and rewrites single settings in a line-based text file, working on the whole content at a
 * time. The public methods turn a key and a value into a search pattern, a length rule and a
 * finished line; the config_text functions find or replace lines in memory, and ConfigFile does
 * the file access around them. A read that finds nothing usable stores the caller's current value
 * as a default line, except in PeekTextKey. Writes go through WriteLine, which holds one locked
 * file from reading the old text to storing the new one.
 */
#include "shell/Config.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/Files.h"

namespace tarvix::shell {

namespace config_text {

namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

bool Qualifies(std::string_view content, std::string_view pattern, std::size_t restLength,
               bool anyLength) {
    if (content.substr(0, pattern.size()) != pattern) return false;
    // The prefix test has shown that content is at least as long as pattern, so the subtraction
    // cannot wrap. For hex keys the length is part of the match: a 4-byte value needs 12
    // characters, and a line of the same key with one byte, 3 characters, is passed over.
    return anyLength || content.size() - pattern.size() == restLength;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Calls visit(start, contentEnd, lineEnd) for every line; a line starts at the beginning
// of the text or right after a CR or an LF, so CR LF, a lone CR and a lone LF all end one.
template <class Visit>
void ForEachLine(std::string_view text, Visit visit) {
    // The text "A\r\nB" gives the visits (0,1,2), (2,2,3) and (3,4,4): the LF of a CR LF counts as
    // an empty line of its own. The ranges from start to next join without gaps, so copying them
    // all reproduces the text.
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t e = text.find_first_of("\r\n", i);
        if (e == std::string_view::npos) e = text.size();
        std::size_t next = e < text.size() ? e + 1 : e;
        if (!visit(i, e, next)) return;
        i = next;
    }
}

}  // namespace

// rest is a view into text and is valid only while the caller keeps that text; it stays unchanged
// when nothing is found.
bool FindKeyLine(std::string_view text, std::string_view pattern, std::size_t restLength,
                 bool anyLength, std::string_view& rest) {
    bool found = false;
    ForEachLine(text, [&](std::size_t start, std::size_t end, std::size_t) {
        std::string_view content = text.substr(start, end - start);
        if (Qualifies(content, pattern, restLength, anyLength)) {
            rest = content.substr(pattern.size());
            found = true;
            return false;
        }
        return true;
    });
    return found;
}

std::string ReplaceKeyLines(std::string_view text, std::string_view pattern,
                            std::size_t restLength, bool anyLength, std::string_view line) {
    std::string out;
    out.reserve(text.size() + line.size() + 2);
    bool inserted = false;
    std::size_t skipTo = 0;  // the LF of a deleted CR LF belongs to the deleted line
    ForEachLine(text, [&](std::size_t start, std::size_t end, std::size_t next) {
        if (start < skipTo) return true;
        std::string_view content = text.substr(start, end - start);
        if (Qualifies(content, pattern, restLength, anyLength)) {
            if (!inserted) out += line;
            inserted = true;
            skipTo = next;
            // With pattern "K" and rest length 3, the text "K 01\r\nX" has end 4 and next 5. The
            // LF at 5 moves skipTo to 6, so the visit starting at 5 is skipped and no stray LF
            // stays behind.
            if (end < text.size() && text[end] == '\r' && next < text.size() &&
                text[next] == '\n')
                skipTo = next + 1;
            return true;
        }
        out.append(text.substr(start, next - start));
        return true;
    });
    if (!inserted) {
        // Appending to a last line without its line end would glue the two together.
        if (!out.empty() && !IsLineEnd(out.back())) out += "\r\n";
        out += line;
    }
    return out;
}

// Bytes 0A and FF under key "K" give "K 0A FF" and a CR LF. The part after the key has 3 * count
// characters, the length that ReadHexKey searches for.
std::string HexLine(std::string_view key, const void* buffer, std::size_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string line(key);
    const auto* b = static_cast<const unsigned char*>(buffer);
    for (std::size_t i = 0; i < count; ++i) {
        line += ' ';
        line += kDigits[b[i] >> 4];
        line += kDigits[b[i] & 15];
    }
    line += "\r\n";
    return line;
}

bool DecodeHex(std::string_view rest, void* buffer, std::size_t count) {
    if (rest.size() != 3 * count) return false;
    // Decoded aside first: a damaged line leaves the caller's default untouched.
    std::vector<unsigned char> decoded(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Group i starts with its blank at 3 * i, so the digits of group 1 are at 4 and 5. The
        // size test above keeps the last index, 3 * count - 1, inside rest.
        int hi = HexDigit(rest[3 * i + 1]);
        int lo = HexDigit(rest[3 * i + 2]);
        if (hi < 0 || lo < 0) return false;
        decoded[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    // For count 0 the empty vector may return a null pointer, which memcpy must not be given even
    // for zero bytes.
    if (count) std::memcpy(buffer, decoded.data(), count);
    return true;
}

}  // namespace config_text

int ConfigFile::ReadHexKey(std::string_view key, void* buffer, std::size_t count) {
    std::string text;
    int error = 0;
    if (files::ReadWholeFile(path_, text, error)) {
        std::string_view view(text);
        // Go on past lines of the right length that do not decode.
        std::size_t from = 0;
        std::string_view rest;
        while (config_text::FindKeyLine(view.substr(from), key, 3 * count, false, rest)) {
            if (config_text::DecodeHex(rest, buffer, count)) return 1;
            // rest points into text, so this is the offset just behind the rejected line's
            // content. The next search starts at its line end and cannot find the same line again.
            from = static_cast<std::size_t>(rest.data() + rest.size() - view.data());
        }
    }
    // Also reached when the file could not be read. The result of the write is not passed on: 0
    // only says that the buffer still holds the default.
    WriteHexKey(key, buffer, count);
    return 0;
}

int ConfigFile::WriteHexKey(std::string_view key, const void* buffer, std::size_t count) {
    return WriteLine(key, 3 * count, false, config_text::HexLine(key, buffer, count));
}

int ConfigFile::ReadTextKey(std::string_view key, std::string& text) {
    // The blank is part of the pattern, so key "NAME" does not match a line "NAME2 x". A line
    // "NAME " with nothing behind the blank is found and gives an empty text.
    std::string pattern = std::string(key) + ' ';
    std::string content;
    int error = 0;
    std::string_view rest;
    if (files::ReadWholeFile(path_, content, error) &&
        config_text::FindKeyLine(content, pattern, 0, true, rest)) {
        text.assign(rest);
        return 1;
    }
    WriteTextKey(key, text);
    return 0;
}

int ConfigFile::PeekTextKey(std::string_view key, std::string& text) const {
    std::string pattern = std::string(key) + ' ';
    std::string content;
    int error = 0;
    std::string_view rest;
    if (files::ReadWholeFile(path_, content, error) &&
        config_text::FindKeyLine(content, pattern, 0, true, rest)) {
        text.assign(rest);
        return 1;
    }
    return 0;
}

int ConfigFile::WriteTextKey(std::string_view key, std::string_view text) {
    if (text.find_first_of("\r\n") != std::string_view::npos) return 0;
    std::string pattern = std::string(key) + ' ';
    std::string line = pattern + std::string(text) + "\r\n";
    // Passing the pattern with its blank, not the bare key, keeps lines whose longer key merely
    // begins with this one from being replaced.
    return WriteLine(pattern, 0, true, line);
}

int ConfigFile::ReadHexInt(std::string_view key, std::int32_t& value) {
    unsigned char b[4];
    auto u = static_cast<std::uint32_t>(value);
    // Filled with the caller's value first, because ReadHexKey stores these bytes as the default
    // on a miss. 258 becomes 02 01 00 00 whatever the byte order of the machine.
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(u >> (8 * i));
    int found = ReadHexKey(key, b, 4);
    u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(b[i]) << (8 * i);
    value = static_cast<std::int32_t>(u);
    return found;
}

int ConfigFile::WriteHexInt(std::string_view key, std::int32_t value) {
    unsigned char b[4];
    auto u = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(u >> (8 * i));
    return WriteHexKey(key, b, 4);
}

int ConfigFile::WriteLine(std::string_view pattern, std::size_t restLength, bool anyLength,
                          const std::string& line) {
    files::LockedFile file;
    int error = 0;
    if (!file.OpenLocked(path_, files::LockedFile::Open::Existing, error)) {
        // Only a missing file is created; any other failure must not wipe what is there.
        if (error != ENOENT) return 0;
        if (!file.OpenLocked(path_, files::LockedFile::Open::CreateOnly, error)) return 0;
        return file.ReplaceAll(line, error) ? 1 : 0;
    }
    std::string text;
    // Stopping on a failed read matters: rebuilding the file from an incomplete text would lose
    // the other settings.
    if (!file.ReadAll(text, error)) return 0;
    std::string updated = config_text::ReplaceKeyLines(text, pattern, restLength, anyLength, line);
    return file.ReplaceAll(updated, error) ? 1 : 0;
}

}  // namespace tarvix::shell
