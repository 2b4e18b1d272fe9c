#pragma once
// The clients list ("Клиенты", resources 3007) without its window: its filter state, the
// cells it draws specially (the forgotten client's name in red, the ECU type by its name, no
// year for 0), and the deletion of a client with its visits (Clients.h). The window adds the
// forms and commands.
// Threads: the user-interface thread.
#include <string>

#include "tables/ListAC.h"
#include "workshop/Clients.h"

namespace tarvix::workshop {

class ClientsAC final : public tables::ListAC {
public:
    ClientsAC(tables::Database& db, std::string name);

    // The filter of the list; the filter form changes it and reopens the cursor.
    ClientFilter filter;
    // The program directory (the visits' record files).
    std::string programDir;

    void DefineFilters() override;
    tables::Cell CellText(int row, int column, bool fetch) override;
    // The delete command holds the client's lock already.
    bool DeleteRow(int row, std::uint32_t record) override;
    // The list's title for the current filter (UTF-8).
    std::string Title();
    // Makes row's client the current client; false for the blank row.
    bool MakeCurrent(int row);
};

// Registers ClientsAC as the class of the list "Клиенты".
void RegisterClientsList(std::string programDir);

}  // namespace tarvix::workshop
