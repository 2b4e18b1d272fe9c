// Request packets of three sessions executed on a small base of two related tables with
// texts; after each input every table and every text is verified and every buffer is
// compared with a fresh build of its definition.
//
// Input: a sequence of (u8 session, u16 length L, L bytes); the packet's length field is set
// to L so that the fuzzer explores the arguments. Deleting the base is not sent.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "db/BaseFile.h"
#include "db/Dispatcher.h"
#include "net/Protocol.h"

namespace fs = std::filesystem;
using namespace tarvix;
using namespace tarvix::db;

namespace {

// Both stay empty until MakeTemplate sets them, and an empty g_template tells the entry point that
// the template is still to be made. g_dir ends with a slash, so file names are appended to it
// directly.
std::string g_dir, g_template;

// Aborts instead of returning an error, because the fuzzer records an input as failing only when
// the process crashes.
void Die(const char* what) {
    std::fprintf(stderr, "fuzz_db_dispatch: %s\n", what);
    std::abort();
}

BaseOptions Options() {
    BaseOptions o;
    o.dir = g_dir;
    o.backupOnOpen = false;
    o.allowCreate = true;
    return o;
}

// Lays out each word lowest byte first, whatever the host's order: 0x0102 becomes 02 01 00 00. A
// text, if given, follows with its closing zero.
net::Bytes Rec(std::initializer_list<std::uint32_t> words, const char* text = nullptr) {
    net::Bytes b;
    for (std::uint32_t w : words)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    if (text) {
        b.insert(b.end(), text, text + std::strlen(text));
        b.push_back(0);
    }
    return b;
}

void MakeTemplate() {
    g_dir = (fs::temp_directory_path() / ("tarvix_fuzz_dispatch_" + std::to_string(::getpid()))).string() + "/";
    fs::create_directories(g_dir);
    {
        // The scope ends the dispatcher and then the base before the file is copied to the
        // template below.
        BaseFile base(Options());
        base.CreateNewBaseFile(g_dir + "LBASE.BD");
        base.Open();
        Dispatcher d(base);
        // The inserts below address Cl as table 2 and Vi as table 3, so the order of these two
        // requests matters.
        d.Execute(0, net::req::CreateTable("Cl", false, 1, {{"Name", 'S', 12, 1, ""}, {"Note", 'X', 8, 0, ""}}));
        d.Execute(0, net::req::CreateTable("Vi", false, 1, {{"Client", 'R', 4, 0, "Cl"}, {"Sum", 'N', 4, 0, ""}}));
        for (const char* n : {"Ann", "Bob", "Cid"}) {
            // Each row is the name with its zero, three words and the four bytes of "text" without
            // a zero; the second word, 4, equals that length. For "Ann" this makes 4 + 12 + 4 = 20
            // bytes.
            net::Bytes r;
            r.insert(r.end(), n, n + std::strlen(n) + 1);
            const net::Bytes x = Rec({0, 4, 1});
            r.insert(r.end(), x.begin(), x.end());
            r.insert(r.end(), {'t', 'e', 'x', 't'});
            d.Execute(0, net::req::InsertRecord(2, true, r));
        }
        // The client reference cycles through 0 to 3, and the sums run 0, 37, 74, 11, 48 and so
        // on: twelve different values out of order, so that sorting by them has work to do.
        for (std::uint32_t i = 0; i < 12; ++i) d.Execute(0, net::req::InsertRecord(3, false, Rec({i % 4, i * 37 % 100})));
    }
    g_template = g_dir + "template.bd";
    fs::copy_file(g_dir + "LBASE.BD", g_template, fs::copy_options::overwrite_existing);
}

void Verify(BaseFile& base, Dispatcher& d) {
    for (int t = 0; t < base.TableCount(); ++t) {
        Table* tab = base.GetTable(t);
        if (!tab) continue;
        // Paired with EndFullMap at the end of the loop body. The continues in between belong to
        // the inner loops, so they cannot skip it.
        tab->BeginFullMap();
        if (tab->VerifyAll() != DbStatus::DB_OK) Die("a table fails its check");
        if (tab->Type() != kTypeHeap) {
            std::vector<std::uint8_t> data(tab->DataLength() + 1);
            for (std::uint32_t n = 0; n < tab->SlotCount(); ++n) {
                if (tab->ReadRecord(n, data.data()) != DbStatus::DB_OK) continue;
                for (std::uint32_t f = 0; f < tab->FieldCount(); ++f) {
                    if (tab->FieldLetter(static_cast<int>(f)) != 'X') continue;
                    std::string text;
                    std::uint32_t flag = 0;
                    // Field offsets count four leading bytes that the copy in data does not hold,
                    // hence the - 4: a field at offset 20 starts at data[16].
                    if (base.ReadText(data.data() + tab->FieldOffset(static_cast<int>(f)) - 4, &text, &flag) != DbStatus::DB_OK) {
                        std::fprintf(stderr, "table %d record %u field %u\n", t, n, f);
                        Die("a record's text cannot be read");
                    }
                }
            }
        }
        tab->EndFullMap();
    }
    // Every shared buffer holds exactly the rows a fresh build of its definition gives.
    BufferTable& buffers = d.Buffers();
    for (int slot = 0; slot < kMaxBuffers; ++slot) {
        Buffer* b = buffers.Get(slot);
        if (!b || b->IsCopy() || b->broken) continue;
        std::vector<std::uint32_t> have;
        for (std::uint32_t i = 0; i < b->count; ++i) have.push_back(b->Record(i));
        std::vector<std::uint32_t> want;
        bool undecided = false;  // a related record a filter needs is unreadable
        Table* t = base.GetTable(b->table);
        for (std::uint32_t n = 0; n < t->SlotCount(); ++n) {
            const std::uint8_t* s = nullptr;
            if (t->GetRecord(n, &s) != DbStatus::DB_OK) continue;
            // Record 0 belongs to a buffer with a blank row whatever the filter says. For the
            // others, DB_RECNOTMATCH just leaves the record out, while any other failure makes the
            // expected set unknown and drops the comparison for this buffer.
            const DbStatus f = (n == 0 && b->HasBlankRow()) ? DbStatus::DB_OK : TestFilter(base, b->filter, s + 4);
            if (f == DbStatus::DB_OK) want.push_back(n);
            else if (f != DbStatus::DB_RECNOTMATCH) undecided = true;
        }
        // The buffer is in key order and the expected list in record order, so both are sorted
        // before comparing. Duplicates still show: 1, 1, 3 differs from 1, 3.
        std::sort(have.begin(), have.end());
        std::sort(want.begin(), want.end());
        if (!undecided && have != want) Die("a buffer lost track of its rows");
        // keyLength includes the four bytes in front of the key, so a length of 12 compares 8
        // bytes. Equal neighbours pass, and writing i + 1 < count keeps an empty buffer from
        // wrapping below zero.
        for (std::uint32_t i = b->FirstSortable(); i + 1 < b->count; ++i)
            if (std::memcmp(b->Row(i) + 4, b->Row(i + 1) + 4, b->keyLength - 4) > 0) Die("a buffer is out of order");
    }
}

}  // namespace

