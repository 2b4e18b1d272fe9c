/*
 * Turns readable UTF-8 tables of set names and short-name lists into fixed-size CP1251 records.
 * The first call to StandardSetsOf builds the records of all twelve types, and later calls return
 * views of the same static storage. Each type's list is closed by an all-zero record, which Build
 * appends and the returned span leaves out of its count.
 */
#include "ecu/tables/StandardSets.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Cp1251.h"

namespace tarvix::ecu {

namespace {

// Source form of one set. Both pointers refer to string literals, so the struct owns nothing;
// neither may be null, because each is turned into a string_view.
struct SetText {
    const char* name;   // UTF-8
    // The separator is exactly a comma and one space; a comma alone would stay inside the text and
    // join two names into one slot.
    const char* slots;  // UTF-8 short names, ", " separated
};

// Index = ECU type; type 10 uses the sets of type 7.
const std::vector<SetText>& SetTexts(int type) {
    // Filled on the first call and shared afterwards. The position in the outer array is the type
    // number, so an entry inserted or dropped would give every later type the wrong sets.
    static const std::array<std::vector<SetText>, 12> kSets = {{
        {   // 0
            {"1-й набор", "RXX, THR, FREQ, JUFRXX, UGB, TWAT"},
            {"2-й набор", "RXX, JAIR, SSM, UOZ, INJ, VALF, FREQ"},
            {"3-й набор", "RCOD, JGBC, INJ, PABS, JAIR, FREQ, COEF1"},
            {"4-й набор", "JGBC, FREQ, COEF1, INPLAM1, JAIR, VALF, UOZ"},
            {"5-й набор", "BITPOW, THR, FREQ, JGBC, VALF, INPLAM1, UOZ"},
            {"6-й набор", "RDET, DET, UOZ, UOZOC, TAIR, JGBC, NFRGBC"},
            {"7-й набор", "UOZ, DET, DUOZ1, DUOZ2, DUOZ3, DUOZ4, NFRGBC"},
            {"8-й набор", "NFRGBC, VALF, JADS, JEGR, THR, UOZ, JGTC"},
            {"9-й набор", "JATHR, JATWAT, JATAIR, JARCO, JAPABS, JALAM1"},
        },
        {   // 1
            {"1-й набор", "FREQX, JUFRXX, EFREQ, JGTC, JGBC, UOZ, SSM"},
            {"2-й набор", "THR, TWAT, VALF, KP, COEFFF, RXX, RDET"},
            {"3-й набор", "JGTC, INJ, TWAT, JGBC, FREQX, SSM, THR"},
            {"4-й набор", "UOZ, VALF, FAZ, KP, COEFFF, BITSTP, RDET"},
            {"5-й набор", "FREQ, JGBC, JGTC, THR, TWAT, VALF, UOZ"},
            {"6-й набор", "INJ, FAZ, KP, COEFFF, JSPEED, JADS, JGBC"},
            {"7-й набор", "WRKLAM, INPLAM, JALAM, INJ, COEFFF, KP, VALF"},
            {"8-й набор", "UOZ, UOZOC, UOZXX, DUOZ1, DUOZ2, DUOZ3, DUOZ4"},
            {"9-й набор", "JALAM, JAUACC, JATAIR, JATHR, JATWAT, JADET, JARCO"},
        },
        {   // 2
            {"1-й набор", "RXX, THR, FREQ, FREQX, JGBC, SSM, TWAT"},
            {"2-й набор", "RXX, JAIR, SSM, UOZ, INJ, FSM, FREQ"},
            {"3-й набор", "RCO, JGBC, INJ, JAIR, FREQ, COINJ, UOZ"},
            {"4-й набор", "JGBC, FREQ, RCO, LASTLAM, INPLAM, JAIR, UOZ"},
            {"5-й набор", "BITPOW, THR, FREQ, JGBC, LASTLAM, INPLAM, UOZ"},
            {"6-й набор", "RDET, DET, UOZ, JGBC"},
            {"7-й набор", "RXX, THR, FREQ, JUFRXX, JGBC, SSM, TWAT"},
            {"8-й набор", "RXX, JAIR, SSM, UOZ, INJ, FSM, FREQ"},
            {"9-й набор", "RCO, JGBC, INJ, JAIR, FREQ, COINJ, UOZ"},
        },
        {   // 3
            {"1-й набор", "PABS, FREQ, UOZ, UACC, TWAT, FL_EPXX, FL_DET"},
            {"2-й набор", "DET, DUOZ, NOISE1, NOISE2, NOISE3, NOISE4, UACC"},
        },
        {   // 4
            {"1-й набор", "THR, FREQ, INJ, UOZ, JAIR, TWAT, UACC"},
            {"2-й набор", "TAIR, RCOD, SSM, UACC, THR, FREQ, TWAT"},
        },
        {   // 5
            {"1-й набор", "ЖОборХХ, ОборКлв, УОЗ, ПолРегХХ, УДроЗасл, ТОхлЖ, Возд/Топл"},
            {"2-й набор", "РегТпЗпос, РегТпПам, ЯчейкРТП, РасхВозд, РВоздИзм, УсловХХ, ПетО2ХХ"},
            {"3-й набор", "Время, ОборКлв, УДроЗасл, УОЗ, ТОхлЖ, РасхВозд, ПетляО2"},
            {"4-й набор", "РегТпЗпос, РегТпПам, ЯчейкРТП, Возд/Топл, ДлИмпВпр, ТекОшиб, НакопОш"},
            {"5-й набор", "Детонац, ГашДет, ЭлУпИск, ТабРВозд, СмесьБог"},
            {"6-й набор", "Время, ОборКлв, УДроЗасл, УОЗ, ТОхлЖ, РасхВозд, ПетляО2"},
            {"7-й набор", "РегТпЗпос, РегТпПам, ЯчейкРТП, Возд/Топл, ДлИмпВпр, ТекОшиб, НакопОш"},
            {"8-й набор", "Детонац, ГашДет, ЭлУпИск, ТабРВозд, СмесьБог"},
            {"9-й набор", "ПолДрЗас, НапДатО2, ПотенцСО, ПотенцОК, БортНапр"},
        },
        {   // 6
            {"1-й набор", "BITSTP, JTROTS, JTSTOP, JTSYS, UACC, REVST, FREQ"},
            {"2-й набор", "FREQ, JGBC, PABS, RDET, DET, DUOZ1, DUOZ2"},
            {"3-й набор", "TWAT, PABS, FREQ, UOZ, UOZOC, DUOZ1, DUOZ2"},
            {"4-й набор", "PABS, JAPABS, TWAT, JATWAT, UACC, UOZ, JGBC"},
        },
        {   // 7 (and 10)
            {"1-й набор", "RXX, THR, FREQ, FREQX, JGBC, SSM, TWAT"},
            {"2-й набор", "RXX, JAIR, SSM, UOZ, INJ, FSM, FREQ"},
            {"3-й набор", "JGBC, INJ, JAIR, FREQ, COINJ, UOZ"},
            {"4-й набор", "JGBC, FREQ, LASTLAM, CURLAM, JAIR, UOZ"},
            {"5-й набор", "BITPOW, THR, FREQ, JGBC, LASTLAM, CURLAM, UOZ"},
            {"6-й набор", "RDET, KNOCK, UOZ, JGBC"},
            {"7-й набор", "RXX, THR, FREQ, JUFRXX, JGBC, SSM, TWAT"},
            {"8-й набор", "RXX, JAIR, SSM, UOZ, INJ, FSM, FREQ"},
            {"9-й набор", "JGBC, INJ, JAIR, FREQ, COINJ, UOZ"},
        },
        {   // 8
            {"1-й набор", "ПолРегХХ, ЖПолРХХ, ЖОборХХ, УсловХХ, МалОбХХ, УсЗОСХХ, НагрВкл"},
            {"2-й набор", "УОЗ, УОЗОктК, ОктКорр, НагрВкл, СмесьБог, НапДатО2, ДатО2Гот"},
            {"3-й набор", "ТОхлЖ, ПускТОЖ, АтмДавл, НапДДавл, ДавлВп, ТемВозВп, НапДТемВ"},
            {"4-й набор", "РегТпЗпос, РегТпПам, ЯчейкРТП, НагрВкл, БортНапр, M33TIMER, M34TIMER"},
            {"5-й набор", "ПолДрЗас, УДроЗасл, ДвигРаб, ОборКлв, А/мДвиж, СкорАвто, Время"},
            {"6-й набор", "ПетляО2, РазрEST, РегТпЗпос, АсинВпр, РежDFCO, ДлИмпВпр, АсДлИмпВ"},
            {"7-й набор", "РежPE, РежAE, РежDE, СвобПот, ДО2обРЕ, РазрEGR, РазрCCP"},
            {"8-й набор", "ЗапрКонд, РКондВкл, ЗапМуКон"},
            {"9-й набор", "ПолДрЗас, УДроЗасл, НапДатО2, НапДТемВ, НапДДавл, БортНапр, ОктКорр"},
        },
        {   // 9
            {"1-й набор", "UB, TMOT, DKPOT, N10, ML, ZWOUT, MOMPOS"},
            {"2-й набор", "TMOT, N40, TL, TE1, USVK, ZWOUT, B_VL"},
            {"3-й набор", "TMOT, N40, USVK, FR, TRA, FRA, TATE"},
            {"4-й набор", "TMOT, N10, NSOL, ML, QSOL, IV, QADP"},
            {"5-й набор", "UB, TMOT, DKPOT, N10, ML, ZWOUT, MOMPOS"},
            {"6-й набор", "TMOT, N40, TL, TE1, USVK, ZWOUT, B_VL"},
            {"7-й набор", "TMOT, N40, USVK, FR, TRA, FRA, TATE"},
            {"8-й набор", "TMOT, N10, NSOL, ML, QSOL, IV, QADP"},
            {"9-й набор", "UB, TMOT, DKPOT, N10, ML, ZWOUT, MOMPOS"},
        },
        {},  // 10: the sets of type 7
        {   // 11
            {"1-й набор", "RXX, THR, FREQ, UFRXX, JAIR, TWAT"},
            {"2-й набор", "RXX, JAIR, SSM, UOZ, INJ, VALF, FREQ"},
            {"3-й набор", "RCOD, GBCG, INJ, PABS, JAIR, FREQ, COEF1"},
            {"4-й набор", "GBCG, FREQ, COEF1, INPLAM1, JAIR, VALF, UOZ"},
            {"5-й набор", "BITPOW, THR, FREQ, GBCG, VALF, INPLAM1, UOZ"},
            {"6-й набор", "RDET, DET, UOZ, UOZOC, TAIR, GBCG, NFRGBC"},
            {"7-й набор", "UOZ, DET, DUOZ1, DUOZ2, DUOZ3, DUOZ4, NFRGBC"},
            {"8-й набор", "NFRGBC, VALF, ADS, EGR, THR, UOZ, GTC"},
            {"9-й набор", "ATHR, ATWAT, ATAIR, ARCO, APABS, ALAM1, ALAM2"},
        },
    }};
    // Type 10 borrows entry 7; its own entry is empty and only keeps type 11 at index 11. The
    // index is used as given, so type must be 0..11.
    return kSets[static_cast<std::size_t>(type == 10 ? 7 : type)];
}

// Writes a text into a fixed field. The conversion comes first because the field size counts
// CP1251 bytes: "УОЗ" takes 6 bytes in UTF-8 but 3 in the record.
void PutText(char* area, std::size_t size, std::string_view utf8) {
    std::string cp = cp1251::FromUtf8(utf8);
    // Clearing the whole field supplies both the terminator and the padding, so the copy below
    // adds no zero of its own.
    std::memset(area, 0, size);
    // At most size - 1 bytes are copied, which keeps the last byte zero. In a 13-byte slot a name
    // of 12 bytes fits whole, and one of 13 loses its last byte.
    std::memcpy(area, cp.data(), cp.size() < size ? cp.size() : size - 1);
}

// Makes the records of one type in table order. For type 10 SetTexts hands back the sets of type
// 7, so that entry becomes a second full copy of them.
std::vector<StandardSetDesc> Build(int type) {
    std::vector<StandardSetDesc> records;
    for (const SetText& t : SetTexts(type)) {
        StandardSetDesc rec{};
        PutText(rec.name, sizeof rec.name, t.name);
        std::string_view rest = t.slots;
        // Ends when the text runs out or the tenth slot is filled. Slots not reached keep the
        // zeros of rec{} and read as empty names.
        for (std::size_t slot = 0; !rest.empty() && slot < 10; ++slot) {
            std::size_t comma = rest.find(", ");
            // For "THR, UOZ" the find gives 3, the slot gets "THR" and rest becomes "UOZ". On the
            // last name comma is npos, and substr then takes everything to the end.
            PutText(rec.slots[slot], sizeof rec.slots[slot], rest.substr(0, comma));
            // The empty view after the last name is what stops the loop.
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 2);
        }
        records.push_back(rec);
    }
    // Added even when a type has no sets, so the vector is never empty and the size minus 1 taken
    // in StandardSetsOf can't wrap.
    records.push_back(StandardSetDesc{});  // the end record
    return records;
}

}  // namespace

std::span<const StandardSetDesc> StandardSetsOf(int type) {
    // The initialisation of a local static runs once, even with several threads calling, and the
    // records are constant after it. Spans handed out therefore stay valid between calls.
    static const std::array<std::vector<StandardSetDesc>, 12> kRecords = [] {
        std::array<std::vector<StandardSetDesc>, 12> all;
        for (int t = 0; t < 12; ++t) all[static_cast<std::size_t>(t)] = Build(t);
        return all;
    }();
    // Entry 10 holds equal records, but the redirect makes both types return the very same memory.
    const auto& v = kRecords[static_cast<std::size_t>(type == 10 ? 7 : type)];
    return {v.data(), v.size() - 1};
}

}  // namespace tarvix::ecu
