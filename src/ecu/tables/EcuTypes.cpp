/*
 * Builds the constant description of each ECU type from small tables indexed by type number. The
 * first valid EcuType call fills the whole array: it copies the table columns, fetches the
 * catalogue and standard-set spans, and lets AddSessionFacts add what depends on the framing.
 * Later calls only check the index and return a reference into that array. The names are kept
 * apart, converted to CP1251 once and read back through the name functions. A new type needs an
 * entry at the same position in every table.
 */
#include "ecu/tables/EcuTypes.h"

#include <cstdio>
#include <cstring>

#include "ecu/catalogue/Catalogue.h"
#include "ecu/tables/StandardSets.h"
#include "platform/Cp1251.h"
#include "platform/FatalError.h"

namespace tarvix::ecu {

namespace {

// UTF-8 here; the stored table is the CP1251 form built from it.
constexpr const char* kTypeNamesUtf8[kEcuTypeCount] = {
    "Микас М1.5.4, Автрон-СО - ГАЗ",
    "Январь 4 - ВАЗ",
    "Bosch М1.5.4, Янв5.1.x, VS5.1 Р83 - ВАЗ",
    "МКД 105 - ГАЗ",
    "АВТРОН М1.5.4 - ГАЗ",
    "GM ISFI-2S - ВАЗ",
    "Микас М1.5.4 КЗ - ГАЗ",
    "Январь 5.1, VS 5.1 E2 - ВАЗ",
    "GM EFI-4, GM ITMS-6F - ВАЗ",
    "Bosch МP7.0E2 - ВАЗ",
    "Bosch М1.5.4N - ВАЗ",
    "Микас 7.1, Микас 7.2 - ГАЗ,УАЗ",
};

using NameTable = char[kEcuTypeCount + 1][kTypeNameSize];

// Both statics are set up once, on the first call; built exists so that its initialiser runs the
// filling loop. The table starts zeroed, which pads each name and leaves the extra last row empty
// as the end mark for CountEcuTypes.
const NameTable& Names() {
    static NameTable table{};
    static const bool built = [] {
        for (int i = 0; i < kEcuTypeCount; ++i) {
            std::string cp = cp1251::FromUtf8(kTypeNamesUtf8[i]);
            // At most 40 bytes are copied, so the last byte stays the terminator.
            std::memcpy(table[i], cp.data(), cp.size() < kTypeNameSize ? cp.size()
                                                                       : kTypeNameSize - 1);
        }
        return true;
    }();
    (void)built;
    return table;
}

constexpr Framing kFraming[kEcuTypeCount] = {
    Framing::Escaped, Framing::Escaped, Framing::Kwp, Framing::Raw,
    Framing::Raw,     Framing::Aldl,    Framing::Escaped, Framing::Kwp,
    Framing::Aldl,    Framing::Kwp,     Framing::Kwp, Framing::Escaped,
};

constexpr int kPollPeriodMs[kEcuTypeCount] = {40, 100, 200, 100, 250, 100,
                                              40, 200, 100, 100, 200, 40};

//                                 rpm probe fine inj  air  cool state mask thr  batt ext  iac  set
constexpr WellKnownCodes kCodes0 = {41, 21, 44, 63, 33, 26, 99, 0,   32, 30, 11, 91, 46};
// These rows are filled by position and must keep the field order of WellKnownCodes: here rpm is
// 13, coolant 36 and battery 40. All fields have one type, so the compiler would not notice
// swapped columns.
constexpr WellKnownCodes kCodes1 = {13, 21, 16, 47, 32, 36, 69, 1,   42, 40, 4,  52, 18};
constexpr WellKnownCodes kCodes2 = {12, 21, 13, 21, 23, 9,  3,  1,   11, 19, 99, 14, 99};
// Types 7 and 10 have a row of their own at 21 (the oxygen sensor) and 22, which moves
// injection time and air flow two codes on from type 2's.
constexpr WellKnownCodes kCodes7 = {12, 21, 13, 23, 25, 9,  3,  1,   11, 19, 99, 14, 99};
constexpr WellKnownCodes kCodes3 = {92, 92, 99, 99, 99, 48, 99, 0,   99, 47, 99, 99, 99};
constexpr WellKnownCodes kCodes4 = {1,  1,  99, 3,  6,  8,  99, 0,   0,  12, 99, 11, 99};
constexpr WellKnownCodes kCodes5 = {23, 23, 23, 39, 47, 17, 54, 4,   21, 36, 99, 31, 99};
constexpr WellKnownCodes kCodes8 = {10, 10, 10, 43, 99, 6,  50, 128, 9,  31, 99, 21, 99};
constexpr WellKnownCodes kCodes9 = {16, 16, 20, 17, 25, 11, 99, 0,   14, 10, 99, 19, 99};

constexpr const WellKnownCodes* kCodes[kEcuTypeCount] = {
    &kCodes0, &kCodes1, &kCodes2, &kCodes3, &kCodes4, &kCodes5,
    &kCodes0, &kCodes7, &kCodes8, &kCodes9, &kCodes7, &kCodes0,
};

// The line and the ways of reading of each type.
struct LineFacts {
    std::uint32_t lineRate;
    SerialTimeouts timeouts;
    ConnectStep connect;
    ParamRead read;
    int blockLength;     // the fixed reply's data bytes of Block and Snapshot, else 0
    bool highByteFirst;  // the ECU's words and halves of words
};

constexpr SerialTimeouts kKwpTimeouts{60, 60, 300, 20, 100};
constexpr SerialTimeouts kShortTimeouts{30, 20, 100, 20, 100};
constexpr SerialTimeouts kSnapshotTimeouts{30, 20, 260, 20, 100};
constexpr SerialTimeouts kAldlTimeouts{40, 30, 150, 25, 200};

using C = ConnectStep;
using R = ParamRead;
// A non-zero block length makes DecodeValue take a row's code as an offset, so only Block and
// Snapshot rows may have one: 18 for type 4 means codes 0 to 17.
constexpr LineFacts kLine[kEcuTypeCount] = {
    {9600, kShortTimeouts, C::ReadProbe, R::ByCode, 0, false},
    {9600, kShortTimeouts, C::ReadProbe, R::ByCode, 0, false},
    {10400, kKwpTimeouts, C::FastInitOrOldSession, R::Block, 33, false},
    {10415, kShortTimeouts, C::ReadProbe, R::ByAddress, 0, false},
    {9600, kSnapshotTimeouts, C::Identification, R::Snapshot, 18, true},
    {8192, kAldlTimeouts, C::ReadProbe, R::Block, 64, true},
    {9600, kShortTimeouts, C::ReadProbe, R::ByCode, 0, false},
    {10400, kKwpTimeouts, C::FastInitOrOldSession, R::Block, 35, false},
    {8192, kAldlTimeouts, C::ReadProbe, R::Block, 66, true},
    {10400, kKwpTimeouts, C::FastInit, R::Block, 37, true},
    {10400, kKwpTimeouts, C::FastInitOrOldSession, R::Block, 35, false},
    {9600, kShortTimeouts, C::ReadProbe, R::ByCode, 0, false},
};

// The KWP and ALDL facts; the other types take none.
void AddSessionFacts(EcuTypeInfo& t) {
    const bool nine = t.index == 9;  // the later KWP ECU: its own address, keys and timing
    // Raw and Escaped types match neither branch and keep their zeros, which for faults means
    // FaultBits::None.
    if (IsKwp(t)) {
        t.ecuAddress = nine ? 0x11 : 0x10;
        t.keyBytes[0] = nine ? 0xEF : 0x6B;
        t.keyBytes[1] = 0x8F;
        t.fastInitIdleMs = nine ? 600 : 5500;
        t.fastInitAttempts = nine ? 10 : 1;
        t.accessTiming = nine;
        t.presentAnswered = nine;
        t.wrongLengthWarns = !nine;
        t.blockRequest[0] = 0x21;
        t.blockRequest[1] = 0x01;
        t.blockRequestLength = 2;
    } else if (IsAldl(t)) {
        t.blockRequest[0] = 0x01;
        // Type 5 sends 01 00, the second byte being the zero left by the array's initialisation;
        // type 8 sends 01 alone.
        t.blockRequestLength = t.index == 5 ? 2 : 1;
        // This choice holds while 5 and 8 are the only ALDL types; another would get ThreeCurrent.
        t.faults = t.index == 5 ? FaultBits::SixCurrentSixStored : FaultBits::ThreeCurrent;
    }
}

}  // namespace

const char* TypeNameCp1251(int index) {
    // Without this check index 12 would give the empty end row instead of null.
    if (index < 0 || index >= kEcuTypeCount) return nullptr;
    return Names()[index];
}

std::string TypeNameUtf8(int index) {
    const char* name = TypeNameCp1251(index);
    // EcuSelection::Type() is -1 with nothing selected, which ends here as an empty name.
    if (!name) return {};
    return cp1251::ToUtf8(cp1251::FixedText(name, kTypeNameSize));
}

int CountEcuTypes() {
    int n = 0;
    while (Names()[n][0] != '\0') ++n;
    return n;
}

std::string UnknownTypeText(int index) {
    char text[64];
    // The text before the number takes 30 bytes in UTF-8 and an int at most 11, so 64 are enough.
    std::snprintf(text, sizeof text, "Неизвестный тип %d", index);
    return text;
}

const EcuTypeInfo& EcuType(int index) {
    if (index < 0 || index >= kEcuTypeCount) RaiseFatal(nullptr, UnknownTypeText(index));
    // Built once and kept for the rest of the program, so callers may hold references and
    // EcuSelection its pointer.
    static const auto kInfos = [] {
        std::array<EcuTypeInfo, kEcuTypeCount> infos{};
        for (int i = 0; i < kEcuTypeCount; ++i) {
            const int tables = i == 10 ? 7 : i;  // 7 and 10 share every table
            EcuTypeInfo& t = infos[static_cast<std::size_t>(i)];
            t.index = i;
            t.framing = kFraming[i];
            t.params = CatalogueParams(tables);
            t.standardSets = StandardSetsOf(tables);
            t.actuators = CatalogueActuators(tables);
            t.controlImageSize = CatalogueControlImageSize(tables);
            t.pollPeriodMs = kPollPeriodMs[i];
            t.codes = *kCodes[i];
            t.lineRate = kLine[i].lineRate;
            t.timeouts = kLine[i].timeouts;
            t.connect = kLine[i].connect;
            t.read = kLine[i].read;
            t.blockLength = kLine[i].blockLength;
            t.highByteFirst = kLine[i].highByteFirst;
            // Comes last because it reads the index and framing set above.
            AddSessionFacts(t);
        }
        return infos;
    }();
    return kInfos[static_cast<std::size_t>(index)];
}

}  // namespace tarvix::ecu
