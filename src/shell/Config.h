#pragma once
// The workstation's configuration file: CR LF lines, one setting per line, any order.
//   hex key:  KEY then " %02X" per byte of the value (integers least significant byte first)
//   text key: KEY, one blank, the value to the end of the line (bytes as stored, CP1251)
// Lines that are not the key being read or written are kept byte for byte.
//
// Results are 1 (done) and 0 (not found / not written); file errors never throw.
// The file is opened only for one read or one write; nothing keeps it open.
// Threads: the user-interface thread (the file itself is locked while it is rewritten).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvix::shell {

class ConfigFile {
public:
    explicit ConfigFile(std::string path) : path_(std::move(path)) {}
    const std::string& Path() const { return path_; }

    // 1 when a line "KEY" + exactly 3 × count characters of " HH" groups was found and
    // decoded into buffer. 0 otherwise: then the buffer's current contents (the caller's
    // default) are written with WriteHexKey.
    int ReadHexKey(std::string_view key, void* buffer, std::size_t count);
    // Replaces every line of this key with the right length by one new line, at the place
    // of the first; appends it when there was none. 0 when the file can be neither opened
    // nor created.
    int WriteHexKey(std::string_view key, const void* buffer, std::size_t count);

    // 1 when a line "KEY " was found (text receives the rest of the line); 0 otherwise,
    // and then text's current value is written with WriteTextKey.
    int ReadTextKey(std::string_view key, std::string& text);
    // The same search without writing anything when the key is missing (keys that must
    // never get a default line, such as the service password).
    int PeekTextKey(std::string_view key, std::string& text) const;
    // 0 on failure, also for a value holding CR or LF (it would make lines of its own).
    int WriteTextKey(std::string_view key, std::string_view text);

    // 4-byte integers, the form every program key has.
    int ReadHexInt(std::string_view key, std::int32_t& value);
    int WriteHexInt(std::string_view key, std::int32_t value);

private:
    int WriteLine(std::string_view pattern, std::size_t restLength, bool anyLength,
                  const std::string& line);

    std::string path_;
};

// The pure text operations behind ConfigFile, on a file's whole content.
namespace config_text {

// Rest of the first line starting with pattern whose rest has exactly restLength bytes
// (any length when anyLength); npos-free: returns false when there is none.
bool FindKeyLine(std::string_view text, std::string_view pattern, std::size_t restLength,
                 bool anyLength, std::string_view& rest);

// Deletes every qualifying line with its line end and puts line where the first was, or at
// the end (after a line end of its own when the text does not end with one).
std::string ReplaceKeyLines(std::string_view text, std::string_view pattern,
                            std::size_t restLength, bool anyLength, std::string_view line);

std::string HexLine(std::string_view key, const void* buffer, std::size_t count);
// Decodes " HH" groups; false when a digit is not hexadecimal.
bool DecodeHex(std::string_view rest, void* buffer, std::size_t count);

}  // namespace config_text

}  // namespace tarvix::shell
