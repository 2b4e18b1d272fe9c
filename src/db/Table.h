#pragma once
// A table of the base file: the handle on one table area and every operation on its
// records, texts, layout and compaction.
//
// Addresses: the base may be remapped by any operation that grows the file (an insert into
// a full table, a text append, a restructure). A table keeps offsets, never pointers, and
// every pointer an operation returns (GetRecord, GetEntry) is valid only until the next
// changing operation on the base. Input data may point into the mapping: operations copy it
// before they can grow anything.
//
// Names (table names, field names, referenced-table names) are CP1251 bytes as stored.
// Threads: the engine's thread only.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/DbStatus.h"
#include "db/Layout.h"

namespace tarvix::db {

class BaseFile;

// In-memory form of a field descriptor.
struct FieldDesc {
    std::string name;      // CP1251, at most 24 characters
    char type = 'N';       // type letter
    std::uint32_t size = 4;
    std::uint32_t unique = 0;
    std::string refTable;  // R fields: referenced table name
};

// What a secret field shows in place of a set value to a session without the right to it.
inline constexpr const char* kMaskedSecret = "********";

// Output of serialisation: appends to bytes when set, and always counts.
struct WireOut {
    std::vector<std::uint8_t>* bytes = nullptr;
    std::size_t count = 0;
    // A field that travels masked (a server's secret to a session without the right to it).
    int hideTable = -1;
    int hideField = -1;
    void Put(const void* p, std::size_t n);
    void Put32(std::uint32_t v) { Put(&v, 4); }
};

// One step of a value path: the field to take and the table the previous step's value
// refers to (ignored for the first step).
struct PathStep {
    int field = -1;
    int table = -1;
};

class Table {
public:
    Table(BaseFile& base, int number, std::uint32_t start, std::uint32_t units);
    virtual ~Table() = default;

    int Number() const { return number_; }
    std::uint32_t Start() const { return start_; }
    std::uint32_t Units() const { return units_; }
    std::string Name() const;  // CP1251
    // The table as a damage message names it, UTF-8: the text heap and the directory by the
    // names their types require (a flipped byte of a stored name is not repeated to the
    // user), any other table by its stored name, or "№n" (its number) when that is not a
    // name a table can be given.
    std::string NameForMessages() const;
    std::uint32_t Type() const { return H(th::kType); }
    std::uint32_t SlotCount() const { return H(th::kSlots); }
    std::uint32_t DeletedCount() const { return H(th::kDeleted); }
    std::uint32_t LiveCount() const;  // slots − deleted (the blank record 0 counts)
    std::uint32_t Capacity() const { return H(th::kCapacity); }
    std::uint32_t FieldCount() const { return H(th::kFields); }
    std::uint32_t DataLength() const { return H(th::kDataLength); }
    std::uint32_t SlotSize() const { return H(th::kSlotSize); }
    std::uint32_t DataOffset() const { return H(th::kDataOffset); }
    bool HasUnique() const { return H(th::kHasUnique) != 0; }
    bool HasText() const { return H(th::kHasText) != 0; }

    FieldDesc Field(int i) const;
    char FieldLetter(int i) const;
    std::uint32_t FieldSize(int i) const;
    // Offset of field i inside a slot: 4 + sizes of the fields before it.
    virtual std::uint32_t FieldOffset(int i) const;
    // Field index by exact name, or −1 (last error "В таблице %s\nнет поля %s"; shown as a
    // warning when message is set and the engine has a user interface).
    int FindField(std::string_view name, bool message, std::uint32_t* offset = nullptr);

    // Full map bracket around record work. The first begin writes the blank record 0 of an
    // empty table that has one. Nested begins count. Status 0, 16 or 17.
    DbStatus BeginFullMap();
    DbStatus EndFullMap();
    int FullMapDepth() const { return fullMaps_; }

    // Checks every live slot (heap: every entry, and recomputes the used length). 0 or 12.
    virtual DbStatus VerifyAll();

