#pragma once
// Table descriptors: how the program describes every table it uses, and the record buffer
// through which a table's record is read, filled and written.
//
// Names (table, field, related table, pick AC) are CP1251 bytes, as the engine stores them;
// texts shown to the user are UTF-8. A programming error (a field name that is not in the
// table, a name that is too long, a request on a temporary descriptor) is the fatal error.
//
// Record buffer: the table's fields in record order, each taking its FieldType size; an X
// field carries its inline text (size 12 + room). The buffer is owned by the descriptor and
// is what ReadRec fills and InsertRec/UpdateRec send.
// Threads: the user-interface thread only.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fields/FieldType.h"
#include "net/Packet.h"

namespace tarvix {
class Prompter;
}

namespace tarvix::tables {

inline constexpr std::size_t kTabNameLen = 20;    // TABNAMELEN, terminator included
inline constexpr std::size_t kFieldNameLen = 25;  // FIELDNAMELEN, terminator included
inline constexpr int kDisplayPaths = 3;

struct FieldDesc {
    fields::FieldType type;
    std::string name;            // at most 24 bytes
    bool unique = false;         // part of the table's unique key
    std::string relTableName;    // R: filled from relTable when the schema is linked
    int control = 0;             // editor control, 0 = not on the form
    int relTable = -1;           // R: table id of the referenced table
    std::string pickAc;          // R: list to pick the referenced record from; empty = none
    std::array<fields::FieldPath, kDisplayPaths> display{};  // R: from this table; X: "Прим.~512"
    std::array<fields::FieldType, kDisplayPaths> displayType{};
    std::uint32_t offset = 0;    // inside the record buffer
};

class TabDesc {
public:
    // name: CP1251; 20 bytes or more is the fatal error "TabName>=TABNAMELEN".
    TabDesc(int id, std::string name, std::uint8_t type, std::uint8_t base, Prompter* prompter = nullptr);

    // Gives the descriptor its fields (record order); record size and buffer follow.
    // A field name of 25 bytes or more is the fatal error "over FIELDNAMELEN".
    void SetFields(std::vector<FieldDesc> fields);

    int Id() const { return id_; }
    const std::string& Name() const { return name_; }
    std::string NameUtf8() const;
    std::uint8_t Base() const { return base_; }
    std::uint8_t Type() const { return type_; }
    std::uint32_t TableNumber() const { return tableNumber_; }
    void SetTableNumber(std::uint32_t n) { tableNumber_ = n; }
    const std::vector<FieldDesc>& Fields() const { return fields_; }
    std::vector<FieldDesc>& MutableFields() { return fields_; }
    int FieldCount() const { return static_cast<int>(fields_.size()); }
    std::uint32_t RecordSize() const { return recordSize_; }
    Prompter* GetPrompter() const { return prompter_; }

    std::uint8_t* Record() { return record_.data(); }
    const std::uint8_t* Record() const { return record_.data(); }
    std::uint32_t LastRecord() const { return lastRecord_; }
    void SetLastRecord(std::uint32_t n) { lastRecord_ = n; }

    bool quietDuplicate = false;  // status 11 reported without a message
    bool quietError = false;      // other error statuses reported without a message
    bool temporary = false;       // built for a dialog; never sent to the engine

    // Field index by exact name, or −1.
    int FindField(std::string_view name) const;
    // Pointer into the record buffer; "Can't find Tab fi=%s" when the table has no such field.
    std::uint8_t* FieldPtr(std::string_view name, fields::FieldType* type = nullptr, int* control = nullptr);
    // Display text (kind 0, CP1251) of a field of the record buffer.
    std::string FieldText(std::string_view name);
    // Sets a field from a value (FieldType::Assign; X takes a NUL-terminated text); null clears.
    void SetField(std::string_view name, const void* value);
    void SetText(std::string_view name, std::string_view cp1251);
    void SetNumber(std::string_view name, std::int32_t v);
    std::int32_t Number(std::string_view name);
    void ClearField(std::string_view name);
    void ClearRecord();

    // The record buffer in record wire form (fields in order).
    net::Bytes RecordWire() const;
    // Reads a record wire form into the record buffer (cleared first); false when the bytes
    // end early or do not end exactly where the last field does.
    bool ReadRecordWire(const std::uint8_t* p, std::size_t n);

    // The 32-bit sum the engine compares when the table is opened.
    std::uint32_t Signature() const;

private:
    [[noreturn]] void Fatal(const std::string& text) const;

    int id_;
    std::string name_;
    std::uint8_t type_;
    std::uint8_t base_;
    Prompter* prompter_;
    std::uint32_t tableNumber_ = 0;
    std::vector<FieldDesc> fields_;
    std::uint32_t recordSize_ = 0;
    std::vector<std::uint8_t> record_;
    std::uint32_t lastRecord_ = 0;
};

// A full record: a record read with, after each R field, the full record of the referenced
// table (recursively). Fields are addressed by field path; the path continues into the
// nested record after an R field.
class FRec {
public:
    struct Part {
        const TabDesc* tab = nullptr;
        std::uint32_t at = 0;                // offset of this record's first field in the image
        std::vector<std::uint32_t> offsets;  // per field of tab
        std::vector<int> nested;             // per field: index of the nested part, or −1
    };

    // Lays out the image of a full record of tab; tabs resolves related table ids.
    void Layout(const TabDesc& tab, const std::vector<const TabDesc*>& tabs);
    // Fills the image from the reply of the full-record read; false on a length mismatch.
    bool ReadWire(const std::uint8_t* p, std::size_t n);

    // Value and type at the end of path (CP1251 names joined by "~");
    // "Can't find FRec fi=%s\nin Tab=%s" when a name does not match.
    const std::uint8_t* Field(std::string_view path, fields::FieldType* type = nullptr) const;
    std::string Text(std::string_view path) const;
    const std::vector<std::uint8_t>& Image() const { return image_; }

private:
    int AddPart(const TabDesc& tab, const std::vector<const TabDesc*>& tabs, int depth, std::uint32_t& at);
    bool ReadPart(int part, const std::uint8_t*& cur, const std::uint8_t* end);

    std::vector<Part> parts_;
    std::vector<std::uint8_t> image_;
    Prompter* prompter_ = nullptr;
};

}  // namespace tarvix::tables
