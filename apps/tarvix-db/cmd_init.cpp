// tarvix-db init: the workstation's start-up step on the program directory — LBASE.BD is
// opened (created when missing) and the workshop tables are created, checked and, when the
// base lacks fields, extended (the question is answered by --yes, else No).

#include "DbTool.h"
#include "platform/FileSystem.h"
#include "platform/Cp1251.h"
#include "workshop/OpenWorkshop.h"

namespace tarvix::dbtool {
namespace {

int Init(ToolContext& ctx) {
    if (!ctx.args.empty()) {
        ctx.err << "usage: tarvix-db init\n";
        return 2;
    }
    const bool missing = !FileSystem().Exists(ctx.BasePath());
    db::BaseOptions o = ctx.Options(true);
    if (missing) {
        // Creating the base is what this command is for: no question.
        db::BaseFile(o).CreateNewBaseFile(ctx.BasePath());
        ctx.out << "created\t" << ctx.BasePath() << "\n";
    }
    auto w = workshop::OpenWorkshopDatabase(o);
    tables::Schema& s = w->database->GetSchema();
    for (int i = 0; i < s.Count(); ++i) {
        const tables::TabDesc* t = s.Peek(i);
        const db::Table* bt = w->base->GetTable(static_cast<int>(t->TableNumber()));
        ctx.out << "table " << t->TableNumber() << "\t" << t->NameUtf8() << "\trecords " << (bt ? bt->LiveCount() : 0)
                << "\n";
    }
    return 0;
}

const ToolCommand kInit{"init", "init                   open LBASE.BD (create when missing) with the workshop tables",
                        Init};

}  // namespace
}  // namespace tarvix::dbtool
