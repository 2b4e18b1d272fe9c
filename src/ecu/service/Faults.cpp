/*
 * Reads the faults of an ECU in the way its type needs, and clears them. FaultReader::Refresh
 * picks a reader by fault family; the reader sends its requests over the link and fills two
 * results: rows for display and an image, a list of integers that stands for the ECU's fault
 * state. Refresh compares the image with that of the last good pass and takes over the new rows
 * only when they differ. ClearFaults chooses its request by the same family but touches no reader,
 * so a change it causes shows up at the next Refresh.
 */
#include "ecu/service/Faults.h"

#include <algorithm>
#include <cstdio>

#include "ecu/link/EcuLink.h"
#include "ecu/service/FaultTables.h"
#include "ecu/tables/Decode.h"
#include "ecu/tables/FindParam.h"
#include "platform/Cp1251.h"

namespace tarvix::ecu::service {

namespace {

const FaultLayout kLayoutCounts{50, {{"текущ.", 60, kFlagCurrent}, {"однокр.", 65, kFlagOnce},
                                     {"многокр.", 70, kFlagRepeated}}, true, false};
const FaultLayout kLayoutKwp{50, {{"текущ.", 60, kFlagCurrent}, {"сохр.", 70, kFlagStored}},
                             true, false};
// The same columns as kLayoutKwp; it is separate only for the last field, the 33 counting ticks of
// type 2.
const FaultLayout kLayoutKwp2{50, {{"текущ.", 60, kFlagCurrent}, {"сохр.", 70, kFlagStored}},
                              true, false, 33};
const FaultLayout kLayoutKwp9{50, {{"текущ.", 60, kFlagCurrent}, {"сохр.", 70, kFlagStored}},
                              true, true};
// No flag columns here or in kLayoutNoClear: the readers of these two families leave all flags
// false, and a row being listed already means that its bit is set.
const FaultLayout kLayoutBits{50, {}, true, false};
const FaultLayout kLayoutNoClear{50, {}, false, false};
const FaultLayout kLayoutAldl5{65, {{"текущ.", 90, kFlagCurrent}, {"многокр.", 90, kFlagRepeated}},
                               true, false};
const FaultLayout kLayoutAldl8{65, {{"сохр.", 90, kFlagStored}}, true, false};

// The fault facts of each type, in type order.
struct FaultFacts {
    FaultFamily family;
    const FaultLayout* layout;
};
// Indexed directly by the type number, so the order of the entries matters: the third, for
// example, is type 2 and the only one with kLayoutKwp2.
const FaultFacts kFacts[kEcuTypeCount] = {
    {FaultFamily::EscapedList, &kLayoutCounts},      {FaultFamily::EscapedCounters, &kLayoutCounts},
    {FaultFamily::KwpMapped, &kLayoutKwp2},          {FaultFamily::RawBits, &kLayoutBits},
    {FaultFamily::RawFrame, &kLayoutNoClear},        {FaultFamily::AldlCurrentStored, &kLayoutAldl5},
    {FaultFamily::EscapedList, &kLayoutCounts},      {FaultFamily::KwpMapped, &kLayoutKwp},
    {FaultFamily::AldlStored, &kLayoutAldl8},        {FaultFamily::KwpStatus, &kLayoutKwp9},
    {FaultFamily::KwpMapped, &kLayoutKwp},           {FaultFamily::EscapedList, &kLayoutCounts},
};

// A type outside the table gets the facts of type 0, so callers can use the result without a
// check.
const FaultFacts& FactsOf(int type) {
    if (type < 0 || type >= kEcuTypeCount) return kFacts[0];
    return kFacts[type];
}

// The mask keeps the low 16 bits, so the text has exactly four digits: 0x171 gives "0171".
std::string Hex4(std::int32_t code) {
    char b[16];
    std::snprintf(b, sizeof b, "%04X", static_cast<unsigned>(code) & 0xFFFFu);
    return b;
}

// Pads to at least two digits but never cuts: 7 gives "07" and 123 gives "123".
std::string Dec2(std::int32_t n) {
    char b[16];
    std::snprintf(b, sizeof b, "%02d", n);
    return b;
}

// Without type information the table is empty, so lookups have no rows to search instead of a null
// pointer to follow.
std::span<const ParamDesc> Params(CEcuLink& link) {
    return link.TypeInfo() ? link.TypeInfo()->params : std::span<const ParamDesc>{};
}

std::string NameOf(CEcuLink& link, std::int32_t code, std::int32_t mask) {
    return ParamNameOrPlaceholder(Params(link), code, mask);
}

// Returns an empty string when the table has no row for (code, mask). The name is a fixed-size
// CP1251 field, so its size is passed along and the text is converted to UTF-8 for the rows.
std::string ShortNameOf(CEcuLink& link, std::int32_t code, std::int32_t mask) {
    const auto table = Params(link);
    const int row = FindParam(table, code, mask, false);
    if (row < 0) return {};
    const ParamDesc& r = table[static_cast<std::size_t>(row)];
    return cp1251::ToUtf8(cp1251::FixedText(r.shortName, sizeof r.shortName));
}

// Both the code and the mask must match exactly. Null is a normal result that callers must handle,
// and is what a type without fault numbers gets.
const FaultNumber* NumberOf(int type, std::int32_t code, std::int32_t mask) {
    for (const auto& n : FaultNumbers(type))
        if (n.paramCode == code && n.mask == mask) return &n;
    return nullptr;
}

// Decodes (code, 0) .. (code + 3, 0) of a fixed reply into a 32-bit mask, code lowest.
bool DecodeMask(CEcuLink& link, const std::uint8_t* buf, int n, std::int32_t first,
                std::uint32_t& mask) {
    const auto table = Params(link);
    DecodeContext ctx{link.Type(), false};
    mask = 0;
    for (int i = 0; i < 4; ++i) {
        // Mask 0 asks for the whole byte of the parameter, not for one of its flag rows.
        const int row = FindParam(table, first + i, 0, false);
        // A parameter missing from the table leaves its eight bits at zero and does not fail the
        // pass.
        if (row < 0) continue;
        int pos = 0;
        double v = 0;
        if (!DecodeValue(ctx, {buf, static_cast<std::size_t>(n)}, n,
                         table[static_cast<std::size_t>(row)], pos, v)) {
            link.SetLastError("Неверная длина пакета");
            return false;
        }
        // Parameter first + i fills bits 8 * i to 8 * i + 7. With first = 5, the value 0x04 of
        // parameter 6 sets bit 10, which ReadKwpMapped later turns back into (6, 0x04).
        mask |= (static_cast<std::uint32_t>(v) & 0xFFu) << (8 * i);
    }
    return true;
}

}  // namespace

FaultFamily FaultFamilyOf(int type) { return FactsOf(type).family; }
const FaultLayout& FaultLayoutFor(int type) { return *FactsOf(type).layout; }

// Values that are not a real flag, such as kFlagCount, give an empty key rather than null.
const char* FlagKey(FaultFlag f) {
    switch (f) {
    case kFlagCurrent: return "current";
    case kFlagOnce: return "once";
    case kFlagRepeated: return "repeated";
    case kFlagStored: return "stored";
    default: return "";
    }
}

// Unlike Hex4 this does not pad, so the row of code 0x0171 shows "0171" as its code and "171"
// within this text.
std::string UnknownCodeText(std::int32_t code) {
    char b[64];
    std::snprintf(b, sizeof b, "Неизвестный код ошибки %X", static_cast<unsigned>(code));
    return b;
}

// The link is kept by reference and must outlive the reader.
FaultReader::FaultReader(CEcuLink& link, bool showErrors) : link_(link), showErrors_(showErrors) {}

// Reads into local lists first, so a failed pass leaves the previous image and rows as they were
// and Rows() keeps showing the last good state.
FaultReader::Pass FaultReader::Refresh() {
    std::vector<std::int64_t> image;
    std::vector<FaultRow> rows;
    if (!Read(image, rows)) return Pass::Failed;
    // haveImage_ is needed because an ECU without faults can give an empty image, which would
    // equal the initial one and turn the first pass into Unchanged.
    if (haveImage_ && image == image_) return Pass::Unchanged;
    image_ = std::move(image);
    rows_ = std::move(rows);
    haveImage_ = true;
    return Pass::Changed;
}

bool FaultReader::Read(std::vector<std::int64_t>& image, std::vector<FaultRow>& rows) {
    switch (FaultFamilyOf(link_.Type())) {
    case FaultFamily::EscapedList: return ReadEscapedList(image, rows);
    case FaultFamily::EscapedCounters: return ReadCounters(image, rows);
    case FaultFamily::KwpMapped: return ReadKwpMapped(image, rows);
    case FaultFamily::KwpStatus: return ReadKwpStatus(image, rows);
    case FaultFamily::RawBits: return ReadRawBits(image, rows);
    case FaultFamily::RawFrame: return ReadRawFrame(image, rows);
    case FaultFamily::AldlCurrentStored:
    case FaultFamily::AldlStored: return ReadAldl(image, rows);
    }
    // Reached only if the family is none of the enum's values, since every case above returns.
    return false;
}

// One exchange gives everything: a count byte, then two bytes per fault. The rows keep the ECU's
// order, while the image is sorted.
bool FaultReader::ReadEscapedList(std::vector<std::int64_t>& image, std::vector<FaultRow>& rows) {
    std::vector<std::uint8_t> buf(1024);
    const std::uint8_t req[] = {0x02};
    int n = static_cast<int>(buf.size());
    if (!link_.Request(req, sizeof req, buf.data(), n, showErrors_, false)) return false;
    // n goes in as the buffer size and comes back as the reply length; the clamp bounds the count
    // check below by what the buffer holds.
    n = std::min(n, static_cast<int>(buf.size()));
    // A reply of 7 bytes must carry the count 3. The division drops a remainder, so one odd
    // trailing byte is accepted. The count also bounds the loop, whose last read is at index 2 *
    // count.
    if (n < 1 || buf[0] != (n - 1) / 2) return false;  // the count must fit the reply
    const auto texts = EscapedFaultTexts();
    for (int i = 0; i < buf[0]; ++i) {
        const std::uint8_t number = buf[1 + 2 * i], flags = buf[2 + 2 * i];
        // The whole flag byte goes in, so a change in a bit without a column also makes the pass
        // Changed. Number 0x23 with flags 0x80 becomes 0x2380.
        image.push_back(number << 8 | flags);
        FaultRow r;
        r.code = std::to_string(number);
        r.flags[kFlagCurrent] = flags & 0x80;
        r.flags[kFlagOnce] = flags & 0x40;
        r.flags[kFlagRepeated] = flags & 0x20;
        r.name = texts[number];
        rows.push_back(std::move(r));
    }
    // Sorting makes the order of the reply irrelevant to the comparison, while a fault sent twice
    // still counts twice.
    std::sort(image.begin(), image.end());
    return true;
}

// Joins two sources by bit number: a 32-bit mask built from four parameter reads says what is
// current, and 32 signed counters say what was seen once or repeatedly. Any failed exchange fails
// the whole pass.
bool FaultReader::ReadCounters(std::vector<std::int64_t>& image, std::vector<FaultRow>& rows) {
    std::uint32_t mask = 0;
    // In bit order, eight bits each: parameter 8 gives bits 0 to 7 and parameter 99 gives bits 24
    // to 31.
    const std::int32_t codes[4] = {8, 9, 10, 99};
    for (int i = 0; i < 4; ++i) {
        double v = 0;
        if (!link_.ReadParamByCode(codes[i], v, 0, showErrors_)) return false;
        mask |= (static_cast<std::uint32_t>(v) & 0xFFu) << (8 * i);
    }
    std::uint8_t buf[64] = {};
    const std::uint8_t req[] = {'a', 'b'};
    int n = 32;
    if (!link_.Request(req, sizeof req, buf, n, showErrors_, true)) return false;
    image.push_back(mask);
    const auto list = Type1Faults();
    for (int i = 0; i < 32; ++i) {
        // The byte is read as signed: 0x05 is positive and sets the "once" flag, 0xFF is -1 and
        // sets "repeated".
        const auto c = static_cast<std::int8_t>(buf[i]);
        const int norm = c > 0 ? 1 : (c < 0 ? -1 : 0);
        // Only the sign enters the image, so a counter going from 3 to 4 is no change. It is added
        // before the skip below, which keeps the image at 33 entries whatever is listed.
        image.push_back(norm);
        const bool current = mask >> i & 1u;
        if (!current && norm == 0) continue;
        FaultRow r;
        r.code = std::to_string(list[static_cast<std::size_t>(i)].number);
        r.flags[kFlagCurrent] = current;
        r.flags[kFlagOnce] = norm > 0;
        r.flags[kFlagRepeated] = norm < 0;
        r.name = list[static_cast<std::size_t>(i)].text;
        rows.push_back(std::move(r));
    }
    return true;
}

// Shared by the mapped and the status family. Each code takes three bytes, high, low and status:
// 01 71 60 gives code 0x0171 with status 0x60. A count of 0 succeeds and adds nothing.
bool FaultReader::ReadTroubleCodes(std::vector<std::pair<std::int32_t, std::uint8_t>>& codes) {
    std::uint8_t buf[128] = {};
    const std::uint8_t req[] = {0x18, 0x00, 0xFF, 0x00};
    // Room for the count byte and 32 codes of three bytes, 1 + 32 * 3 = 97.
    int n = 97;
    if (!link_.Request(req, sizeof req, buf, n, showErrors_, false)) return false;
    n = std::min(n, 97);
    if (n < 1 || buf[0] != (n - 1) / 3) return false;
    for (int i = 0; i < buf[0]; ++i)
        codes.emplace_back(buf[1 + 3 * i] << 8 | buf[2 + 3 * i], buf[3 + 3 * i]);
    return true;
}

// Combines the current bits of a fixed reply with the trouble codes the ECU has stored. The map
// turns each code into a flag row (parameter code, mask), so that both sources meet in one row;
// codes the map lacks are listed last.
bool FaultReader::ReadKwpMapped(std::vector<std::int64_t>& image, std::vector<FaultRow>& rows) {
    const int type = link_.Type();
    std::uint8_t frame[64] = {};
    const std::uint8_t req[] = {0x21, 0x01};
    int n = FixedReplyLength(type);
    if (!link_.Request(req, sizeof req, frame, n, showErrors_, true)) return false;
    std::uint32_t mask = 0;
    if (!DecodeMask(link_, frame, std::min(n, 64), 5, mask)) return false;
    std::vector<std::pair<std::int32_t, std::uint8_t>> sent;
    if (!ReadTroubleCodes(sent)) return false;

    const auto map = TroubleCodeMap(type);
    // Starts at 8 because rowsOf is called for parameters 5 to 8 in any case and indexes stored
    // with them, even when the map is empty.
    std::int32_t highest = 8;
    for (const auto& m : map) highest = std::max(highest, m.paramCode);
    std::vector<std::uint8_t> stored(static_cast<std::size_t>(highest) + 1, 0);
    std::vector<std::int32_t> mapped, unknown;
    for (auto [code, status] : sent) {
        (void)status;
        if (const auto* m = FindTroubleCode(map, code)) {
            // Several codes may set the same bit here; mapped remembers which of them were really
            // sent.
            stored[static_cast<std::size_t>(m->paramCode)] |= static_cast<std::uint8_t>(m->mask);
            mapped.push_back(code);
        } else {
            unknown.push_back(code);
        }
    }
    image.push_back(mask);
    for (std::int32_t c : mapped) image.push_back(c);
    // The sort skips the first entry so that the mask of current bits keeps its place.
    std::sort(image.begin() + 1, image.end());
    // Codes are built from two bytes and cannot be negative, so -1 clearly marks the end of the
    // mapped codes.
    image.push_back(-1);
    const std::size_t unknownAt = image.size();
    for (std::int32_t c : unknown) image.push_back(c);
    std::sort(image.begin() + static_cast<std::ptrdiff_t>(unknownAt), image.end());

    // One row per code the ECU sent for a flag row (types 7 and 10 map pairs of codes
    // to one row), in the map's order; a current bit with no stored code shows its first.
    auto rowsOf = [&](std::int32_t code, std::int32_t bit, bool current) {
        const bool isStored = stored[static_cast<std::size_t>(code)] & bit;
        bool any = false;
        if (isStored) {
            for (const auto& m : map) {
                if (m.paramCode != code || m.mask != bit) continue;
                // The stored bit only tells that some code of this flag row was sent; this leaves
                // out the others that share the row. Since the map is walked, a code sent twice
                // still gives one row.
                if (std::find(mapped.begin(), mapped.end(), m.code) == mapped.end()) continue;
                FaultRow r;
                r.code = Hex4(m.code);
                r.flags[kFlagCurrent] = current;
                r.flags[kFlagStored] = true;
                r.name = NameOf(link_, code, bit);
                rows.push_back(std::move(r));
                any = true;
            }
        }
        // Covers a fault that is current but not stored. If the map has no code for the bit, the
        // row is still shown with an empty code.
        if (!any && current) {
            FaultRow r;
            for (const auto& m : map)
                if (m.paramCode == code && m.mask == bit) { r.code = Hex4(m.code); break; }
            r.flags[kFlagCurrent] = true;
            r.name = NameOf(link_, code, bit);
            rows.push_back(std::move(r));
        }
    };
    // Bit 10, for example, becomes parameter 5 + 10 / 8 = 6 with mask 1 << 2 = 0x04, the reverse
    // of DecodeMask.
    for (int i = 0; i < 32; ++i) rowsOf(5 + i / 8, 1 << (i % 8), mask >> i & 1u);
    // Parameters above 8 are not part of the current mask, so their rows can only be stored ones.
    for (std::int32_t code = 9; code <= highest; ++code)
        for (int b = 0; b < 8; ++b) rowsOf(code, 1 << b, false);
    for (std::int32_t c : unknown) {
        FaultRow r;
        r.code = Hex4(c);
        r.flags[kFlagStored] = true;
        r.name = UnknownCodeText(c);
        rows.push_back(std::move(r));
    }
    return true;
}

bool FaultReader::ReadKwpStatus(std::vector<std::int64_t>& image, std::vector<FaultRow>& rows) {
    std::vector<std::pair<std::int32_t, std::uint8_t>> sent;
    if (!ReadTroubleCodes(sent)) return false;
    for (auto [code, status] : sent) {
        // The full status byte is included, so a status change alone makes the pass Changed. Code
        // 0x0171 with status 0x60 becomes 0x17160 and sets both flags.
        image.push_back(static_cast<std::int64_t>(code) << 8 | status);
        FaultRow r;
        r.code = Hex4(code);
        r.flags[kFlagCurrent] = status & 0x40;
        r.flags[kFlagStored] = status & 0x20;
        const char* text = Type9Text(code);
        r.name = text ? text : "?";
        r.troubleCode = code;
        rows.push_back(std::move(r));
    }
    std::sort(image.begin(), image.end());
    return true;
}

// One parameter read supplies all eight bits, and the byte itself is the whole image: 0x05 lists
// the rows of masks 0x01 and 0x04.
bool FaultReader::ReadRawBits(std::vector<std::int64_t>& image, std::vector<FaultRow>& rows) {
    double v = 0;
    if (!link_.ReadParamByCode(126, v, 0, showErrors_)) return false;
    const auto bits = static_cast<std::uint32_t>(v) & 0xFFu;
    image.push_back(bits);
    for (int i = 0; i < 8; ++i) {
        if (!(bits >> i & 1u)) continue;
        FaultRow r;
        // A bit without a fault number still shows its row, with an empty code.
        if (const auto* num = NumberOf(link_.Type(), 126, 1 << i)) r.code = Dec2(num->number);
        r.name = NameOf(link_, 126, 1 << i);
        if (r.name.empty()) r.name = ShortNameOf(link_, 126, 1 << i);  // unnamed in the catalogue
        rows.push_back(std::move(r));
    }
    return true;
}

bool FaultReader::ReadRawFrame(std::vector<std::int64_t>& image, std::vector<FaultRow>& rows) {
    std::uint8_t buf[32] = {};
    const std::uint8_t req[] = {0x11};
    int n = 18;
    if (!link_.Request(req, sizeof req, buf, n, showErrors_, true)) return false;
    // The last byte of the 18 must be 0x11. The error text is set on the link in either case, the
    // message appears only when the reader shows errors.
    if (buf[17] != 0x11) {
        link_.SetLastError("Ошибка формата");
        if (showErrors_) link_.Message("Ошибка формата", MsgIcon::Information);
        return false;
    }
    std::uint32_t mask = 0;
    if (!DecodeMask(link_, buf, 18, 13, mask)) return false;
    image.push_back(mask);
    for (int i = 0; i < 32; ++i) {
        if (!(mask >> i & 1u)) continue;
        // The reverse of DecodeMask with 13 as the first parameter: bit 18 becomes parameter 15
        // with mask 0x04.
        const std::int32_t code = 13 + i / 8, bit = 1 << (i % 8);
        FaultRow r;
        if (const auto* num = NumberOf(link_.Type(), code, bit)) r.code = Dec2(num->number);
        r.name = NameOf(link_, code, bit);
        rows.push_back(std::move(r));
    }
    return true;
}

// The reply bytes in buf are not looked at here. The request makes the link renew its fault
// summary, so FaultSummary must be called after it.
bool FaultReader::ReadAldl(std::vector<std::int64_t>& image, std::vector<FaultRow>& rows) {
    const bool five = FaultFamilyOf(link_.Type()) == FaultFamily::AldlCurrentStored;
    std::uint8_t buf[80] = {};
    const std::uint8_t req5[] = {0x01, 0x00}, req8[] = {0x01};
    int n = five ? 64 : 66;
    if (!link_.Request(five ? req5 : req8, five ? 2 : 1, buf, n, showErrors_, true)) return false;
    const AldlFaultSummary s = link_.FaultSummary();
    const int positions = five ? 6 : 3;
    for (int p = 0; p < positions; ++p) {
        const std::uint8_t cur = s.current[static_cast<std::size_t>(p)];
        // The three-position family has only one set of bits; it is taken from the current bytes
        // but shown as stored.
        const std::uint8_t sto = five ? s.stored[static_cast<std::size_t>(p)] : 0;
        image.push_back(cur << 8 | sto);
        for (int b = 0; b < 8; ++b) {
            const std::uint8_t bit = static_cast<std::uint8_t>(1 << b);
            if (!((cur | sto) & bit)) continue;
            FaultRow r;
            // Summary position p belongs to parameter p + 3, and the short name of the flag row
            // serves as the fault code: position 2, bit 4 looks up (5, 0x10).
            r.code = ShortNameOf(link_, p + 3, bit);
            if (five) {
                r.flags[kFlagCurrent] = cur & bit;
                r.flags[kFlagRepeated] = sto & bit;
            } else {
                r.flags[kFlagStored] = true;
            }
            r.name = NameOf(link_, p + 3, bit);
            rows.push_back(std::move(r));
        }
    }
    return true;
}

ClearResult ClearFaults(CEcuLink& link) {
    std::uint8_t buf[8] = {};
    // Returns the reply length, or -1 on failure, so that an expected empty reply (0) can be told
    // from a failed exchange. The reply stays in buf for the checks that follow the call.
    auto exchange = [&](std::vector<std::uint8_t> req, int expected, bool exact) {
        int n = expected;
        const int ok = link.Request(req.data(), req.size(), buf, n, true, exact);
        return ok ? n : -1;
    };
    bool ok = false;
    switch (FaultFamilyOf(link.Type())) {
    case FaultFamily::EscapedList:
        ok = exchange({'b', 0x0E, 0x08}, 1, true) == 1 && buf[0] == 0;
        break;
    case FaultFamily::EscapedCounters: {
        // Two letters followed by 32 zero bytes.
        std::vector<std::uint8_t> req(34, 0);
        req[0] = req[1] = 'b';
        ok = exchange(req, 1, true) == 1 && buf[0] == 0;
        break;
    }
    case FaultFamily::KwpMapped:
    case FaultFamily::KwpStatus:
        // The reply must repeat the two bytes FF 00 of the request to count as cleared.
        ok = exchange({0x14, 0xFF, 0x00}, 2, true) == 2 && buf[0] == 0xFF && buf[1] == 0x00;
        break;
    case FaultFamily::RawBits:
        // No reply data is expected, so a length of 0 is already success.
        ok = exchange({'w', 0x00, 0x7E, 0x00}, 0, true) >= 0;
        break;
    case FaultFamily::RawFrame:
        // Returns directly, so nothing is sent and no failure message appears.
        return ClearResult::NotOffered;
    case FaultFamily::AldlCurrentStored:
        ok = exchange({0x0A}, 1, true) == 1 && buf[0] == 0x0A;
        break;
    case FaultFamily::AldlStored: {
        std::vector<std::uint8_t> req(11, 0);
        req[0] = 0x04;
        req[3] = 0x40;
        ok = exchange(req, 1, true) == 1 && buf[0] == 0x04;
        if (ok) {
            // The clearing takes two requests: one with 0x40 in byte 3, then after 100 ms the same
            // with that byte back at zero. Both must be answered with 0x04, and the second is not
            // sent if the first fails.
            link.clock().SleepMs(100);
            req[3] = 0x00;
            ok = exchange(req, 1, true) == 1 && buf[0] == 0x04;
        }
        break;
    }
    }
    if (ok) return ClearResult::Cleared;
    link.Message("Ошибка сброса", MsgIcon::Information);
    return ClearResult::Failed;
}

}  // namespace tarvix::ecu::service
