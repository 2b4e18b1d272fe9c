// tarvix-db clients …: the clients card index from a terminal, on the code of the clients
// list (workshop/Clients.h): the same filters, refusals, title, form checks and deletion.
#include "WorkshopTool.h"
#include "platform/Cp1251.h"
#include "platform/Files.h"
#include "shell/Config.h"
#include "tables/Database.h"
#include "tables/TabDesc.h"
#include "workshop/Clients.h"
#include "workshop/WorkshopSchema.h"

namespace tarvix::dbtool {
namespace {

// Lists, adds and deletes client records from a terminal. Clients looks at the first argument:
// "add" and "delete" go to their own functions with that word cut off, and anything else is taken
// as filters for List. List and Add pull the options they know out of their own copy of the
// arguments, so whatever is left over is a usage error. Checks that need no data come before
// OpenWorkshop, so a wrong command line ends with 2 and the base untouched. A model is resolved
// after the opening because it is looked up in the base, and failures from there on return 1.
constexpr const char* kUsage =
    "usage: tarvix-db clients [--forgotten] [--no-unmarked] [--model NAME|#REC] [--ecu N] [--year Y] [--title]\n"
    "       tarvix-db clients add --name T [--ecu N] [--model NAME|#REC] [--plate T] [--engine T] [--phone T]\n"
    "                             [--note T] [--year Y] [--forgotten]\n"
    "       tarvix-db [--yes] clients delete #REC\n";

int Usage(ToolContext& ctx) {
    ctx.err << kUsage;
    return 2;
}

// A stored code page 1251 text as a UTF-8 cell. Model and ECU names are printed through Cell
// alone, without this conversion.
std::string U(const std::string& cp) { return Cell(cp1251::ToUtf8(cp)); }

// --model NAME|#REC to a car model record; false with a message when there is none.
bool ResolveModel(ToolContext& ctx, tables::Database& db, const std::string& arg, std::uint32_t& model) {
    long long n = 0;
    // "#" with a positive number is a record number and nothing else: when that record has no
    // model name, the argument is refused and not tried as a name. "#0" or "#abc" fails this test
    // and is looked up as a name below.
    if (!arg.empty() && arg[0] == '#' && ParseInt(arg.substr(1), n) && n > 0) {
        if (!workshop::ModelName(db, static_cast<std::uint32_t>(n)).empty()) {
            model = static_cast<std::uint32_t>(n);
            return true;
        }
    } else if (std::uint32_t found = workshop::FindCarModel(db, arg)) {
        model = found;
        return true;
    }
    ctx.err << "нет марки " << arg << "\n";
    return false;
}

// The stored ECU type of the workstation (a new client's default), 3 when there is none.
int ConfiguredEcuType(ToolContext& ctx) {
    shell::ConfigFile cfg(ctx.dir + "tarvix.cfg");
    std::string content;
    int error = 0;
    std::string_view rest;
    std::int32_t t = 3;
    // Read-only: a tool that lists clients must not write the workstation's settings.
    if (files::ReadWholeFile(cfg.Path(), content, error) &&
        shell::config_text::FindKeyLine(content, "ECUType", 12, false, rest)) {
        // Decoded into its own variable, so a bad or out-of-range setting leaves the default 3 in
        // t.
        std::int32_t v = 0;
        if (shell::config_text::DecodeHex(rest, &v, 4) && v >= 0 && v < workshop::kEcuTypeCount) t = v;
    }
    return t;
}

// Callers look at bad, not at the result: an option without its value sets bad and still returns
// true. An absent option leaves out empty and bad unchanged. Since bad is never cleared here, one
// flag can collect the errors of several calls.
bool TakeInt(ToolContext& ctx, std::vector<std::string>& args, const char* name, std::optional<long long>& out,
             bool& bad) {
    bool missing = false;
    std::optional<std::string> v = TakeValue(args, name, missing);
    if (missing) bad = true;
    if (!v) return true;
    long long n = 0;
    if (!ParseInt(*v, n)) {
        ctx.err << name << ": не число " << *v << "\n";
        bad = true;
        return false;
    }
    out = n;
    return true;
}

int List(ToolContext& ctx, std::vector<std::string> args) {
    workshop::ClientFilter f;
    f.showForgotten = TakeFlag(args, "--forgotten");
    f.showUnmarked = !TakeFlag(args, "--no-unmarked");
    // Flags are taken before the options with values, so in "--model --title" the flag goes first,
    // --model then ends the line and the usage is shown, instead of "--title" becoming a model
    // name.
    const bool title = TakeFlag(args, "--title");
    bool bad = false, missing = false;
    std::optional<long long> ecu, year;
    TakeInt(ctx, args, "--ecu", ecu, bad);
    TakeInt(ctx, args, "--year", year, bad);
    std::optional<std::string> model = TakeValue(args, "--model", missing);
    // A repeated option ends here too: TakeValue removes the first occurrence, so "--ecu 2 --ecu
    // 3" leaves "--ecu 3" in args.
    if (bad || missing || !args.empty()) return Usage(ctx);
    if (ecu) {
        if (*ecu < 0 || *ecu >= workshop::kEcuTypeCount) {
            ctx.err << "--ecu: тип ЭБУ 0.." << workshop::kEcuTypeCount - 1 << "\n";
            return 2;
        }
        f.ecuOn = true;
        f.ecu = static_cast<int>(*ecu);
    }
    // Clamped before the cast to int, which would otherwise wrap: 4294969300 passes ParseInt and
    // would turn into the year 2004. The verdict on the -1 is left to CheckFilter.
    if (year) f.year = (*year > 100000 || *year < -100000) ? -1 : static_cast<int>(*year);
    // The filter form's refusals come before anything is opened.
    if (const std::string refused = workshop::CheckFilter(f); !refused.empty()) {
        ctx.err << refused << "\n";
        return 2;
    }
    auto w = OpenWorkshop(ctx);
    tables::Database& db = *w->database;
    if (model && !ResolveModel(ctx, db, *model, f.model)) return 1;
    if (title) ctx.out << workshop::ClientsTitle(f, workshop::ModelName(db, f.model)) << "\n";
    // Eleven columns, in the order the loop below writes them; a change here needs the same change
    // there. A year of 0 is printed as an empty cell.
    ctx.out << "#\tФамилия И.О.\tТип ЭБУ\tЭБУ\tМарка\tНомер\tДвигатель\tТелефон\tГод выпуска\tПримечание\tЗабыть\n";
    for (const workshop::ClientRow& r : workshop::ListClients(db, f)) {
        const workshop::ClientData& c = r.data;
        ctx.out << r.record << "\t" << U(c.name) << "\t" << c.ecu << "\t" << Cell(workshop::EcuName(c.ecu)) << "\t"
                << Cell(r.modelName) << "\t" << U(c.plate) << "\t" << U(c.engine) << "\t" << U(c.phone) << "\t"
                << (c.year ? std::to_string(c.year) : std::string()) << "\t" << U(c.note) << "\t"
                << (c.forgotten ? 1 : 0) << "\n";
    }
    return 0;
}

int Add(ToolContext& ctx, std::vector<std::string> args) {
    bool missing = false, bad = false;
    workshop::ClientData c;
    // Ties an option to the field of c it fills, so the loop converts and measures all the texts
    // in one way.
    struct Text {
        const char* option;
        std::string* to;
        std::size_t max;  // characters the field holds
    } texts[] = {{"--name", &c.name, 40},  {"--plate", &c.plate, 20}, {"--engine", &c.engine, 20},
                 {"--phone", &c.phone, 19}, {"--note", &c.note, 40}};
    bool named = false;
    for (const Text& t : texts) {
        std::optional<std::string> v = TakeValue(args, t.option, missing);
        if (!v) continue;
        *t.to = cp1251::FromUtf8(*v);
        // Measured after the conversion, where a character is one byte. In UTF-8 a Cyrillic name
        // of 40 letters would count as 80 and be refused.
        if (t.to->size() > t.max) {
            ctx.err << t.option << ": не длиннее " << t.max << " символов\n";
            return 2;
        }
        // Notes that --name was given, even with an empty text; what the name contains is judged
        // by CheckClient.
        named = named || t.to == &c.name;
    }
    c.forgotten = TakeFlag(args, "--forgotten");
    std::optional<long long> ecu, year;
    TakeInt(ctx, args, "--ecu", ecu, bad);
    TakeInt(ctx, args, "--year", year, bad);
    std::optional<std::string> model = TakeValue(args, "--model", missing);
    if (bad || missing || !args.empty() || !named) return Usage(ctx);
    if (ecu && (*ecu < 0 || *ecu >= workshop::kEcuTypeCount)) {
        ctx.err << "--ecu: тип ЭБУ 0.." << workshop::kEcuTypeCount - 1 << "\n";
        return 2;
    }
    // The workstation's settings are read just when --ecu is absent.
    c.ecu = ecu ? static_cast<std::int32_t>(*ecu) : ConfiguredEcuType(ctx);
    if (year) c.year = (*year > 100000 || *year < -100000) ? -1 : static_cast<std::int32_t>(*year);
    if (const std::string refused = workshop::CheckClient(c); !refused.empty()) {
        ctx.err << refused << "\n";
        return 2;
    }
    auto w = OpenWorkshop(ctx);
    tables::Database& db = *w->database;
    if (model && !ResolveModel(ctx, db, *model, c.model)) return 1;
    std::uint32_t record = 0;
    std::string message;
    // Record 0 is passed for a new client, and the number it received comes back in record. That
    // number is the whole output, so a script can hand it to "clients delete" as #N.
    if (!workshop::WriteClient(db, c, 0, &record, &message)) {
        if (!message.empty()) ctx.err << message << "\n";
        return 1;
    }
    ctx.out << record << "\n";
    return 0;
}

int Delete(ToolContext& ctx, std::vector<std::string> args) {
    long long n = 0;
    // The "#" is required, so a bare number deletes nothing. "#-1" is a usage error, while "#0"
    // passes and gets its own refusal below.
    if (args.size() != 1 || args[0].size() < 2 || args[0][0] != '#' || !ParseInt(args[0].substr(1), n) || n < 0)
        return Usage(ctx);
    auto w = OpenWorkshop(ctx);
    tables::Database& db = *w->database;
    const auto record = static_cast<std::uint32_t>(n);
    if (record == 0) {
        ctx.err << "Пустая запись\n нужна для работы базы.\nЕе нельзя удалять.\n";
        return 1;
    }
    tables::TabDesc& t = db.GetTab(workshop::kClients);
    // Keeps the table's own error report quiet while the record is tried, because a failure is
    // reported here in the tool's words. It is switched back on before the question and the
    // deletion.
    t.quietError = true;
    // As the list's delete command: the client's lock first, then the question.
    if (!db.ReadRec(t, record, true)) {
        ctx.err << "нет клиента #" << record << "\n";
        return 1;
    }
    t.quietError = false;
    // Without --yes the answer is No: the lock taken by ReadRec is given back and the command
    // returns 1.
    if (!ctx.prompter.AskYesNo("Стереть запись?", "Клиенты")) {
        db.UnlockRec(t, record);
        return 1;
    }
    workshop::DeleteOptions o;
    o.programDir = ctx.dir;
    // Tells DeleteClient that the lock is already held. Releasing it stays the job of this
    // function, which does so before it looks at the result, so a failed deletion does not keep
    // the lock.
    o.recordLocked = true;
    const workshop::DeleteResult r = workshop::DeleteClient(db, record, o);
    db.UnlockRec(t, record);
    if (!r.ok) return 1;
    ctx.out << "deleted\t" << record << "\tvisits " << r.visits << "\tfiles " << r.files << "\n";
    // The "deleted" line is printed even when some files could not be removed; exit code 1 is then
    // the sign that files were left behind.
    return r.undeletable.empty() ? 0 : 1;
}

int Clients(ToolContext& ctx) {
    std::vector<std::string> args = ctx.args;
    if (!args.empty() && args[0] == "add") return Add(ctx, std::vector<std::string>(args.begin() + 1, args.end()));
    if (!args.empty() && args[0] == "delete")
        return Delete(ctx, std::vector<std::string>(args.begin() + 1, args.end()));
    return List(ctx, args);
}

const ToolCommand kClients{"clients", "clients [FILTERS] | add … | delete #REC  the clients card index", Clients};

}  // namespace
}  // namespace tarvix::dbtool
