/*
 * Exercises record storage through a real base file: slot reuse, unique keys, reference counting,
 * text values, wire parsing, compaction and changes of table layout. The fixture opens a base for
 * each test, and its helpers build records field by field or by parsing wire bytes, hand them to
 * the table and check the returned status. Tables made through the fixture are kept in the
 * full-map state until the test ends, so tests that change a table's layout must end that state
 * first. The heap compaction test manages its own base because it has to close and reopen it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "db/BaseFile.h"
#include "db/storage_fixture.h"

namespace tarvix::db {
namespace {

using testing::PeopleFields;
using testing::Rec;
using testing::StorageEnv;
using testing::Wire;

class Records : public ::testing::Test {
protected:
    void SetUp() override { base = env.Open(); }

    // Leaves the new table in the full-map state and notes it in held, so that TearDown can end
    // that state. A test that calls EndFullMap itself must also clear held, or the state would be
    // ended twice.
    Table* Make(const char* name, std::uint32_t type, std::vector<FieldDesc> fields = PeopleFields()) {
        int n = -1;
        EXPECT_EQ(base->CreateTable(name, type, fields, 1, &n), DbStatus::DB_OK);
        Table* t = base->GetTable(n);
        t->BeginFullMap();
        held.push_back(t);
        return t;
    }
    // Runs before the fixture's members are destroyed, so the pointers in held still refer to
    // tables of an open base.
    void TearDown() override {
        for (Table* t : held) t->EndFullMap();
    }
    // Inserts with the unique check on. An empty name leaves field 1 as Rec set it up, so tables
    // whose second field is not a string can use this helper too. The number starts at 0xFFFFFFFF
    // so that one left unset cannot pass for a low slot.
    std::uint32_t Insert(Table* t, std::uint32_t id, const std::string& name = "", DbStatus expect = DbStatus::DB_OK) {
        Rec r(*t);
        r.N(0, id);
        if (!name.empty()) r.S(1, name);
        std::uint32_t no = 0xFFFFFFFF;
        EXPECT_EQ(t->InsertRecord(r.data(), true, &no), expect);
        return no;
    }
    // Takes the wire path: ParseWire turns the bytes into a record image, which is then inserted
    // without the unique check.
    std::uint32_t InsertWire(Table* t, const Wire& w) {
        std::vector<std::uint8_t> rec(t->DataLength());
        const std::uint8_t* in = w.bytes.data();
        EXPECT_EQ(t->ParseWire(in, w.bytes.data() + w.bytes.size(), rec.data(), true), DbStatus::DB_OK);
        std::uint32_t no = 0;
        EXPECT_EQ(t->InsertRecord(rec.data(), false, &no), DbStatus::DB_OK);
        return no;
    }
    // Reads the stored record first, so that ParseWire, called with false for an existing record,
    // works over the current values, including the record's own text reference. A parse failure is
    // returned to the test and nothing is updated.
    DbStatus UpdateWire(Table* t, std::uint32_t n, const Wire& w) {
        std::vector<std::uint8_t> rec(t->DataLength());
        EXPECT_EQ(t->ReadRecord(n, rec.data()), DbStatus::DB_OK);
        const std::uint8_t* in = w.bytes.data();
        DbStatus st = t->ParseWire(in, w.bytes.data() + w.bytes.size(), rec.data(), false);
        if (st != DbStatus::DB_OK) return st;
        return t->UpdateRecord(n, rec.data(), false);
    }
    // Follows the text reference held in the record. The default field 2 is the note in the
    // PeopleFields layout; a test that reorders the fields must pass the new index.
    std::string TextOf(Table* t, std::uint32_t n, int field = 2) {
        Rec r(*t);
        EXPECT_EQ(t->ReadRecord(n, r.bytes().data()), DbStatus::DB_OK);
        std::string text;
        std::uint32_t flag = 0;
        EXPECT_EQ(base->ReadText(r.At(field), &text, &flag), DbStatus::DB_OK);
        return text;
    }

    // Declared before base, so it is destroyed after it: the base is gone before the environment
    // it was opened from.
    StorageEnv env;
    std::unique_ptr<BaseFile> base;
    std::vector<Table*> held;
};

TEST_F(Records, InsertReusesTheLowestDeletedSlot) {
    Table* t = Make("P", kTypeBlank);
    for (std::uint32_t i = 1; i <= 5; ++i) Insert(t, i);
    // Slot 4 is freed before slot 2, yet 2 is filled first: the lowest number decides, not the
    // earliest deletion.
    ASSERT_EQ(t->DeleteRecord(4, true), DbStatus::DB_OK);
    ASSERT_EQ(t->DeleteRecord(2, true), DbStatus::DB_OK);
    EXPECT_EQ(Insert(t, 10), 2u);
    EXPECT_EQ(Insert(t, 11), 4u);
    EXPECT_EQ(Insert(t, 12), 6u);  // none deleted: the old slot count
    EXPECT_EQ(t->DeletedCount(), 0u);
}

// With a blank record, slot 0 is reserved and cannot be changed or deleted. Without one, slot 0 is
// simply the first inserted record, so the same update succeeds.
TEST_F(Records, RecordZeroUpdateRefusedOnlyInTablesWithABlankRecord) {
    Table* blank = Make("B", kTypeBlank);
    Table* plain = Make("P", kTypeNoBlank);
    Insert(plain, 1);
    Rec r(*plain);
    r.N(0, 9);
    EXPECT_EQ(blank->UpdateRecord(0, r.data(), false), DbStatus::DB_HASREL);
    EXPECT_EQ(plain->UpdateRecord(0, r.data(), false), DbStatus::DB_OK);
    // Preset to a non-empty value so that the check below shows the call clears it: the refusal
    // comes from the blank record, not from a referring table.
    std::string ref = "x";
    EXPECT_EQ(blank->DeleteRecord(0, false, &ref), DbStatus::DB_HASREL);
    EXPECT_EQ(ref, "");
}

// Client a is referred to by a car, client c by a visit. Cars is of an uncounted type, so its
// reference does not stop the deletion of a; the one from Visits does, and the table's name is
// handed back.
TEST_F(Records, ReferencesCountUnlessHeldByAnUncountedTable) {
    Table* clients = Make("Clients", kTypeBlank);
    std::vector<FieldDesc> refs{{"Id", 'N', 4, 0, ""}, {"Client", 'R', 4, 0, "Clients"}};
    Table* cars = Make("Cars", kTypeBlankUncounted, refs);
    Table* visits = Make("Visits", kTypeBlank, refs);
    std::uint32_t a = Insert(clients, 1), c = Insert(clients, 2);
    Rec car(*cars);
    car.N(0, 1).N(1, a);
    std::uint32_t no;
    ASSERT_EQ(cars->InsertRecord(car.data(), false, &no), DbStatus::DB_OK);
    Rec visit(*visits);
    visit.N(0, 1).N(1, c);
    ASSERT_EQ(visits->InsertRecord(visit.data(), false, &no), DbStatus::DB_OK);
    std::string ref;
    EXPECT_EQ(clients->DeleteRecord(a, true, &ref), DbStatus::DB_OK);
    EXPECT_EQ(clients->DeleteRecord(c, true, &ref), DbStatus::DB_HASREL);
    EXPECT_EQ(ref, "Visits");
    // The two failures are distinct: a slot that exists but is already deleted gives DB_DELREC, a
    // number past the last slot DB_NOREC.
    EXPECT_EQ(clients->DeleteRecord(a, true, &ref), DbStatus::DB_DELREC);
    EXPECT_EQ(clients->DeleteRecord(99, true, &ref), DbStatus::DB_NOREC);
}

TEST_F(Records, UniqueKeyRefusesDuplicatesCaseInsensitively) {
    // There is no blank record, so Ivanov is record 0 and Petrov record 1; that is why the
    // collision below reports 0.
    Table* t = Make("U", kTypeNoBlank, {{"Id", 'N', 4, 0, ""}, {"Name", 'S', 21, 1, ""}});
    Insert(t, 1, "Ivanov");
    std::uint32_t p = Insert(t, 2, "Petrov");
    Insert(t, 3, "IVANOV", DbStatus::DB_DOUBLEREC);
    Rec r(*t);
    r.N(0, 5).S(1, "ivanov");
    std::uint32_t hit = 0;
    EXPECT_EQ(t->UpdateRecord(p, r.data(), true, &hit), DbStatus::DB_DOUBLEREC);
    EXPECT_EQ(hit, 0u);
    r.S(1, "PETROV");  // own key, other case: no check against itself
    EXPECT_EQ(t->UpdateRecord(p, r.data(), true), DbStatus::DB_OK);
}

TEST_F(Records, UniqueRealKeyTreatsEveryNaNAsOneValue) {
    Table* t = Make("U", kTypeNoBlank, {{"Id", 'N', 4, 0, ""}, {"Value", 'F', 8, 1, ""}});
    // Three bit patterns that are all NaN: a plain one, one with another payload and one with the
    // sign bit set. A NaN compares unequal even to itself, so an ordinary == test would let all
    // three in as different keys.
    const std::uint64_t nans[] = {0x7FF8000000000000ull, 0x7FF8000000000001ull, 0xFFF8000000000000ull};
    Rec r(*t);
    std::uint32_t no;
    std::memcpy(r.At(1), &nans[0], 8);
    ASSERT_EQ(t->InsertRecord(r.data(), true, &no), DbStatus::DB_OK);
    for (std::uint64_t other : {nans[1], nans[2]}) {
        std::memcpy(r.At(1), &other, 8);
        EXPECT_EQ(t->InsertRecord(r.data(), true, &no), DbStatus::DB_DOUBLEREC) << std::hex << other;
    }
}

// Takes one key index through each kind of change. Slot 0 is blank, a is 1 and b is 2; after every
// step a lookup must see the new keys and no longer the old ones.
TEST_F(Records, UniqueKeyFollowsUpdatesDeletesAndCompaction) {
    Table* t = Make("U", kTypeBlank, {{"Id", 'N', 4, 0, ""}, {"Name", 'S', 21, 1, ""}});
    std::uint32_t a = Insert(t, 1, "Ivanov");  // the first search builds the key index
    std::uint32_t b = Insert(t, 2, "Petrov");
    Rec r(*t);
    ASSERT_EQ(t->UpdateRecord(a, r.N(0, 1).S(1, "Sidorov").data(), true), DbStatus::DB_OK);
    Insert(t, 3, "ivanov");                          // the old key is free again
    Insert(t, 4, "SIDOROV", DbStatus::DB_DOUBLEREC);  // the new one is taken
    ASSERT_EQ(t->DeleteRecord(b, true), DbStatus::DB_OK);
    std::uint32_t c = Insert(t, 5, "Petrov");
    EXPECT_EQ(c, b);
    // Slots 2 (Petrov) and 3 (ivanov) are now live and 1 is free, so compaction moves record 3
    // into slot 1. A key index still holding 3 would point past the end.
    ASSERT_EQ(t->DeleteRecord(a, true), DbStatus::DB_OK);
    t->Compact();  // renumbers the last record into the freed slot
    std::uint32_t hit = 0;
    ASSERT_EQ(t->InsertRecord(r.N(0, 6).S(1, "IVANOV").data(), true, &hit, &hit), DbStatus::DB_DOUBLEREC);
    Rec found(*t);
    ASSERT_EQ(t->ReadRecord(hit, found.bytes().data()), DbStatus::DB_OK);
    // Checks the id rather than the slot: id 3 belongs to the ivanov record, wherever compaction
    // put it.
    EXPECT_EQ(found.Get(0), 3u);
    // An empty name collides with the blank record 0, which a walk in record order meets first.
    ASSERT_EQ(t->InsertRecord(r.N(0, 7).S(1, "").data(), true, &hit, &hit), DbStatus::DB_DOUBLEREC);
    EXPECT_EQ(hit, 0u);
}

TEST_F(Records, SetUniqueReportsTheFirstEqualPair) {
    Table* t = Make("U", kTypeNoBlank, {{"Id", 'N', 4, 0, ""}, {"Name", 'S', 21, 0, ""}});
    Insert(t, 1, "a");
    Insert(t, 2, "b");
    Insert(t, 3, "B");
    // The full map is ended before the key is changed, and held is emptied so that TearDown does
    // not end it again.
    t->EndFullMap();
    held.clear();
    // Records 0, 1 and 2 hold a, b and B. The last two are equal when case is ignored, so the
    // message names 1 and 2, and the refused call must leave the table without a unique key. The
    // ids in field 0 all differ, so that field is accepted.
    EXPECT_EQ(t->SetUnique(1, 1), DbStatus::DB_DOUBLEREC);
    EXPECT_EQ(base->LastError(), "Записи 1 и 2 уник. поля равны");
    EXPECT_FALSE(t->HasUnique());
    EXPECT_EQ(t->SetUnique(0, 1), DbStatus::DB_OK);
    EXPECT_TRUE(t->HasUnique());
}

TEST_F(Records, ChangingATextToTheSameTextWritesNothing) {
    Table* t = Make("P", kTypeBlank);
    std::uint32_t n = InsertWire(t, Wire().N(1).S("a").X("first"));
    // Both counts are taken after the insert, which stores a text itself, so the differences below
    // belong to the updates alone.
    std::uint32_t entries = base->XTab().EntryCount();
    std::uint32_t changes = base->GetBackup().ChangeCount();
    ASSERT_EQ(UpdateWire(t, n, Wire().N(1).S("a").X("first")), DbStatus::DB_OK);
    EXPECT_EQ(base->XTab().EntryCount(), entries);
    EXPECT_EQ(base->GetBackup().ChangeCount(), changes + 1);  // the record update only
    ASSERT_EQ(UpdateWire(t, n, Wire().N(1).S("a").X("second")), DbStatus::DB_OK);
    EXPECT_EQ(base->XTab().EntryCount(), entries + 1);  // old entry kept until the next open
    EXPECT_EQ(TextOf(t, n), "second");
}

TEST_F(Records, EmptyTextInAnUpdateDeletesTheStoredText) {
    Table* t = Make("P", kTypeBlank);
    std::uint32_t n = InsertWire(t, Wire().N(1).S("a").X("gone soon"));
    Rec r(*t);
    ASSERT_EQ(t->ReadRecord(n, r.bytes().data()), DbStatus::DB_OK);
    // Saved before the update, because the update clears the reference in the record and the
    // directory entry could not be found afterwards.
    std::uint32_t xd = Get32(r.At(2));
    ASSERT_EQ(UpdateWire(t, n, Wire().N(1).S("a").X("")), DbStatus::DB_OK);
    ASSERT_EQ(t->ReadRecord(n, r.bytes().data()), DbStatus::DB_OK);
    EXPECT_EQ(Get32(r.At(2)), 0u);
    EXPECT_EQ(Get32(r.At(2) + 4), 0u);
    std::uint8_t dir[8];
    // The directory record is still live and readable after the text is gone; what changes is its
    // content, which must hold exactly these two values.
    ASSERT_EQ(base->XDir().ReadRecord(xd, dir), DbStatus::DB_OK);
    EXPECT_EQ(Get32(dir), 1u);
    EXPECT_EQ(Get32(dir + 4), 0xFFFFFFFFu);
}

// A text on the wire carries a directory number next to its content. The update must go by the
// number in the stored record, not the one sent, or writing to b would replace a's text.
TEST_F(Records, AnUpdateCannotReachAnotherRecordsText) {
    Table* t = Make("P", kTypeBlank);
    std::uint32_t a = InsertWire(t, Wire().N(1).S("a").X("text of a"));
    std::uint32_t b = InsertWire(t, Wire().N(2).S("b").X("text of b"));
    Rec ra(*t);
    ASSERT_EQ(t->ReadRecord(a, ra.bytes().data()), DbStatus::DB_OK);
    std::uint32_t xdA = Get32(ra.At(2));
    // b's update names a's directory entry: it must change b's own text only.
    ASSERT_EQ(UpdateWire(t, b, Wire().N(2).S("b").X("forged", xdA)), DbStatus::DB_OK);
    EXPECT_EQ(TextOf(t, a), "text of a");
    EXPECT_EQ(TextOf(t, b), "forged");
    // The same with an empty text, which deletes: b loses its own text and a keeps its own.
    ASSERT_EQ(UpdateWire(t, b, Wire().N(2).S("b").X("", xdA)), DbStatus::DB_OK);
    EXPECT_EQ(TextOf(t, a), "text of a");
}

// ParseWire itself must refuse these, before any record is inserted. The last case writes the
// text's header by hand: it announces 1000 bytes while only one more four-byte number follows.
TEST_F(Records, MalformedWireRecordsAreRefused) {
    Table* t = Make("P", kTypeBlank);
    const std::vector<Wire> cases = {
        Wire().N(1),                                   // ends inside the record
        Wire().N(1).Put("abc", 3),                     // S without its NUL
        Wire().N(1).S(std::string(21, 'a')).X(""),     // S longer than its field
        Wire().N(1).S("a").N(0).N(1000).N(1),          // X length past the end
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::vector<std::uint8_t> rec(t->DataLength());
        const std::uint8_t* in = cases[i].bytes.data();
        EXPECT_EQ(t->ParseWire(in, cases[i].bytes.data() + cases[i].bytes.size(), rec.data(), true),
                  DbStatus::DB_INCORRECTFORMAT)
            << "case " << i;
    }
}

TEST_F(Records, SerialisedRecordReadsBackThroughTheWire) {
    Table* t = Make("P", kTypeBlank);
    Wire w = Wire().N(7).S("Сидоров").X("заметка");
    std::uint32_t n = InsertWire(t, w);
    std::vector<std::uint8_t> out;
    WireOut o{&out};
    ASSERT_EQ(t->SerializeRecord(n, o), DbStatus::DB_OK);
    // A WireOut without a target vector only counts, so a caller can learn the size beforehand.
    // Both passes must agree to the byte.
    WireOut count;
    ASSERT_EQ(t->SerializeRecord(n, count), DbStatus::DB_OK);
    EXPECT_EQ(count.count, out.size());
    Rec r(*t);
    ASSERT_EQ(t->ReadRecord(n, r.bytes().data()), DbStatus::DB_OK);
    // The output differs from the input in one place: the text now carries the directory number it
    // was stored under, read here from the record.
    Wire expect = Wire().N(7).S("Сидоров").X("заметка", Get32(r.At(2)));
    EXPECT_EQ(out, expect.bytes);
}

TEST_F(Records, RelationExpansionOfACycleEnds) {
    std::vector<FieldDesc> f{{"Id", 'N', 4, 0, ""}, {"Other", 'R', 4, 0, "B"}};
    std::vector<FieldDesc> g{{"Id", 'N', 4, 0, ""}, {"Other", 'R', 4, 0, "A"}};
    // A is created while B does not exist yet, so a relation may name a table that comes later.
    // Without that, two tables could not refer to each other.
    Table* a = Make("A", kTypeNoBlank, f);
    Table* b = Make("B", kTypeNoBlank, g);
    Rec ra(*a), rb(*b);
    std::uint32_t no;
    ASSERT_EQ(a->InsertRecord(ra.N(0, 1).N(1, 0).data(), false, &no), DbStatus::DB_OK);
    ASSERT_EQ(b->InsertRecord(rb.N(0, 2).N(1, 0).data(), false, &no), DbStatus::DB_OK);
    WireOut o;
    ASSERT_EQ(a->SerializeWithRelations(0, o), DbStatus::DB_OK);
    // Record 0 of A and record 0 of B refer to each other, so expansion has no natural end and
    // stops at a fixed depth. Each level adds two four-byte fields: 10 levels of 8 bytes give 80.
    EXPECT_EQ(o.count, 8u * 10);  // the record and nine levels of relations
}

TEST_F(Records, TheTextHeapIsNotReadOrWrittenAsARecordTable) {
    HeapTable& heap = base->XTab();
    std::uint32_t xd = 0;
    // Puts an entry in the heap first, so that the refusals below come from the kind of table and
    // not from its being empty. The length 10 is nine letters and spaces plus the NUL.
    ASSERT_EQ(base->StoreNewText(reinterpret_cast<const std::uint8_t*>("some text"), 10, 1, &xd), DbStatus::DB_OK);
    std::vector<std::uint8_t> rec(heap.DataLength() + 1);  // what a caller sizes by the table
    EXPECT_EQ(heap.ReadRecord(0, rec.data()), DbStatus::DB_UNSUPPORTED);
    std::uint32_t no;
    EXPECT_EQ(heap.InsertRecord(rec.data(), false, &no), DbStatus::DB_UNSUPPORTED);
    WireOut out;
    EXPECT_EQ(heap.SerializeRecord(0, out), DbStatus::DB_UNSUPPORTED);
    // A relation naming the heap is not followed.
    Table* t = Make("T", kTypeNoBlank, {{"Id", 'N', 4, 0, ""}, {"Text", 'R', 4, 0, "XTab"}});
    Rec r(*t);
    ASSERT_EQ(t->InsertRecord(r.N(0, 1).N(1, 0).data(), false, &no), DbStatus::DB_OK);
    WireOut expanded;
    ASSERT_EQ(t->SerializeWithRelations(no, expanded), DbStatus::DB_OK);
    // Just the record's own two four-byte fields: the relation to the heap adds nothing.
    EXPECT_EQ(expanded.count, 8u);
}

TEST_F(Records, CompactDropsTrailingDeletedAndRenumbersReferences) {
    Table* c = Make("Clients", kTypeBlank);
    Table* v = Make("Visits", kTypeBlank, {{"Id", 'N', 4, 0, ""}, {"Client", 'R', 4, 0, "Clients"}});
    for (std::uint32_t i = 1; i <= 5; ++i) Insert(c, i);
    Rec visit(*v);
    std::uint32_t vn;
    ASSERT_EQ(v->InsertRecord(visit.N(0, 1).N(1, 3).data(), false, &vn), DbStatus::DB_OK);
    // Client 3 stays because a visit counts as a reference to it; it is also the record that must
    // move when slot 2 is closed.
    for (std::uint32_t r : {2u, 4u, 5u}) ASSERT_EQ(c->DeleteRecord(r, true), DbStatus::DB_OK);
    c->Compact();
    EXPECT_EQ(c->SlotCount(), 3u);  // 4 and 5 dropped, 3 moved into 2
    EXPECT_EQ(c->DeletedCount(), 0u);
    Rec moved(*c);
    ASSERT_EQ(c->ReadRecord(2, moved.bytes().data()), DbStatus::DB_OK);
    EXPECT_EQ(moved.Get(0), 3u);
    // The visit has to be read again: compaction rewrote its reference from 3 to 2 in the table,
    // while the copy here still holds 3.
    ASSERT_EQ(v->ReadRecord(vn, visit.bytes().data()), DbStatus::DB_OK);
    EXPECT_EQ(visit.Get(1), 2u);
}

// An uncounted table does not stop a client's deletion, but its references must still follow a
// client that moves. Log has no blank record, so its entry sits in slot 0 and shows that
// renumbering does not skip that slot.
TEST_F(Records, CompactRenumbersReferencesHeldByUncountedTablesToo) {
    Table* c = Make("Clients", kTypeBlank);
    std::vector<FieldDesc> refs{{"Id", 'N', 4, 0, ""}, {"Client", 'R', 4, 0, "Clients"}};
    Table* cars = Make("Cars", kTypeBlankUncounted, refs);
    Table* log = Make("Log", kTypeNoBlankUncounted, refs);
    for (std::uint32_t i = 1; i <= 3; ++i) Insert(c, i);
    Rec car(*cars), entry(*log);
    std::uint32_t carNo, logNo;
    ASSERT_EQ(cars->InsertRecord(car.N(0, 1).N(1, 3).data(), false, &carNo), DbStatus::DB_OK);
    ASSERT_EQ(log->InsertRecord(entry.N(0, 1).N(1, 3).data(), false, &logNo), DbStatus::DB_OK);
    ASSERT_EQ(c->DeleteRecord(1, true), DbStatus::DB_OK);
    c->Compact();  // client 3 moves into slot 1
    ASSERT_EQ(cars->ReadRecord(carNo, car.bytes().data()), DbStatus::DB_OK);
    EXPECT_EQ(car.Get(1), 1u);
    ASSERT_EQ(log->ReadRecord(logNo, entry.bytes().data()), DbStatus::DB_OK);
    EXPECT_EQ(entry.Get(1), 1u);
}

// When the single deleted slot is also the last one, no record has to move, and Compact leaves the
// table as it is: slots 0 to 3, with 3 still marked deleted.
TEST_F(Records, CompactKeepsAnOnlyDeletedLastSlot) {
    Table* c = Make("Clients", kTypeBlank);
    for (std::uint32_t i = 1; i <= 3; ++i) Insert(c, i);
    ASSERT_EQ(c->DeleteRecord(3, true), DbStatus::DB_OK);
    c->Compact();
    EXPECT_EQ(c->SlotCount(), 4u);
    EXPECT_EQ(c->DeletedCount(), 1u);
}

// N and R both take four bytes, so only the field's letter changes. The value 77 points to no
// record of P, yet it is kept rather than cleared or refused.
TEST_F(Records, RestructureTurningNIntoRLeavesRecordsUntouched) {
    Table* t = Make("P", kTypeNoBlank, {{"Id", 'N', 4, 0, ""}, {"Link", 'N', 4, 0, ""}});
    Rec r(*t);
    std::uint32_t no;
    ASSERT_EQ(t->InsertRecord(r.N(0, 3).N(1, 77).data(), false, &no), DbStatus::DB_OK);
    t->EndFullMap();
    held.clear();
    ASSERT_EQ(t->Restructure({{"Id", 'N', 4, 0, ""}, {"Link", 'R', 4, 0, "P"}}), DbStatus::DB_OK);
    EXPECT_EQ(t->FieldLetter(1), 'R');
    ASSERT_EQ(t->ReadRecord(no, r.bytes().data()), DbStatus::DB_OK);
    EXPECT_EQ(r.Get(1), 77u);
}

TEST_F(Records, RestructureCarriesValuesByNameIntoTheNewLayout) {
    Table* t = Make("P", kTypeBlank);
    std::uint32_t n = InsertWire(t, Wire().N(4).S("Petrov").X("a note"));
    // The blank record is 0 and Petrov 1, so the fillers take slots 2 to 201 with ids 100 to 299.
    // Record 201, checked below, is the last one and shows that the whole table was carried over.
    for (int i = 0; i < 200; ++i) Insert(t, 100 + i, "filler");
    t->EndFullMap();
    // Values are matched by field name, not position: Id moves from index 0 to 2 and Note from 2
    // to 3, Name gets wider, and Extra and More have no old value.
    std::vector<FieldDesc> wider{{"Extra", 'L', 8, 0, ""}, {"Name", 'S', 41, 0, ""}, {"Id", 'N', 4, 0, ""},
                                 {"Note", 'X', 8, 0, ""}, {"More", 'S', 100, 0, ""}};
    ASSERT_EQ(t->Restructure(wider), DbStatus::DB_OK);
    t->BeginFullMap();
    EXPECT_EQ(t->DataLength(), 8u + 41 + 4 + 8 + 100);
    Rec r(*t);
    ASSERT_EQ(t->ReadRecord(n, r.bytes().data()), DbStatus::DB_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.At(1))), "Petrov");
    EXPECT_EQ(r.Get(2), 4u);
    EXPECT_EQ(TextOf(t, n, 3), "a note");
    ASSERT_EQ(t->ReadRecord(201, r.bytes().data()), DbStatus::DB_OK);
    EXPECT_EQ(r.Get(2), 299u);
    // The table is released by hand because the base is closed here, before TearDown runs. Check
    // then reads the file by its path, so the changes must have been written out.
    t->EndFullMap();
    held.clear();
    base->Close();
    std::string error;
    EXPECT_TRUE(BaseFile::Check(env.BasePath(), &error)) << error;
}

// Make leaves the table in the full-map state, and that alone is enough for the refusal, even
// though the requested fields are the ones it already has.
TEST_F(Records, RestructureOfATableInUseIsRefused) {
    Table* t = Make("P", kTypeBlank);
    EXPECT_EQ(t->Restructure(PeopleFields()), DbStatus::DB_LOCKED);
}

TEST_F(Records, DeleteFieldClosesUpTheRecords) {
    Table* t = Make("P", kTypeNoBlank, {{"A", 'N', 4, 0, ""}, {"B", 'S', 9, 0, ""}, {"C", 'N', 4, 0, ""}, {"D", 'N', 4, 0, ""}, {"E", 'N', 4, 0, ""}});
    Rec r(*t);
    r.N(0, 1).S(1, "bee").N(2, 3).N(3, 4).N(4, 5);
    std::uint32_t no;
    ASSERT_EQ(t->InsertRecord(r.data(), false, &no), DbStatus::DB_OK);
    t->EndFullMap();
    held.clear();
    // Valid indexes run from 0 to 4, so 5 is one past the end and is refused without touching the
    // table.
    EXPECT_EQ(t->DeleteField(5), DbStatus::DB_INCORRECTFORMAT);
    ASSERT_EQ(t->DeleteField(1), DbStatus::DB_OK);
    EXPECT_EQ(t->FieldCount(), 4u);
    EXPECT_EQ(t->DataOffset(), 512u);
    // A new Rec is needed because r was built for five fields. With B gone, C, D and E move down
    // to indexes 1, 2 and 3, so index 3 must give E's value 5.
    Rec after(*t);
    ASSERT_EQ(t->ReadRecord(no, after.bytes().data()), DbStatus::DB_OK);
    EXPECT_EQ(after.Get(0), 1u);
    EXPECT_EQ(after.Get(1), 3u);
    EXPECT_EQ(after.Get(3), 5u);
}

// Each change of a text adds a new version and keeps the old one until the base is opened again.
// One insert and two updates therefore leave three heap entries, and the next open cuts them to
// the current one.
TEST(HeapCompaction, OldTextVersionsAreDroppedAtTheNextOpen) {
    StorageEnv env;
    std::uint32_t n = 0;
    {
        auto b = env.Open();
        int tn = -1;
        ASSERT_EQ(b->CreateTable("P", kTypeBlank, PeopleFields(), 1, &tn), DbStatus::DB_OK);
        Table* t = b->GetTable(tn);
        t->BeginFullMap();
        std::vector<std::uint8_t> rec(t->DataLength());
        Wire w = Wire().N(1).S("a").X("one");
        const std::uint8_t* in = w.bytes.data();
        ASSERT_EQ(t->ParseWire(in, in + w.bytes.size(), rec.data(), true), DbStatus::DB_OK);
        ASSERT_EQ(t->InsertRecord(rec.data(), false, &n), DbStatus::DB_OK);
        for (const char* text : {"two", "three"}) {
            Wire u = Wire().N(1).S("a").X(text);
            in = u.bytes.data();
            // The same rec serves every pass and is not read from the table again: it still holds
            // the record as last parsed, including its text reference, which the next parse works
            // from.
            ASSERT_EQ(t->ParseWire(in, in + u.bytes.size(), rec.data(), false), DbStatus::DB_OK);
            ASSERT_EQ(t->UpdateRecord(n, rec.data(), false), DbStatus::DB_OK);
        }
        // Ended inside the block, while b still exists; the base is destroyed at the closing
        // brace, before the second open.
        t->EndFullMap();
        EXPECT_EQ(b->XTab().EntryCount(), 3u);
        EXPECT_EQ(b->XDir().LiveCount(), 4u);  // blank, the text, two old versions
    }
    auto b = env.Open();
    EXPECT_EQ(b->XTab().EntryCount(), 1u);
    EXPECT_EQ(b->XDir().LiveCount(), 2u);
    Table* t = b->GetTable(b->FindTable("P"));
    Rec r(*t);
    ASSERT_EQ(t->ReadRecord(n, r.bytes().data()), DbStatus::DB_OK);
    std::string text;
    std::uint32_t flag;
    ASSERT_EQ(b->ReadText(r.At(2), &text, &flag), DbStatus::DB_OK);
    EXPECT_EQ(text, "three");
    // Nothing obsolete left: a second open changes nothing.
    std::uint32_t used = b->XTab().UsedLength();
    // Closes the base before opening it again. Assignment alone would open the second one while
    // the first still existed. After this, t must not be used.
    b.reset();
    b = env.Open();
    EXPECT_EQ(b->XTab().UsedLength(), used);
}

}  // namespace
}  // namespace tarvix::db
