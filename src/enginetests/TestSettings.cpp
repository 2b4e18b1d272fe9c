/*
 * Keeps the numbers the engine tests run with: defaults, allowed ranges, and which slots a test
 * uses. Loading repairs silently by falling back to defaults, while checking operator input
 * refuses with a text and changes nothing. Both walk the slots from ShownSlots and then compare
 * the pair from OrderedPair, so a new test kind has to be entered in the switches here as well as
 * in the name table.
 */
#include "enginetests/TestSettings.h"

#include <cmath>
#include <cstdio>

#include "shell/Config.h"

namespace tarvix::enginetests {

namespace {
constexpr SlotRange kRanges[kSlots] = {{0, 10000}, {0, 10000}, {0, 255}, {0, 255},
                                       {-40, 160}, {-40, 160}, {0, 30}};
constexpr int kCrankingSlots[] = {6};
constexpr int kAccelerationSlots[] = {1, 0};
constexpr int kIdleSlots[] = {3, 2, 1, 0, 6};
constexpr int kLossesSlots[] = {0, 1};
constexpr int kWarmUpSlots[] = {5, 4};

bool InRange(int slot, double v) {
    const SlotRange r = RangeOf(slot);
    return std::isfinite(v) && v >= r.lo && v <= r.hi;
}
}  // namespace

// The index is not checked, so slot must be 0..6.
SlotRange RangeOf(int slot) { return kRanges[slot]; }

const char* SettingsKey(TestKind kind) {
    switch (kind) {
    case TestKind::Cranking: return "ROLLVAR";
    case TestKind::Start: return nullptr;
    case TestKind::Acceleration: return "RVAR";
    case TestKind::IdleAcceleration: return "RXVAR";
    case TestKind::MechanicalLosses: return "MPVAR";
    case TestKind::WarmUp: return "PVAR";
    }
    return nullptr;
}

TestSettings DefaultSettings(TestKind kind) {
    TestSettings s{};
    switch (kind) {
    case TestKind::Cranking: s[6] = 4; break;
    case TestKind::Start: break;
    case TestKind::Acceleration: s[0] = 4360, s[1] = 2000; break;
    case TestKind::IdleAcceleration: s[0] = 2500, s[1] = 1000, s[2] = 255, s[3] = 60, s[6] = 15; break;
    case TestKind::MechanicalLosses: s[0] = 4360, s[1] = 1000; break;
    case TestKind::WarmUp: s[4] = 60, s[5] = 20; break;
    }
    return s;
}

// The spans point at the constant arrays above and stay valid for good. A slot left out here is
// neither repaired on loading nor checked on entry.
std::span<const int> ShownSlots(TestKind kind) {
    switch (kind) {
    case TestKind::Cranking: return kCrankingSlots;
    case TestKind::Start: return {};
    case TestKind::Acceleration: return kAccelerationSlots;
    case TestKind::IdleAcceleration: return kIdleSlots;
    case TestKind::MechanicalLosses: return kLossesSlots;
    case TestKind::WarmUp: return kWarmUpSlots;
    }
    return {};
}

std::optional<std::pair<int, int>> OrderedPair(TestKind kind) {
    switch (kind) {
    case TestKind::Acceleration:
    case TestKind::IdleAcceleration:
    case TestKind::MechanicalLosses: return std::pair{1, 0};
    case TestKind::WarmUp: return std::pair{5, 4};
    default: return std::nullopt;
    }
}

TestSettings LoadSettings(shell::ConfigFile& config, TestKind kind) {
    const TestSettings defaults = DefaultSettings(kind);
    TestSettings s = defaults;
    const char* key = SettingsKey(kind);
    if (!key) return s;
    config.ReadHexKey(key, s.data(), kSettingsBytes);
    for (int slot : ShownSlots(kind))
        if (!InRange(slot, s[static_cast<std::size_t>(slot)]))
            s[static_cast<std::size_t>(slot)] = defaults[static_cast<std::size_t>(slot)];
    // The order is tested after the single repairs, since a default put in for one slot can clash
    // with the stored other. Acceleration with s0 damaged and s1 = 5000 gets s0 = 4360, and 5000
    // >= 4360 sends both back to 4360 and 2000.
    if (auto pair = OrderedPair(kind)) {
        const auto lo = static_cast<std::size_t>(pair->first), hi = static_cast<std::size_t>(pair->second);
        // Fractions are cut because the dialog shows whole numbers: 1000.2 and 1000.9 would both
        // appear as 1000 and be refused by CheckSettings, so they count as equal here.
        if (std::trunc(s[lo]) >= std::trunc(s[hi])) {
            s[lo] = defaults[lo];
            s[hi] = defaults[hi];
        }
    }
    return s;
}

void StoreSettings(shell::ConfigFile& config, TestKind kind, const TestSettings& s) {
    if (const char* key = SettingsKey(kind)) config.WriteHexKey(key, s.data(), kSettingsBytes);
}

std::string RangeText(int slot) {
    const SlotRange r = RangeOf(slot);
    char text[96];
    std::snprintf(text, sizeof text, "Введите целое число от %d до %d.", r.lo, r.hi);
    return text;
}

std::string CheckSettings(TestKind kind, const TestSettings& s) {
    for (int slot : ShownSlots(kind)) {
        const double v = s[static_cast<std::size_t>(slot)];
        // NaN, which the dialog passes for text that is no number, fails InRange and so gets the
        // range text too; 2000.5 is in range but fails the trunc comparison.
        if (!InRange(slot, v) || v != std::trunc(v)) return RangeText(slot);
    }
    if (auto pair = OrderedPair(kind))
        if (s[static_cast<std::size_t>(pair->first)] >= s[static_cast<std::size_t>(pair->second)])
            return kMinBelowMax;
    return {};
}

std::optional<TestKind> ParseTestKind(const std::string& w) {
    static const char* const kNames[kTestKinds] = {"cranking", "start", "acceleration",
                                                   "idle-acceleration", "losses", "warmup"};
    // The name's place in the table plus one is the enum value, so the names must keep the enum's
    // order: "losses" and "5" both match at i = 4 and give MechanicalLosses.
    for (int i = 0; i < kTestKinds; ++i)
        if (w == kNames[i] || w == std::to_string(i + 1)) return static_cast<TestKind>(i + 1);
    return std::nullopt;
}

const char* KindName(TestKind kind) {
    switch (kind) {
    case TestKind::Cranking: return "cranking";
    case TestKind::Start: return "start";
    case TestKind::Acceleration: return "acceleration";
    case TestKind::IdleAcceleration: return "idle-acceleration";
    case TestKind::MechanicalLosses: return "losses";
    case TestKind::WarmUp: return "warmup";
    }
    return "";
}

}  // namespace tarvix::enginetests
