// tarvix-db export, find, insert and delete: any list by its AC name, on the code of the
// list window — the same cell texts, the same search, the editor's read-and-test and write,
// and the delete command with its locks (questions answered by --yes).
#include <map>

#include "WorkshopTool.h"
#include "live/VisitsList.h"
#include "platform/OsUser.h"
#include "shell/UsersList.h"
#include "workshop/ClientsList.h"
#include "platform/Cp1251.h"
#include "tables/Database.h"
#include "tables/EdForm.h"
#include "tables/Export.h"
#include "tables/Find.h"
#include "tables/ListAC.h"

namespace tarvix::dbtool {
namespace {

// The lists' own classes, as the workstation registers them: their cells (the clients' type
// names, the users' hidden passwords), rules and hooks are what the windows show and export.
void RegisterListClasses(const ToolContext& ctx) {
    // The four commands call this before they open the base, so the classes are in place when
    // OpenList asks GetListAc for a list.
    shell::RegisterUsersList(os_user::LoginName());
    workshop::RegisterClientsList(ctx.dir);
    live::RegisterVisitsList(ctx.dir);
}

// The list of an AC name (UTF-8); null with a message when the base has no such list.
tables::ListAC* OpenList(ToolContext& ctx, tables::Database& db, const std::string& nameUtf8) {
    // The base knows its lists by code page 1251 names; the message below prints the name as it
    // was typed.
    const std::string name = cp1251::FromUtf8(nameUtf8);
    if (!db.FindList(name)) {
        ctx.err << "нет списка " << nameUtf8 << "\n";
        return nullptr;
    }
    // The caller does not free the list. It works on db, so the opened workshop has to stay alive
    // while the pointer is in use.
    return &tables::GetListAc(db, name);
}

int Export(ToolContext& ctx) {
    std::vector<std::string> a = ctx.args;
    bool missing = false;
    const auto format = TakeValue(a, "--format", missing);
    const auto encoding = TakeValue(a, "--encoding", missing);
    const auto out = TakeValue(a, "--out", missing);
    tables::ExportFormat f = tables::ExportFormat::Tsv;
    // An unknown format or encoding sets the same flag as an option without a value, so all of
    // these end in the one usage test below.
    if (format && *format == "csv") f = tables::ExportFormat::Csv;
    else if (format && *format == "json") f = tables::ExportFormat::Json;
    else if (format && *format != "tsv") missing = true;
    if (encoding && *encoding != "utf8" && *encoding != "cp1251") missing = true;
    if (missing || a.size() != 1) {
        ctx.err << "usage: tarvix-db export LIST [--format tsv|csv|json] [--encoding utf8|cp1251] [--out FILE]\n";
        return 2;
    }
    RegisterListClasses(ctx);
    auto w = OpenWorkshop(ctx);
    tables::ListAC* l = OpenList(ctx, *w->database, a[0]);
    if (!l) return 1;
    // For JSON the cp1251 choice is accepted but not passed on to ExportList.
    const bool cp = encoding && *encoding == "cp1251" && f != tables::ExportFormat::Json;
    const std::string bytes = tables::ExportList(*l, f, cp);
    if (!out) {
        ctx.out << bytes;
        return 0;
    }
    int err = 0;
    if (!tables::CurrentExportWriter()(*out, bytes, &err)) {
        ctx.err << tables::CannotCreateMessage(*out) << "\n";
        return 1;
    }
    return 0;
}

int Find(ToolContext& ctx) {
    std::vector<std::string> a = ctx.args;
    bool missing = false;
    const bool inside = TakeFlag(a, "--inside");
    const auto after = TakeValue(a, "--after", missing);
    // The row given with --after goes to FindRow as the current one; -1 stands for no current row.
    long long current = -1;
    if (after && !ParseInt(*after, current)) missing = true;
    if (missing || a.size() != 2) {
        ctx.err << "usage: tarvix-db find LIST TEXT [--inside] [--after ROW]\n";
        return 2;
    }
    RegisterListClasses(ctx);
    auto w = OpenWorkshop(ctx);
    tables::ListAC* l = OpenList(ctx, *w->database, a[0]);
    if (!l) return 1;
    // The search runs on the list's first sort field. The plan tells whether that field can be
    // searched at all and which type the text has to be parsed as.
    const tables::FindPlan plan = tables::PlanFind(*l);
    if (!plan.enabled) {
        ctx.err << "по первому полю сортировки списка " << a[0] << " искать нельзя\n";
        return 1;
    }
    l->RowCount();
    const std::string text = cp1251::FromUtf8(a[1]);
    // One byte more than the field, all zero, so a value that fills the whole field is still
    // followed by a zero.
    std::vector<std::uint8_t> value(plan.type.Size() + 1, 0);
    std::string refusal;
    // A search inside a text field (letter S) uses the typed text as it is and leaves value zero.
    // For other types the text must parse even with --inside: a word sought in a number field is
    // refused here.
    if (!(inside && plan.type.Letter() == 'S') && !plan.type.ParseText(value.data(), text, &refusal)) {
        ctx.err << refusal << "\n";
        return 1;
    }
    const tables::FindOutcome o = tables::FindRow(*l, value.data(), text, inside, static_cast<int>(current));
    if (o.notFound || o.row < 0) {
        ctx.err << tables::kNoRowMessage << a[1] << "\n";
        return 1;
    }
    std::uint32_t rec = 0;
    // A protected row is not read; its row number is printed with record 0.
    if (!l->IsProtectedRow(o.row)) {
        l->ReadRow(o.row, true);
        rec = l->GetTabRec();
    }
    ctx.out << o.row << "\t" << rec << "\n";
    return 0;
}

int Insert(ToolContext& ctx) {
    if (ctx.args.size() < 2) {
        ctx.err << "usage: tarvix-db insert LIST FIELD=TEXT...\n";
        return 2;
    }
    RegisterListClasses(ctx);
    auto w = OpenWorkshop(ctx);
    tables::ListAC* l = OpenList(ctx, *w->database, ctx.args[0]);
    if (!l) return 1;
    tables::TabDesc& t = l->Table();
    l->hasWindow = true;  // the editor writes as the window's does
    tables::EdForm form(*l);
    // The form is opened and filled before the arguments are applied, so a value set from the
    // command line replaces what Fill put there.
    form.OpenNew();
    form.Fill();
    // Values of fields that have a control, by control number. They are not written to the form in
    // the loop but wait for Accept, which asks for them as it would ask a window.
    std::map<int, std::string> texts;
    std::map<int, bool> checks;
    for (std::size_t i = 1; i < ctx.args.size(); ++i) {
        const std::string& arg = ctx.args[i];
        // Split at the first "=", so the text may contain more of them: NOTE=a=b gives the field
        // NOTE the text "a=b".
        const auto eq = arg.find('=');
        if (eq == std::string::npos) {
            ctx.err << "usage: tarvix-db insert LIST FIELD=TEXT...\n";
            return 2;
        }
        const std::string name = cp1251::FromUtf8(arg.substr(0, eq));
        const std::string text = cp1251::FromUtf8(arg.substr(eq + 1));
        const int fi = t.FindField(name);
        if (fi < 0) {
            ctx.err << "нет поля " << arg.substr(0, eq) << " в таблице " << t.NameUtf8() << "\n";
            return 1;
        }
        const tables::FieldDesc& f = t.Fields()[static_cast<std::size_t>(fi)];
        const char letter = f.type.Letter();
        // Tested ahead of the control cases: a record reference is a number and goes straight into
        // the form, whether or not the field has a control.
        if (letter == 'R') {
            long long n = 0;
            if (!ParseInt(arg.substr(eq + 1), n) || n < 0) {
                ctx.err << "номер записи: " << arg.substr(eq + 1) << "\n";
                return 1;
            }
            const std::uint32_t rec = static_cast<std::uint32_t>(n);
            form.Set(name, &rec);
        } else if (f.control != 0 && letter == 'T') {
            // Just "1" checks the box; any other text, "yes" included, leaves it unchecked.
            checks[f.control] = text == "1";
        } else if (f.control != 0) {
            texts[f.control] = text;
        } else {
            // A field without a control is not in the two maps, so its value is stored right away;
            // ParseText writes directly into the form's own buffer.
            std::string msg;
            if (letter == 'T') {
                const std::int32_t v = text == "1" ? 1 : 0;
                form.Set(name, &v);
            } else if (!f.type.ParseText(form.Value(name), text, &msg)) {
                ctx.err << msg << "\n";
                return 1;
            }
        }
    }
    int focus = 0;
    // A control that was not named on the command line is answered with an empty text or
    // unchecked. The count test comes first because operator[] would add an entry for each control
    // asked about.
    const bool ok = form.Accept([&](int c) { return texts.count(c) ? texts[c] : std::string(); },
                                [&](int c) { return checks.count(c) && checks[c]; }, &focus, nullptr);
    if (!ok) return 1;
    // Printed from the form after Accept, so the output shows the record as the editor holds it
    // and not the typed arguments.
    ctx.out << "record\t" << form.Record() << "\n";
    for (const tables::FieldDesc& f : t.Fields())
        ctx.out << cp1251::ToUtf8(f.name) << "\t" << Cell(cp1251::ToUtf8(form.Text(f.name))) << "\n";
    return 0;
}

int Delete(ToolContext& ctx) {
    if (ctx.args.size() < 2) {
        ctx.err << "usage: tarvix-db [--yes] delete LIST ROW...\n";
        return 2;
    }
    // All row numbers are parsed before the base is opened, so one bad number among several
    // deletes nothing.
    std::vector<int> rows;
    for (std::size_t i = 1; i < ctx.args.size(); ++i) {
        long long n = 0;
        if (!ParseInt(ctx.args[i], n) || n < 0) {
            ctx.err << "usage: tarvix-db [--yes] delete LIST ROW...\n";
            return 2;
        }
        rows.push_back(static_cast<int>(n));
    }
    RegisterListClasses(ctx);
    auto w = OpenWorkshop(ctx);
    tables::ListAC* l = OpenList(ctx, *w->database, ctx.args[0]);
    if (!l) return 1;
    // The result is dropped; the call makes the list count its rows before KnownRowCount is asked
    // below.
    l->RowCount();
    // DeleteCommand takes a selection and a current row, as in the window. "delete LIST 5" becomes
    // an empty selection with current row 5; "delete LIST 5 7" becomes the selection {5, 7} with
    // current -1.
    const int current = rows.size() == 1 ? rows[0] : -1;
    if (rows.size() == 1) {
        if (rows[0] >= l->KnownRowCount()) {
            ctx.err << "нет строки " << rows[0] << "\n";
            return 1;
        }
        rows.clear();
    }
    // The single row has been moved out of rows by now, so an empty selection stands for one
    // wanted row.
    const std::size_t wanted = rows.empty() ? 1 : rows.size();
    const int deleted = l->DeleteCommand(rows, current);
    ctx.out << "deleted\t" << deleted << "\n";
    // A partial deletion counts as a failure: with three rows wanted and two deleted the line says
    // 2 and the exit code is 1.
    return static_cast<std::size_t>(deleted) == wanted ? 0 : 1;
}

const ToolCommand kExport{"export", "export LIST [--format tsv|csv|json] [--encoding utf8|cp1251] [--out FILE]", Export};
const ToolCommand kFind{"find", "find LIST TEXT [--inside] [--after ROW]  the row the list window selects", Find};
const ToolCommand kInsert{"insert", "insert LIST FIELD=TEXT...  the record editor's checks and write", Insert};
const ToolCommand kDelete{"delete", "delete LIST ROW...      the list's delete command (--yes answers)", Delete};

}  // namespace
}  // namespace tarvix::dbtool
