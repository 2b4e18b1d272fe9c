/*
 * Supplies the clients list with its filters, special cells, title and row deletion. The public
 * filter member drives both the cursor filters and the title, so the two agree only once the
 * cursor is reopened after a change. RegisterClientsList ties the class to its list name, so a
 * list created under that name gets the program directory that deletion needs.
 */
#include "workshop/ClientsList.h"

#include "platform/Cp1251.h"
#include "tables/Database.h"

namespace tarvix::workshop {
namespace {
std::string W(const char* utf8) { return cp1251::FromUtf8(utf8); }
}  // namespace

ClientsAC::ClientsAC(tables::Database& db, std::string name) : ListAC(db, std::move(name)) {}

void ClientsAC::DefineFilters() { AddClientFilters(*this, filter); }

tables::Cell ClientsAC::CellText(int row, int column, bool fetch) {
    tables::Cell c = ListAC::CellText(row, column, fetch);
    // The helpers below take no row and read the cursor's current one, so protected rows and rows
    // not yet known keep the base cell.
    if (IsProtectedRow(row) || row >= KnownRowCount()) return c;
    const std::string title = cp1251::ToUtf8(Columns()[static_cast<std::size_t>(column)].title);
    if (title == "Фамилия И.О.") {
        if (RowForgotten(*this)) c.colour = tables::kRed;
        c.align = tables::kAlignLeft;
    } else if (title == "Тип ЭБУ") {
        c.text = cp1251::FromUtf8(ClientCellText(*this, title));
        c.align = tables::kAlignLeft;
    } else if (title == "Год выпуска") {
        c.text = cp1251::FromUtf8(ClientCellText(*this, title));
        c.align = tables::kAlignRight;
    }
    return c;
}

bool ClientsAC::DeleteRow(int row, std::uint32_t record) {
    if (IsProtectedRow(row)) return ListAC::DeleteRow(row, record);
    DeleteOptions o;
    o.programDir = programDir;
    // DeleteClient then takes locks for the visits only.
    o.recordLocked = true;
    return DeleteClient(Db(), record, o).ok;
}

std::string ClientsAC::Title() { return ClientsTitle(filter, ModelName(Db(), filter.model)); }

bool ClientsAC::MakeCurrent(int row) {
    if (row <= 0 || row >= RowCount()) return false;
    // The row must be read first: GetTabRec and RowText take no row number.
    ReadRow(row, true);
    TheCurrentClient().record = GetTabRec();
    TheCurrentClient().name = RowText(W("Фамилия И.О."));
    return true;
}

void RegisterClientsList(std::string programDir) {
    tables::RegisterListClass(W("Клиенты"), [programDir](tables::Database& db, const std::string& n) {
        auto ac = std::make_unique<ClientsAC>(db, n);
        ac->programDir = programDir;
        return ac;
    });
}

}  // namespace tarvix::workshop
