/*
 * Checks the command menu tables of the twelve types, 0 to 11, against expectations written out by
 * hand. Layout folds a menu into one line, so the order of groups and the item counts compare as a
 * single string, while a second test walks the same tables slot by slot and looks captions up in a
 * map to their operations. Captions are held in CP1251 and pass through CaptionUtf8 before they
 * meet the UTF-8 literals here. The remaining tests pin the stored bytes, the sharing of one table
 * by two types and the range check on the index.
 */
#include "shell/CommandMenu.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

namespace tarvix::shell {
namespace {

// One line per type: each group as caption without '&', then '*' for a group with its
// own command or (n) for the number of items.
std::string Layout(const CommandMenu& m) {
    std::string out;
    for (const CommandGroup& g : m.groups) {
        // An unused slot leaves no trace in the line, so a type with fewer groups simply gives a
        // shorter one.
        if (!g.Exists()) continue;
        std::string caption = CaptionUtf8(g.caption);
        // "&Выход" compares as "Выход". Erasing by byte cannot cut a Cyrillic letter, because the
        // value of '&' does not occur inside a multi-byte UTF-8 character.
        std::erase(caption, '&');
        if (!out.empty()) out += '|';
        out += caption;
        // Items are not counted for such a group; the item test below is what rejects a group that
        // has both a command and items.
        if (g.HasCommand()) {
            out += '*';
            continue;
        }
        int n = 0;
        for (const CommandItem& it : g.items) n += it.command != Operation::None;
        out += "(" + std::to_string(n) + ")";
    }
    return out;
}

TEST(CommandMenu, EveryTypeHasItsGroupsInDisplayOrder) {
    // These four groups end the menu of every type, so the map holds only what precedes them. Type
    // 6 gives "Параметры*|Сведения(4)|Данные(2)|Настройка(4)|Клиенты*|Выход(2)".
    const std::string tail = "|Данные(2)|Настройка(4)|Клиенты*|Выход(2)";
    const std::map<int, std::string> expected = {
        {0, "Параметры*|Испытания(6)|Сведения(4)|Таблицы(4)"},
        {1, "Параметры*|Испытания(6)|Сведения(3)|Таблицы(4)"},
        {2, "Параметры*|Испытания(3)|Сведения(4)|Ошибки*"},
        {3, "Параметры*|Сведения(1)|Ошибки*"},
        {4, "Параметры*|Испытания(3)|Сведения(2)|Ошибки*"},
        {5, "Параметры*|Испытания(2)|Сведения(1)|Ошибки*"},
        {6, "Параметры*|Сведения(4)"},
        {7, "Параметры*|Испытания(3)|Сведения(4)|Ошибки*"},
        {8, "Параметры*|Испытания(2)|Сведения(1)|Ошибки*"},
        {9, "Параметры*|Испытания(2)|Сведения(3)|Ошибки*"},
        {10, "Параметры*|Испытания(3)|Сведения(4)|Ошибки*"},
        {11, "Параметры*|Испытания(6)|Сведения(4)|Таблицы(4)"},
    };
    for (const auto& [type, lead] : expected)
        EXPECT_EQ(Layout(CommandMenuFor(type)), lead + tail) << "type " << type;
}

// The operation each caption runs, wherever it appears.
TEST(CommandMenu, EveryItemRunsTheOperationOfItsCaption) {
    // The digit belongs to the key, since one operation can stand at different places: "&1. Сброс
    // ЭБУ" and "&3. Сброс ЭБУ" both run EcuReset.
    const std::map<std::string, Operation> byCaption = {
        {"&1. Прокрутка", Operation::TestCranking},
        {"&2. Запуск", Operation::TestStart},
        {"&3. Разгон", Operation::TestAcceleration},
        {"&4. Разгон холостого хода", Operation::TestIdleAcceleration},
        {"&5. Механических потерь", Operation::TestMechanicalLosses},
        {"&6. Прогрев", Operation::TestWarmUp},
        {"&1. Сброс ЭБУ", Operation::EcuReset},
        {"&3. Сброс ЭБУ", Operation::EcuReset},
        {"&2. Инициализация ЭБУ", Operation::EcuResetInit},
        {"&3. Тест ЭБУ", Operation::EcuSelfTest},
        {"&1. Комплектация", Operation::Equipment},
        {"&1. Паспорта", Operation::Passports},
        {"&2. Паспорта", Operation::Passports},
        {"&3. Ошибки", Operation::FaultCodes},
        {"&2. &Ошибки", Operation::FaultCodes},
        {"&2. Каналы АЦП", Operation::TableWindow1},
        {"&3. Каналы АЦП", Operation::TableWindow1},
        {"&1. Топливоподача 1", Operation::TableWindow1},
        {"&2. Топливоподача 2", Operation::TableWindow2},
        {"&3. Топливоподача с адс. 1", Operation::TableWindow3},
        {"&4. Топливоподача с адс. 2", Operation::TableWindow4},
        {"&1. О программе", Operation::About},
        {"&2. О программе", Operation::About},
        {"&3. О программе", Operation::About},
        {"&4. О программе", Operation::About},
        {"&1. Из файлов", Operation::RecordList},
        {"&2. Из тестера PLK2", Operation::TesterImport},
        {"&1. Группы", Operation::GroupsAndSets},
        {"&2. COM Порт", Operation::PortDialog},
        {"&3. Тип блока управления", Operation::EcuTypeDialog},
        {"&4. Оформление", Operation::Appearance},
        {"&1. Выход из программы", Operation::Exit},
        {"&2. Выключение компъютера", Operation::ShutDown},
    };
    // A group whose caption is absent here must carry Operation::None.
    const std::map<std::string, Operation> groupCommands = {
        {"&Параметры", Operation::LiveWindow},
        {"&Ошибки", Operation::FaultCodes},
        {"&Клиенты", Operation::Clients},
    };
    for (int type = 0; type < 12; ++type) {
        for (const CommandGroup& g : CommandMenuFor(type).groups) {
            const std::string gc = CaptionUtf8(g.caption);
            const auto own = groupCommands.find(gc);
            EXPECT_EQ(g.command, own == groupCommands.end() ? Operation::None : own->second)
                << "type " << type << " group " << gc;
            // Turns true at the first empty slot and stays true for the rest of the group, so
            // filled slots have to stand together at the front.
            bool gap = false;
            for (const CommandItem& it : g.items) {
                const std::string ic = CaptionUtf8(it.caption);
                if (it.command == Operation::None) {
                    // An empty slot must be empty in both fields; a caption left without a command
                    // fails here.
                    EXPECT_EQ(ic, "") << "type " << type << " group " << gc;
                    gap = true;
                    continue;
                }
                EXPECT_FALSE(gap) << "item after an empty slot, type " << type << " " << ic;
                EXPECT_FALSE(g.HasCommand()) << "group with a command has items: " << gc;
                const auto want = byCaption.find(ic);
                // ASSERT, because the next line dereferences want, which end() does not allow.
                ASSERT_NE(want, byCaption.end()) << "unknown caption " << ic;
                EXPECT_EQ(it.command, want->second) << "type " << type << " " << ic;
            }
        }
    }
}

TEST(CommandMenu, CaptionsAreStoredAsCp1251) {
    // "&Выход" is 6 bytes in CP1251 (11 in UTF-8): '&' then 0xC2 for 'В'.
    const CommandGroup& exit = CommandMenuFor(3).groups[6];
    EXPECT_EQ(std::string(exit.caption), "&\xC2\xFB\xF5\xEE\xE4");
    // The last byte of the field stays zero, so a caption read as a C string ends inside it.
    EXPECT_EQ(exit.caption[kCaptionSize - 1], 0);
}

TEST(CommandMenu, TypesSevenAndTenShareOneTable) {
    // Compares addresses, so two tables with equal contents would fail.
    EXPECT_EQ(&CommandMenuFor(7), &CommandMenuFor(10));
}

TEST(CommandMenu, IndexOutsideTheTwelveTypesIsRefused) {
    EXPECT_THROW(CommandMenuFor(-1), std::out_of_range);
    EXPECT_THROW(CommandMenuFor(12), std::out_of_range);
}

}  // namespace
}  // namespace tarvix::shell
