#pragma once
// The schema registry: every table descriptor of the program, indexed by table id, ended
// by the first empty slot. Built once when the database opens and kept until the client is
// destroyed.
//
// Names are CP1251; messages UTF-8. Unregistered ids or names are programming errors: the
// fatal error. Threads: the user-interface thread only.
#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "fields/FieldType.h"
#include "tables/TabDesc.h"

namespace tarvix {
class Prompter;
}

namespace tarvix::tables {

inline constexpr int kMaxTabDescs = 54;
inline constexpr char kEmptyPathLetter = 127;

class Schema {
public:
    explicit Schema(Prompter* prompter = nullptr) : prompter_(prompter) {}

    // Creates the descriptor of table id (its position) and returns it for its fields.
    // A full registry is the fatal error "Over MAXTAB".
    TabDesc& Register(std::string name, std::uint8_t type, std::uint8_t base = 0);
    // Number of registered tables (up to the first empty slot).
    int Count() const;
    void Clear();

    // Descriptor of id; clears its record buffer on every call. An empty slot or a
    // descriptor without fields: "Нет дескрипторов табл. с ид.=%d".
    TabDesc& GetTab(int id);
    // Table id by exact name; "Нет дескрипторов табл. %s" when none.
    int FindTab(std::string_view name) const;
    // The descriptor without clearing its buffer, or null.
    const TabDesc* Peek(int id) const;
    TabDesc* Peek(int id);

    // Fills every R field's related table name from its related table id.
    void LinkRelations();

    // Type of the field a path ends at (see the descriptor's fields and their relations);
    // an empty path is letter 127, size 0. A name not found asks whether to continue:
    // No is the fatal error "Ошибка", Yes keeps what was found so far.
    fields::FieldType ResolvePath(const TabDesc& tab, const fields::FieldPath& path);
    // The same, and an X field takes its inline size from the path ("Прим.~512").
    fields::FieldType ResolveColumn(const TabDesc& tab, const fields::FieldPath& path);

    // Every slot, for full-record layouts (null for empty ones).
    std::vector<const TabDesc*> All() const;

    Prompter* GetPrompter() const { return prompter_; }

private:
    Prompter* prompter_;
    std::array<std::unique_ptr<TabDesc>, kMaxTabDescs> tabs_{};
};

}  // namespace tarvix::tables
