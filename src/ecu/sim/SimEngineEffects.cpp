// What the outputs the tester holds do to the simulated engine, and the ALDL slider values
// the live parameters read back while the mode-4 message holds them.
//
// - Idle speed set-points: escaped 46 (while its take-over bit is set), KWP register 66
//   (0x42), type 9's 30 70 raise of 10 rpm a step, ALDL 107 (type 5) and 108 (type 8).
// - Injector cuts: the escaped register 13 (a set bit cuts that cylinder), type 9's
//   routines 31 10 17/35/16/34, type 5's 110 under control bit 64 of byte 6: about
//   120 rpm a cylinder.
// - Ignition: escaped 40 (a correction in degrees), ALDL 109 (type 5) and 110 (type 8), an
//   angle against the ECU's own 12 degrees at idle: 10 rpm a degree.
// The ALDL naming rows count raw steps: their units are those of the live parameter that
// reads them back (type 5's 107 is 22 at 12.5 rpm a step, type 8's 108 is 23).
#include <algorithm>
#include <bit>

#include "ecu/sim/EngineModel.h"
#include "ecu/sim/SimActuators.h"
#include "ecu/sim/SimHandlers.h"

namespace tarvix::ecu::sim {

namespace {

constexpr double kEcuAdvanceDeg = 12.0;

double Phys(const ParamDesc* row, std::uint8_t raw) {
    if (!row) return raw;
    const double v = row->isSigned ? static_cast<double>(static_cast<std::int8_t>(raw)) : raw;
    return v * row->scale + row->offset;
}

// The first byte the escaped ECU keeps for code, or -1.
int StoredByte(const SimContext& ecu, int code) {
    const auto it = ecu.stored.find(code);
    return it == ecu.stored.end() || it->second.empty() ? -1 : it->second[0];
}

// An escaped slider's value while its take-over bit is set, or -1.
int HeldEscaped(const SimContext& ecu, int code) {
    for (const ActuatorDesc& a : ecu.actuators) {
        if (a.kind != 2 || a.paramCode != code || a.reg == a.paramCode) continue;
        const int control = StoredByte(ecu, a.reg);
        if (control >= 0 && (control & a.bit)) return StoredByte(ecu, code);
    }
    return -1;
}

int Mode4Byte(const SimContext& ecu, int k) {
    const auto it = ecu.memory.find(100 + k);
    return it == ecu.memory.end() ? 0 : it->second;
}

// ALDL: which slider a mode-4 byte holds and the live code that reads it. Byte 7 of type 5
// and byte 8 of type 8 are shared by two rows, told apart by control bit 1.
struct AldlSlider {
    int code = 0;
    int live = 0;
};
AldlSlider SliderOfByte(const SimContext& ecu, int k) {
    if (ecu.type == 5) {
        switch (k) {
        case 7: return (Mode4Byte(ecu, 6) & 1) ? AldlSlider{207, 31} : AldlSlider{107, 22};
        case 8: return {108, 33};
        case 9: return {109, 38};
        default: return {};
        }
    }
    if (ecu.type == 8) {
        switch (k) {
        case 6: return {106, 24};
        case 8: return (Mode4Byte(ecu, 7) & 1) ? AldlSlider{108, 23} : AldlSlider{208, 22};
        case 9: return {109, 37};
        case 10: return {110, 32};
        default: return {};
        }
    }
    return {};
}

TesterEffects Effects(SimContext& ecu) {
    TesterEffects e;
    switch (ecu.framing) {
    case SimFraming::Escaped: {
        if (const int v = HeldEscaped(ecu, 46); v >= 0) e.idleRpm = Phys(ecu.ValueRow(46), static_cast<std::uint8_t>(v));
        if (const int v = HeldEscaped(ecu, 40); v >= 0) e.advanceDeg = Phys(ecu.ValueRow(40), static_cast<std::uint8_t>(v));
        if (const int cut = StoredByte(ecu, 13); cut > 0) e.cutCylinders = std::popcount(static_cast<unsigned>(cut & 0x0F));
        break;
    }
    case SimFraming::Kwp: {
        if (ecu.type == 9) {
            if (ecu.act.idleRaise > 0) e.raiseRpm = 10.0 * ecu.act.idleRaise;
            const int r = ecu.act.routine;
            if (r == 0x17 || r == 0x35 || r == 0x16 || r == 0x34) e.cutCylinders = 1;
            break;
        }
        const auto it = ecu.sliders.find(0x42);
        if (it != ecu.sliders.end()) {
            for (const ActuatorDesc& a : ecu.actuators)
                if (a.reg == 0x42 && a.kind == 2) e.idleRpm = Phys(ecu.ValueRow(a.paramCode), it->second);
        }
        break;
    }
    case SimFraming::Aldl: {
        // The naming rows count raw steps; the units are those of the live parameter that
        // reads the value back.
        const int setPointByte = ecu.type == 5 ? 7 : 8;
        const AldlSlider idle = SliderOfByte(ecu, setPointByte);
        const int raw = Mode4Byte(ecu, setPointByte);
        if (raw != 0 && (idle.code == 107 || idle.code == 108))
            e.idleRpm = Phys(ecu.ValueRow(idle.live), static_cast<std::uint8_t>(raw));
        const int advanceByte = ecu.type == 5 ? 9 : 10;
        if (const int a = Mode4Byte(ecu, advanceByte); a != 0) {
            const AldlSlider adv = SliderOfByte(ecu, advanceByte);
            const int liveRaw = ecu.type == 8 ? 188 - a : a;
            e.advanceDeg = Phys(ecu.ValueRow(adv.live), static_cast<std::uint8_t>(liveRaw)) - kEcuAdvanceDeg;
        }
        if (ecu.type == 5 && (Mode4Byte(ecu, 6) & 64))
            e.cutCylinders = std::popcount(static_cast<unsigned>(Mode4Byte(ecu, 10) & 0x0F));
        break;
    }
    case SimFraming::Raw: break;
    }
    return e;
}

}  // namespace

void ApplyTesterEffects(SimContext& ecu) {
    const TesterEffects e = Effects(ecu);
    if (!(e == ecu.engine.Tester())) ecu.engine.SetTesterEffects(e);
    ecu.act.mirror.clear();
    if (ecu.framing != SimFraming::Aldl) return;
    for (int k = 1; k <= 10; ++k) {
        const int raw = Mode4Byte(ecu, k);
        const AldlSlider s = SliderOfByte(ecu, k);
        if (raw == 0 || s.live == 0) continue;
        // The status read turns type 8's advance round (188 − raw); the ECU reports it so.
        ecu.act.mirror[s.live] = (ecu.type == 8 && s.code == 110) ? 188 - raw : raw;
    }
}

}  // namespace tarvix::ecu::sim
