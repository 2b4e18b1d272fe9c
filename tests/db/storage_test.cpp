/*
 * Checks the base file by working on it through BaseFile and Table and then looking at the bytes
 * left on disk. Many tests follow one path: fill a base, close or flush it, perhaps change some
 * bytes, and let Check or the next Open judge the result. Order matters on that path, since a base
 * with unflushed changes is marked as damaged and fails Check until it is closed or made clean.
 * The rest covers table growth, rolling back to the backup, deletion, a full disk and compaction.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "db/BaseFile.h"
#include "db/storage_fixture.h"

namespace tarvix::db {
namespace {

using testing::PeopleFields;
using testing::Rec;
using testing::StorageEnv;
using tarvix::testing::ReadFileBytes;
using tarvix::testing::WriteFileBytes;

// Copies four bytes in the machine's own order; memcpy also allows offsets that are not aligned.
std::uint32_t At32(const std::string& b, std::size_t off) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
}
void Set32(std::string& b, std::size_t off, std::uint32_t v) { std::memcpy(b.data() + off, &v, 4); }
// The sum stored at byte 4 covers everything from byte 8 to the end of the header. Renewing it
// after an edit lets the altered value itself reach the check; otherwise the stale sum would be
// reported first.
void FixHeaderChecksum(std::string& b) {
    Set32(b, 4, SumChecksum(reinterpret_cast<const std::uint8_t*>(b.data()) + 8, kBaseHeaderSize - 8));
}
void FixTableChecksum(std::string& b, std::uint32_t unit) {
    auto* a = reinterpret_cast<std::uint8_t*>(b.data()) + std::size_t(unit) * kUnitSize;
    // The sum can depend on bytes of its own stored value, so one pass may leave a value that no
    // longer matches. Repeating the step lets it settle.
    for (int i = 0; i < 4; ++i) Put32(a + 8, Table::ComputeTableChecksum(a, Get32(a + th::kFields)));
}

// Creates the table with one unit. On failure the result stays -1, and the caller's test goes on
// after the recorded failure.
int MakePeople(BaseFile& b, std::uint32_t type = kTypeBlank, const char* name = "People") {
    int n = -1;
    EXPECT_EQ(b.CreateTable(name, type, PeopleFields(), 1, &n), DbStatus::DB_OK);
    return n;
}

// Returns the record number. In a table of type kTypeBlank number 0 is taken by the blank record,
// so the first person gets 1. The insert stands between BeginFullMap and EndFullMap, and the table
// is looked up afresh on each call because growth may have moved it.
std::uint32_t InsertPerson(BaseFile& b, int table, std::uint32_t id, const std::string& name) {
    Table* t = b.GetTable(table);
    Rec r(*t);
    r.N(0, id).S(1, name);
    std::uint32_t no = 0;
    t->BeginFullMap();
    EXPECT_EQ(t->InsertRecord(r.data(), true, &no), DbStatus::DB_OK);
    t->EndFullMap();
    return no;
}

TEST(BaseFileLayout, NewBaseHasTheLaidDownBytes) {
    StorageEnv env;
    BaseFile b(env.Options());
    b.CreateNewBaseFile(env.BasePath());
    std::string raw = ReadFileBytes(env.BasePath());
    // 32 units of 65536 bytes; the count 32 is also stored at byte 24.
    ASSERT_EQ(raw.size(), 2097152u);
    EXPECT_EQ(std::memcmp(raw.data(), "YEW\0", 4), 0);
    EXPECT_EQ(std::string(raw.data() + 8), "SERVER1");
    EXPECT_EQ(At32(raw, 24), 32u);
    EXPECT_EQ(At32(raw, 28), 0u);  // no tables until the first open
    // The header is 3104 bytes long and its first 8 lie outside the sum, which leaves 3096.
    EXPECT_EQ(At32(raw, 4), SumChecksum(reinterpret_cast<const std::uint8_t*>(raw.data()) + 8, 3096));

    // The first open adds the two system tables. Closing before the file is read again gets the
    // finished header onto disk.
    b.Open();
    b.Close();
    raw = ReadFileBytes(env.BasePath());
    ASSERT_EQ(raw.size(), 2097152u);
    EXPECT_EQ(At32(raw, 28), 2u);
    EXPECT_EQ(At32(raw, 32), 1u);        // XTab at unit 1
    // The header holds parallel arrays of 256 four-byte entries, one entry per table. Starts begin
    // at 32, sizes at 32 + 1024 = 1056 and the third array at 1056 + 1024 = 2080; that one ends at
    // 3104, the end of the header. Table 1 is found four bytes further in each.
    EXPECT_EQ(At32(raw, 1056), 1u);
    EXPECT_EQ(At32(raw, 2080), 4u);
    EXPECT_EQ(At32(raw, 36), 2u);        // XDir at unit 2
    EXPECT_EQ(At32(raw, 1060), 1u);
    EXPECT_EQ(At32(raw, 2084), 5u);
    EXPECT_EQ(std::memcmp(raw.data() + 65536, "TABDB\0\0\0", 8), 0);
    EXPECT_EQ(std::string(raw.data() + 65536 + 12), "XTab");
    EXPECT_EQ(std::memcmp(raw.data() + 131072, "TABDB\0\0\0", 8), 0);
    EXPECT_EQ(std::string(raw.data() + 131072 + 12), "XDir");
    // A slot of XDir is a four-byte sum followed by eight bytes of data.
    EXPECT_EQ(At32(raw, 131072 + th::kSlotSize), 12u);
    EXPECT_EQ(At32(raw, 131072 + th::kDataOffset), 256u);
    // Field descriptors start at byte 100 of a table and take 64 bytes each, so the second lies at
    // 164. The type letter is at byte 4 of a descriptor.
    EXPECT_EQ(raw[131072 + 100 + 4], 'T');
    EXPECT_EQ(raw[131072 + 164 + 4], 'N');
    std::string error;
    EXPECT_TRUE(BaseFile::Check(env.BasePath(), &error)) << error;
}

// One way to spoil a base and the exact text Check must give for it. The name becomes part of the
// test's name, so it may hold only letters, digits and underscores.
struct Damage {
    const char* name;
    void (*apply)(std::string& raw);
    const char* message;
};

class BaseCheckMessages : public ::testing::TestWithParam<Damage> {};

// Builds a sound base with one plain person and one with a text, closes it by leaving the inner
// block, and only then alters the bytes. Reading the file earlier would catch a base still marked
// as changed, and a header error would hide the intended one.
TEST_P(BaseCheckMessages, DamageGivesItsMessage) {
    StorageEnv env;
    {
        auto b = env.Open();
        int t = MakePeople(*b);
        InsertPerson(*b, t, 1, "Ivanov");
        std::uint8_t x[8] = {};
        Table* tab = b->GetTable(t);
        tab->BeginFullMap();
        Rec r(*tab);
        r.N(0, 2);
        std::uint32_t xd = 0;
        // The length 5 counts the zero that ends "note". The call returns the number of the
        // directory record that leads to the text in the heap.
        ASSERT_EQ(b->StoreNewText(reinterpret_cast<const std::uint8_t*>("note"), 5, 1, &xd), DbStatus::DB_OK);
        Put32(x, xd);
        Put32(x + 4, 5);
        // The eight bytes of a text field are the directory record's number and then the length.
        // The field is filled by hand because Rec writes only numbers and plain strings.
        std::memcpy(r.At(2), x, 8);
        std::uint32_t no;
        ASSERT_EQ(tab->InsertRecord(r.data(), false, &no), DbStatus::DB_OK);
        tab->EndFullMap();
    }
    std::string raw = ReadFileBytes(env.BasePath());
    GetParam().apply(raw);
    WriteFileBytes(env.BasePath(), raw);
    std::string error;
    EXPECT_FALSE(BaseFile::Check(env.BasePath(), &error));
    EXPECT_EQ(error, GetParam().message);
}

// Table 2 ("People") lies at unit 3; XDir at unit 2, its record 1 is the note's text.
INSTANTIATE_TEST_SUITE_P(
    Storage, BaseCheckMessages,
    ::testing::Values(
        Damage{"Length3104", [](std::string& r) { r.resize(3104); }, "Короткий файл базы"},
        Damage{"Length3105", [](std::string& r) { r.resize(3105); }, "Неверный заголовок базы"},
        Damage{"Truncated", [](std::string& r) { r.resize(r.size() - 65536); }, "Неверный заголовок базы"},
        Damage{"BadMagic", [](std::string& r) { r[1] = 'X'; FixHeaderChecksum(r); }, "Неверный заголовок базы"},
        Damage{"HeaderByteFlip", [](std::string& r) { r[20] ^= 1; }, "Неверный заголовок базы"},
        Damage{"TableCountAbove256", [](std::string& r) { Set32(r, 28, 300); FixHeaderChecksum(r); },
               "Неверный заголовок базы"},
        Damage{"StartOutsideFile", [](std::string& r) { Set32(r, 32 + 8, 40000); FixHeaderChecksum(r); },
               "Ошибка в базе"},
        Damage{"SizeOutsideFile", [](std::string& r) { Set32(r, 1056 + 8, 0x7FFFFFFF); FixHeaderChecksum(r); },
               "Ошибка в базе"},
        Damage{"OverlappingTables", [](std::string& r) { Set32(r, 32 + 8, 2); FixHeaderChecksum(r); },
               "Ошибка в базе"},
        Damage{"FieldCountOutOfRange",
               [](std::string& r) { Set32(r, 3 * 65536 + th::kFields, 100000); FixTableChecksum(r, 3); },
               "Ошибка в базе"},
        Damage{"FieldNameWithoutEnd",
               [](std::string& r) {
                   // The first descriptor of People starts at byte 100 of its unit and its name 12
                   // bytes into that. Filling all 28 bytes leaves no zero to end the name.
                   std::memset(r.data() + 3 * 65536 + 100 + 12, 'a', 28);
                   // With the table's sum made right again, the unended name is the thing left to
                   // find.
                   FixTableChecksum(r, 3);
               },
               "Ошибка в базе"},
        Damage{"TableHeaderFlip", [](std::string& r) { r[3 * 65536 + 14] ^= 4; }, "Ошибка в базе"},
        Damage{"RecordByteFlip", [](std::string& r) { r[3 * 65536 + 512 + 40 + 8] ^= 1; },
               "Ошибка в таблице People"},
        Damage{"TextOffsetMinusOne",
               [](std::string& r) {
                   std::size_t slot = 2 * 65536 + 256 + 12;  // XDir record 1
                   // In a slot the sum comes first, then two numbers of four bytes; the second, at
                   // byte 8, is the text's offset in the heap.
                   Set32(r, slot + 8, 0xFFFFFFFF);
                   // The record's sum covers the eight data bytes and is stored in its low 24
                   // bits. Once it is correct, the record passes by itself and the fault shows
                   // only when XDir is compared with XTab.
                   Set32(r, slot, SumChecksum(reinterpret_cast<const std::uint8_t*>(r.data()) + slot + 4, 8) & 0xFFFFFF);
               },
               "Ошибка XDir-XTab"},
        Damage{"HeapTextFlip", [](std::string& r) { r[65536 + 256 + 17] ^= 1; }, "Ошибка в таблице XTab"}),
    [](const auto& info) { return std::string(info.param.name); });

// Damages the very last byte of the last text, so a check that stopped early or left out the tail
// of the heap would still call the base sound.
TEST(BaseFileCheck, DamageLateInALargeHeapIsFound) {
    StorageEnv env;
    std::uint32_t lastOffset = 0;
    {
        auto b = env.Open();
        std::string text(4000, 'z');
        std::uint32_t xd = 0;
        for (int i = 0; i < 2500; ++i)  // 10 MB of texts: summed in parallel at open
            ASSERT_EQ(b->StoreNewText(reinterpret_cast<const std::uint8_t*>(text.data()), 4000, 1, &xd),
                      DbStatus::DB_OK);
        std::uint8_t dir[8];
        ASSERT_EQ(b->XDir().ReadRecord(xd, dir), DbStatus::DB_OK);
        // The second number of the directory record is where the text's entry starts in the heap.
        // After the loop xd belongs to the last text stored.
        lastOffset = Get32(dir + 4);
    }
    std::string error;
    // The base must pass before the change, or the failure afterwards would prove nothing.
    ASSERT_TRUE(BaseFile::Check(env.BasePath(), &error)) << error;
    std::string raw = ReadFileBytes(env.BasePath());
    // XTab lies at unit 1 with its data 256 bytes in. The text follows 16 bytes of its heap entry,
    // and 3999 is its last byte.
    raw[65536 + 256 + lastOffset + 16 + 3999] ^= 0x10;
    WriteFileBytes(env.BasePath(), raw);
    EXPECT_FALSE(BaseFile::Check(env.BasePath(), &error));
    EXPECT_EQ(error, "Ошибка в таблице XTab");
}

// Tries both sides of the limit: 19 characters are the longest name accepted, and one more is
// refused with a status instead of being cut short.
TEST(BaseFileTables, TableNameOf19CharactersAcceptedOf20Refused) {
    StorageEnv env;
    auto b = env.Open();
    int n = -1;
    EXPECT_EQ(b->CreateTable(std::string(19, 'a'), kTypeBlank, PeopleFields(), 1, &n), DbStatus::DB_OK);
    EXPECT_EQ(b->CreateTable(std::string(20, 'b'), kTypeBlank, PeopleFields(), 1, &n), DbStatus::DB_TABINCORRECT);
}

TEST(BaseFileTables, DataOffsetRoundsDescriptorsUpTo256) {
    StorageEnv env;
    auto b = env.Open();
    // Data starts after 100 bytes of header and 64 per field, rounded up to a multiple of 256. Two
    // fields give 228 and so 256, three give 292 and so 512, seven give 548 and so 768.
    const std::pair<int, std::uint32_t> cases[] = {{2, 256}, {3, 512}, {7, 768}};
    for (auto [fields, offset] : cases) {
        std::vector<FieldDesc> f;
        for (int i = 0; i < fields; ++i) f.push_back({"F" + std::to_string(i), 'N', 4, 0, ""});
        int n = -1;
        ASSERT_EQ(b->CreateTable("T" + std::to_string(fields), kTypeNoBlank, f, 1, &n), DbStatus::DB_OK);
        EXPECT_EQ(b->GetTable(n)->DataOffset(), offset) << fields << " fields";
    }
}

TEST(BaseFileTables, RecordZeroExistsOnFirstUseAndCannotBeUpdated) {
    StorageEnv env;
    auto b = env.Open();
    int t = MakePeople(*b);
    Table* tab = b->GetTable(t);
    tab->BeginFullMap();
    // Nothing has been inserted, so the one slot counted is the blank record that this table type
    // has.
    EXPECT_EQ(tab->SlotCount(), 1u);
    Rec r(*tab);
    // The blank record is refused by its number, whatever the image holds; here the image is all
    // zeros.
    EXPECT_EQ(tab->UpdateRecord(0, r.data(), false), DbStatus::DB_HASREL);
    tab->EndFullMap();
}

TEST(BaseFileGrowth, GrowingAnEarlierTableMovesTheLaterOnes) {
    StorageEnv env;
    auto b = env.Open();
    int a = MakePeople(*b, kTypeBlank, "A");
    int c = MakePeople(*b, kTypeBlank, "C");
    std::uint32_t rec = InsertPerson(*b, c, 7, "Petrov");
    std::uint32_t unitsBefore = b->FileUnits();
    std::uint32_t startC = b->Directory(c).start;
    // The file has 32 units and uses 5: growing by 30 needs room at the end.
    ASSERT_EQ(b->GrowTable(a, 30), DbStatus::DB_OK);
    EXPECT_EQ(b->Directory(a).size, 31u);
    EXPECT_EQ(b->Directory(c).start, startC + 30);
    // The file gains the 30 units asked for and 16 more: 32 becomes 78.
    EXPECT_EQ(b->FileUnits(), unitsBefore + 30 + 16);
    // The table is fetched after the growth, since C now lies 30 units further on. Reading the
    // record by its old number shows that the contents moved along with it.
    Table* tc = b->GetTable(c);
    Rec r(*tc);
    ASSERT_EQ(tc->ReadRecord(rec, r.bytes().data()), DbStatus::DB_OK);
    EXPECT_EQ(r.Get(0), 7u);
    b->Close();
    std::string error;
    EXPECT_TRUE(BaseFile::Check(env.BasePath(), &error)) << error;
}

TEST(BaseFileGrowth, InsertsPastCapacityGrowTheTableAndSurviveTheRemap) {
    StorageEnv env;
    auto b = env.Open();
    int t = MakePeople(*b);
    // A table right behind the growing one makes each growth shift a neighbour instead of just
    // taking free space.
    MakePeople(*b, kTypeBlank, "After");
    // A People slot takes 40 bytes and data starts at 512, so one unit holds (65536 - 512) / 40 =
    // 1625 slots. 3000 persons and the blank record need more than one.
    for (std::uint32_t i = 1; i <= 3000; ++i) InsertPerson(*b, t, i, "N" + std::to_string(i));
    Table* tab = b->GetTable(t);
    EXPECT_GT(tab->Units(), 1u);
    Rec r(*tab);
    // Persons are numbered from 1 in the order of insertion, so record 2999 must hold Id 2999,
    // also after the mapping was renewed on the way.
    ASSERT_EQ(tab->ReadRecord(2999, r.bytes().data()), DbStatus::DB_OK);
    EXPECT_EQ(r.Get(0), 2999u);
    b->Close();
    std::string error;
    EXPECT_TRUE(BaseFile::Check(env.BasePath(), &error)) << error;
}

TEST(BaseFileDamageMark, UnflushedChangeLeavesTheMarkOnDisk) {
    StorageEnv env;
    auto b = env.Open();
    int t = MakePeople(*b);
    // Creating the table was a change too. Without this flush the first copy would already carry
    // the mark.
    ASSERT_TRUE(b->MakeClean());
    std::string error;
    // Check is given copies, so the base can stay open and go on changing while each state of its
    // file is judged.
    WriteFileBytes(env.dir.File("clean.bd"), ReadFileBytes(env.BasePath()));
    EXPECT_TRUE(BaseFile::Check(env.dir.File("clean.bd"), &error)) << error;
    InsertPerson(*b, t, 1, "Ivanov");
    // What a killed process leaves: the shared mapping's pages, as the file holds them now.
    WriteFileBytes(env.dir.File("killed.bd"), ReadFileBytes(env.BasePath()));
    EXPECT_FALSE(BaseFile::Check(env.dir.File("killed.bd"), &error));
    // The mark shows itself as a bad header; the inserted record is not what the message complains
    // of.
    EXPECT_EQ(error, "Неверный заголовок базы");
    // Another flush takes the mark away while the base stays open, so closing is not the only way
    // back to a sound file.
    ASSERT_TRUE(b->MakeClean());
    WriteFileBytes(env.dir.File("flushed.bd"), ReadFileBytes(env.BasePath()));
    EXPECT_TRUE(BaseFile::Check(env.dir.File("flushed.bd"), &error)) << error;
}

// Setting a unique flag compares records with the new key written into the mapped field
// descriptor; a kill during that comparison must leave a base the next open calls damaged.
TEST(BaseFileDamageMark, UniqueFlagComparisonMarksTheBaseBeforeItEditsTheMapping) {
    StorageEnv env;
    auto b = env.Open();
    int t = MakePeople(*b);
    InsertPerson(*b, t, 1, "Ivanov");
    InsertPerson(*b, t, 2, "Ivanov");
    ASSERT_TRUE(b->MakeClean());
    // Field 1 is Name, and both persons are called Ivanov, so the flag is refused as a duplicate.
    EXPECT_EQ(b->GetTable(t)->SetUnique(1, 1), DbStatus::DB_DOUBLEREC);
    std::string error;
    WriteFileBytes(env.dir.File("killed.bd"), ReadFileBytes(env.BasePath()));
    // The mark stays although the flag was refused: a failed attempt has still touched the
    // mapping, and no flush has followed it.
    EXPECT_FALSE(BaseFile::Check(env.dir.File("killed.bd"), &error));
    EXPECT_EQ(error, "Неверный заголовок базы");
}

TEST(BaseFileDamageMark, CloseInsideTransactionLeadsToTheRollBackQuestion) {
    StorageEnv env;
    {
        auto b = env.Open();
        int t = MakePeople(*b);
        // The backup has to exist before the damage, because the question checked below offers to
        // return to it.
        ASSERT_TRUE(b->GetBackup().BackUpNow());
        // The pending update is never finished, so Close leaves the base marked instead of writing
        // it off as sound.
        b->BeginPendingUpdate();
        InsertPerson(*b, t, 1, "Ivanov");
        b->Close();
        EXPECT_TRUE(env.LogHas("Closing database - with errors!"));
    }
    std::string error;
    EXPECT_FALSE(BaseFile::Check(env.BasePath(), &error));
    EXPECT_EQ(error, "Неверный заголовок базы");
    BaseFile b(env.Options());
    // Clears what the first open asked, so that shown[0] is the first question of this second
    // open.
    env.prompter.shown.clear();
    // The answer No declines the backup. With the base damaged there is nothing left to open,
    // hence the fatal error.
    env.prompter.answers = {false};
    EXPECT_THROW(b.Open(), DbFatal);
    ASSERT_FALSE(env.prompter.shown.empty());
    const auto& q = env.prompter.shown[0];
    EXPECT_TRUE(q.question);
    EXPECT_EQ(q.caption, "База данных");
    // rfind with position 0 tests only how the text begins. The comparison stops before the
    // backup's date, which differs from run to run.
    EXPECT_EQ(q.text.rfind("Неверный заголовок базы База данных " + env.BasePath() + ".\nОткатиться к резервной копии?\nДата создания ", 0), 0u)
        << q.text;
}

TEST(BaseFileDamageMark, TableChecksumCoveringItsUpperBytesVerifiesAfterClose) {
    StorageEnv env;
    {
        auto b = env.Open();
        // 256 fields named with 0xFF bytes: the sum reaches the checksum's third byte.
        std::vector<FieldDesc> f;
        for (int i = 0; i < 256; ++i) {
            // The number added below keeps the names distinct. The 0xFF bytes alone add up to 256
            // * 20 * 255 = 1305600, well above 65535.
            std::string name(20, '\xFF');
            name += std::to_string(i);
            f.push_back({name, 'N', 4, 0, ""});
        }
        int n = -1;
        ASSERT_EQ(b->CreateTable("Wide", kTypeNoBlank, f, 2, &n), DbStatus::DB_OK);
        ASSERT_GT(Table::ComputeTableChecksum(b->GetTable(n)->Area(), 256), 0xFFFFu);
    }
    std::string error;
    // Passing here means that the sum written at close still agrees when it is worked out again
    // with its own upper bytes in place.
    EXPECT_TRUE(BaseFile::Check(env.BasePath(), &error)) << error;
}

TEST(BaseFileRollBack, RollBackKeepsTheDamagedBaseBesideIt) {
    StorageEnv env;
    {
        auto b = env.Open();
        int t = MakePeople(*b);
        InsertPerson(*b, t, 1, "Ivanov");
        // Taken between the two inserts, so the number of records tells afterwards which file is
        // in use: the backup has Ivanov but not Petrov.
        ASSERT_TRUE(b->GetBackup().BackUpNow());
        InsertPerson(*b, t, 2, "Petrov");
    }
    std::string raw = ReadFileBytes(env.BasePath());
    // People lies at unit 3, its data starts at 512 and a slot takes 40 bytes. The changed byte is
    // byte 8 of record 1, past the sum at the start of the slot.
    raw[3 * 65536 + 512 + 40 + 8] ^= 1;  // record 1 of People
    WriteFileBytes(env.BasePath(), raw);

    BaseFile b(env.Options());
    env.prompter.shown.clear();
    // Yes accepts the backup, so Open goes on and succeeds, unlike the case where the user
    // declines.
    env.prompter.answers = {true};
    b.Open();
    EXPECT_TRUE(b.RunsOnBackup());
    ASSERT_FALSE(env.prompter.shown.empty());
    EXPECT_NE(env.prompter.shown[0].text.find("Ошибка в таблице People База данных"), std::string::npos)
        << env.prompter.shown[0].text;
    EXPECT_EQ(b.GetTable(b.FindTable("People"))->LiveCount(), 2u);  // blank record and Ivanov
    // The name given to the damaged file has a varying middle part, so the directory is searched
    // by its beginning and its extension. The bytes must equal those read before the roll back.
    bool kept = false;
    for (const auto& e : std::filesystem::directory_iterator(env.dir.Path()))
        if (e.path().filename().string().rfind("LBASE.BD.", 0) == 0 && e.path().extension() == ".damaged")
            kept = ReadFileBytes(e.path().string()) == raw;
    EXPECT_TRUE(kept);
}

// Setting the damaged base aside is the step that keeps it: when that rename fails, the
// backup must not be copied over it, and the user is told where it stays.
TEST(BaseFileRollBack, FailingRenameKeepsTheDamagedBaseInPlaceAndSaysSo) {
    StorageEnv env;
    {
        auto b = env.Open();
        int t = MakePeople(*b);
        InsertPerson(*b, t, 1, "Ivanov");
        ASSERT_TRUE(b->GetBackup().BackUpNow());
        InsertPerson(*b, t, 2, "Petrov");
    }
    std::string raw = ReadFileBytes(env.BasePath());
    raw[3 * 65536 + 512 + 40 + 8] ^= 1;  // record 1 of People
    WriteFileBytes(env.BasePath(), raw);
    // Remembered so that the test can show that the failed attempt left the backup alone as well.
    const std::string bak = ReadFileBytes(env.BakPath());

    // Makes the rename report EACCES, which is 13 on the platform; the message checked below
    // quotes that number.
    env.faults.renameError = EACCES;
    BaseFile b(env.Options());
    env.prompter.shown.clear();
    env.prompter.answers = {true};
    EXPECT_THROW(b.Open(), DbFatal);
    EXPECT_FALSE(b.IsOpen());
    EXPECT_EQ(ReadFileBytes(env.BasePath()), raw);
    EXPECT_EQ(ReadFileBytes(env.BakPath()), bak);
    // At least the roll-back question and the final message were shown. The last one is examined
    // because it is the one that tells where the base stayed.
    ASSERT_GE(env.prompter.shown.size(), 2u);
    const std::string& said = env.prompter.shown.back().text;
    EXPECT_EQ(said.rfind("Не смог сохранить поврежденную базу под именем " + env.BasePath() + ".", 0), 0u) << said;
    EXPECT_NE(said.find("(ошибка N13).\nБаза " + env.BasePath() + " оставлена как есть."), std::string::npos)
        << said;
    EXPECT_TRUE(env.LogHas("Can't keep damaged base as "));
    std::vector<std::string> names;
    ASSERT_TRUE(FileSystem().ListSorted(env.dir.Path(), &names));
    // The exact list also rules out a half-made copy or a renamed file left in the directory.
    EXPECT_EQ(names, (std::vector<std::string>{"LBASE.BAK", "LBASE.BD"}));
}

TEST(BaseFileRollBack, MissingBaseWithoutBackupAsksToCreate) {
    StorageEnv env;
    BaseFile b(env.Options());
    // There is neither a base nor a backup, so creation is all that can be offered. No then ends
    // in the fatal error.
    env.prompter.answers = {false};
    EXPECT_THROW(b.Open(), DbFatal);
    ASSERT_EQ(env.prompter.shown.size(), 2u);  // the question, then the fatal error
    EXPECT_EQ(env.prompter.shown[0].text, "Нет файла базы данных " + env.BasePath() + "\nСоздать новую базу?");
    EXPECT_EQ(env.prompter.shown[1].text, "Нет базы");
}

TEST(BaseFileRollBack, ServerModeCreatesOnlyAfterTheDistributorLogin) {
    // The user agrees to create the base in both rounds, so the login result alone decides whether
    // a file appears.
    for (bool passed : {false, true}) {
        StorageEnv env;
        BaseOptions o = env.Options();
        o.mode = BaseMode::Server;
        o.distributorLogin = [passed] { return passed; };
        BaseFile b(o);
        env.prompter.answers = {true};
        if (!passed) {
            try {
                b.Open();
                FAIL() << "created without the distributor";
            } catch (const DbFatal& e) {
                EXPECT_STREQ(e.what(), "У Вас нет доступа для создания новой базы");
            }
            // The refusal must come before any file is made; an empty or partial base left behind
            // would be found by the next open.
            EXPECT_FALSE(std::filesystem::exists(env.dir.File("BASE.BD")));
        } else {
            b.Open();
            // Server mode uses BASE as the file name, where the other tests here find LBASE.
            EXPECT_EQ(b.Path(), env.dir.File("BASE.BD"));
            EXPECT_EQ(b.BackupPath(), env.dir.File("BASE.BAK"));
        }
    }
}

TEST(BaseFileRollBack, SecondOpenerIsRefusedAsBusy) {
    StorageEnv env;
    auto b = env.Open();
    // Uses the same directory and so the same file, while b still has it open. The refusal ends
    // once b lets go of the base.
    BaseFile other(env.Options());
    try {
        other.Open();
        FAIL() << "opened twice";
    } catch (const DbFatal& e) {
        EXPECT_STREQ(e.what(), "База данных занята другой программой!");
    }
}

TEST(BaseFileDelete, DeletingTheBaseRemovesItsCopiesAndNothingElse) {
    StorageEnv env;
    std::string folder = env.dir.File("hist");
    std::filesystem::create_directories(folder);
    // The history folder gets one file named like a dated backup and one that is not. Deletion
    // must tell them apart and must not empty the folder.
    WriteFileBytes(folder + "/20250101_000000.bak", "h");
    WriteFileBytes(folder + "/keep.txt", "k");
    env.backupFolder = folder;
    auto b = env.Open();
    ASSERT_TRUE(b->GetBackup().BackUpNow());
    // Deletion also closes the base, so b cannot be used for table work after this line.
    EXPECT_EQ(b->DeleteBase("Иванов"), DbStatus::DB_OK);
    EXPECT_FALSE(b->IsOpen());
    EXPECT_FALSE(std::filesystem::exists(env.BasePath()));
    EXPECT_FALSE(std::filesystem::exists(env.BakPath()));
    EXPECT_FALSE(std::filesystem::exists(folder + "/20250101_000000.bak"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/keep.txt"));
}

TEST(BaseFileFullDisk, GrowthOnAFullDiskGives17AndKeepsTheBackup) {
    StorageEnv env;
    auto b = env.Open();
    int t = MakePeople(*b);
    MakePeople(*b, kTypeBlank, "Later");
    InsertPerson(*b, t, 1, "Ivanov");
    ASSERT_TRUE(b->GetBackup().BackUpNow());
    std::string bak = ReadFileBytes(env.BakPath());
    // The limit equals the present size of the file: space already inside it can still be used,
    // but the file cannot get longer.
    env.faults.sizeLimit = std::uint64_t(b->FileUnits()) * kUnitSize;
    // Five units are in use and 40 more do not fit into 32, so this growth has to lengthen the
    // file and fails. The table must stay usable, since the inserts below go on with it.
    ASSERT_EQ(b->GrowTable(t, 40), DbStatus::DB_MAPVIEWFAIL);
    Table* tab = b->GetTable(t);
    Rec r(*tab);
    r.N(0, 5);
    std::uint32_t no = 0;
    DbStatus st = DbStatus::DB_OK;
    tab->BeginFullMap();
    // Inserts first use up the free units inside the file. 100000 slots of 40 bytes are 4000000
    // bytes, more than the file's 2097152, so the loop is bound to meet the limit before its count
    // runs out.
    for (int i = 0; i < 100000 && st == DbStatus::DB_OK; ++i) st = tab->InsertRecord(r.data(), false, &no);
    tab->EndFullMap();
    EXPECT_EQ(st, DbStatus::DB_MAPVIEWFAIL);
    EXPECT_EQ(ReadFileBytes(env.BakPath()), bak);
    // Everything inserted before the disk filled up is sound.
    b->Close();
    // Lifted only after Close, which therefore had to finish with no room to grow.
    env.faults.sizeLimit = UINT64_MAX;
    std::string error;
    EXPECT_TRUE(BaseFile::Check(env.BasePath(), &error)) << error;
}

TEST(BaseFileCompaction, CompactingTheBaseShrinksTheFileAndKeepsRecords) {
    StorageEnv env;
    auto b = env.Open();
    int t = MakePeople(*b);
    int later = MakePeople(*b, kTypeBlank, "Later");
    for (std::uint32_t i = 1; i <= 6000; ++i) InsertPerson(*b, t, i, "x");
    // This table lies behind the one about to be emptied, so it has to move when the space in
    // front of it is given back.
    std::uint32_t keep = InsertPerson(*b, later, 42, "kept");
    Table* tab = b->GetTable(t);
    tab->BeginFullMap();
    // Leaves the blank record and record 1. The 6000 persons took 240000 bytes, about four units,
    // and nearly all of that becomes free.
    for (std::uint32_t i = 2; i <= 6000; ++i) ASSERT_EQ(tab->DeleteRecord(i, true), DbStatus::DB_OK);
    tab->EndFullMap();
    std::uint32_t before = b->FileUnits();
    b->CompactBase();
    EXPECT_LT(b->FileUnits(), before);
    // Fetched again after compaction, because the table may now lie elsewhere in a shorter file.
    // The record is still found under the number it had before.
    Table* tl = b->GetTable(later);
    Rec r(*tl);
    ASSERT_EQ(tl->ReadRecord(keep, r.bytes().data()), DbStatus::DB_OK);
    EXPECT_EQ(r.Get(0), 42u);
    b->Close();
    std::string error;
    EXPECT_TRUE(BaseFile::Check(env.BasePath(), &error)) << error;
}

}  // namespace
}  // namespace tarvix::db
