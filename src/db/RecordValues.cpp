/*
 * Compares stored field bytes by field type, copies them zero-filled into a field of the new size,
 * and names the accepted letters.
 */
#include "db/RecordValues.h"

#include <cstring>

#include "fields/FieldType.h"

namespace tarvix::db {


bool KnownLetter(char letter) {
    switch (letter) {
        case 'A': case 'B': case 'D': case 'F': case 'L': case 'M': case 'N':
        case 'R': case 'S': case 'T': case 'X': case 'Y':
            return true;
        default:
            return false;
    }
}

bool StoredValuesEqual(char letter, std::uint32_t size, const std::uint8_t* a, const std::uint8_t* b) {
    return fields::FieldType(letter, size).Compare(a, b) == 0;
}

void CarryValue(char letter, const std::uint8_t* src, std::uint32_t oldSize, std::uint8_t* dst,
                std::uint32_t newSize) {
    std::memset(dst, 0, newSize);
    std::uint32_t n = oldSize < newSize ? oldSize : newSize;
    std::memcpy(dst, src, n);
    // An S value that fills the field loses its last byte to the NUL: 10 bytes into 10 sets byte 9
    // to 0.
    if (letter == 'S' && n == newSize && newSize > 0) dst[newSize - 1] = 0;
}

}  // namespace tarvix::db
