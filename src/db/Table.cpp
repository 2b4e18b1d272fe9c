/*
 * Stores one table of the base as fixed-size slots: header, field descriptors, then slots whose
 * first four bytes hold a 24-bit checksum, where a nonzero top byte marks a deleted record. A
 * record write calls Changed, edits the area, refreshes checksum, counters and key index, sets
 * dirty_ and reports through base_.Changed. Records travel in wire form, with texts fetched from
 * or stored through the base. Layout changes rewrite slots, descriptors and header together.
 * HeapTable reuses the header but keeps entries of varying length addressed by byte offset; its
 * VerifyAll finds where they end.
 */
#include "db/Table.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <thread>

#include "db/BaseFile.h"
#include "db/RecordValues.h"
#include "fields/FieldType.h"
#include "platform/Cp1251.h"

namespace tarvix::db {

// With bytes null the data is counted but not stored, so one pass can measure the output before
// another fills it.
void WireOut::Put(const void* p, std::size_t n) {
    if (bytes) {
        auto* b = static_cast<const std::uint8_t*>(p);
        bytes->insert(bytes->end(), b, b + n);
    }
    count += n;
}

Table::Table(BaseFile& base, int number, std::uint32_t start, std::uint32_t units)
    : base_(base), number_(number), start_(start), units_(units) {}

std::string Table::Name() const { return std::string(AreaText(Area() + th::kName, 20)); }

// Gives a name fit to show even when the header is damaged: a name that is empty, too long or
// holds control characters gives way to the table number, so table 7 appears as №7. Otherwise the
// stored CP1251 bytes are converted to UTF-8.
std::string Table::NameForMessages() const {
    if (Type() == kTypeHeap) return "XTab";
    if (Type() == kTypeDirectory) return "XDir";
    const std::string name = Name();
    const bool printable = std::all_of(name.begin(), name.end(),
                                       [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F; });
    if (name.empty() || name.size() > kMaxTableName || !printable) return "№" + std::to_string(number_);
    return cp1251::ToUtf8(name);
}

// Deleted slots still count in SlotCount: 10 slots with 3 deleted give 7, the blank record
// included where the table has one.
std::uint32_t Table::LiveCount() const { return SlotCount() - DeletedCount(); }

FieldDesc Table::Field(int i) const {
    const std::uint8_t* d = Desc(i);
    FieldDesc f;
    f.type = static_cast<char>(d[fd::kType]);
    f.size = Get32(d + fd::kSize);
    f.name = std::string(AreaText(d + fd::kName, fd::kNameArea));
    f.unique = Get32(d + fd::kUnique);
    f.refTable = std::string(AreaText(d + fd::kRef, fd::kRefArea));
    return f;
}

char Table::FieldLetter(int i) const { return static_cast<char>(Desc(i)[fd::kType]); }
std::uint32_t Table::FieldSize(int i) const { return Get32(Desc(i) + fd::kSize); }

// Offsets count from the start of the slot, so field 0 begins at 4, behind the checksum word;
// after fields of 4 and 8 bytes, field 2 begins at 16. Code working on bare record data starts
// from 0 or subtracts 4.
std::uint32_t Table::FieldOffset(int i) const {
    std::uint32_t off = 4;
    for (int k = 0; k < i; ++k) off += FieldSize(k);
    return off;
}

// Adds up the field sizes while it compares names, so the offset needs no second pass. A miss
// returns −1, leaves offset untouched and records the text as the base's last error; the warning
// appears only if asked for, outside server mode and with a prompter.
int Table::FindField(std::string_view name, bool message, std::uint32_t* offset) {
    std::uint32_t off = 4;
    int n = static_cast<int>(FieldCount());
    for (int i = 0; i < n; ++i) {
        if (AreaText(Desc(i) + fd::kName, fd::kNameArea) == name) {
            if (offset) *offset = off;
            return i;
        }
        off += FieldSize(i);
    }
    std::string text = "В таблице " + cp1251::ToUtf8(Name()) + "\nнет поля " + cp1251::ToUtf8(name);
    base_.SetLastError(text);
    if (message && base_.Options().mode != BaseMode::Server && base_.Options().prompter)
        base_.Warning(text);
    return -1;
}

void Table::Changed() { base_.WillChange(); }

// Calls nest through a counter and only the step from 0 to 1 acts. That step may write the blank
// record, so a caller that read SlotCount earlier must read it again. Each call needs its
// EndFullMap, on error returns too, because Restructure answers DB_LOCKED while the counter is
// above zero.
DbStatus Table::BeginFullMap() {
    if (++fullMaps_ == 1) EnsureBlank();
    return DbStatus::DB_OK;
}

DbStatus Table::EndFullMap() {
    if (fullMaps_ > 0) --fullMaps_;
    return DbStatus::DB_OK;
}

// Creates slot 0 as a record of zeros. It acts only on a writable, empty table whose type has a
// blank record and which has room for a slot; with capacity 0 it does nothing, which is why
// InsertRecord grows the table first.
void Table::EnsureBlank() {
    if (!base_.Writable() || !HasBlankRecord(Type()) || SlotCount() != 0 || Capacity() == 0) return;
    Changed();
    std::memset(Slot(0), 0, SlotSize());
    StoreSlotChecksum(0);
    SetH(th::kSlots, 1);
    IndexAdd(0, Slot(0) + 4);
    dirty_ = true;
    base_.Changed(nullptr);
}

// A word above 0xFFFFFF means deleted, so that answer comes before the checksum test. For a live
// slot the word must equal the low 24 bits of the sum over the data: a sum of 0x05123456 is stored
// as 0x00123456.
DbStatus Table::VerifySlot(std::uint32_t n) const {
    const std::uint8_t* s = Slot(n);
    std::uint32_t w = Get32(s);
    if (w > 0xFFFFFF) return DbStatus::DB_DELREC;
    if ((SumChecksum(s + 4, DataLength()) & 0xFFFFFF) != w) return DbStatus::DB_RECKSFAIL;
    return DbStatus::DB_OK;
}

// The mask keeps the top byte zero, so storing a checksum also makes the slot live. Call it only
// for slots that are meant to be live.
void Table::StoreSlotChecksum(std::uint32_t n) {
    std::uint8_t* s = Slot(n);
    Put32(s, SumChecksum(s + 4, DataLength()) & 0xFFFFFF);
}

bool Table::IsLiveSlot(std::uint32_t n) const { return n < SlotCount() && Get32(Slot(n)) <= 0xFFFFFF; }

// Walks the slots once and stops at the first damaged live one. Deleted slots are skipped, since
// the mark in their word no longer lets it match the sum.
DbStatus Table::VerifyAll() {
    std::uint32_t n = SlotCount(), size = SlotSize(), len = DataLength();
    const std::uint8_t* s = Area() + DataOffset();
    for (std::uint32_t i = 0; i < n; ++i, s += size) {
        std::uint32_t w = Get32(s);
        if (w <= 0xFFFFFF && (SumChecksum(s + 4, len) & 0xFFFFFF) != w) return DbStatus::DB_RECKSFAIL;
    }
    return DbStatus::DB_OK;
}

// The sum runs from byte 10 to the end of the last descriptor, so records are not part of it.
// Returning early on a field count above kMaxFields keeps a damaged header from making it read far
// past the descriptors.
std::uint32_t Table::ComputeTableChecksum(const std::uint8_t* area, std::uint32_t fields) {
    if (fields > static_cast<std::uint32_t>(kMaxFields)) return 0xFFFFFFFF;
    return SumChecksum(area + 10, kTableHeaderSize + fields * kFieldDescSize - 10);
}

bool Table::TableChecksumOk() const { return ComputeTableChecksum(Area(), FieldCount()) == H(th::kChecksum); }

// Relayout, SetUnique and Compact call this after their last header edit, because a value changed
// later would no longer match the sum.
void Table::StoreTableChecksum() {
    if (FieldCount() > static_cast<std::uint32_t>(kMaxFields)) base_.Fatal("Tab FieldsNum incorrect");
    // The summed range starts inside the stored value, so store until it reproduces itself
    // (the upper bytes take at most two values: this settles within three rounds).
    for (int round = 0; round < 8; ++round) {
        std::uint32_t c = ComputeTableChecksum(Area(), FieldCount());
        if (c == H(th::kChecksum)) return;
        SetH(th::kChecksum, c);
    }
}

// Tests whether header and descriptors agree with each other. The order matters: the field count
// is bounded before the data offset is computed from it, and that offset must lie inside the area
// before descriptors are read or the capacity is worked out, where a larger offset would wrap the
// subtraction.
bool Table::HeaderSane() const {
    const std::uint8_t* a = Area();
    static const std::uint8_t kMagic[8] = {'T', 'A', 'B', 'D', 'B', 0, 0, 0};
    if (std::memcmp(a, kMagic, 8) != 0) return false;
    if (!std::memchr(a + th::kName, 0, 20)) return false;
    std::uint32_t n = FieldCount();
    if (n > static_cast<std::uint32_t>(kMaxFields)) return false;
    std::uint64_t areaSize = std::uint64_t(units_) * kUnitSize;
    std::uint32_t type = Type();
    if (type > 5) return false;
    if (DataOffset() != DataOffsetFor(n) || DataOffset() >= areaSize) return false;
    std::uint64_t len = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* d = Desc(static_cast<int>(i));
        char letter = static_cast<char>(d[fd::kType]);
        if (!KnownLetter(letter)) return false;
        std::uint32_t size = Get32(d + fd::kSize), fixed = 0;
        // Letters with a fixed size must state exactly that size; the others need a size above
        // zero and no larger than the area.
        if (FixedFieldSize(letter, &fixed) ? size != fixed : (size == 0 || size > areaSize)) return false;
        if (!std::memchr(d + fd::kName, 0, fd::kNameArea) || !std::memchr(d + fd::kRef, 0, fd::kRefArea))
            return false;
        len += size;
    }
    // len is summed in 64 bits, so sizes that would wrap in 32 bits to a plausible record length
    // are caught here.
    if (len != DataLength() || SlotSize() != SlotSizeFor(DataLength())) return false;
    if (Capacity() != (areaSize - DataOffset()) / SlotSize()) return false;
    // A heap's entries vary in length, so its slot count cannot be held against the capacity; it
    // must have one field and a data length of 0 instead.
    if (type != kTypeHeap) {
        if (SlotCount() > Capacity() || DeletedCount() > SlotCount()) return false;
    } else if (n != 1 || DataLength() != 0) {
        return false;
    }
    return true;
}