    // Records. GetRecord: address of slot n (checksum word first); 7, 8, 12.
    virtual DbStatus GetRecord(std::uint32_t n, const std::uint8_t** slot);
    virtual DbStatus ReadRecord(std::uint32_t n, std::uint8_t* dest);
    // Inserts DataLength() bytes. collision (optional) gets the colliding record on 11.
    virtual DbStatus InsertRecord(const std::uint8_t* data, bool checkKey, std::uint32_t* recNo,
                                  std::uint32_t* collision = nullptr);
    virtual DbStatus UpdateRecord(std::uint32_t n, const std::uint8_t* data, bool checkKey,
                                  std::uint32_t* collision = nullptr);
    // referencing (optional) gets the name of the first table holding a reference on 13.
    virtual DbStatus DeleteRecord(std::uint32_t n, bool checkRelations,
                                  std::string* referencing = nullptr);
    bool IsLiveSlot(std::uint32_t n) const;

    // The first live record equal to data on every unique field, or −1 (skip: a record
    // number not to compare with, or −1).
    std::int64_t FindCollision(const std::uint8_t* data, std::int64_t skip = -1) const;
    // Relation check of a delete: 0 or 13 with the referencing table's name.
    DbStatus CheckRelations(std::uint32_t n, std::string* referencing) const;

    // Wire form of a record (data: record data bytes). X fields travel with their whole
    // text. With out.bytes null only the size is counted.
    DbStatus SerializeData(const std::uint8_t* data, WireOut& out);
    // Wire form of field i whose stored value is at v.
    DbStatus SerializeField(int i, const std::uint8_t* v, WireOut& out);
    DbStatus SerializeRecord(std::uint32_t n, WireOut& out);
    // Each R field is followed by the referenced record, recursively (depth limited, so a
    // cycle of relations ends); a referenced record that cannot be read adds nothing.
    DbStatus SerializeWithRelations(std::uint32_t n, WireOut& out, int depth = 0);
    // Parses a record wire form into dest (DataLength() bytes), storing, changing or
    // deleting texts as it goes (dest's current X values name the texts of the record being
    // updated when newRecord is false). in advances past the record. 0, 21 or a text error.
    DbStatus ParseWire(const std::uint8_t*& in, const std::uint8_t* end, std::uint8_t* dest,
                       bool newRecord);
    // Wire form of the value at the end of a path from record data (10 if a related record
    // cannot be read, 21 for a bad step).
    DbStatus ResolvePath(const std::uint8_t* data, const std::vector<PathStep>& path,
                         WireOut& out);

    // Layout changes.
    virtual DbStatus Restructure(const std::vector<FieldDesc>& fields);
    virtual DbStatus DeleteField(int i);
    virtual DbStatus SetUnique(int i, std::uint32_t value);
    // Closes up deleted slots (rewriting references); returns whole units freed.
    virtual std::uint32_t Compact();

    // Checksum word of a slot: 0, 8 (deleted) or 12.
    virtual DbStatus VerifySlot(std::uint32_t n) const;
    virtual void StoreSlotChecksum(std::uint32_t n);

    // Recomputes and stores the table checksum so that it verifies although it covers its
    // own upper bytes; true when the stored value verifies.
    void StoreTableChecksum();
    bool TableChecksumOk() const;
    static std::uint32_t ComputeTableChecksum(const std::uint8_t* area, std::uint32_t fields);
    // Header structure consistent with the area size (magic, counts, offsets, names).
    bool HeaderSane() const;

    // The in-memory index of the unique key (never stored): built by the first collision
    // search, kept up to date by this table's record operations, dropped by anything that
    // rewrites slots wholesale.
    void InvalidateKeyIndex() { keyIndex_.clear(); keyIndexBuilt_ = false; }

    bool Dirty() const { return dirty_; }
    void ClearDirty() { dirty_ = false; }
    void MarkDirty() { dirty_ = true; }

    // Engine use: placement after growth or compaction.
    void Place(std::uint32_t start, std::uint32_t units) { start_ = start; units_ = units; }
    void RecomputeCapacity();

