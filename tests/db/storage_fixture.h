/*
 * Builds what a storage test needs around a real base file: an environment that supplies
 * directory, clock, answers, settings and injected file faults, and two builders for record bytes.
 * A test takes a base from Open, or makes one from Options when it scripts the answers itself,
 * then fills records through Rec, whose layout comes from the table. Wire builds the separate form
 * in which records travel in requests. The environment must outlive the bases made from it,
 * because their options point back into it.
 */
#pragma once
// Small helpers shared by the storage tests: a base in a fresh directory, answered
// questions, and record images built field by field.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/BaseFile.h"
#include "platform/Clock.h"
#include "support/ScriptedPrompter.h"
#include "support/TempDir.h"

namespace tarvix::db::testing {

struct StorageEnv {
    tarvix::testing::TempDir dir;
    tarvix::testing::ScriptedPrompter prompter;
    VirtualClock clock;
    std::vector<std::string> log;
    std::string backupFolder;  // BACKUP_FOLDER; empty = absent
    std::string backupFiles;
    FileFaults faults;

    // The callbacks capture this and the pointers lead to members, so the environment must stay
    // where it is while a base uses them. Settings are read when asked for, not copied here, and
    // an unknown key gives an empty string.
    BaseOptions Options() {
        BaseOptions o;
        o.dir = dir.Path();
        o.prompter = &prompter;
        o.clock = &clock;
        o.log = [this](std::string_view l) { log.emplace_back(l); };
        o.config = [this](std::string_view key) -> std::string {
            if (key == "BACKUP_FOLDER") return backupFolder;
            if (key == "BACKUP_FILES") return backupFiles;
            return {};
        };
        o.faults = &faults;
        return o;
    }
    std::string BasePath() const { return dir.File("LBASE.BD"); }
    std::string BakPath() const { return dir.File("LBASE.BAK"); }

    // Opens (creating on first use: the creation question is answered Yes).
    std::unique_ptr<BaseFile> Open() {
        auto b = std::make_unique<BaseFile>(Options());
        // The answer is queued before Open and the queue is emptied after it. If the file already
        // exists and nothing was asked, a leftover Yes would otherwise answer some later question.
        prompter.answers.push_back(true);
        b->Open();
        prompter.answers.clear();
        return b;
    }
    bool LogHas(const std::string& text) const {
        for (const auto& l : log)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

// A record image of a table, written field by field.
class Rec {
public:
    // Starts as zeros of the table's data length. Only a reference to the table is kept, so the
    // table must outlive the image.
    explicit Rec(const Table& t) : t_(t), bytes_(t.DataLength(), 0) {}
    Rec& N(int field, std::uint32_t v) {
        std::memcpy(At(field), &v, 4);
        return *this;
    }
    Rec& S(int field, const std::string& text) {
        std::memset(At(field), 0, t_.FieldSize(field));
        // Text is cut to the field size less one, so the zeros laid down first still end it: Name
        // has size 21 and keeps at most 20 bytes.
        std::memcpy(At(field), text.data(), std::min<std::size_t>(text.size(), t_.FieldSize(field) - 1));
        return *this;
    }
    // Field offsets count from the start of the slot, whose first four bytes are not part of this
    // image. A field at offset 4 therefore begins at byte 0 here.
    std::uint8_t* At(int field) { return bytes_.data() + t_.FieldOffset(field) - 4; }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::uint32_t Get(int field) {
        std::uint32_t v;
        std::memcpy(&v, At(field), 4);
        return v;
    }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    const Table& t_;
    std::vector<std::uint8_t> bytes_;
};

// Record wire form builder.
class Wire {
public:
    Wire& N(std::uint32_t v) { return Put(&v, 4); }
    Wire& S(const std::string& s) {
        Put(s.data(), s.size());
        return Put("", 1);
    }
    // Writes the directory number and the length, then a one and the bytes if there is any text.
    // "note" takes 4 + 4 + 4 + 4 = 16 bytes, an empty text only 8.
    Wire& X(const std::string& text, std::uint32_t xdir = 0) {
        N(xdir);
        N(static_cast<std::uint32_t>(text.size()));
        if (!text.empty()) {
            N(1);
            Put(text.data(), text.size());
        }
        return *this;
    }
    Wire& Put(const void* p, std::size_t n) {
        auto* b = static_cast<const std::uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
        return *this;
    }
    std::vector<std::uint8_t> bytes;
};

inline std::vector<FieldDesc> PeopleFields() {
    return {{"Id", 'N', 4, 0, ""}, {"Name", 'S', 21, 0, ""}, {"Note", 'X', 8, 0, ""}};
}

}  // namespace tarvix::db::testing