// Counts the whole slots that fit behind the data offset, rounded down: 1000 free bytes with
// 30-byte slots give 33. Data offset and slot size must be stored first, as Relayout does.
void Table::RecomputeCapacity() {
    SetH(th::kCapacity, static_cast<std::uint32_t>((std::uint64_t(units_) * kUnitSize - DataOffset()) / SlotSize()));
}

// Hands out a pointer into the table area, checksum word first and data at +4; on failure slot is
// not set. A later write to the record shows through the pointer, so UpdateRecord copies the old
// bytes before overwriting them.
DbStatus Table::GetRecord(std::uint32_t n, const std::uint8_t** slot) {
    if (n >= SlotCount()) return DbStatus::DB_NOREC;
    DbStatus st = VerifySlot(n);
    if (st != DbStatus::DB_OK) return st;
    *slot = Slot(n);
    return DbStatus::DB_OK;
}

// dest needs room for DataLength() bytes; it receives the data without the checksum word, and
// nothing on failure.
DbStatus Table::ReadRecord(std::uint32_t n, std::uint8_t* dest) {
    const std::uint8_t* s = nullptr;
    DbStatus st = GetRecord(n, &s);
    if (st == DbStatus::DB_OK) std::memcpy(dest, s + 4, DataLength());
    return st;
}

// Joins the fields flagged unique into one key: with two such fields, (1, 2) and (1, 3) differ.
// Both pointers are bare data, so offsets start at 0. With no unique field the result is true, so
// at least one must be flagged for the answer to mean something.
bool Table::KeyEqual(const std::uint8_t* a, const std::uint8_t* b) const {
    int n = static_cast<int>(FieldCount());
    std::uint32_t off = 0;
    for (int i = 0; i < n; ++i) {
        const std::uint8_t* d = Desc(i);
        std::uint32_t size = Get32(d + fd::kSize);
        if (Get32(d + fd::kUnique) != 0) {
            char letter = static_cast<char>(d[fd::kType]);
            if (letter == 'X') {
                std::string ta, tb;
                std::uint32_t fa = 0, fb = 0;
                // The record holds only the number and length of a text, so both texts are fetched
                // for the comparison. One that cannot be read counts as different.
                if (base_.ReadText(a + off, &ta, &fa) != DbStatus::DB_OK ||
                    base_.ReadText(b + off, &tb, &fb) != DbStatus::DB_OK)
                    return false;
                if (fields::CompareText(AreaText(reinterpret_cast<const std::uint8_t*>(ta.data()), ta.size()),
                                        AreaText(reinterpret_cast<const std::uint8_t*>(tb.data()), tb.size())) != 0)
                    return false;
            } else if (!StoredValuesEqual(letter, size, a + off, b + off)) {
                return false;
            }
        }
        off += size;
    }
    return true;
}

bool Table::KeyIndexUsable() const {
    // A unique text field changes with its text, not with the record: those keys are
    // compared by walking the records.
    for (int i = 0; i < static_cast<int>(FieldCount()); ++i)
        if (FieldLetter(i) == 'X' && Get32(Desc(i) + fd::kUnique) != 0) return false;
    return true;
}

std::uint64_t Table::KeyHash(const std::uint8_t* data) const {
    // Equal keys by the value comparison must hash alike: texts by their collation weights,
    // reals with −0 as 0 and every NaN as one, everything else by its bytes.
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&h](std::uint8_t b) { h = (h ^ b) * 1099511628211ull; };
    int n = static_cast<int>(FieldCount());
    std::uint32_t off = 0;
    for (int i = 0; i < n; ++i) {
        const std::uint8_t* d = Desc(i);
        std::uint32_t size = Get32(d + fd::kSize);
        if (Get32(d + fd::kUnique) != 0) {
            const std::uint8_t* v = data + off;
            char letter = static_cast<char>(d[fd::kType]);
            if (letter == 'S') {
                // Stops at the terminator, so bytes behind it in the field do not reach the hash.
                for (std::uint32_t k = 0; k < size && v[k]; ++k) mix(fields::CollationWeight(v[k]));
            } else if (letter == 'F') {
                double x;
                std::memcpy(&x, v, 8);
                // The comparison also holds for −0, so the assignment drops its sign bit. It looks
                // redundant, but without it the two zeros would hash by different bytes.
                if (x == 0.0) x = 0.0;
                if (std::isnan(x)) x = std::numeric_limits<double>::quiet_NaN();
                std::uint8_t b[8];
                std::memcpy(b, &x, 8);
                for (std::uint8_t c : b) mix(c);
            } else {
                for (std::uint32_t k = 0; k < size; ++k) mix(v[k]);
            }
            // Separates the fields: without it the strings "ab" and "c" would feed the hash the
            // same sequence as "a" and "bc".
            mix(0xA5);
        }
        off += size;
    }
    return h;
}

