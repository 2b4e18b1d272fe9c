#pragma once
// The messages the user sees for the ordinary outcomes of record requests. UTF-8.
#include <string>
#include <string_view>

namespace tarvix::tables {

inline constexpr const char* kDuplicateMessage = "Такая запись уже есть";

// Status 24: "Запись занята пользователем\n  %s", or without a name "Запись занята другим
// пользователем".
std::string LockMessage(std::string_view owner);
// Status 13 of a delete: "На запись есть ссылки из таблицы\n  %s", or "На запись есть ссылки".
std::string ReferencedMessage(std::string_view table);
// Any other failure: "Ошибка в Табл. %s".
std::string TableErrorMessage(std::string_view table);

}  // namespace tarvix::tables
