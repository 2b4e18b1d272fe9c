#pragma once
// The current ECU type: which type's constant tables, poll period and well-known codes
// every ECU-facing part works with. One object per application (owned by the application
// context); tests make their own.
//
// States: none selected (the poll period is the initial 100 ms, the accessors of tables
// must not be used) → selected (after the first Select). Select may run again at any
// time the link is not held; it replaces everything at once.
// Threads: Select on the user-interface thread only, while no worker thread runs; the
// accessors from any thread. The poll period is atomic, because the fast initialisation
// of type 9 changes it from the link while the acquisition thread reads it.
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ecu/tables/EcuTypes.h"
#include "ecu/tables/FindParam.h"

namespace tarvix {
class Prompter;
}

namespace tarvix::ecu {

inline constexpr int kInitialPollPeriodMs = 100;

class EcuSelection {
public:
    EcuSelection() = default;

    // Installs type index. Outside 0..11 raises the fatal error "Неизвестный тип %d"
    // (shown through prompter when given) and changes nothing.
    void Select(int index, Prompter* prompter = nullptr);
    // Installs a description that need not be one of the built-in twelve (a test's own
    // rows); null returns to none selected.
    void Install(const EcuTypeInfo* info);

    bool Selected() const { return info_ != nullptr; }
    // -1 before the first Select.
    int Type() const { return info_ ? info_->index : -1; }
    const EcuTypeInfo& Info() const;  // requires Selected()
    Framing GetFraming() const { return Info().framing; }
    std::span<const ParamDesc> Params() const { return Info().params; }
    std::span<const StandardSetDesc> StandardSets() const { return Info().standardSets; }
    std::span<const ActuatorDesc> Actuators() const { return Info().actuators; }
    const WellKnownCodes& Codes() const { return Info().codes; }
    std::string TypeName() const { return TypeNameUtf8(Type()); }

    // The poll period in force: the type's own after Select, or what the link set since.
    int PollPeriodMs() const { return pollPeriodMs_.load(); }
    void SetPollPeriodMs(int ms) { pollPeriodMs_.store(ms); }

    // The type's control image (all 0 after Select); index kSpareByte is the common spare
    // byte. An index outside the image is an impossible state: the fatal error.
    std::uint8_t& ControlByte(std::int32_t index);

    int FindParam(std::int32_t code, std::int32_t mask, bool raise,
                  Prompter* prompter = nullptr) const;
    std::string ParamName(std::int32_t code, std::int32_t mask,
                          Prompter* prompter = nullptr) const;
    std::string ParamNameOrPlaceholder(std::int32_t code, std::int32_t mask) const;

private:
    const EcuTypeInfo* info_ = nullptr;
    std::atomic<int> pollPeriodMs_{kInitialPollPeriodMs};
    std::vector<std::uint8_t> controlImage_;  // image bytes, then the spare byte
};

}  // namespace tarvix::ecu
