/*
 * Builds the client line by reading one client record, trimming its name, car model and plate, and
 * joining only the parts that are not empty.
 */
#include "enginetests/SheetClient.h"

#include "platform/Cp1251.h"
#include "workshop/Clients.h"

namespace tarvix::enginetests {

namespace {
// Blanks go from both ends, NULs only from the back, so an all-blank field comes out empty and
// counts as lacking.
std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}
}  // namespace

std::string ClientAndCar(tables::Database& db, std::uint32_t record) {
    workshop::ClientData c;
    if (record == 0 || !workshop::ReadClient(db, record, c)) return {};
    const std::string name = Trimmed(cp1251::ToUtf8(c.name));
    const std::string car = Trimmed(workshop::ModelName(db, c.model));
    const std::string plate = Trimmed(cp1251::ToUtf8(c.plate));
    std::string carLine = car;
    if (!plate.empty()) carLine += (carLine.empty() ? "" : " ") + plate;
    if (name.empty()) return carLine;
    return carLine.empty() ? name : name + ", " + carLine;
}

}  // namespace tarvix::enginetests