// Does nothing until FindCollision has built the index, which reads the slots as they stand at
// that moment. A record written later must be added here, or its duplicates would go unnoticed.
void Table::IndexAdd(std::uint32_t n, const std::uint8_t* data) {
    if (keyIndexBuilt_) keyIndex_.emplace(KeyHash(data), n);
}

// data must be the bytes the record had when it was added, because they give the hash it is filed
// under. Several records may share a hash, so the entry is picked by record number.
void Table::IndexRemove(std::uint32_t n, const std::uint8_t* data) {
    if (!keyIndexBuilt_) return;
    auto range = keyIndex_.equal_range(KeyHash(data));
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == n) {
            keyIndex_.erase(it);
            return;
        }
}

// Returns the number of a live record with the same key, or −1. Record skip is left out, so that
// an update does not collide with the record it replaces. The first call that can use the index
// fills it from the live slots; a table with a unique text field is walked slot by slot each time.
std::int64_t Table::FindCollision(const std::uint8_t* data, std::int64_t skip) const {
    if (!HasUnique()) return -1;
    std::uint32_t n = SlotCount();
    if (!KeyIndexUsable()) {
        for (std::uint32_t r = 0; r < n; ++r) {
            if (static_cast<std::int64_t>(r) == skip) continue;
            const std::uint8_t* s = Slot(r);
            if (Get32(s) > 0xFFFFFF) continue;
            if (KeyEqual(data, s + 4)) return r;
        }
        return -1;
    }
    if (!keyIndexBuilt_) {
        keyIndex_.clear();
        keyIndex_.reserve(n);
        for (std::uint32_t r = 0; r < n; ++r) {
            const std::uint8_t* s = Slot(r);
            if (Get32(s) <= 0xFFFFFF) keyIndex_.emplace(KeyHash(s + 4), r);
        }
        keyIndexBuilt_ = true;
    }
    // The lowest-numbered equal record, as a walk in record order would find it.
    std::int64_t best = -1;
    auto range = keyIndex_.equal_range(KeyHash(data));
    for (auto it = range.first; it != range.second; ++it) {
        std::uint32_t r = it->second;
        // The hash only narrows the search and KeyEqual decides. With equal records met in the
        // order 12, 5, 9, best becomes 12, then 5, and 9 is passed over without a comparison.
        if (static_cast<std::int64_t>(r) == skip || r >= n || (best >= 0 && r >= best)) continue;
        const std::uint8_t* s = Slot(r);
        if (Get32(s) <= 0xFFFFFF && KeyEqual(data, s + 4)) best = r;
    }
    return best;
}

DbStatus Table::EnsureSlotRoom() { return base_.GrowTable(number_, 1); }

// Works in a fixed order: provide the blank record, look for an equal key, choose a slot, then
// write. Refusals come before the new record is written, and the number of a duplicate goes to
// collision. The lowest deleted slot is reused before the table grows, so a record number can
// return with other content.
DbStatus Table::InsertRecord(const std::uint8_t* data, bool checkKey, std::uint32_t* recNo,
                             std::uint32_t* collision) {
    if (!base_.Writable()) return DbStatus::DB_UNSUPPORTED;
    // A copy, because data may point into this table's own slots and the target slot is zeroed
    // before it is filled.
    std::vector<std::uint8_t> rec(data, data + DataLength());
    // Slot 0 of a table with a blank record is the blank record, even when the table's
    // first record arrives before the table had room for any.
    if (HasBlankRecord(Type()) && SlotCount() == 0 && Capacity() == 0) {
        const DbStatus st = EnsureSlotRoom();
        if (st != DbStatus::DB_OK) return st;
    }
    EnsureBlank();
    if (checkKey && HasUnique()) {
        std::int64_t c = FindCollision(rec.data());
        if (c >= 0) {
            if (collision) *collision = static_cast<std::uint32_t>(c);
            return DbStatus::DB_DOUBLEREC;
        }
    }
    std::uint32_t n = SlotCount();
    bool reuse = false;
    // The counter tells whether a search is worthwhile. If it is above zero but no slot carries
    // the mark, it is reset to 0 and the record goes to the end.
    if (DeletedCount() > 0) {
        for (std::uint32_t r = 0; r < SlotCount(); ++r)
            if (Get32(Slot(r)) > 0xFFFFFF) { n = r; reuse = true; break; }
        if (!reuse) { Changed(); SetH(th::kDeleted, 0); }
    }
    if (!reuse && SlotCount() >= Capacity()) {
        DbStatus st = EnsureSlotRoom();
        if (st != DbStatus::DB_OK) return st;
    }
    Changed();
    if (reuse) {
        SetH(th::kDeleted, DeletedCount() - 1);
    } else {
        n = SlotCount();
        SetH(th::kSlots, n + 1);
    }
    std::uint8_t* s = Slot(n);
    // Zeroing the whole slot leaves nothing of a deleted record behind, its mark included.
    std::memset(s, 0, SlotSize());
    std::memcpy(s + 4, rec.data(), rec.size());
    StoreSlotChecksum(n);
    IndexAdd(n, rec.data());
    dirty_ = true;
    if (recNo) *recNo = n;
    // The change carries a pointer to the local copy, which is valid only until this method
    // returns.
    RecordChange ch{number_, n, ChangeKind::Insert, nullptr, rec.data(), DataLength()};
    base_.Changed(&ch);
    return DbStatus::DB_OK;
}

// Replaces the data in place, so the record keeps its number and references to it still hold. The
// blank record is refused with DB_HASREL; a deleted or damaged record is refused with what
// GetRecord reports.
DbStatus Table::UpdateRecord(std::uint32_t n, const std::uint8_t* data, bool checkKey,
                             std::uint32_t* collision) {
    if (!base_.Writable()) return DbStatus::DB_UNSUPPORTED;
    if (n >= SlotCount()) return DbStatus::DB_NOREC;
    if (HasBlankRecord(Type()) && n == 0) return DbStatus::DB_HASREL;
    const std::uint8_t* s = nullptr;
    DbStatus st = GetRecord(n, &s);
    if (st != DbStatus::DB_OK) return st;
    std::vector<std::uint8_t> rec(data, data + DataLength());
    std::vector<std::uint8_t> old(s + 4, s + 4 + DataLength());
    // A key equal to the old one brings in no new duplicate, so the search is skipped; otherwise
    // record n itself is left out of it.
    if (checkKey && HasUnique() && !KeyEqual(rec.data(), old.data())) {
        std::int64_t c = FindCollision(rec.data(), n);
        if (c >= 0) {
            if (collision) *collision = static_cast<std::uint32_t>(c);
            return DbStatus::DB_DOUBLEREC;
        }
    }
    Changed();
    std::memcpy(Slot(n) + 4, rec.data(), rec.size());
    StoreSlotChecksum(n);
    // The index still files the record under its old key, so the saved old bytes remove it before
    // the new ones add it.
    IndexRemove(n, old.data());
    IndexAdd(n, rec.data());
    dirty_ = true;
    RecordChange ch{number_, n, ChangeKind::Update, old.data(), rec.data(), DataLength()};
    base_.Changed(&ch);
    return DbStatus::DB_OK;
}

