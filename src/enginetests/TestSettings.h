#pragma once
// The settings block of the engine tests: seven doubles, one 56-byte hex key per test.
//
//   s0 upper crankshaft speed, rpm        0..10000   control 57005
//   s1 lower crankshaft speed, rpm        0..10000   control 57004
//   s2 upper idle air valve position      0..255     control 57003
//   s3 lower idle air valve position      0..255     control 4048
//   s4 upper coolant temperature, °C      -40..160   control 57007
//   s5 lower coolant temperature, °C      -40..160   control 57006
//   s6 time, s                            0..30      control 57008
//
// The key is a file the workshop may edit or damage: a loaded slot that is not a finite
// number inside its range, or a lower bound at or above its upper bound, takes the test's
// default, so no loop waits forever on NaN. Settings the operator enters are checked the
// same way and refused with a text (CheckSettings).
#include <array>
#include <optional>
#include <span>
#include <string>

namespace tarvix::shell {
class ConfigFile;
}

namespace tarvix::enginetests {

enum class TestKind { Cranking = 1, Start, Acceleration, IdleAcceleration, MechanicalLosses, WarmUp };
inline constexpr int kTestKinds = 6;

inline constexpr int kSlots = 7;
inline constexpr std::size_t kSettingsBytes = kSlots * sizeof(double);  // 56
using TestSettings = std::array<double, kSlots>;

struct SlotRange {
    int lo, hi;
};
SlotRange RangeOf(int slot);

// "ROLLVAR", "RVAR", "RXVAR", "MPVAR", "PVAR"; null for the start test.
const char* SettingsKey(TestKind kind);
TestSettings DefaultSettings(TestKind kind);
// The slots the test's dialog shows, in the dialog's order.
std::span<const int> ShownSlots(TestKind kind);
// The (lower, upper) slot pairs the test checks, if any: rpm s1 < s0 or temperature s5 < s4.
std::optional<std::pair<int, int>> OrderedPair(TestKind kind);

// Loads the block from the key (the defaults first; an absent key is written with them),
// then puts the default into every slot the test uses that is damaged.
TestSettings LoadSettings(shell::ConfigFile& config, TestKind kind);
void StoreSettings(shell::ConfigFile& config, TestKind kind, const TestSettings& s);

// Empty when the shown slots are integers in range and ordered; otherwise the refusal:
// "Введите целое число от %d до %d." or "Мин. должно быть меньше Макс.".
std::string CheckSettings(TestKind kind, const TestSettings& s);
inline constexpr const char* kMinBelowMax = "Мин. должно быть меньше Макс.";
std::string RangeText(int slot);

// Panel item 1..6 or a name: cranking start acceleration idle-acceleration losses warmup.
std::optional<TestKind> ParseTestKind(const std::string& word);
const char* KindName(TestKind kind);

}  // namespace tarvix::enginetests
