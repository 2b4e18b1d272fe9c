#pragma once
// Byte layout of the base file: units, the base header, table headers, field descriptors,
// record slots, X values and heap entries. All integers little-endian, texts CP1251.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tarvix::db {

inline constexpr std::uint32_t kUnitSize = 65536;
inline constexpr std::uint32_t kBaseHeaderSize = 3104;
inline constexpr std::uint32_t kNewBaseUnits = 32;
inline constexpr int kMaxTables = 256;
inline constexpr int kMaxFields = 256;
inline constexpr std::uint32_t kTableHeaderSize = 100;
inline constexpr std::uint32_t kFieldDescSize = 64;
inline constexpr std::uint32_t kSmallViewSize = kTableHeaderSize + kMaxFields * kFieldDescSize;
inline constexpr std::uint32_t kHeapEntryHeader = 16;
inline constexpr std::uint32_t kDeletedWord = 0x01000000;  // deleted mark in byte 3
inline constexpr std::size_t kMaxTableName = 19;
inline constexpr std::size_t kMaxFieldName = 24;

// Base header offsets.
namespace bh {
inline constexpr std::uint32_t kMagic = 0, kChecksum = 4, kOwner = 8, kUnits = 24, kCount = 28,
                               kStart = 32, kSize = 1056, kType = 2080;
}
// Table header offsets.
namespace th {
inline constexpr std::uint32_t kMagic = 0, kChecksum = 8, kName = 12, kDataOffset = 32,
                               kSlots = 36, kDeleted = 40, kCapacity = 44, kFields = 48,
                               kHasUnique = 52, kDataLength = 56, kSlotSize = 60, kType = 64,
                               kHasText = 68;
}
// Field descriptor offsets.
namespace fd {
inline constexpr std::uint32_t kType = 4, kSize = 8, kName = 12, kUnique = 40, kRef = 44;
inline constexpr std::uint32_t kNameArea = 28, kRefArea = 20;
}

enum TableType : std::uint32_t {
    kTypeBlankUncounted = 0,  // blank record 0; its references are not counted
    kTypeBlank = 1,
    kTypeNoBlank = 2,
    kTypeNoBlankUncounted = 3,
    kTypeHeap = 4,            // XTab only
    kTypeDirectory = 5,       // XDir only
};

inline bool HasBlankRecord(std::uint32_t type) { return type == 0 || type == 1 || type == 5; }

inline std::uint32_t Get32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;  // little-endian hosts only (x86-64, aarch64)
}
inline void Put32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

// 1 + sum of the bytes, 32-bit arithmetic. Eight bytes at a time: byte pairs are added
// into 16-bit lanes, folded every 128 words before a lane can overflow (128 × 510 < 65536).
inline std::uint32_t SumChecksum(const std::uint8_t* p, std::size_t n) {
    std::uint32_t s = 1;
    std::size_t i = 0;
    constexpr std::uint64_t kLo = 0x00FF00FF00FF00FFull;
    while (n - i >= 8) {
        std::size_t words = (n - i) / 8;
        if (words > 128) words = 128;
        std::uint64_t acc = 0;
        for (std::size_t w = 0; w < words; ++w, i += 8) {
            std::uint64_t v;
            std::memcpy(&v, p + i, 8);
            acc += (v & kLo) + ((v >> 8) & kLo);
        }
        acc = (acc & 0x0000FFFF0000FFFFull) + ((acc >> 16) & 0x0000FFFF0000FFFFull);
        s += static_cast<std::uint32_t>(acc) + static_cast<std::uint32_t>(acc >> 32);
    }
    for (; i < n; ++i) s += p[i];
    return s;
}

inline std::uint32_t DataOffsetFor(std::uint32_t fields) {
    return (fields * kFieldDescSize + kTableHeaderSize + 255) & ~255u;
}
inline std::uint32_t SlotSizeFor(std::uint32_t dataLength) { return (dataLength + 4 + 3) & ~3u; }

// Text of a fixed NUL-padded area; the whole area when it holds no NUL.
inline std::string_view AreaText(const std::uint8_t* p, std::size_t n) {
    const void* z = std::memchr(p, 0, n);
    return {reinterpret_cast<const char*>(p),
            z ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(z) - p) : n};
}

// Field size inside a record for a type letter as stored (X: 8, Y: 0).
inline bool FixedFieldSize(char letter, std::uint32_t* size) {
    switch (letter) {
        case 'A': case 'D': case 'N': case 'R': case 'T': *size = 4; return true;
        case 'F': case 'L': case 'M': case 'X': *size = 8; return true;
        case 'Y': *size = 0; return true;
        default: return false;  // B and S carry their own size
    }
}

}  // namespace tarvix::db