// Looks for live records in other tables that refer to record n. Uncounted tables and the heap do
// not hold a record back. referencing receives the name of the first table found; an empty name
// with DB_HASREL means that record 0 was asked about. No index helps here: the slots of each
// referring table are read until a match turns up.
DbStatus Table::CheckRelations(std::uint32_t n, std::string* referencing) const {
    std::uint32_t type = Type();
    if (type != kTypeBlankUncounted && type != kTypeBlank) return DbStatus::DB_OK;
    if (n == 0) {
        if (referencing) referencing->clear();
        return DbStatus::DB_HASREL;
    }
    std::string me = Name();
    for (int t = 0; t < base_.TableCount(); ++t) {
        Table* other = base_.GetTable(t);
        if (!other || t == number_) continue;
        std::uint32_t ot = other->Type();
        if (ot == kTypeBlankUncounted || ot == kTypeNoBlankUncounted || ot == kTypeHeap) continue;
        int nf = static_cast<int>(other->FieldCount());
        std::uint32_t off = 4;
        for (int f = 0; f < nf; ++f) {
            std::uint32_t size = other->FieldSize(f);
            if (other->FieldLetter(f) == 'R' && AreaText(other->Desc(f) + fd::kRef, fd::kRefArea) == me) {
                std::uint32_t slots = other->SlotCount();
                for (std::uint32_t r = 0; r < slots; ++r) {
                    const std::uint8_t* s = other->Slot(r);
                    if (Get32(s) <= 0xFFFFFF && Get32(s + off) == n) {
                        if (referencing) *referencing = other->Name();
                        return DbStatus::DB_HASREL;
                    }
                }
            }
            off += size;
        }
    }
    return DbStatus::DB_OK;
}

// Marks the slot instead of removing it: the data bytes stay until InsertRecord reuses the slot or
// Compact clears it. The checksum is not required to match, so a damaged record can still be
// deleted.
DbStatus Table::DeleteRecord(std::uint32_t n, bool checkRelations, std::string* referencing) {
    if (!base_.Writable()) return DbStatus::DB_UNSUPPORTED;
    if (n >= SlotCount()) return DbStatus::DB_NOREC;
    if (Get32(Slot(n)) > 0xFFFFFF) return DbStatus::DB_DELREC;
    // The blank record is what every reference of 0 points at: never deleted.
    if (HasBlankRecord(Type()) && n == 0) {
        if (referencing) referencing->clear();
        return DbStatus::DB_HASREL;
    }
    if (checkRelations) {
        DbStatus st = CheckRelations(n, referencing);
        if (st != DbStatus::DB_OK) return st;
    }
    std::vector<std::uint8_t> old(Slot(n) + 4, Slot(n) + 4 + DataLength());
    // Texts are stored outside the record and go with it. If the slot fails its checksum, the
    // numbers in it may be wrong and name another record's text, so the texts are then left alone.
    // A number of 0 means there is no text.
    if (HasText() && VerifySlot(n) == DbStatus::DB_OK) {
        int nf = static_cast<int>(FieldCount());
        std::uint32_t off = 0;
        for (int f = 0; f < nf; ++f) {
            if (FieldLetter(f) == 'X') {
                std::uint32_t xd = Get32(old.data() + off);
                if (xd != 0) base_.DeleteText(xd);
            }
            off += FieldSize(f);
        }
    }
    Changed();
    IndexRemove(n, old.data());
    // Byte 3 is the top byte of the little-endian word: 0x00123456 becomes 0x01123456, which is
    // above 0xFFFFFF and so reads as deleted.
    Slot(n)[3] = 1;
    SetH(th::kDeleted, DeletedCount() + 1);
    dirty_ = true;
    RecordChange ch{number_, n, ChangeKind::Delete, old.data(), nullptr, DataLength()};
    base_.Changed(&ch);
    return DbStatus::DB_OK;
}

// ---- wire form ----

namespace {
// Compares with the bytes left instead of forming in + n, which a huge length from the input could
// carry far past the buffer. in must not lie beyond end.
bool Take(const std::uint8_t* in, const std::uint8_t* end, std::size_t n) {
    return static_cast<std::size_t>(end - in) >= n;
}
}  // namespace

// A string goes out without padding but with its terminator, so "abc" takes 4 bytes whatever the
// field size. A text goes out as number and length, then flag and bytes only if the length is not
// 0: a text of 5 bytes takes 17, an empty one 8. Other letters are copied as stored.
DbStatus Table::SerializeField(int i, const std::uint8_t* v, WireOut& out) {
    char letter = FieldLetter(i);
    std::uint32_t size = FieldSize(i);
    // A hidden field keeps its place, so that a reader still finds the fields behind it. A string
    // becomes the mask, or stays empty if it was empty; a text becomes number 0 and length 0, the
    // form of an empty text; other fields become zeros of their size.
    if (out.hideTable == number_ && out.hideField == i) {
        if (letter == 'S') {
            if (!AreaText(v, size).empty()) out.Put(kMaskedSecret, std::strlen(kMaskedSecret));
            out.Put("", 1);
        } else {
            const std::vector<std::uint8_t> zeros(letter == 'X' ? 8 : size, 0);
            out.Put(zeros.data(), zeros.size());
        }
        return DbStatus::DB_OK;
    }
    if (letter == 'S') {
        std::string_view t = AreaText(v, size);
        out.Put(t.data(), t.size());
        out.Put("", 1);
    } else if (letter == 'X') {
        std::string text;
        std::uint32_t flag = 0;
        DbStatus st = base_.ReadText(v, &text, &flag);
        if (st != DbStatus::DB_OK) return st;
        out.Put32(Get32(v));
        out.Put32(static_cast<std::uint32_t>(text.size()));
        if (!text.empty()) {
            out.Put32(flag);
            out.Put(text.data(), text.size());
        }
    } else {
        out.Put(v, size);
    }
    return DbStatus::DB_OK;
}

// Stops at the first field that fails, with the earlier ones already in out, so the output is
// complete only after DB_OK.
DbStatus Table::SerializeData(const std::uint8_t* data, WireOut& out) {
    int n = static_cast<int>(FieldCount());
    std::uint32_t off = 0;
    for (int i = 0; i < n; ++i) {
        DbStatus st = SerializeField(i, data + off, out);
        if (st != DbStatus::DB_OK) return st;
        off += FieldSize(i);
    }
    return DbStatus::DB_OK;
}

// The record is copied and its checksum tested before the first byte goes out. The single exit
// keeps BeginFullMap and EndFullMap paired on failure too.
DbStatus Table::SerializeRecord(std::uint32_t n, WireOut& out) {
    BeginFullMap();
    std::vector<std::uint8_t> rec(DataLength());
    DbStatus st = ReadRecord(n, rec.data());
    if (st == DbStatus::DB_OK) st = SerializeData(rec.data(), out);
    EndFullMap();
    return st;
}

