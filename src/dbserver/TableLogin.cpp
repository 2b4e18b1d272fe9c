/*
 * Checks a name and password either against the service hash or by scanning the users table record
 * by record. Table and fields are looked up by name on each call; a missing table, name field or
 * password field refuses the login, while a missing administrator field only leaves the flag at 0.
 */
#include "dbserver/TableLogin.h"

#include <vector>

#include "db/Filter.h"
#include "db/Table.h"

namespace tarvix::dbserver {

namespace {
// Stops at the first zero byte or at the field's end, so a completely filled field needs no
// terminator. The view points into the record buffer.
std::string_view AreaText(const std::uint8_t* p, std::uint32_t size) {
    std::uint32_t n = 0;
    while (n < size && p[n] != 0) ++n;
    return {reinterpret_cast<const char*>(p), n};
}
}  // namespace

LoginResult TableLogin::Check(const std::string& name, const std::string& password) {
    LoginResult r;
    if ((name == "SYS" || name == "DIS") && !serviceHash_.empty()) {
        if (verify_(serviceHash_, password)) {
            r.ok = true;
            r.admin = 1;
            r.service = true;
        }
        // A wrong service password ends here, without a try in the users table.
        return r;
    }
    const int number = base_.FindTable(names_.table);
    db::Table* t = base_.GetTable(number);
    if (!t) return r;
    const int fName = t->FindField(names_.name, false);
    const int fPass = t->FindField(names_.password, false);
    const int fAdmin = t->FindField(names_.admin, false);
    if (fName < 0 || fPass < 0) return r;
    db::MapScope map(base_, number);
    if (map.Status() != db::DbStatus::DB_OK) return r;
    std::vector<std::uint8_t> data(t->DataLength());
    auto at = [&](int f) { return data.data() + (t->FieldOffset(f) - 4); };
    // Rows of one name come in record order; the blank record 0 is nobody.
    for (std::uint32_t n = 1; n < t->SlotCount(); ++n) {
        if (!t->IsLiveSlot(n) || t->ReadRecord(n, data.data()) != db::DbStatus::DB_OK) continue;
        if (AreaText(at(fName), t->FieldSize(fName)) != name) continue;
        const std::string_view stored = AreaText(at(fPass), t->FieldSize(fPass));
        const bool match = stored.empty() ? password.empty() : verify_(stored, password);
        // Another row of the same name may still match.
        if (!match) continue;
        r.ok = true;
        r.record = n;
        if (fAdmin >= 0) {
            // Any nonzero byte sets the flag, whatever the field's width.
            const std::uint8_t* a = at(fAdmin);
            for (std::uint32_t i = 0; i < t->FieldSize(fAdmin); ++i)
                if (a[i]) r.admin = 1;
        }
        return r;
    }
    return r;
}

}  // namespace tarvix::dbserver