// Every input starts from a new copy of the template, so a failure depends on that input alone and
// can be replayed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (g_template.empty()) MakeTemplate();
    fs::copy_file(g_template, g_dir + "LBASE.BD", fs::copy_options::overwrite_existing);
    BaseFile base(Options());
    base.Open();
    Dispatcher d(base);
    d.CreateSession(1);
    d.CreateSession(2);
    std::size_t pos = 0;
    while (pos + 3 <= size) {
        const int session = data[pos] % 3;
        std::size_t len = static_cast<std::size_t>(data[pos + 1]) | (static_cast<std::size_t>(data[pos + 2]) << 8);
        pos += 3;
        // A length beyond the input is cut to what is left, so the last request may be shorter
        // than announced; one or two stray bytes at the end are ignored.
        len = std::min(len, size - pos);
        net::Bytes request(data + pos, data + pos + len);
        pos += len;
        // Requests under four bytes have no room for a length and go to the dispatcher as they
        // are.
        if (request.size() >= 4) {
            const auto n = static_cast<std::uint32_t>(request.size());
            std::memcpy(request.data(), &n, 4);
        }
        if (net::PacketHead(request) == static_cast<std::uint16_t>(net::Cmd::DeleteBase)) continue;
        const net::Bytes reply = d.Execute(session, request);
        if (std::getenv("TARVIX_FUZZ_TRACE"))
            std::fprintf(stderr, "s%d %s -> %s\n", session, net::ToHex(request).c_str(), net::ToHex(reply).c_str());
        if (reply.size() < net::kHeaderSize || net::PacketLength(reply) != reply.size()) Die("malformed reply");
        // One session's request can leave notifications for the others, so all three outboxes are
        // emptied and checked after each request.
        for (int s = 0; s < 3; ++s)
            if (Session* ss = d.Sessions().Get(s))
                for (const net::Bytes& note : ss->TakeOutbox())
                    if (!net::IsNotification(note) || net::PacketLength(note) != note.size()) Die("malformed notification");
    }
    Verify(base, d);
    return 0;
}
