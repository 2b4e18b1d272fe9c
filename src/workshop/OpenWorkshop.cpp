/*
 * Builds the database in layers: base file, client over it, then the table layer that matches the
 * schema. Each layer keeps using the one before it, so the order of construction matters.
 */
#include "workshop/OpenWorkshop.h"

#include "workshop/WorkshopSchema.h"

namespace tarvix::workshop {

std::unique_ptr<WorkshopDatabase> OpenWorkshopDatabase(const db::BaseOptions& options, db::RemoteTransport* remote) {
    auto w = std::make_unique<WorkshopDatabase>();
    db::BaseOptions o = options;
    // A remote transport overrides the caller's mode, on a copy of the options.
    if (remote) o.mode = db::BaseMode::Network;
    w->base = std::make_unique<db::BaseFile>(o);
    w->base->Open();
    w->client = std::make_unique<db::DbClient>(w->base.get(), o.prompter);
    w->client->SetRemote(remote);
    w->database = std::make_unique<tables::Database>(*w->client, o.prompter, w->base.get());
    // A lost server connection names the lists whose working copies lose their changes.
    w->client->SetTableNamer([db = w->database.get()](std::uint32_t table) {
        for (const tables::TabDesc* t : db->GetSchema().All())
            if (t && t->TableNumber() == table) return t->NameUtf8();
        // An unknown table number yields an empty name.
        return std::string();
    });
    // Passed on as the base number of every table registered by BuildWorkshopSchema.
    const std::uint8_t where = remote ? 1 : 0;
    w->database->OpenDatabase(
        [where](tables::Schema& s, std::vector<tables::ListDef>& lists) { return BuildWorkshopSchema(s, lists, where); });
    return w;
}

}  // namespace tarvix::workshop