// Writes the record and, directly behind each reference field, the record it points to, expanded
// in the same way. Levels up to 8 expand and level 9 does not, so tables that refer to each other
// in a circle still come to an end.
DbStatus Table::SerializeWithRelations(std::uint32_t n, WireOut& out, int depth) {
    std::vector<std::uint8_t> rec(DataLength());
    DbStatus st = ReadRecord(n, rec.data());
    if (st != DbStatus::DB_OK) return st;
    int nf = static_cast<int>(FieldCount());
    std::uint32_t off = 0;
    bool expand = depth < 9;
    for (int i = 0; i < nf; ++i) {
        const std::uint8_t* v = rec.data() + off;
        st = SerializeField(i, v, out);
        if (st != DbStatus::DB_OK) return st;
        std::uint32_t size = FieldSize(i);
        char letter = FieldLetter(i);
        if (letter == 'R' && expand) {
            int t = base_.FindTable(AreaText(Desc(i) + fd::kRef, fd::kRefArea));
            // One reference to an unknown table or to the heap ends the expansion for the
            // remaining fields of this record as well; their values still go out, without the
            // records behind them.
            if (t < 0 || base_.GetTable(t)->Type() == kTypeHeap) {
                expand = false;
            } else {
                Table* other = base_.GetTable(t);
                // This may write the other table's blank record, so that a reference of 0 has a
                // record to find. The result of the nested call is ignored: a related record that
                // cannot be read adds no bytes, and the fields of this one continue.
                other->BeginFullMap();
                (void)other->SerializeWithRelations(Get32(v), out, depth + 1);
                other->EndFullMap();
            }
        }
        off += size;
    }
    return DbStatus::DB_OK;
}

// Reads one record in the form SerializeField writes. dest must hold DataLength() readable bytes
// on entry, for an update the stored record, since its text numbers are taken from there. dest and
// in change only after the whole record has been read, whereas texts are stored, changed or
// deleted as their field is reached.
DbStatus Table::ParseWire(const std::uint8_t*& in, const std::uint8_t* end, std::uint8_t* dest,
                          bool newRecord) {
    std::uint32_t len = DataLength();
    std::vector<std::uint8_t> current(dest, dest + len);
    // Starts as zeros, so a string shorter than its field is terminated and padded by what is
    // already there.
    std::vector<std::uint8_t> rec(len, 0);
    int nf = static_cast<int>(FieldCount());
    const std::uint8_t* p = in;
    std::uint32_t off = 0;
    for (int i = 0; i < nf; ++i) {
        char letter = FieldLetter(i);
        std::uint32_t size = FieldSize(i);
        std::uint8_t* v = rec.data() + off;
        if (letter == 'X') {
            if (!Take(p, end, 8)) return DbStatus::DB_INCORRECTFORMAT;
            std::uint32_t length = Get32(p + 4);
            p += 8;
            std::uint32_t flag = 0;
            const std::uint8_t* text = nullptr;
            if (length != 0) {
                // The 4 flag bytes are tested first, because p + 4 is a valid position only if
                // they exist.
                if (!Take(p, end, 4) || !Take(p + 4, end, length)) return DbStatus::DB_INCORRECTFORMAT;
                flag = Get32(p);
                text = p + 4;
                p += 4 + length;
            }
            // The text an update changes is the one the stored record names, never a
            // number taken from the request: a request must not reach another record's text.
            std::uint32_t xd = newRecord ? 0 : Get32(current.data() + off);
            // Four cases follow: no text before or after leaves zeros; an emptied text is deleted;
            // a first text gets its number through xd; an existing text is changed under the
            // number it has.
            if (length == 0) {
                if (xd != 0) {
                    DbStatus st = base_.DeleteText(xd);
                    if (st != DbStatus::DB_OK) return st;
                }
                Put32(v, 0);
                Put32(v + 4, 0);
            } else {
                std::vector<std::uint8_t> copy(text, text + length);
                DbStatus st = xd == 0 ? base_.StoreNewText(copy.data(), length, flag, &xd)
                                      : base_.ChangeText(xd, copy.data(), length, flag);
                if (st != DbStatus::DB_OK) return st;
                Put32(v, xd);
                Put32(v + 4, length);
            }
        } else if (letter == 'S') {
            const void* z = std::memchr(p, 0, static_cast<std::size_t>(end - p));
            if (!z) return DbStatus::DB_INCORRECTFORMAT;
            std::size_t tl = static_cast<std::size_t>(static_cast<const std::uint8_t*>(z) - p);
            // The terminator needs a byte of its own, so a field of size 5 takes at most 4
            // characters. Longer input is refused, not cut.
            if (tl + 1 > size) return DbStatus::DB_INCORRECTFORMAT;
            std::memcpy(v, p, tl);
            p += tl + 1;
        } else {
            if (!Take(p, end, size)) return DbStatus::DB_INCORRECTFORMAT;
            std::memcpy(v, p, size);
            p += size;
        }
        off += size;
    }
    if (off != len) return DbStatus::DB_INCORRECTFORMAT;
    std::memcpy(dest, rec.data(), len);
    in = p;
    return DbStatus::DB_OK;
}

// Follows references and writes only the last value. path[0].field belongs to this table; each
// later step names a table and a field in it. With field 2, then table 5 and field 1, the value of
// field 2 is the record number looked up in table 5, and field 1 of that record goes out. A bad
// path gives DB_INCORRECTFORMAT, an unreadable record or value DB_INVALIDRELREC.
DbStatus Table::ResolvePath(const std::uint8_t* data, const std::vector<PathStep>& path, WireOut& out) {
    if (path.empty() || path.size() > 9 || Type() == kTypeHeap) return DbStatus::DB_INCORRECTFORMAT;
    Table* t = this;
    std::vector<std::uint8_t> rec(data, data + DataLength());
    for (std::size_t k = 0;; ++k) {
        int f = path[k].field;
        if (f < 0 || f >= static_cast<int>(t->FieldCount())) return DbStatus::DB_INCORRECTFORMAT;
        // FieldOffset counts the checksum word, which rec does not contain.
        std::uint32_t off = t->FieldOffset(f) - 4;
        const std::uint8_t* v = rec.data() + off;
        // The path ends at its last entry or before the first entry with a negative field. Testing
        // this first also keeps path[k + 1] below within the vector.
        if (k + 1 == path.size() || path[k + 1].field < 0) {
            DbStatus st = t->SerializeField(f, v, out);
            return st == DbStatus::DB_OK ? st : DbStatus::DB_INVALIDRELREC;
        }
        Table* next = base_.GetTable(path[k + 1].table);
        if (!next || next->Type() == kTypeHeap) return DbStatus::DB_INCORRECTFORMAT;
        std::uint32_t r = Get32(v);
        std::vector<std::uint8_t> nrec(next->DataLength());
        if (next->ReadRecord(r, nrec.data()) != DbStatus::DB_OK) return DbStatus::DB_INVALIDRELREC;
        rec.swap(nrec);
        t = next;
    }
}

// ---- layout changes ----

namespace {
// Letters with a fixed size get it whatever the caller gave; the others must bring a size above 0.
// The name lengths are limited here because Relayout copies them into the descriptors without a
// test of its own.
bool NormaliseField(FieldDesc& f) {
    if (!KnownLetter(f.type) || f.name.size() > kMaxFieldName || f.refTable.size() > kMaxTableName)
        return false;
    std::uint32_t fixed = 0;
    if (FixedFieldSize(f.type, &fixed)) f.size = fixed;
    else if (f.size == 0) return false;
    return true;
}
}  // namespace

