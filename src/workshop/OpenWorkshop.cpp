#include "workshop/OpenWorkshop.h"

#include "workshop/WorkshopSchema.h"

namespace tarvix::workshop {

std::unique_ptr<WorkshopDatabase> OpenWorkshopDatabase(const db::BaseOptions& options) {
    auto w = std::make_unique<WorkshopDatabase>();
    w->base = std::make_unique<db::BaseFile>(options);
    w->base->Open();
    w->client = std::make_unique<db::DbClient>(w->base.get(), options.prompter);
    w->database = std::make_unique<tables::Database>(*w->client, options.prompter, w->base.get());
    w->database->OpenDatabase(
        [](tables::Schema& s, std::vector<tables::ListDef>& lists) { return BuildWorkshopSchema(s, lists, 0); });
    return w;
}

}  // namespace tarvix::workshop
