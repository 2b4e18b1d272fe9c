#pragma once
// Fault codes: what the fault window lists, read per ECU family, and the clearing.
//
// Families (FaultFamilyOf asks the per-type table in Faults.cpp):
//   EscapedList      0, 6, 11  escaped 0x02: count, then (number, flags) pairs
//   EscapedCounters  1         mask of codes 8, 9, 10, 99 and 32 counters of 'a' 'b'
//   KwpMapped        2, 7, 10  current bits ERR1..ERR4 of 21 01, stored codes of 18 00 FF 00
//                              mapped to flag rows
//   KwpStatus        9         18 00 FF 00 with status bits 0x40 current, 0x20 stored
//   RawBits          3         the bits of parameter 126
//   RawFrame         4         bytes 13..16 of the 0x11 reply (byte 17 must be 0x11)
//   AldlCurrentStored 5        the summaries the link keeps from every mode-1 reply
//   AldlStored       8
//
// FaultReader keeps the image of the last pass and says whether the new one differs; the
// image of each pass is built from zero, lists are compared as multisets, and unmapped
// trouble codes are part of it, a row each ("Неизвестный код ошибки %X").
//
// Results: 1/0 as everywhere on the link; the reason is the link's last error text.
// Requests are made with errors shown when the reader was made so (the window), which on
// the user-interface thread opens the wait-for-link dialog; a reply too short for its count
// byte fails the pass quietly.
// Threads: the thread that owns the link's prompting (a reader is not shared).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvix::ecu {
class CEcuLink;
}

namespace tarvix::ecu::service {

enum class FaultFamily {
    EscapedList, EscapedCounters, KwpMapped, KwpStatus, RawBits, RawFrame,
    AldlCurrentStored, AldlStored,
};
FaultFamily FaultFamilyOf(int type);

enum FaultFlag : int { kFlagCurrent = 0, kFlagOnce, kFlagRepeated, kFlagStored, kFlagCount };
// The JSON key of a flag: "current", "once", "repeated", "stored".
const char* FlagKey(FaultFlag f);

struct FaultColumn {
    const char* title;  // "текущ." ...
    int width;          // pixels
    FaultFlag flag;
};

// The window's columns after "код" (the name column "наименование" always ends them).
struct FaultLayout {
    int codeWidth;                    // of "код"
    std::vector<FaultColumn> flags;   // in column order
    bool clearable;                   // button 3 exists (not type 4)
    bool freezeFrames;                // type 9: Space / double click opens 3083
    int countingTicks = 0;            // type 2: the first ticks only count (33)
};
const FaultLayout& FaultLayoutFor(int type);

struct FaultRow {
    std::string code;                        // as shown in "код"; may be empty
    std::array<bool, kFlagCount> flags{};
    std::string name;                        // UTF-8
    std::int32_t troubleCode = 0;            // type 9: the code for the freeze frame
};

class FaultReader {
public:
    enum class Pass { Failed, Unchanged, Changed };
    explicit FaultReader(CEcuLink& link, bool showErrors = true);
    // One read-and-compare pass. The first pass (and the first after Forget) is Changed.
    Pass Refresh();
    // The rows of the last successful pass, in the window's order.
    const std::vector<FaultRow>& Rows() const { return rows_; }
    void Forget() { haveImage_ = false; }

private:
    bool Read(std::vector<std::int64_t>& image, std::vector<FaultRow>& rows);
    bool ReadEscapedList(std::vector<std::int64_t>& image, std::vector<FaultRow>& rows);
    bool ReadCounters(std::vector<std::int64_t>& image, std::vector<FaultRow>& rows);
    bool ReadKwpMapped(std::vector<std::int64_t>& image, std::vector<FaultRow>& rows);
    bool ReadKwpStatus(std::vector<std::int64_t>& image, std::vector<FaultRow>& rows);
    bool ReadRawBits(std::vector<std::int64_t>& image, std::vector<FaultRow>& rows);
    bool ReadRawFrame(std::vector<std::int64_t>& image, std::vector<FaultRow>& rows);
    bool ReadAldl(std::vector<std::int64_t>& image, std::vector<FaultRow>& rows);
    bool ReadTroubleCodes(std::vector<std::pair<std::int32_t, std::uint8_t>>& codes);

    CEcuLink& link_;
    bool showErrors_;
    bool haveImage_ = false;
    std::vector<std::int64_t> image_;
    std::vector<FaultRow> rows_;
};

// The text of an unmapped trouble code.
std::string UnknownCodeText(std::int32_t code);

enum class ClearResult { Cleared, Failed, NotOffered };
// The clearing of button 3, by the type's clearing table. Failed shows "Ошибка сброса"
// (information) through the link; NotOffered for type 4, which has no clearing.
ClearResult ClearFaults(CEcuLink& link);

}  // namespace tarvix::ecu::service