    std::uint8_t* Area() const;  // defined in BaseFile.h (inline)
    std::uint8_t* Slot(std::uint32_t n) const { return Area() + DataOffset() + std::size_t(n) * SlotSize(); }

protected:
    std::uint32_t H(std::uint32_t off) const { return Get32(Area() + off); }
    void SetH(std::uint32_t off, std::uint32_t v) { Put32(Area() + off, v); }
    std::uint8_t* Desc(int i) const { return Area() + kTableHeaderSize + std::size_t(i) * kFieldDescSize; }
    // Makes room for one more slot; 0 or 17.
    DbStatus EnsureSlotRoom();
    void EnsureBlank();
    bool KeyEqual(const std::uint8_t* a, const std::uint8_t* b) const;
    void RewriteReferences(std::uint32_t from, std::uint32_t to);
    // Rewrites every slot into a new field list; from[k] is the old field carried into new
    // field k, or −1. force: rewrite even when the data length and offset stay.
    DbStatus Relayout(const std::vector<FieldDesc>& fields, const std::vector<int>& from, bool force);
    void Changed();  // marks the base about to change (damage mark) — call before writing

    std::uint64_t KeyHash(const std::uint8_t* data) const;
    bool KeyIndexUsable() const;
    void IndexAdd(std::uint32_t n, const std::uint8_t* data);
    void IndexRemove(std::uint32_t n, const std::uint8_t* data);

    BaseFile& base_;
    mutable std::unordered_multimap<std::uint64_t, std::uint32_t> keyIndex_;
    mutable bool keyIndexBuilt_ = false;
    int number_;
    std::uint32_t start_;
    std::uint32_t units_;
    int fullMaps_ = 0;
    bool dirty_ = false;
};

// The text heap XTab: entries laid end to end in the data area.
class HeapTable final : public Table {
public:
    using Table::Table;

    std::uint32_t UsedLength() const { return used_; }
    std::uint32_t EntryCount() const { return H(th::kSlots); }

    DbStatus VerifyAll() override;
    // Entry at byte offset off of the data area: address of its first byte (the checksum
    // word); 7 when off is −1 (a deleted text), at or past the used length, or the entry
    // does not fit; 12 on a checksum mismatch.
    DbStatus GetEntry(std::uint32_t off, const std::uint8_t** entry) const;
    // Appends an entry; off gets its offset. 0 or 17.
    DbStatus AppendEntry(std::uint32_t owner, const std::uint8_t* text, std::uint32_t length,
                         std::uint32_t inlineFlag, std::uint32_t* off);

    std::uint32_t FieldOffset(int i) const override;
    // Address of the entry at offset n, just past its checksum word.
    DbStatus GetRecord(std::uint32_t n, const std::uint8_t** slot) override;
    // Refused (22): see Table.cpp.
    DbStatus ReadRecord(std::uint32_t n, std::uint8_t* dest) override;
    DbStatus InsertRecord(const std::uint8_t*, bool, std::uint32_t*, std::uint32_t* = nullptr) override;
    DbStatus UpdateRecord(std::uint32_t, const std::uint8_t*, bool, std::uint32_t*) override {
        return DbStatus::DB_UNSUPPORTED;
    }
    DbStatus DeleteRecord(std::uint32_t, bool, std::string*) override { return DbStatus::DB_UNSUPPORTED; }
    DbStatus Restructure(const std::vector<FieldDesc>&) override { return DbStatus::DB_UNSUPPORTED; }
    DbStatus DeleteField(int) override { return DbStatus::DB_UNSUPPORTED; }
    DbStatus SetUnique(int, std::uint32_t) override { return DbStatus::DB_UNSUPPORTED; }
    std::uint32_t Compact() override { return 0; }
    DbStatus VerifySlot(std::uint32_t off) const override;
    void StoreSlotChecksum(std::uint32_t off) override;
    // After VerifyAll: whether off is the start of a verified entry (the open-time
    // directory check uses it instead of summing every text a second time).
    // hint: the index found last time (directory entries mostly follow the heap's order).
    bool VerifiedEntryAt(std::uint32_t off, std::size_t* hint = nullptr) const;
    bool HasVerifiedEntries() const { return !starts_.empty() && starts_.size() == EntryCount(); }
    void ForgetVerifiedEntries() { starts_.clear(); starts_.shrink_to_fit(); }

    // Engine use (heap compaction).
    void SetUsedLength(std::uint32_t used) { used_ = used; }
    void SetEntryCount(std::uint32_t n) { SetH(th::kSlots, n); }
    static std::uint32_t EntryChecksum(const std::uint8_t* entry);

private:
    std::uint32_t used_ = 0;
    std::vector<std::uint32_t> starts_;  // entry offsets found by the last VerifyAll
};

}  // namespace tarvix::db
