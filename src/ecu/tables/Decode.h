#pragma once
// Turning reply bytes into values by a ParamDesc row, and values into display text.
//
// Number texts never depend on the process locale: the workstation runs under Russian
// locales, whose decimal comma must not reach a "%.1f" text.
#include <cstdint>
#include <span>
#include <string>

#include "ecu/tables/ParamDesc.h"

namespace tarvix::ecu {

// Where the bytes of a decoded value come from.
struct DecodeContext {
    int type = 0;           // ECU type 0..11
    bool handheld = false;  // replies of the handheld tester: values packed in list order
};

// Reply data length of the types whose row code is an offset into one fixed reply (those
// reading a block or a snapshot: the type table's blockLength); 0 for the others.
int FixedReplyLength(int type);

// Decodes one value of row at position pos of reply (replyLen logical bytes; reply.size()
// is the physical buffer, and bytes beyond it are never read). pos is reset from the row's
// code for the fixed-reply types and advanced by the row's size otherwise.
// Returns false when the reply is too short for the value or a signed row has a size
// other than 1, 2 or 4 (the caller's text is "Неверная длина пакета").
// Throws FatalError ("Неверный индекс", "Шкала %s = 0!") for rows that cannot be decoded.
bool DecodeValue(const DecodeContext& ctx, std::span<const std::uint8_t> reply, int replyLen,
                 const ParamDesc& row, int& pos, double& value);

// The display text of a decoded value (UTF-8): decimals by display type, bit rows,
// "да"/"нет", hours:minutes:seconds, nibbles; empty for rows without text.
std::string FormatValue(const ParamDesc& row, double value);

// Fixed-decimal text of v with the given decimals, '.' as the separator, whatever the
// locale ("%.*f" of the C locale).
std::string FixedDecimals(double v, int decimals);

// DOS Cyrillic letters to their CP1251 codes.
std::uint8_t DosToWinChar(std::uint8_t b);

}  // namespace tarvix::ecu