// Finds for each new field the old field of the same name whose values it takes over. Type, unique
// flag and referenced table must match, and the size must not shrink except for texts: a string
// field going from 20 to 30 has a source, one going from 30 to 20 has none and is zeroed if the
// slots are rewritten. It is refused while a full map is open, since the slots may move.
DbStatus Table::Restructure(const std::vector<FieldDesc>& input) {
    if (fullMaps_ > 0) return DbStatus::DB_LOCKED;
    if (!base_.Writable()) return DbStatus::DB_UNSUPPORTED;
    if (input.size() > static_cast<std::size_t>(kMaxFields)) return DbStatus::DB_INCORRECTFORMAT;
    std::vector<FieldDesc> fields = input;
    for (auto& f : fields)
        if (!NormaliseField(f)) return DbStatus::DB_INCORRECTFORMAT;
    std::vector<int> from(fields.size(), -1);
    int nOld = static_cast<int>(FieldCount());
    for (std::size_t k = 0; k < fields.size(); ++k) {
        for (int o = 0; o < nOld; ++o) {
            FieldDesc of = Field(o);
            if (of.name != fields[k].name) continue;
            if (of.type == fields[k].type && of.unique == fields[k].unique && of.refTable == fields[k].refTable &&
                (of.type == 'X' || fields[k].size >= of.size))
                from[k] = o;
            break;
        }
    }
    return Relayout(fields, from, false);
}

// The remaining fields name their old index as source: without field 1 of three, from is 0, 2.
// Passing true for force has the slots rewritten in either case.
DbStatus Table::DeleteField(int i) {
    if (!base_.Writable()) return DbStatus::DB_UNSUPPORTED;
    if (i < 0 || i >= static_cast<int>(FieldCount())) return DbStatus::DB_INCORRECTFORMAT;
    std::vector<FieldDesc> fields;
    std::vector<int> from;
    for (int o = 0; o < static_cast<int>(FieldCount()); ++o) {
        if (o == i) continue;
        fields.push_back(Field(o));
        from.push_back(o);
    }
    return Relayout(fields, from, true);
}

// Grows the area if needed, verifies the records, copies the old slots aside, writes the new ones,
// then descriptors and header. from[k] is the old index of field k, or −1 for a field without a
// source. Record numbers and deletion marks stay as they are. The error returns come before the
// layout is edited, so the old one then remains in force.
DbStatus Table::Relayout(const std::vector<FieldDesc>& fields, const std::vector<int>& from, bool force) {
    std::uint32_t n = static_cast<std::uint32_t>(fields.size());
    std::uint32_t newLen = 0;
    bool hasUnique = false, hasText = false;
    for (const auto& f : fields) {
        newLen += f.size;
        hasUnique |= f.unique != 0;
        hasText |= f.type == 'X';
    }
    std::uint32_t newSlot = SlotSizeFor(newLen);
    std::uint32_t newOff = DataOffsetFor(n);
    std::uint32_t slots = SlotCount();
    std::uint64_t need = std::uint64_t(slots) * newSlot + newOff;
    if (need > std::uint64_t(units_) * kUnitSize) {
        // Rounds up to cover the need: with 2 units present and 2.5 needed, target is 3 and the
        // table grows by 1.
        std::uint32_t target = static_cast<std::uint32_t>(need / kUnitSize) + 1;
        DbStatus st = base_.GrowTable(number_, target - units_);
        if (st != DbStatus::DB_OK) return st;
    }
    BeginFullMap();
    // The rewrite computes new checksums from whatever it copies, so a damaged record would come
    // out looking valid if it were not found here.
    if (VerifyAll() != DbStatus::DB_OK) {
        EndFullMap();
        base_.SetLastError("Ошибка в таблице " + NameForMessages());
        return DbStatus::DB_RECKSFAIL;
    }
    slots = SlotCount();  // the blank record may just have been written
    Changed();
    InvalidateKeyIndex();
    std::uint32_t oldLen = DataLength(), oldOff = DataOffset(), oldSlot = SlotSize();
    // If neither the length nor the data offset changes, the slots stay untouched and from is not
    // consulted: a field renamed in place keeps its stored bytes.
    bool rewrite = force || newLen != oldLen || newOff != oldOff;
    if (rewrite) {
        std::vector<std::uint32_t> oldOffsets, oldSizes;
        for (int o = 0; o < static_cast<int>(FieldCount()); ++o) {
            oldOffsets.push_back(FieldOffset(o));
            oldSizes.push_back(FieldSize(o));
        }
        // Old and new slots share the area and can overlap, so the old ones are read from a copy.
        // Their offsets and sizes were collected above while the old descriptors still stood.
        std::vector<std::uint8_t> old(Area() + oldOff, Area() + oldOff + std::size_t(slots) * oldSlot);
        std::uint64_t oldEnd = oldOff + std::uint64_t(slots) * oldSlot;
        std::uint8_t* data = Area() + newOff;
        for (std::uint32_t r = 0; r < slots; ++r) {
            const std::uint8_t* os = old.data() + std::size_t(r) * oldSlot;
            std::uint8_t* ns = data + std::size_t(r) * newSlot;
            std::memset(ns, 0, newSlot);
            // Carries the first word over, so a deleted slot keeps its mark; a live one gets its
            // new checksum once its fields are in place.
            std::memcpy(ns, os, 4);
            std::uint32_t at = 4;
            for (std::uint32_t k = 0; k < n; ++k) {
                int o = from[k];
                if (o >= 0) {
                    // A text field is 8 bytes, number and length, and is copied as it is, since
                    // the text itself does not move. Other types go through CarryValue, because
                    // their size may have grown.
                    if (fields[k].type == 'X') std::memcpy(ns + at, os + oldOffsets[o], 8);
                    else CarryValue(fields[k].type, os + oldOffsets[o], oldSizes[o], ns + at, fields[k].size);
                }
                at += fields[k].size;
            }
            if (Get32(ns) <= 0xFFFFFF) Put32(ns, SumChecksum(ns + 4, newLen) & 0xFFFFFF);
        }
        std::uint64_t newEnd = newOff + std::uint64_t(slots) * newSlot;
        // A smaller layout ends earlier, and zeroing the rest leaves no old record data behind the
        // last slot.
        if (oldEnd > newEnd) std::memset(Area() + newEnd, 0, oldEnd - newEnd);
    }
    // Descriptors last: with a larger data offset they would cover the old first records.
    std::memset(Area() + kTableHeaderSize, 0, newOff - kTableHeaderSize);
    for (std::uint32_t k = 0; k < n; ++k) {
        std::uint8_t* d = Desc(static_cast<int>(k));
        d[fd::kType] = static_cast<std::uint8_t>(fields[k].type);
        Put32(d + fd::kSize, fields[k].size);
        // Copied without a terminator, which the zeroed descriptor area supplies.
        std::memcpy(d + fd::kName, fields[k].name.data(), fields[k].name.size());
        Put32(d + fd::kUnique, fields[k].unique);
        std::memcpy(d + fd::kRef, fields[k].refTable.data(), fields[k].refTable.size());
    }
    SetH(th::kDataOffset, newOff);
    SetH(th::kFields, n);
    SetH(th::kHasUnique, hasUnique ? 1 : 0);
    SetH(th::kDataLength, newLen);
    SetH(th::kSlotSize, newSlot);
    SetH(th::kHasText, hasText ? 1 : 0);
    RecomputeCapacity();
    StoreTableChecksum();
    dirty_ = true;
    // No single record is named: 0xFFFFFFFF with Renumber reports a change to the table as a
    // whole.
    RecordChange ch{number_, 0xFFFFFFFF, ChangeKind::Renumber, nullptr, nullptr, newLen};
    base_.Changed(&ch);
    EndFullMap();
    return DbStatus::DB_OK;
}

