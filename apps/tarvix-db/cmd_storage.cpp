// Storage commands: create, info, verify, dump, backup, compact.
#include <cinttypes>
#include <cstdio>

#include "DbTool.h"
#include "live/RecordCompact.h"
#include "platform/FileSystem.h"
#include "fields/FieldType.h"
#include "platform/Cp1251.h"

namespace tarvix::dbtool {
namespace {

using db::BaseFile;
using db::DbStatus;

// Creates, inspects, checks, backs up and compacts a base file directly. Info and Dump open it
// through OpenReading, while backup and compaction use the full open in OpenOrFail, which turns
// the engine's fatal exceptions into a message and an exit code. Verify needs no open base, and
// Create makes its own file. The dump walks the slots of a table and has Cell turn each field's
// raw bytes into text.
std::string U(std::string_view cp1251) { return cp1251::ToUtf8(cp1251); }

int Create(ToolContext& ctx) {
    if (FileSystem().Exists(ctx.BasePath())) {
        ctx.err << "База данных уже есть: " << ctx.BasePath() << "\n";
        return 1;
    }
    // The engine's own creation path: a new file, then the first open makes XTab and XDir.
    // The file is made first, so that a backup copy of an earlier base lying beside it is
    // not rolled back to: the command asks for a new base.
    TerminalPrompter yes(ctx.err, true);
    db::BaseOptions o = ctx.Options(true);
    // The options hold a pointer to the prompter. It is declared before the base, so it is
    // destroyed after it and stays valid for as long as the base may ask.
    o.prompter = &yes;
    BaseFile b(o);
    b.CreateNewBaseFile(ctx.BasePath());
    b.Open();
    ctx.out << "created " << ctx.BasePath() << " (" << b.FileUnits() << " units, " << b.TableCount()
            << " tables)\n";
    b.Close();
    return 0;
}

// Returns true when the base is open; on failure the error is already printed and the caller only
// has to leave. OpenOrFail below has the opposite sense.
bool OpenReading(ToolContext& ctx, BaseFile& b) {
    std::string error;
    if (b.OpenForReading(ctx.BasePath(), &error)) return true;
    ctx.err << error << "\n";
    return false;
}

int Info(ToolContext& ctx) {
    BaseFile b(ctx.Options());
    if (!OpenReading(ctx, b)) return 1;
    // The unit count is widened to 64 bits before the multiplication, so the size of a base beyond
    // 4 GiB does not wrap round.
    ctx.out << "file\t" << b.Path() << "\nowner\t" << U(b.Owner()) << "\nunits\t" << b.FileUnits()
            << "\nbytes\t" << std::uint64_t(b.FileUnits()) * db::kUnitSize << "\ntables\t" << b.TableCount() << "\n";
    for (int i = 0; i < b.TableCount(); ++i) {
        db::Table* t = b.GetTable(i);
        // A table number may have no table behind it. It is skipped without renumbering, so the
        // printed numbers remain the base's own.
        if (!t) continue;
        auto e = b.Directory(i);
        ctx.out << "\ntable " << i << "\t" << U(t->Name()) << "\ttype " << e.type << "\tstart " << e.start
                << "\tsize " << e.size << "\trecords " << t->LiveCount() << "\tslots " << t->SlotCount()
                << "\tdeleted " << t->DeletedCount() << "\n";
        for (int f = 0; f < static_cast<int>(t->FieldCount()); ++f) {
            db::FieldDesc d = t->Field(f);
            ctx.out << "  " << U(d.name) << "\t" << d.type << d.size;
            if (d.unique) ctx.out << "\tunique";
            if (!d.refTable.empty()) ctx.out << "\t-> " << U(d.refTable);
            ctx.out << "\n";
        }
    }
    return 0;
}

int Verify(ToolContext& ctx) {
    std::string error;
    if (BaseFile::Check(ctx.BasePath(), &error)) {
        ctx.out << "OK\n";
        return 0;
    }
    // The error text is this command's result, so it goes to standard output, with exit code 1 to
    // tell it from OK.
    ctx.out << error << "\n";
    return 1;
}

std::string Escaped(const std::string& utf8) {
    std::string s;
    for (char c : utf8) {
        if (c == '\t') s += "\\t";
        else if (c == '\n') s += "\\n";
        else if (c == '\r') s += "\\r";
        else if (c == '\\') s += "\\\\";
        else s += c;
    }
    return s;
}

std::string Cell(BaseFile& b, db::Table& t, int f, const std::uint8_t* v) {
    char letter = t.FieldLetter(f);
    std::uint32_t size = t.FieldSize(f);
    switch (letter) {
        case 'X': {
            std::string text;
            std::uint32_t flag = 0;
            // The record holds only a reference to a long text, which is fetched from the base
            // here. A text that cannot be read shows as ? and the dump goes on, unlike a record
            // that cannot be read.
            if (b.ReadText(v, &text, &flag) != DbStatus::DB_OK) return "?";
            while (!text.empty() && text.back() == '\0') text.pop_back();
            return Escaped(U(text));
        }
        case 'R': return std::to_string(db::Get32(v));
        case 'Y': return "";
        case 'B': {
            std::string hex;
            // Two hex digits and the terminator need three characters of this buffer.
            char h[4];
            for (std::uint32_t i = 0; i < size; ++i) {
                std::snprintf(h, sizeof h, "%02x", v[i]);
                hex += h;
            }
            return hex;
        }
        default: return Escaped(U(fields::FieldType(letter, size).Format(v, 0)));
    }
}

int Dump(ToolContext& ctx) {
    if (ctx.args.size() != 1) {
        ctx.err << "usage: tarvix-db dump TABLE\n";
        return 2;
    }
    BaseFile b(ctx.Options());
    if (!OpenReading(ctx, b)) return 1;
    int n = b.FindTable(cp1251::FromUtf8(ctx.args[0]));
    if (n < 0) {
        ctx.err << "нет таблицы " << ctx.args[0] << "\n";
        return 1;
    }
    db::Table& t = *b.GetTable(n);
    int nf = static_cast<int>(t.FieldCount());
    ctx.out << "#";
    for (int f = 0; f < nf; ++f) ctx.out << "\t" << U(t.Field(f).name);
    ctx.out << "\n";
    std::vector<std::uint8_t> rec(t.DataLength());
    // Tables of a type that has a blank record keep it in slot 0, so their dump starts at slot 1;
    // the others start at 0.
    std::uint32_t first = db::HasBlankRecord(t.Type()) ? 1 : 0;
    for (std::uint32_t r = first; r < t.SlotCount(); ++r) {
        // Slot numbers are printed as they are, so deleted slots show up as gaps in the first
        // column.
        if (!t.IsLiveSlot(r)) continue;
        // One buffer serves all records and is overwritten by each read. The first failed read
        // ends the dump with exit code 1, and the rows before it are already out.
        if (t.ReadRecord(r, rec.data()) != DbStatus::DB_OK) {
            ctx.err << "record " << r << ": checksum failure\n";
            return 1;
        }
        ctx.out << r;
        // Field offsets count from four bytes before the data that ReadRecord delivers, so a field
        // at offset 4 begins at the first byte of the buffer.
        for (int f = 0; f < nf; ++f) ctx.out << "\t" << Cell(b, t, f, rec.data() + t.FieldOffset(f) - 4);
        ctx.out << "\n";
    }
    return 0;
}

// Returns an exit code, not a success flag: 0 means the base is open, so the callers leave when
// the result is nonzero.
int OpenOrFail(ToolContext& ctx, BaseFile& b) {
    try {
        b.Open(ctx.BasePath());
        return 0;
    } catch (const db::DbFatal& e) {
        ctx.err << e.what();
        // The engine's last error is added only when it says something the exception text does
        // not, which avoids printing the same message twice.
        if (!b.LastError().empty() && b.LastError() != e.what()) ctx.err << ": " << b.LastError();
        ctx.err << "\n";
        return 1;
    }
}

int BackupCmd(ToolContext& ctx) {
    BaseFile b(ctx.Options());
    if (OpenOrFail(ctx, b)) return 1;
    if (!b.GetBackup().BackUpNow()) {
        ctx.err << b.LastError() << "\n";
        return 1;
    }
    ctx.out << "backup " << b.BackupPath() << "\n";
    return 0;
}

int Compact(ToolContext& ctx) {
    BaseFile b(ctx.Options());
    if (OpenOrFail(ctx, b)) return 1;
    // The visits that move to new numbers take their record files along.
    const live::CompactOutcome r = live::CompactBaseWithRecords(b, ctx.dir);
    // The counts are printed before the outcome is tested, so a compaction that failed part of the
    // way still shows what it did. A count of 0 units afterwards means there is no new size to
    // report.
    if (r.unitsAfter != 0) ctx.out << "units " << r.unitsBefore << " -> " << r.unitsAfter << "\n";
    if (r.moved != 0) ctx.out << "records renamed " << r.moved << "\n";
    if (!r.ok) {
        ctx.err << r.message << "\n";
        return 1;
    }
    return 0;
}

const ToolCommand kCreate{"create", "create              a new base with its system tables (refuses when one exists)", Create};
const ToolCommand kInfo{"info", "info                header and tables: number, type, start, size, records, fields", Info};
const ToolCommand kVerify{"verify", "verify              full check of the base; exit 0 sound, 1 with the error text", Verify};
const ToolCommand kDump{"dump", "dump TABLE          live records as TSV (UTF-8), texts included", Dump};
const ToolCommand kBackup{"backup", "backup              write the backup copy now", BackupCmd};
const ToolCommand kCompact{"compact", "compact             close up deleted records and shrink the file", Compact};

}  // namespace
}  // namespace tarvix::dbtool
