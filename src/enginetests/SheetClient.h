#pragma once
// The client line of a printed result sheet, from the workshop's client record.
#include <cstdint>
#include <string>

namespace tarvix::tables {
class Database;
}

namespace tarvix::enginetests {

// "<name>, <car model> <plate>" (UTF-8) of the client record; the parts the record lacks
// are left out. Empty for record 0 (no client chosen) or a record that cannot be read.
std::string ClientAndCar(tables::Database& db, std::uint32_t record);

}  // namespace tarvix::enginetests