// Setting a flag is tried out first: live records are compared pair by pair under the key that
// includes the field, and a match refuses the change. With value 0 no comparison takes place. The
// work grows with the square of the record count: 1000 live records with distinct keys need 499500
// comparisons.
DbStatus Table::SetUnique(int i, std::uint32_t value) {
    if (!base_.Writable()) return DbStatus::DB_UNSUPPORTED;
    if (i < 0 || i >= static_cast<int>(FieldCount())) return DbStatus::DB_INCORRECTFORMAT;
    BeginFullMap();
    if (VerifyAll() != DbStatus::DB_OK) {
        EndFullMap();
        return DbStatus::DB_RECKSFAIL;
    }
    if (value != 0) {
        std::uint32_t saved = Get32(Desc(i) + fd::kUnique);
        std::uint32_t savedHas = H(th::kHasUnique);
        // Compare with the new key in place, then put the descriptor back. The in-place edit
        // is a change of the mapping: the damage mark goes to disk first, so a kill during the
        // comparison is detected on the next open.
        Changed();
        Put32(Desc(i) + fd::kUnique, value);
        SetH(th::kHasUnique, 1);
        std::uint32_t slots = SlotCount();
        for (std::uint32_t a = 0; a < slots; ++a) {
            if (!IsLiveSlot(a)) continue;
            for (std::uint32_t b = a + 1; b < slots; ++b) {
                if (!IsLiveSlot(b)) continue;
                if (KeyEqual(Slot(a) + 4, Slot(b) + 4)) {
                    // Both values go back before the return, so a refused request leaves
                    // descriptor and header as they were.
                    Put32(Desc(i) + fd::kUnique, saved);
                    SetH(th::kHasUnique, savedHas);
                    base_.SetLastError("Записи " + std::to_string(a) + " и " + std::to_string(b) +
                                       " уник. поля равны");
                    EndFullMap();
                    return DbStatus::DB_DOUBLEREC;
                }
            }
        }
        Put32(Desc(i) + fd::kUnique, saved);
        SetH(th::kHasUnique, savedHas);
    }
    Changed();
    InvalidateKeyIndex();
    Put32(Desc(i) + fd::kUnique, value);
    bool any = false;
    // Other fields may still be unique, so the table's flag is worked out from the descriptors and
    // not from value alone.
    for (int f = 0; f < static_cast<int>(FieldCount()); ++f) any |= Get32(Desc(f) + fd::kUnique) != 0;
    SetH(th::kHasUnique, any ? 1 : 0);
    StoreTableChecksum();
    dirty_ = true;
    base_.Changed(nullptr);
    EndFullMap();
    return DbStatus::DB_OK;
}

// Makes references to record from point to record to in the other tables. Each changed slot needs
// a new checksum, and its table's key index is dropped because a reference can be part of a key.
// Record 0 is the blank record, so from 0 is ignored. Changed is not called here; Compact has done
// that before.
void Table::RewriteReferences(std::uint32_t from, std::uint32_t to) {
    std::uint32_t type = Type();
    if ((type != kTypeBlankUncounted && type != kTypeBlank) || from == 0) return;
    std::string me = Name();
    for (int t = 0; t < base_.TableCount(); ++t) {
        Table* other = base_.GetTable(t);
        if (!other || t == number_) continue;
        // Uncounted tables are skipped by the delete check only: their references to a moved
        // record must follow it all the same, or a car would lose (or change) its client.
        if (other->Type() == kTypeHeap) continue;
        std::uint32_t off = 4;
        for (int f = 0; f < static_cast<int>(other->FieldCount()); ++f) {
            if (other->FieldLetter(f) == 'R' && AreaText(other->Desc(f) + fd::kRef, fd::kRefArea) == me) {
                for (std::uint32_t r = 0; r < other->SlotCount(); ++r) {
                    std::uint8_t* s = other->Slot(r);
                    if (Get32(s) <= 0xFFFFFF && Get32(s + off) == from) {
                        Put32(s + off, to);
                        other->StoreSlotChecksum(r);
                        other->MarkDirty();
                        other->InvalidateKeyIndex();
                    }
                }
            }
            off += other->FieldSize(f);
        }
    }
}

// Fills gaps from the end: p looks for a deleted slot from the front and q supplies the last live
// record. With slots live, deleted, live, deleted, slot 3 is cut off, record 2 moves to slot 1,
// and 2 slots are removed. Moved records change their number, so numbers held elsewhere must be
// looked up again.
std::uint32_t Table::Compact() {
    if (!base_.Writable() || SlotCount() == 0) return 0;
    Changed();
    // The index stores record numbers, so it is dropped before the first record moves.
    InvalidateKeyIndex();
    std::uint32_t removed = 0;
    std::uint32_t p = 0, q = SlotCount() - 1;
    std::uint32_t size = SlotSize();
    while (p < q) {
        if (Get32(Slot(p)) > 0xFFFFFF) {
            if (Get32(Slot(q)) > 0xFFFFFF) {
                std::memset(Slot(q), 0, size);
                SetH(th::kSlots, SlotCount() - 1);
                SetH(th::kDeleted, DeletedCount() - 1);
                --q;
                ++removed;
                continue;
            }
            std::memcpy(Slot(p), Slot(q), size);
            std::memset(Slot(q), 0, size);
            // References must follow at once: slot q can be filled by a later insert, and an old
            // reference would then name another record.
            RewriteReferences(q, p);
            SetH(th::kSlots, SlotCount() - 1);
            SetH(th::kDeleted, DeletedCount() - 1);
            --q;
            ++p;
            ++removed;
        } else {
            ++p;
        }
    }
    StoreTableChecksum();
    dirty_ = true;
    if (removed) {
        RecordChange ch{number_, 0xFFFFFFFF, ChangeKind::Renumber, nullptr, nullptr, DataLength()};
        base_.Changed(&ch);
    }
    // The removed space in whole units, rounded down, so 0 can be returned although records have
    // moved.
    return static_cast<std::uint32_t>(std::uint64_t(removed) * size / kUnitSize);
}

// ---- the heap ----

std::uint32_t HeapTable::EntryChecksum(const std::uint8_t* entry) {
    // An entry holds checksum, owner, length, flag and text at +0, +4, +8, +12 and +16. The sum
    // covers length, flag and text, 13 bytes for a text of 5, and leaves out the owner. The length
    // comes from the entry itself, so VerifyAll and GetEntry test that it fits before calling
    // this.
    return SumChecksum(entry + 8, 8 + Get32(entry + 8)) & 0xFFFFFF;
}

// A heap has only field 0; another index ends in the fatal error.
std::uint32_t HeapTable::FieldOffset(int i) const {
    if (i != 0) base_.Fatal("Поле X>0");
    return 4;
}

