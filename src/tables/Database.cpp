/*
 * Matches the program's table definitions with the base, sends record requests and keeps the
 * registry of cursors. OpenDatabase has to run first: it builds the schema and obtains the table
 * numbers that record requests put into their packets. A record request passes CheckSendable, goes
 * through Execute to the client, and has its status turned into true, a message with false, or the
 * fatal error. Cursors sit in a fixed array of slots, and the client's notifications are routed
 * back to them by buffer number. Transaction counters tell the hold listeners when the first
 * bracket opens and the last one closes.
 */
#include "tables/Database.h"

#include "db/BaseFile.h"
#include "db/Client.h"
#include "db/DbStatus.h"
#include "db/RequestsMessages.h"
#include "net/Protocol.h"
#include "platform/Clock.h"
#include "platform/Cp1251.h"
#include "platform/FatalError.h"
#include "platform/Prompter.h"
#include "tables/AC.h"
#include "tables/ListAC.h"
#include "tables/StatusMessages.h"

namespace tarvix::tables {

using db::DbStatus;
using net::Bytes;

namespace {
constexpr std::uint16_t kOk = 0;
std::uint16_t C(DbStatus s) { return db::Code(s); }

// The text a reply carries after its status (lock owner, referencing or missing table).
std::string ReplyText(const Bytes& reply) {
    // A reply with nothing after the header, or a text that cannot be read whole, gives an empty
    // string, so the messages built from it simply lack the name.
    if (reply.size() <= net::kHeaderSize) return {};
    net::PacketReader r(reply, net::kHeaderSize);
    std::string s = r.Text();
    return r.Failed() ? std::string() : s;
}
}  // namespace

Database::Database(db::DbClient& client, Prompter* prompter, db::BaseFile* base)
    : client_(client), prompter_(prompter), base_(base), schema_(prompter) {
    // The handler captures this, which is why the destructor has to take it out of the client, who
    // lives longer.
    client_.SetNotificationHandler([this](const Bytes& b) { OnNotification(b); });
}

Database::~Database() {
    // ACs close their buffers while the client still exists.
    try {
        // Closing a cursor can end in the fatal error; it is swallowed here because an exception
        // leaving a destructor would terminate the program.
        ClearAcs();
    } catch (const FatalError&) {
    }
    client_.SetNotificationHandler({});
}

// The pointer goes into lists_, so the next OpenDatabase, which refills that vector, invalidates
// it.
const ListDef* Database::FindList(std::string_view acName) const {
    for (const ListDef& l : lists_)
        if (l.name == acName) return &l;
    return nullptr;
}

void Database::Fatal(const std::string& text) {
    if (base_) base_->Fatal(text);
    RaiseFatal(prompter_, text);
}

void Database::FatalCode(const std::string& text, std::uint16_t code) {
    db::FatalWithCode(base_, prompter_, text, code);
}

void Database::Warn(const std::string& text, std::string_view caption) {
    // Without a prompter the text goes to the local base's log and the caption is dropped; with
    // neither, nothing is shown.
    if (prompter_) prompter_->Message(text, MsgIcon::Warning, caption, true, true);
    else if (base_) base_->Log(text);
}

std::uint16_t Database::Execute(const Bytes& request, Bytes& reply, bool remote) {
    return client_.Execute(request, reply, db::kRequestTimeoutMs, remote);
}

// ---- start-up ----

void Database::OpenDatabase(const SchemaBuilder& build) {
    WaitCursor wait(prompter_);
    if (base_) {
        today_ = fields::Today(base_->GetClock());
    } else {
        RealClock clock;
        today_ = fields::Today(clock);
    }
    // Without a server the client number of own changes is 0.
    clientNumber_ = 0;
    // Cursors are closed before the schema is cleared, while the descriptors they work on still
    // exist.
    ClearAcs();
    schema_.Clear();
    lists_.clear();
    const int reported = build(schema_, lists_);
    schema_.LinkRelations();
    const int registered = schema_.Count();
    // The builder's own count is compared with what the schema really holds: 12 meant and 11
    // registered ends the start-up here, before a request is sent.
    if (registered < reported)
        Fatal("Не все таблицы созданы: " + std::to_string(registered) + " из " + std::to_string(reported));
    for (int i = 0; i < registered; ++i) {
        // One server table is enough to ask for the session number, so the loop stops at the
        // first. If the request fails or its reply is short, the number stays 0 and start-up goes
        // on.
        if (schema_.Peek(i)->Base() == 0) continue;
        // A server's tables: its notifications of this client's own changes carry this
        // session's number.
        Bytes reply;
        if (Execute(net::req::Identify(), reply, true) == kOk && reply.size() >= net::kHeaderSize + 4) {
            net::PacketReader r(reply, net::kHeaderSize);
            clientNumber_ = r.U32();
        }
        break;
    }
    OpenTables(1);
    OpenTables(0);
}

// Opens the tables of one side, server or local, with a single request. The engine's answer is
// either one table it cannot open, which is defined before the same request is repeated, or a
// table number for each name in the order sent.
void Database::OpenTables(std::uint8_t base) {
    std::vector<TabDesc*> group;
    for (int i = 0; i < schema_.Count(); ++i) {
        TabDesc* t = schema_.Peek(i);
        if (t->Base() == base) group.push_back(t);
    }
    if (group.empty()) return;
    std::vector<std::pair<std::string, std::uint32_t>> list;
    for (const TabDesc* t : group) list.emplace_back(t->Name(), t->Signature());
    const Bytes request = net::req::OpenTables(list);
    // A table the engine still reports after its definition was accepted gets one more
    // chance (the extension); a third report ends the start-up instead of looping.
    std::vector<int> reports(static_cast<std::size_t>(kMaxTabDescs), 0);
    // Each pass ends the loop, raises the fatal error, or raises one table's report count, so the
    // number of repeats is bounded by the tables in the group.
    for (;;) {
        Bytes reply;
        std::uint16_t st = Execute(request, reply, base != 0);
        if (st == C(DbStatus::DB_NOTAB)) {
            const std::string name = ReplyText(reply);
            // FindTab is fatal for a name the program does not know.
            TabDesc& t = *schema_.Peek(schema_.FindTab(name));
            // The count before this report: 0 for the first, 1 for the second, 2 for the third, at
            // which DefineTable gives up.
            const int seen = reports[static_cast<std::size_t>(t.Id())]++;
            if (!DefineTable(t, seen)) return;
            continue;
        }
        // After the header come one 32-bit count and one 32-bit number per table, so three tables
        // need exactly 16 bytes. A reply of another size is fatal before any table number is set.
        if (st == kOk && reply.size() != net::kHeaderSize + 4 + 4 * group.size()) st = C(DbStatus::DB_INCORRECTFORMAT);
        if (st != kOk) FatalCode("Ошибка", st);
        net::PacketReader r(reply, net::kHeaderSize);
        r.U32();  // live records of the listed tables: not used here
        // The numbers carry no names: they belong to the tables by position, so group must keep
        // the order in which the request listed them.
        for (TabDesc* t : group) t->SetTableNumber(r.U32());
        return;
    }
}

// Describes the fields in descriptor order and returns the raw status, because DefineTable treats
// "fewer fields" and "more fields" as cases of their own. With extend false the base is not asked
// to change an existing table's layout.
std::uint16_t Database::SendDefinition(TabDesc& t, bool extend) {
    std::vector<net::req::FieldLayout> fieldDefs;
    for (const FieldDesc& f : t.Fields()) {
        net::req::FieldLayout s;
        s.name = f.name;
        s.type = f.type.Letter();
        s.size = f.type.Size();
        s.unique = f.unique ? 1 : 0;
        s.refTable = f.relTableName;
        fieldDefs.push_back(std::move(s));
    }
    Bytes reply;
    return Execute(net::req::CreateTable(t.Name(), extend, t.Type(), fieldDefs), reply, t.Base() != 0);
}

bool Database::DefineTable(TabDesc& t, int seen) {
    if (seen > 1) {
        Warn("Не создал табл. " + t.NameUtf8());
        FatalCode("Ошибка", C(DbStatus::DB_NOTAB));
    }
    // A table the check accepted but the open still refuses differs in sizes or kinds the
    // check tolerates; only the extension brings it to this program's layout.
    std::uint16_t st = seen > 0 ? C(DbStatus::DB_TABFEWERFIELDS) : SendDefinition(t, false);
    if (st == C(DbStatus::DB_TABFEWERFIELDS)) {
        const std::string q = "В таблице '" + t.NameUtf8() +
                              "' базы\nне хватает полей для работы приложения.\nРасширить таблицу?";
        // Having no prompter counts as a "no": the base is not extended without consent, and Fatal
        // does not return.
        if (!prompter_ || !prompter_->AskYesNo(q)) Fatal("Старая версия базы");
        st = SendDefinition(t, true);
    } else if (st == C(DbStatus::DB_TABMOREFIELDS)) {
        Warn("В таблице '" + t.NameUtf8() +
             "' базы\nпоявились лишние поля.\nЭто может быть результатом работы\nновой версии программы.\n"
             "Установите новую версию.");
        // The table cannot be opened with this program's layout: going on would leave it
        // without a table number.
        FatalCode("Ошибка", st);
    }
    if (st != kOk) {
        Warn("Не создал табл. " + t.NameUtf8());
        FatalCode("Ошибка", st);
    }
    return true;
}

// ---- record requests ----

void Database::CheckSendable(const TabDesc& t) {
    // A temporary descriptor has no table in the base to send a request for, so reaching a record
    // request with one is a programming error.
    if (t.temporary) Fatal("!");
}

void Database::ShowLock(const Bytes& reply) { Warn(LockMessage(cp1251::ToUtf8(ReplyText(reply)))); }

// Order matters here. Lock and reference messages appear even when quietError is set;
// quietDuplicate hides just the duplicate message, and the result is still false. quietError then
// covers the remaining codes, sparing the caller both the message and the fatal error. A
// "referenced" status outside a deletion falls through to that general case.
bool Database::HandleStatus(TabDesc& t, std::uint16_t st, const Bytes& reply, bool isDelete) {
    if (st == kOk) return true;
    if (st == C(DbStatus::DB_LOCKED)) {
        ShowLock(reply);
        return false;
    }
    if (st == C(DbStatus::DB_HASREL) && isDelete) {
        Warn(ReferencedMessage(cp1251::ToUtf8(ReplyText(reply))));
        return false;
    }
    if (st == C(DbStatus::DB_DOUBLEREC)) {
        if (!t.quietDuplicate) Warn(kDuplicateMessage, t.NameUtf8());
        return false;
    }
    if (t.quietError) return false;
    Warn(TableErrorMessage(t.NameUtf8()));
    FatalCode("Ошибка ", st);
}

bool Database::ReadRec(TabDesc& t, std::uint32_t record, bool lock) {
    CheckSendable(t);
    Bytes reply;
    std::uint16_t st = Execute(net::req::ReadRecord(t.TableNumber(), record, lock), reply, t.Base() != 0);
    if (st == kOk) {
        // The record buffer changes only for a reply of exactly one record.
        std::vector<std::uint8_t> keep(t.Record(), t.Record() + t.RecordSize());
        if (!t.ReadRecordWire(reply.data() + net::kHeaderSize, reply.size() - net::kHeaderSize)) {
            std::copy(keep.begin(), keep.end(), t.Record());
            st = C(DbStatus::DB_INCORRECTFORMAT);
        }
    }
    const bool ok = HandleStatus(t, st, reply, false);
    // A failed read resets the last record to 0, so the descriptor does not claim a record its
    // buffer does not hold.
    t.SetLastRecord(ok ? record : 0);
    return ok;
}

bool Database::InsertRec(TabDesc& t, bool testUnique, std::uint32_t* record) {
    CheckSendable(t);
    Bytes reply;
    std::uint16_t st = Execute(net::req::InsertRecord(t.TableNumber(), testUnique, t.RecordWire()), reply, t.Base() != 0);
    // The number is taken before the status is judged, so *record may be written on a refusal too;
    // it names an inserted record just when the call returns true.
    if (reply.size() >= net::kHeaderSize + 4 && record) {
        net::PacketReader r(reply, net::kHeaderSize);
        *record = r.U32();
    }
    return HandleStatus(t, st, reply, false);
}

bool Database::UpdateRec(TabDesc& t, std::uint32_t record, bool testUnique) {
    CheckSendable(t);
    Bytes reply;
    const std::uint16_t st =
        Execute(net::req::UpdateRecord(t.TableNumber(), record, testUnique, t.RecordWire()), reply, t.Base() != 0);
    return HandleStatus(t, st, reply, false);
}

bool Database::DeleteRec(TabDesc& t, std::uint32_t record, std::uint8_t flag) {
    CheckSendable(t);
    Bytes reply;
    const std::uint16_t st = Execute(net::req::DeleteRecord(t.TableNumber(), record, flag != 0), reply, t.Base() != 0);
    return HandleStatus(t, st, reply, true);
}

bool Database::UnlockRec(TabDesc& t, std::uint32_t record) {
    CheckSendable(t);
    Bytes reply;
    const std::uint16_t st =
        Execute(net::req::UnlockRecord(t.TableNumber(), static_cast<std::int32_t>(record)), reply, t.Base() != 0);
    return HandleStatus(t, st, reply, false);
}

// Unlike the other reads this one does not go through HandleStatus: a failure is a message and
// false, not the fatal error, and the quiet switches have no effect. The descriptor's own record
// buffer is left alone.
bool Database::ReadFullRec(TabDesc& t, std::uint32_t record, bool flag, FRec& out) {
    CheckSendable(t);
    out.Layout(t, schema_.All());
    Bytes reply;
    std::uint16_t st = Execute(net::req::ReadWithRelations(t.TableNumber(), record, flag), reply, t.Base() != 0);
    if (st == kOk && !out.ReadWire(reply.data() + net::kHeaderSize, reply.size() - net::kHeaderSize))
        st = C(DbStatus::DB_INCORRECTFORMAT);
    if (st == kOk) return true;
    if (st == C(DbStatus::DB_LOCKED)) ShowLock(reply);
    else Warn(db::TextWithCode("Ошибка чтения полной записи", st));
    return false;
}

void Database::BeginTransaction(std::uint8_t base) {
    // The wait cursor goes up before the request and is taken down again if the request fails, so
    // begin and end stay paired. After success EndTransaction takes it down.
    if (prompter_) prompter_->BeginWait();
    Bytes reply;
    const std::uint16_t st = Execute(net::req::Transaction(true), reply, base != 0);
    if (st != kOk) {
        if (prompter_) prompter_->EndWait();
        FatalCode("Не начал транзакцию", st);
    }
    if (base != 0) ++serverTransactions_;
    // Listeners hear of the step from 0 to 1 only. With a server and a local bracket open
    // together, the second begin and the first end are silent.
    if (++openTransactions_ == 1) TellHoldListeners();
}

void Database::EndTransaction(std::uint8_t base) {
    Bytes reply;
    const std::uint16_t st = Execute(net::req::Transaction(false), reply, base != 0);
    if (prompter_) prompter_->EndWait();
    // The fatal error comes before the counters drop, so after a failed end CommandsHeld still
    // reports an open transaction.
    if (st != kOk) FatalCode("Не закрыл транзакцию", st);
    if (base != 0 && serverTransactions_ > 0) --serverTransactions_;
    if (openTransactions_ > 0 && --openTransactions_ == 0) TellHoldListeners();
}

bool Database::RequestInProgress() const { return client_.Busy(); }

int Database::AddHoldListener(std::function<void()> listener) {
    holdListeners_.emplace_back(nextHoldListener_, std::move(listener));
    return nextHoldListener_++;
}

void Database::RemoveHoldListener(int id) {
    std::erase_if(holdListeners_, [id](const auto& l) { return l.first == id; });
}

void Database::TellHoldListeners() {
    // A listener may remove itself: call a copy.
    const auto listeners = holdListeners_;
    for (const auto& l : listeners) l.second();
}

bool Database::MakeChangesDurable() { return !base_ || base_->GetBackup().BackUpNow(); }

// ---- access cursors ----

AC* Database::FindAc(std::string_view name) const {
    for (const auto& a : acs_)
        if (a && a->Name() == name) return a.get();
    return nullptr;
}

AC* Database::FindAcByBuffer(std::uint32_t buffer) const {
    for (const auto& a : acs_)
        if (a && a->IsOpen() && a->BufferNumber() == buffer) return a.get();
    return nullptr;
}

int Database::AcCount() const {
    int n = 0;
    for (const auto& a : acs_) n += a ? 1 : 0;
    return n;
}

// Takes the lowest empty slot, so slots of destroyed cursors are used again. A factory, when set,
// decides alone: if it returns null, the list definitions are not tried and the call is fatal.
AC& Database::CreateAc(std::string_view name) {
    if (FindAc(name)) Fatal("2 одинаковых AC - " + cp1251::ToUtf8(name));
    std::size_t slot = 0;
    while (slot < acs_.size() && acs_[slot]) ++slot;
    if (slot == acs_.size()) Fatal("Over MAXAC");
    std::unique_ptr<AC> ac;
    if (factory_) ac = factory_(*this, std::string(name));
    else if (FindList(name)) ac = MakeListAc(*this, std::string(name));
    if (!ac) Fatal("Не создал AC " + cp1251::ToUtf8(name));
    ac->slot_ = static_cast<int>(slot);
    acs_[slot] = std::move(ac);
    return *acs_[slot];
}

AC& Database::AdoptAc(std::unique_ptr<AC> ac) {
    if (!ac) Fatal("!");
    if (FindAc(ac->Name())) Fatal("2 одинаковых AC - " + cp1251::ToUtf8(ac->Name()));
    std::size_t slot = 0;
    while (slot < acs_.size() && acs_[slot]) ++slot;
    if (slot == acs_.size()) Fatal("Over MAXAC");
    ac->slot_ = static_cast<int>(slot);
    acs_[slot] = std::move(ac);
    return *acs_[slot];
}

// A registered cursor is returned as it is, without being opened again. A new one is registered
// first and opened second, so a failed or throwing open has to destroy it; otherwise the next call
// would find the unopened cursor by name.
AC& Database::GetAc(std::string_view name) {
    if (AC* a = FindAc(name)) return *a;
    AC& ac = CreateAc(name);
    bool opened = false;
    try {
        opened = ac.OpenAc();
    } catch (...) {
        DestroyAc(ac);
        throw;
    }
    if (!opened) {
        const std::string text = "Не открыл буфер " + cp1251::ToUtf8(name);
        DestroyAc(ac);
        Fatal(text);
    }
    return ac;
}

void Database::DestroyAc(AC& ac) {
    const int slot = ac.slot_;
    std::unique_ptr<AC> owned;
    // The slot must hold this very object; a cursor that is not registered is left untouched. The
    // slot is emptied before Close runs, so lookups made meanwhile no longer find the cursor. The
    // caller's reference is dead after the return.
    if (slot >= 0 && slot < kMaxAc && acs_[static_cast<std::size_t>(slot)].get() == &ac)
        owned = std::move(acs_[static_cast<std::size_t>(slot)]);
    if (owned) owned->Close();
}

void Database::ClearAcs() {
    for (auto& a : acs_) {
        if (!a) continue;
        // As in DestroyAc, the slot is emptied first; should Close throw, the cursor is still
        // freed and its slot is free.
        std::unique_ptr<AC> owned = std::move(a);
        owned->Close();
    }
}

void Database::OnNotification(const Bytes& packet) {
    net::Notification n;
    // A packet that does not decode is dropped silently.
    if (!net::DecodeNotification(packet, n)) return;
    switch (n.kind) {
        case 10:
            if (prompter_)
                prompter_->Message("Сервер не может записывать\nрезервную копию базы.\nНадежность снижена!\n"
                                   "Подробности в протоколе сервера.",
                                   MsgIcon::Warning, {}, true, true);
            return;
        case 11: RaiseFatal(prompter_, "Сервер выключили...");
        case 12:
            if (prompter_)
                prompter_->Message("Сервер обнаружил ошибки в базе и\nперешёл на резервную копию.\nВозможна потеря "
                                   "нескольких последних записей.\nПодробности в протоколе сервера",
                                   MsgIcon::Warning, {}, true, true);
            return;
        default: break;
    }
    if (n.kind > 12) RaiseFatal(prompter_, "Неверный отклик:" + std::to_string(n.kind));
    // Kinds below 10 concern one buffer. If no open cursor has it, for instance because it was
    // closed meanwhile, the notification is ignored.
    AC* ac = FindAcByBuffer(n.buffer);
    if (!ac) return;
    // The flag tells the cursor whether this program made the change: with session number 7, a
    // notification from session 7 is its own and one from 9 is not.
    ac->OnNotification(n, n.session == clientNumber_);
}

}  // namespace tarvix::tables
