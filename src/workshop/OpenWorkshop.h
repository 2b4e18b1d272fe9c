#pragma once
// The start-up step of the workstation: open the base file of the program directory and
// match the workshop schema with it (tables created when missing, checked, extended after
// the question). The GUI and the command line only call this.
//
// Questions (create the base, roll back, extend a table) go through options.prompter.
// Failures are the fatal error. Threads: the user-interface thread only.
#include <memory>

#include "db/BaseFile.h"
#include "db/Client.h"
#include "tables/Database.h"

namespace tarvix::workshop {

// Destroyed in reverse order: the cursors and descriptors, the client, then the base
// (flushed and closed).
struct WorkshopDatabase {
    std::unique_ptr<db::BaseFile> base;
    std::unique_ptr<db::DbClient> client;
    std::unique_ptr<tables::Database> database;
};

// remote: network mode — the workshop tables live on the database server reached through
// it (the caller's, outliving the result); the local base is then the scratch TBASE.TMP.
std::unique_ptr<WorkshopDatabase> OpenWorkshopDatabase(const db::BaseOptions& options,
                                                       db::RemoteTransport* remote = nullptr);

}  // namespace tarvix::workshop