// Steps from entry to entry by the stored lengths. Afterwards starts_ holds the offsets in
// ascending order and used_ the end of the last entry, where AppendEntry continues. used_ is set
// only when the checksums hold.
DbStatus HeapTable::VerifyAll() {
    std::uint64_t room = std::uint64_t(units_) * kUnitSize - DataOffset();
    const std::uint8_t* d = Area() + DataOffset();
    std::uint64_t off = 0;
    std::uint32_t n = EntryCount();
    starts_.clear();
    starts_.reserve(n);
    // First the walk over the entry headers (it must be sequential), then the sums.
    for (std::uint32_t e = 0; e < n; ++e) {
        if (off + kHeapEntryHeader > room) return DbStatus::DB_RECKSFAIL;
        std::uint64_t len = Get32(d + off + 8);
        // len is 64 bits wide, so a damaged length near 4 GiB cannot wrap the sum and pass.
        if (off + kHeapEntryHeader + len > room) return DbStatus::DB_RECKSFAIL;
        starts_.push_back(static_cast<std::uint32_t>(off));
        off += kHeapEntryHeader + len;
    }
    auto sums = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            if (Get32(d + starts_[i]) != EntryChecksum(d + starts_[i])) return false;
        return true;
    };
    bool ok = true;
    // A large heap is summed by several threads: they only read, and all have ended before
    // this returns.
    constexpr std::uint64_t kParallelFrom = 8u << 20;
    // From 8 MiB on, up to 4 threads share the work; hardware_concurrency may answer 0, which max
    // turns into 1.
    unsigned threads = off >= kParallelFrom ? std::min(4u, std::max(1u, std::thread::hardware_concurrency())) : 1;
    if (threads <= 1) {
        ok = sums(0, starts_.size());
    } else {
        std::vector<std::future<bool>> parts;
        // Rounded up so that no entry is left over: 10 entries on 4 threads give chunks of 3 and
        // the ranges 0–3, 3–6, 6–9 and 9–10, ends excluded. The min calls below turn ranges past
        // the end into empty ones.
        std::size_t chunk = (starts_.size() + threads - 1) / threads;
        for (unsigned k = 1; k < threads; ++k) {
            std::size_t from = std::min(starts_.size(), k * chunk), to = std::min(starts_.size(), from + chunk);
            parts.push_back(std::async(std::launch::async, sums, from, to));
        }
        ok = sums(0, std::min(starts_.size(), chunk));
        // get() stands first so that it runs for each part even after a failure; in the other
        // order && would skip it.
        for (auto& p : parts) ok = p.get() && ok;
    }
    if (!ok) {
        starts_.clear();
        return DbStatus::DB_RECKSFAIL;
    }
    used_ = static_cast<std::uint32_t>(off);
    return DbStatus::DB_OK;
}

// Tells whether an entry found by the last VerifyAll starts at off. hint is the position expected
// next, so reading in heap order costs one comparison; otherwise a binary search finds the entry
// and moves hint behind it. AppendEntry does not extend starts_, so entries added since then give
// false.
bool HeapTable::VerifiedEntryAt(std::uint32_t off, std::size_t* hint) const {
    if (hint && *hint < starts_.size() && starts_[*hint] == off) {
        ++*hint;
        return true;
    }
    auto it = std::lower_bound(starts_.begin(), starts_.end(), off);
    if (it == starts_.end() || *it != off) return false;
    if (hint) *hint = static_cast<std::size_t>(it - starts_.begin()) + 1;
    return true;
}

DbStatus HeapTable::GetEntry(std::uint32_t off, const std::uint8_t** entry) const {
    // An offset of −1 marks a deleted text: it names no entry (reading it as 0 would hand
    // out another record's text).
    if (off == 0xFFFFFFFF || off >= used_ || used_ - off < kHeapEntryHeader) return DbStatus::DB_NOREC;
    const std::uint8_t* e = Area() + DataOffset() + off;
    std::uint32_t len = Get32(e + 8);
    // With used_ 100 and off 80, 20 bytes are left, of which the header takes 16, so the length
    // may be at most 4. The test above keeps this subtraction from wrapping, and the length must
    // fit before the checksum runs over that many bytes.
    if (len > used_ - off - kHeapEntryHeader) return DbStatus::DB_NOREC;
    if (Get32(e) != EntryChecksum(e)) return DbStatus::DB_RECKSFAIL;
    *entry = e;
    return DbStatus::DB_OK;
}

// Adds an entry behind the last one and returns its offset, counted from the data offset. Space of
// deleted texts is not searched. The position comes from used_, so an existing heap has to be
// walked by VerifyAll before entries are added.
DbStatus HeapTable::AppendEntry(std::uint32_t owner, const std::uint8_t* text, std::uint32_t length,
                                std::uint32_t inlineFlag, std::uint32_t* off) {
    if (!base_.Writable()) return DbStatus::DB_UNSUPPORTED;
    // Copied before the table grows, so that the source may lie in the heap itself.
    std::vector<std::uint8_t> copy(text, text + length);
    for (;;) {
        std::uint64_t room = std::uint64_t(units_) * kUnitSize - DataOffset();
        if (std::uint64_t(used_) + kHeapEntryHeader + length < room) break;
        // Asks for about ten times the text's length, so that growth is needed less often; the + 1
        // makes progress certain for short texts, where the quotient is 0.
        DbStatus st = base_.GrowTable(number_, static_cast<std::uint32_t>(std::uint64_t(length) * 10 / kUnitSize) + 1);
        if (st != DbStatus::DB_OK) return st;
    }
    Changed();
    std::uint8_t* e = Area() + DataOffset() + used_;
    Put32(e + 4, owner);
    Put32(e + 8, length);
    Put32(e + 12, inlineFlag);
    if (length) std::memcpy(e + 16, copy.data(), length);
    // Comes after the other fields, because the sum reads length, flag and text from the entry.
    Put32(e, EntryChecksum(e));
    *off = used_;
    used_ += kHeapEntryHeader + length;
    SetH(th::kSlots, EntryCount() + 1);
    dirty_ = true;
    base_.Changed(nullptr);
    return DbStatus::DB_OK;
}

// n is a byte offset here, not a record number, and the slot handed out begins at the owner word,
// behind the checksum.
DbStatus HeapTable::GetRecord(std::uint32_t n, const std::uint8_t** slot) {
    const std::uint8_t* e = nullptr;
    DbStatus st = GetEntry(n, &e);
    if (st == DbStatus::DB_OK) *slot = e + 4;
    return st;
}

// The heap has no records of a fixed length: a caller sizes its buffer by DataLength(),
// which is 0 here, so copying an entry (12 + L bytes) into it would run past it. Entries
// are read with GetEntry and written with AppendEntry.
DbStatus HeapTable::ReadRecord(std::uint32_t, std::uint8_t*) { return DbStatus::DB_UNSUPPORTED; }

DbStatus HeapTable::InsertRecord(const std::uint8_t*, bool, std::uint32_t*, std::uint32_t*) {
    return DbStatus::DB_UNSUPPORTED;
}

DbStatus HeapTable::VerifySlot(std::uint32_t off) const {
    const std::uint8_t* e = nullptr;
    return GetEntry(off, &e);
}

// An offset at or beyond used_ is ignored. One below it must be the start of an entry, because the
// length that bounds the sum is read from there.
void HeapTable::StoreSlotChecksum(std::uint32_t off) {
    if (off >= used_) return;
    std::uint8_t* e = Area() + DataOffset() + off;
    Put32(e, EntryChecksum(e));
}

}  // namespace tarvix::db
