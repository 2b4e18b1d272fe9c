/*
 * Builds the fixed button menus of the twelve ECU types in memory and hands out read-only
 * references to them. One function per distinct menu lists the leading groups, Build appends the
 * common ones and copies the result into a CommandMenu, and Tables keeps the finished menus
 * together with an index from type number to menu. CommandMenuFor creates the Tables object on its
 * first call, so a caption that is too long or a group with too many items throws there.
 * CaptionUtf8 and OperationName turn the stored data back into text.
 */
#include "shell/CommandMenu.h"

#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/Cp1251.h"

namespace tarvix::shell {
namespace {

using Op = Operation;
using ItemList = std::initializer_list<std::pair<const char*, Op>>;

// The text is measured after conversion to CP1251, where a Cyrillic letter takes one byte instead
// of two. "&4. Разгон холостого хода" has 44 bytes in UTF-8 but 25 in CP1251, so it fits. A length
// of 32 is already refused, which leaves at least one zero byte behind the longest caption of 31.
void SetCaption(char (&area)[kCaptionSize], const char* utf8) {
    const std::string text = cp1251::FromUtf8(utf8);
    if (text.size() >= kCaptionSize) throw std::logic_error("command caption too long");
    std::memset(area, 0, kCaptionSize);
    std::memcpy(area, text.data(), text.size());
}

// The items stay zeroed by g{}; since Operation::None is 0, they all read as absent.
CommandGroup Group(const char* caption, Op command) {
    CommandGroup g{};
    SetCaption(g.caption, caption);
    g.command = command;
    return g;
}

// The group's own command keeps the zero from g{}, which is None and makes the group show its
// items. Items fill the slots from index 0 without gaps.
CommandGroup Group(const char* caption, ItemList items) {
    CommandGroup g{};
    SetCaption(g.caption, caption);
    std::size_t k = 0;
    for (const auto& [text, op] : items) {
        // at() throws std::out_of_range for a seventh item, so the unchecked access on the next
        // line runs only with k below 6.
        SetCaption(g.items.at(k).caption, text);
        g.items[k].command = op;
        ++k;
    }
    return g;
}

// The four groups every table ends with.
void AppendCommonGroups(std::vector<CommandGroup>& groups) {
    // The index of these groups depends on how many come before them: after four leading groups
    // they take 4 to 7, after the two of type 6 they take 2 to 5.
    groups.push_back(Group("&Данные", {{"&1. Из файлов", Op::RecordList},
                                        {"&2. Из тестера PLK2", Op::TesterImport}}));
    groups.push_back(Group("&Настройка", {{"&1. Группы", Op::GroupsAndSets},
                                           {"&2. COM Порт", Op::PortDialog},
                                           {"&3. Тип блока управления", Op::EcuTypeDialog},
                                           {"&4. Оформление", Op::Appearance}}));
    groups.push_back(Group("&Клиенты", Op::Clients));
    groups.push_back(Group("&Выход", {{"&1. Выход из программы", Op::Exit},
                                       {"&2. Выключение компъютера", Op::ShutDown}}));
}

CommandMenu Build(std::vector<CommandGroup> leading) {
    AppendCommonGroups(leading);
    // Four leading and four common groups make exactly 8, so a fifth leading group throws here.
    // Without the test the loop below would write past the array, because operator[] does not
    // check its index.
    if (leading.size() > kGroupCount) throw std::logic_error("too many command groups");
    // Zeroed first, so slots the loop does not reach have an empty caption and Exists() is false
    // for them. Type 3 has seven groups, which leaves slot 7 empty.
    CommandMenu m{};
    for (std::size_t i = 0; i < leading.size(); ++i) m.groups[i] = leading[i];
    return m;
}

// An initializer_list only refers to its elements. At namespace scope the array behind it lives as
// long as the list itself, so passing the list to Group by value stays valid. The six entries use
// every item slot.
const ItemList kAllTests = {{"&1. Прокрутка", Op::TestCranking},
                            {"&2. Запуск", Op::TestStart},
                            {"&3. Разгон", Op::TestAcceleration},
                            {"&4. Разгон холостого хода", Op::TestIdleAcceleration},
                            {"&5. Механических потерь", Op::TestMechanicalLosses},
                            {"&6. Прогрев", Op::TestWarmUp}};

// TableWindow1 is the first fuel table here, while the menus of types 2, 7, 9 and 10 offer the
// same operation as "Каналы АЦП".
const ItemList kFuelTables = {{"&1. Топливоподача 1", Op::TableWindow1},
                              {"&2. Топливоподача 2", Op::TableWindow2},
                              {"&3. Топливоподача с адс. 1", Op::TableWindow3},
                              {"&4. Топливоподача с адс. 2", Op::TableWindow4}};

// The digits in the captions are plain text and not derived from the position, so adding, removing
// or moving an item means renumbering its neighbours by hand.
CommandMenu Types0And11() {
    return Build({Group("&Параметры", Op::LiveWindow),
                  Group("&Испытания", kAllTests),
                  Group("&Сведения", {{"&1. Комплектация", Op::Equipment},
                                      {"&2. Паспорта", Op::Passports},
                                      {"&3. Ошибки", Op::FaultCodes},
                                      {"&4. О программе", Op::About}}),
                  Group("&Таблицы", kFuelTables)});
}

// Differs from types 0 and 11 in the "Сведения" group: without the equipment item, the others move
// up by one number.
CommandMenu Type1() {
    return Build({Group("&Параметры", Op::LiveWindow),
                  Group("&Испытания", kAllTests),
                  Group("&Сведения", {{"&1. Паспорта", Op::Passports},
                                      {"&2. &Ошибки", Op::FaultCodes},
                                      {"&3. О программе", Op::About}}),
                  Group("&Таблицы", kFuelTables)});
}

// Fault codes start straight from a group of their own here, not from an item under "Сведения" as
// in types 0, 1, 6 and 11.
CommandMenu Types2And7() {
    return Build({Group("&Параметры", Op::LiveWindow),
                  Group("&Испытания", {{"&1. Прокрутка", Op::TestCranking},
                                       {"&2. Запуск", Op::TestStart},
                                       {"&3. Сброс ЭБУ", Op::EcuReset}}),
                  Group("&Сведения", {{"&1. Комплектация", Op::Equipment},
                                      {"&2. Паспорта", Op::Passports},
                                      {"&3. Каналы АЦП", Op::TableWindow1},
                                      {"&4. О программе", Op::About}}),
                  Group("&Ошибки", Op::FaultCodes)});
}

CommandMenu Type3() {
    return Build({Group("&Параметры", Op::LiveWindow),
                  Group("&Сведения", {{"&1. О программе", Op::About}}),
                  Group("&Ошибки", Op::FaultCodes)});
}

// The only menu that offers EcuSelfTest.
CommandMenu Type4() {
    return Build({Group("&Параметры", Op::LiveWindow),
                  Group("&Испытания", {{"&1. Прокрутка", Op::TestCranking},
                                       {"&2. Запуск", Op::TestStart},
                                       {"&3. Тест ЭБУ", Op::EcuSelfTest}}),
                  Group("&Сведения", {{"&1. Паспорта", Op::Passports},
                                      {"&2. О программе", Op::About}}),
                  Group("&Ошибки", Op::FaultCodes)});
}

CommandMenu Types5And8() {
    return Build({Group("&Параметры", Op::LiveWindow),
                  Group("&Испытания", {{"&1. Прокрутка", Op::TestCranking},
                                       {"&2. Запуск", Op::TestStart}}),
                  Group("&Сведения", {{"&1. О программе", Op::About}}),
                  Group("&Ошибки", Op::FaultCodes)});
}

CommandMenu Type6() {
    return Build({Group("&Параметры", Op::LiveWindow),
                  Group("&Сведения", {{"&1. Комплектация", Op::Equipment},
                                      {"&2. Паспорта", Op::Passports},
                                      {"&3. Ошибки", Op::FaultCodes},
                                      {"&4. О программе", Op::About}})});
}

// The only menu that offers EcuResetInit; the plain reset is also in the menu of types 2, 7 and
// 10.
CommandMenu Type9() {
    return Build({Group("&Параметры", Op::LiveWindow),
                  Group("&Испытания", {{"&1. Сброс ЭБУ", Op::EcuReset},
                                       {"&2. Инициализация ЭБУ", Op::EcuResetInit}}),
                  Group("&Сведения", {{"&1. Паспорта", Op::Passports},
                                      {"&2. Каналы АЦП", Op::TableWindow1},
                                      {"&3. О программе", Op::About}}),
                  Group("&Ошибки", Op::FaultCodes)});
}

// byType points at members of the same object, so a Tables must not be copied or moved: the
// pointers of the copy would still lead into the source. Eight menus serve the twelve types.
struct Tables {
    CommandMenu t0and11 = Types0And11();
    CommandMenu t1 = Type1();
    CommandMenu t2and7 = Types2And7();
    CommandMenu t3 = Type3();
    CommandMenu t4 = Type4();
    CommandMenu t5and8 = Types5And8();
    CommandMenu t6 = Type6();
    CommandMenu t9 = Type9();
    // Type 10 shares every table of type 7, and type 7's menu is that of type 2.
    const CommandMenu* byType[12] = {&t0and11, &t1, &t2and7, &t3, &t4,  &t5and8,
                                     &t6,      &t2and7, &t5and8, &t9, &t2and7, &t0and11};
};

}  // namespace

const CommandMenu& CommandMenuFor(int type) {
    // A function-local static is initialised once even when several threads arrive together. If
    // building throws, the next call tries again.
    static const Tables tables;
    // byType is a plain array without an index check of its own, so this bound must change
    // together with its size.
    if (type < 0 || type >= 12) throw std::out_of_range("no command menu for this ECU type");
    return *tables.byType[type];
}

// The reference to an array of exactly kCaptionSize makes the compiler reject a bare pointer or an
// area of another length.
std::string CaptionUtf8(const char (&caption)[kCaptionSize]) {
    return cp1251::ToUtf8(cp1251::FixedText(caption, kCaptionSize));
}

std::string_view OperationName(Operation op) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a newly added operation. The "?" at the end is left for values outside the enumeration. The
    // views refer to string literals and stay valid for the whole run.
    switch (op) {
        case Op::None: return "none";
        case Op::LiveWindow: return "live window";
        case Op::FaultCodes: return "fault codes";
        case Op::Clients: return "clients";
        case Op::TestCranking: return "cranking test";
        case Op::TestStart: return "start test";
        case Op::TestAcceleration: return "acceleration test";
        case Op::TestIdleAcceleration: return "idle acceleration test";
        case Op::TestMechanicalLosses: return "mechanical losses test";
        case Op::TestWarmUp: return "warm-up test";
        case Op::EcuReset: return "ECU reset";
        case Op::EcuResetInit: return "ECU reset with initialisation";
        case Op::EcuSelfTest: return "ECU internal test";
        case Op::Equipment: return "equipment";
        case Op::Passports: return "passports";
        case Op::TableWindow1: return "table 1";
        case Op::TableWindow2: return "table 2";
        case Op::TableWindow3: return "table 3";
        case Op::TableWindow4: return "table 4";
        case Op::About: return "about";
        case Op::RecordList: return "record list";
        case Op::TesterImport: return "tester import";
        case Op::GroupsAndSets: return "groups and sets";
        case Op::PortDialog: return "port dialog";
        case Op::EcuTypeDialog: return "ECU type dialog";
        case Op::Appearance: return "appearance dialog";
        case Op::Exit: return "exit";
        case Op::ShutDown: return "shut down";
    }
    return "?";
}

}  // namespace tarvix::shell
