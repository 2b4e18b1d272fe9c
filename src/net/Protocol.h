#pragma once
// The packets of the database door: command numbers, request builders (the client side),
// notifications and the AC definition as it travels in the open-buffer request.
//
// The builders produce exactly the bytes the engine expects; the engine's dispatcher parses
// them with PacketReader. Texts are CP1251.
#include <cstdint>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "net/Packet.h"

namespace tarvix::net {

enum class Cmd : std::uint16_t {
    Identify = 0,
    Login = 1,
    CreateTable = 2,
    OpenTables = 3,
    OpenBuffer = 4,
    CloseBuffer = 5,
    ReadRows = 6,
    InsertRow = 7,
    UpdateRow = 8,
    DeleteRow = 9,
    ReadRow = 10,
    FindRecordRow = 11,
    ReadForEdit = 12,
    ReadWithRelations = 13,
    LockRecord = 14,
    UnlockRecord = 15,
    ReadPathValue = 16,
    ReadRecord = 17,
    InsertRecord = 18,
    UpdateRecord = 19,
    DeleteRecord = 20,
    ReadCopyRow = 21,
    FindKey = 22,
    Transaction = 23,
    SearchText = 24,
    Exclusive = 25,
    CompactBase = 26,
    DeleteAll = 27,
    DeleteBufferRecords = 28,
    CallLibrary = 29,  // never offered: answered as an unknown command
    DeleteBase = 30,
};
inline constexpr std::uint16_t kLastCommand = 30;

// Name of a command number for listings; empty for numbers that are not commands.
std::string_view CommandName(std::uint16_t cmd);
// Whether the engine answers the command (29 is not offered).
bool CommandOffered(std::uint16_t cmd);

// Notification kinds.
enum class Notify : std::uint16_t {
    Reread = 0,
    RebuildFailed = 1,
    RemovedAbove = 2,
    RemovedInside = 3,
    RemovedInsideNoSlide = 4,
    RemovedBelow = 5,
    AddedAbove = 6,
    AddedInside = 7,
    AddedBelow = 8,
    Moved = 9,
    BackupFailed = 10,
    ShuttingDown = 11,
    SwitchedToBackup = 12,
};

struct Notification {
    std::uint16_t kind = 0;
    std::uint32_t session = 0;
    std::uint32_t buffer = 0;
    std::int32_t row = 0;
    Bytes payload;  // kind 9: the four numbers first, then at most one row
};

Bytes EncodeNotification(const Notification& n);
// false when the block is not a well-formed notification.
bool DecodeNotification(const std::uint8_t* p, std::size_t size, Notification& out);
inline bool DecodeNotification(const Bytes& b, Notification& out) {
    return DecodeNotification(b.data(), b.size(), out);
}
inline bool IsNotification(const Bytes& b) { return PacketHead(b) == kStatusNotification && b.size() >= kNotifyHeaderSize; }

// The head of a kind-9 payload.
struct MoveHead {
    std::int32_t oldRow = -1;
    std::uint32_t removalKind = 5;
    std::int32_t newRow = -1;
    std::uint32_t insertionKind = 8;
};
inline constexpr std::size_t kMoveHeadSize = 16;
void AppendMoveHead(Bytes& payload, const MoveHead& m);
bool ReadMoveHead(const Bytes& payload, MoveHead& m);

// A field path: names along relations (an X field's path ends with its display length).
using Path = std::vector<std::string>;

struct AcFilter {
    std::uint8_t op = 0;
    Path a, b;
    Bytes low, high;           // operator 0: values in the wire form of A's last field
    std::uint8_t testKind = 0; // operator 0 only
    std::uint8_t slot = 0;
};

struct AcStep {
    std::uint8_t dest = 0, op = 0, src1 = 0, src2 = 0;
};

struct AcSort {
    Path path;
    std::uint8_t direction = 1;  // 0 descending
};

struct AcDefinition {
    std::vector<AcFilter> filters;
    std::vector<AcStep> steps;
    std::vector<AcSort> sorts;
    std::vector<Path> columns;
    std::vector<std::array<Path, 3>> expansions;
};

void AppendPath(PacketWriter& w, const Path& p);
void AppendDefinition(PacketWriter& w, const AcDefinition& d);

// Request builders, one per command.
namespace req {
Bytes Identify();
Bytes Login(std::string_view user, std::uint32_t admin);
struct FieldLayout {
    std::string name;
    char type = 'N';
    std::uint32_t size = 4;
    std::uint8_t unique = 0;
    std::string refTable;
};
Bytes CreateTable(std::string_view name, bool extend, std::uint8_t type,
                  const std::vector<FieldLayout>& fields);
Bytes OpenTables(const std::vector<std::pair<std::string, std::uint32_t>>& tables);
Bytes OpenBuffer(std::uint32_t table, std::uint32_t windowRows, std::uint8_t kind,
                 const AcDefinition& def);
Bytes CloseBuffer(std::uint32_t buffer, bool writeBack);
Bytes ReadRows(std::uint32_t buffer, std::uint32_t first, std::uint32_t count);
Bytes InsertRow(std::uint32_t buffer, bool checkKey, const Bytes& recordWire);
Bytes UpdateRow(std::uint32_t buffer, std::uint32_t row, bool checkKey, const Bytes& recordWire);
Bytes DeleteRow(std::uint32_t buffer, std::uint32_t row);
Bytes ReadRow(std::uint32_t buffer, std::uint32_t row);
Bytes FindRecordRow(std::uint32_t buffer, std::uint32_t record);
Bytes ReadForEdit(std::uint32_t buffer, std::uint32_t row, bool lock);
Bytes ReadWithRelations(std::uint32_t table, std::uint32_t record, bool lock);
Bytes LockRecord(std::uint32_t table, std::int32_t record);
Bytes UnlockRecord(std::uint32_t table, std::int32_t record);
Bytes ReadPathValue(std::uint32_t table, std::uint32_t record, const Path& path);
Bytes ReadRecord(std::uint32_t table, std::uint32_t record, bool lock);
Bytes InsertRecord(std::uint32_t table, bool checkKey, const Bytes& recordWire);
Bytes UpdateRecord(std::uint32_t table, std::uint32_t record, bool checkKey, const Bytes& recordWire);
Bytes DeleteRecord(std::uint32_t table, std::uint32_t record, bool lock);
Bytes ReadCopyRow(std::uint32_t buffer, std::uint32_t row);
Bytes FindKey(std::uint32_t buffer, const Bytes& storedValue);
Bytes Transaction(bool begin);
Bytes SearchText(std::uint32_t buffer, std::uint32_t startRow, std::string_view text);
Bytes Exclusive(bool on);
Bytes CompactBase();
Bytes DeleteAll(std::uint32_t table);
Bytes DeleteBufferRecords(std::uint32_t buffer);
Bytes DeleteBase();
}  // namespace req

}  // namespace tarvix::net
