/*
 * Turns a finished result sheet into forms that can be printed or saved. A fixed table per test
 * kind says which setting slots its dialog has and how they are labelled; the same table drives
 * the settings section of the page, so both name a value alike. The page is a plain data copy with
 * the texts already formatted, while the TSV is a shorter form without date, ECU or settings.
 */
#include "enginetests/SheetPage.h"

#include <cstdio>

namespace tarvix::enginetests {

namespace {
constexpr const char* kRpmGroup = "Частота вращения коленвала, об/мин ";
}  // namespace

// The layouts are built once, on first use, and the references stay valid to the program's end.
// The fields stand in the same order as the slots ShownSlots gives for that kind, so keep both in
// step: CheckSettings refuses the first bad slot in that order.
const SettingsLayout& LayoutOf(TestKind kind) {
    static const SettingsLayout kCranking{
        3060, "Тест - Прокрутка двигателя", {{"", {{6, 57008, "В&ремя прокрутки двигателя стартером, с"}}}}, false};
    static const SettingsLayout kAcceleration{
        3062, "Тест - Разгон", {{kRpmGroup, {{1, 57004, "М&ин."}, {0, 57005, "Ма&кс."}}}}, false};
    static const SettingsLayout kIdle{
        3059,
        "Тест - Разгон холостого хода",
        {{"Положение регулятора доп. воздуха, шаг", {{3, 4048, "&Мин."}, {2, 57003, "М&акс."}}},
         {kRpmGroup, {{1, 57004, "М&ин."}, {0, 57005, "Ма&кс."}}},
         {"", {{6, 57008, "В&ремя ожидания установившегося режима, с"}}}},
        false};
    static const SettingsLayout kLosses{
        3063, "Тест - Определение механических потерь",
        {{kRpmGroup, {{0, 57005, "Ма&кс."}, {1, 57004, "М&ин."}}}}, false};
    static const SettingsLayout kWarmUp{
        3064, "Тест - Скорость прогрева двигателя",
        {{"Температура охлаждающей жидкости", {{5, 57006, "М&ин."}, {4, 57007, "Ма&кс."}}}}, true};
    static const SettingsLayout kNone{};
    switch (kind) {
    case TestKind::Cranking: return kCranking;
    case TestKind::Acceleration: return kAcceleration;
    case TestKind::IdleAcceleration: return kIdle;
    case TestKind::MechanicalLosses: return kLosses;
    case TestKind::WarmUp: return kWarmUp;
    // Having no groups, the start test gets no settings on its page.
    case TestKind::Start: return kNone;
    }
    return kNone;
}

std::string PlainLabel(const char* label) {
    std::string out;
    for (const char* p = label; *p; ++p)
        if (*p != '&') out += *p;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string SheetTsv(const ResultSheet& sheet, const std::string& client) {
    std::string out = sheet.title + "\n";
    if (!client.empty()) out += std::string(kClientLabel) + "\t" + client + "\n";
    for (const SheetRow& r : sheet.rows)
        if (!r.label.empty()) out += r.label + "\t" + r.value + "\n";
    return out;
}

SheetPage MakeSheetPage(const ResultSheet& sheet, TestKind kind, const TestSettings& s,
                        const LocalTime& when, const std::string& ecuName,
                        const std::string& client) {
    SheetPage page;
    page.title = sheet.title;
    char text[64];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", when.day, when.month, when.year,
                  when.hour, when.minute, when.second);
    page.when = text;
    page.ecu = ecuName;
    page.client = client;
    for (const SheetRow& r : sheet.rows)
        if (!r.label.empty()) page.pairs.emplace_back(r.label, r.value);
    for (const SettingsGroup& g : LayoutOf(kind).groups)
        for (const SettingsField& f : g.fields) {
            // The dropped '&' and trailing blank matter here: kRpmGroup with "М&ин." becomes
            // "Частота вращения коленвала, об/мин: Мин.", while a group without a caption yields
            // the field label alone.
            const std::string group = PlainLabel(g.caption);
            const std::string label = group.empty() ? PlainLabel(f.label) : group + ": " + PlainLabel(f.label);
            page.settings.emplace_back(label, Int(s[static_cast<std::size_t>(f.slot)]));
        }
    return page;
}

}  // namespace tarvix::enginetests
