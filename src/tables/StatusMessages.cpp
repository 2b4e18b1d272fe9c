/*
 * Builds the user's texts for locked, referenced and failed records; the first two have a wording
 * for an empty name, while TableErrorMessage appends whatever it is given.
 */
#include "tables/StatusMessages.h"

namespace tarvix::tables {

std::string LockMessage(std::string_view owner) {
    if (owner.empty()) return "Запись занята другим пользователем";
    return "Запись занята пользователем\n  " + std::string(owner);
}

std::string ReferencedMessage(std::string_view table) {
    if (table.empty()) return "На запись есть ссылки";
    return "На запись есть ссылки из таблицы\n  " + std::string(table);
}

std::string TableErrorMessage(std::string_view table) { return "Ошибка в Табл. " + std::string(table); }

}  // namespace tarvix::tables
