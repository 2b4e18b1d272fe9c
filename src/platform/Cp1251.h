#pragma once
// CP1251, the single-byte Cyrillic code page of every stored and wire text.
//
// Source code and Qt speak UTF-8; base files, ECU tables, record files and configuration
// values hold CP1251 bytes. These functions are the only place the two meet.
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvix::cp1251 {

// CP1251 bytes to UTF-8. Byte 0x98 (unassigned) becomes U+FFFD.
std::string ToUtf8(std::string_view cp1251);

// UTF-8 to CP1251. A character with no CP1251 form becomes '?'; malformed UTF-8 bytes
// are taken one by one as '?'.
std::string FromUtf8(std::string_view utf8);

// Unicode code point of one CP1251 byte.
char32_t ToUnicode(std::uint8_t byte);

// Upper case of one CP1251 byte as the Windows code page defines it (Latin and Cyrillic
// letters, ё → Ё); every other byte is returned unchanged.
std::uint8_t Upper(std::uint8_t byte);
std::string Upper(std::string_view cp1251);

// Text of a fixed zero-padded area: the bytes up to the first NUL or the area's end.
std::string_view FixedText(const char* area, std::size_t size);

}  // namespace tarvix::cp1251
