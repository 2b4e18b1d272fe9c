#pragma once
// The program's side of the database: the schema registry matched with the base at
// start-up, the record operations on one table, transactions, and the registry of access
// cursors that follow the engine's change notifications.
//
// OpenDatabase: builds the schema, opens its tables with one open-tables request, and for
// every table the engine reports missing or different sends the table's definition:
// created when missing, checked when present, extended (after the question through the
// Prompter) when the base lacks fields. Table numbers are valid until the object dies.
//
// Record operations return true on success. Ordinary outcomes — locked (24), referenced
// (13), duplicate (11) — show their message and return false; any other status shows
// "Ошибка в Табл. %s" and is the fatal error, unless the descriptor's quiet switches are on.
//
// Ownership: the Database owns its descriptors and ACs; the client and prompter are the
// caller's and must outlive it. Threads: the user-interface thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fields/Date.h"
#include "net/Packet.h"
#include "tables/ListDef.h"
#include "tables/Schema.h"
#include "tables/TabDesc.h"

namespace tarvix {
class Prompter;
}
namespace tarvix::db {
class BaseFile;
class DbClient;
}  // namespace tarvix::db

namespace tarvix::tables {

class AC;

inline constexpr int kMaxAc = 256;  // MAXAC

// Builds the schema: registers the tables and returns how many it meant to register; the
// list definitions go into lists.
using SchemaBuilder = std::function<int(Schema& schema, std::vector<ListDef>& lists)>;
// Makes the AC of a name (not yet opened); null when it cannot.
using ACFactory = std::function<std::unique_ptr<AC>(class Database& db, const std::string& name)>;

class Database {
public:
    // base: the local base when there is one (its fatal error stops backups first).
    Database(db::DbClient& client, Prompter* prompter, db::BaseFile* base = nullptr);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void OpenDatabase(const SchemaBuilder& build);

    Schema& GetSchema() { return schema_; }
    TabDesc& GetTab(int id) { return schema_.GetTab(id); }
    int FindTab(std::string_view name) const { return schema_.FindTab(name); }
    const std::vector<ListDef>& Lists() const { return lists_; }
    const ListDef* FindList(std::string_view acName) const;
    std::uint32_t ClientNumber() const { return clientNumber_; }
    fields::Date Today() const { return today_; }
    Prompter* GetPrompter() const { return prompter_; }
    // The local base file (null when there is none).
    db::BaseFile* LocalBase() const { return base_; }

    // Record requests on the descriptor's table.
    bool ReadRec(TabDesc& t, std::uint32_t record, bool lock);
    bool InsertRec(TabDesc& t, bool testUnique, std::uint32_t* record = nullptr);
    bool UpdateRec(TabDesc& t, std::uint32_t record, bool testUnique);
    bool DeleteRec(TabDesc& t, std::uint32_t record, std::uint8_t flag = 0);
    bool UnlockRec(TabDesc& t, std::uint32_t record);
    // The record with every referenced record; out is laid out for t first.
    bool ReadFullRec(TabDesc& t, std::uint32_t record, bool flag, FRec& out);

    // The bracket around multi-record deletions; a non-zero status is the fatal error. The
    // wait cursor is shown from begin to end.
    void BeginTransaction(std::uint8_t base = 0);
    void EndTransaction(std::uint8_t base = 0);
    int OpenServerTransactions() const { return serverTransactions_; }
    // Table windows hold their commands while a request waits for its reply or a
    // transaction is open: a command would send a request into the middle of either.
    bool CommandsHeld() const { return RequestInProgress() || openTransactions_ > 0; }
    // Told when CommandsHeld changes with a transaction's bracket; the id removes it.
    int AddHoldListener(std::function<void()> listener);
    void RemoveHoldListener(int id);
    // Makes every change so far survive a crash: the local base is backed up now (flushed,
    // clean, its copy replaced), so that no roll-back can bring back what was deleted. true
    // when there is no local base. Work that must not be undone by a roll-back (deleting
    // the files of deleted rows) waits for this.
    bool MakeChangesDurable();

    // Access cursors. GetAc: the registered AC of the name, or a new one, opened ("Over
    // MAXAC" when full, "Не открыл буфер %s" when the open fails). CreateAc: a new AC, not
    // opened ("2 одинаковых AC - %s", "Не создал AC %s").
    AC& GetAc(std::string_view name);
    AC& CreateAc(std::string_view name);
    // Registers an AC the caller made (a cursor of core code that no window shows, whatever
    // the factory would make of its name); the same name rule and capacity as CreateAc.
    AC& AdoptAc(std::unique_ptr<AC> ac);
    AC* FindAc(std::string_view name) const;
    AC* FindAcByBuffer(std::uint32_t buffer) const;
    // Closes the AC's buffer and empties its slot.
    void DestroyAc(AC& ac);
    void ClearAcs();
    int AcCount() const;
    void SetAcFactory(ACFactory f) { factory_ = std::move(f); }

    // The door to the engine for this program's requests (remote: a server table).
    std::uint16_t Execute(const net::Bytes& request, net::Bytes& reply, bool remote = false);
    // A notification packet from the engine; routed to the AC of its buffer.
    void OnNotification(const net::Bytes& packet);
    // While set, a request is in progress: rows are not fetched.
    bool RequestInProgress() const;

    // Status handling shared by the record requests; false for anything but 0.
    bool HandleStatus(TabDesc& t, std::uint16_t status, const net::Bytes& reply, bool isDelete);
    // The lock message with the owner's name the reply carries.
    void ShowLock(const net::Bytes& reply);
    [[noreturn]] void Fatal(const std::string& text);
    [[noreturn]] void FatalCode(const std::string& text, std::uint16_t code);
    void Warn(const std::string& text, std::string_view caption = {});

private:
    void CheckSendable(const TabDesc& t);
    void OpenTables(std::uint8_t base);
    // Sends the table's definition (seen: how often the open already named it); true when
    // the open-tables request should be repeated.
    bool DefineTable(TabDesc& t, int seen);
    std::uint16_t SendDefinition(TabDesc& t, bool extend);

    db::DbClient& client_;
    Prompter* prompter_;
    db::BaseFile* base_;
    Schema schema_;
    std::vector<ListDef> lists_;
    std::uint32_t clientNumber_ = 0;
    fields::Date today_{};
    int serverTransactions_ = 0;
    int openTransactions_ = 0;
    void TellHoldListeners();
    std::vector<std::pair<int, std::function<void()>>> holdListeners_;
    int nextHoldListener_ = 1;
    std::array<std::unique_ptr<AC>, kMaxAc> acs_;  // null = empty slot
    ACFactory factory_;
};

}  // namespace tarvix::tables
