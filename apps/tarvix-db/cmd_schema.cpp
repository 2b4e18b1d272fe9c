// tarvix-db schema: the workshop tables and lists the program registers, as the program
// sees them (no base is opened).
#include "DbTool.h"
#include "platform/Cp1251.h"
#include "workshop/WorkshopSchema.h"

namespace tarvix::dbtool {
namespace {

// Builds the table and list definitions in memory and prints them as indented text, without
// touching a base file. Tables come first, each with its fields, and then the lists with their
// columns, fields and sort paths. Names are held in cp1251 and go through U on the way out.
std::string U(std::string_view cp) { return cp1251::ToUtf8(cp); }

int Schema(ToolContext& ctx) {
    if (!ctx.args.empty()) {
        ctx.err << "usage: tarvix-db schema\n";
        return 2;
    }
    tables::Schema s(&ctx.prompter);
    std::vector<tables::ListDef> lists;
    workshop::BuildWorkshopSchema(s, lists);
    // Relations refer to other tables by name, so they are linked only after all the tables have
    // been registered.
    s.LinkRelations();
    for (int i = 0; i < s.Count(); ++i) {
        const tables::TabDesc& t = *s.Peek(i);
        ctx.out << "table " << i << "\t" << t.NameUtf8() << "\ttype " << int(t.Type()) << "\trecord " << t.RecordSize()
                << "\n";
        for (const tables::FieldDesc& f : t.Fields()) {
            // Letter and size are printed together, so type S of size 30 reads S30. The attributes
            // after it appear only when set, so a reader must go by their labels and not by column
            // position.
            ctx.out << "  " << U(f.name) << "\t" << f.type.Letter() << f.type.Size();
            if (f.control) ctx.out << "\tcontrol " << f.control;
            if (f.unique) ctx.out << "\tunique";
            if (!f.relTableName.empty()) ctx.out << "\t-> " << U(f.relTableName);
            if (!f.pickAc.empty()) ctx.out << "\tpick " << U(f.pickAc);
            for (const auto& p : f.display)
                if (p.Count()) ctx.out << "\tshows " << U(p.Text());
            ctx.out << "\n";
        }
    }
    for (const tables::ListDef& l : lists) {
        ctx.out << "\nlist " << U(l.name) << "\ttable " << l.table << "\twindow " << l.window << "\tresource "
                << l.resource << "\teditor " << l.editor << "\n  columns";
        for (const auto& c : l.columns) ctx.out << "\t" << U(c.title) << " " << c.width;
        ctx.out << "\n  fields";
        for (const auto& f : l.fields) {
            ctx.out << "\t" << U(f.path);
            // A field without a title prints its path alone, and its alignment is left out too.
            if (!f.title.empty()) ctx.out << " -> " << U(f.title) << " " << f.align;
        }
        ctx.out << "\n  sort";
        for (const auto& s2 : l.sorts) ctx.out << "\t" << U(s2.path);
        ctx.out << "\n";
    }
    return 0;
}

const ToolCommand kSchema{"schema", "schema                 the registered workshop tables and lists", Schema};

}  // namespace
}  // namespace tarvix::dbtool
