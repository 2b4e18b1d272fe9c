#include "ecu/sim/SimHandheld.h"

#include <cstdlib>
#include <string>

#include "ecu/sim/EngineModel.h"
#include "ecu/sim/ParamEncoder.h"
#include "ecu/sim/SimHandlers.h"

namespace tarvix::ecu::sim {

namespace {
// The tester's maps, first entry = tester parameter 0 ("code" or "code/0xMASK").
constexpr const char* kMapA =
    "0 1 17 18 19 20 21 22 23 25 26 27 28 28 29 29 30 31 32 33 34 35 36 37 39 41 43 45 47 49 50 "
    "51/0x04 51/0x08 51/0x10 52/0x01 52/0x10 52/0x20 53/0x01 53/0x02 54/0x04 55/0x01 55/0x20 "
    "56/0x01 56/0x02 56/0x04 56/0x08 56/0x10 57/0x01 57/0x02 59/0x40 59/0x80 60/0x01 60/0x02 "
    "60/0x04 60/0x08 60/0x10 58/0x01 58/0x02 58/0x20 61/0x04 61/0x80 62/0x10 63/0x01 63/0x02 "
    "63/0x04 120 121";
constexpr const char* kMapB =
    "0 13 16 18 17 21 22 23 24 27 32 33 34 36 38 40 41 42 43 44 35 46 47 48 49 50 50 51 52 53 54 "
    "55 56 57 58 59 60 61 62 63 23 69/0x01 69/0x02 69/0x04 69/0x08 69/0x10 69/0x20 69/0x40 "
    "70/0x20 70/0x80 2/0x01 2/0x08 2/0x02 2/0x04 73 74 75 76 77 78 110 111 112";
constexpr const char* kMapC =
    "0 3/0x01 3/0x02 3/0x04 3/0x08 3/0x10 3/0x20 3/0x40 3/0x80 4/0x01 4/0x02 4/0x04 4/0x08 "
    "4/0x10 4/0x20 4/0x40 4/0x80 9 10 11 12 13 14 15 16 17 18 19 20 21 23 25 27 29 31 100";
constexpr const char* kMapE =
    "0 10 11 14 16 17 8 9 12 13 26 27 28 29 30 20 23 25 24 21 19 22 15 31/0x01 31/0x02 31/0x04 "
    "31/0x20 31/0x80 32/0x01 33/0x40 1 2 5";
constexpr const char* kMapG =
    "0 1 6 7 8 9 10 13 15 17 18 19 21 22 23 25 26 27 29 30 31 32 33 34 37 39 43 45 47 50/0x20 "
    "50/0x80 38/0x01 38/0x02 38/0x20 52/0x08 53/0x10 53/0x20 53/0x40 54/0x01 54/0x02 54/0x10 "
    "54/0x40 54/0x80 55/0x80 58/0x01 58/0x04 58/0x40 59/0x80 60/0x01 63/0x04 64 24 28 35 57/0x01 120";
constexpr const char* kMapH =
    "0 3/0x01 3/0x02 3/0x04 3/0x08 3/0x10 3/0x20 3/0x40 3/0x80 4/0x01 4/0x02 4/0x04 4/0x08 "
    "4/0x10 4/0x20 4/0x40 4/0x80 9 10 11 12 13 14 15 16 17 18 19 20 21 22/0x01 22/0x02 23 25 27 "
    "29 31 33 5 6 7 8 0 0 0 0 0 0";

std::vector<TesterMapEntry> ParseMap(const char* text) {
    std::vector<TesterMapEntry> map;
    const char* p = text;
    while (*p) {
        char* end = nullptr;
        const long code = std::strtol(p, &end, 10);
        long mask = 0;
        if (*end == '/') mask = std::strtol(end + 1, &end, 16);
        map.push_back({static_cast<std::int32_t>(code), static_cast<std::int32_t>(mask)});
        p = end;
        while (*p == ' ') ++p;
    }
    return map;
}
}  // namespace

TesterSetup TesterSetupFor(int type) {
    switch (type) {
    case 5: return {0, 0x0201, ParseMap(kMapA)};
    case 1: return {1, 0x0202, ParseMap(kMapB)};
    case 0: case 6: return {2, 0x0202, {}};
    case 2: return {3, 0x0202, ParseMap(kMapC)};
    case 9: return {4, 0x0202, ParseMap(kMapE)};
    case 8: return {5, 0x0202, ParseMap(kMapG)};
    case 7: case 10: return {9, 0x0202, ParseMap(kMapH)};
    case 11: return {11, 0x0202, {}};
    default: return {12, 0x0202, {}};
    }
}

TesterRecording::TesterRecording(int type, std::span<const ParamDesc> params, int frames) {
    const TesterSetup setup = TesterSetupFor(type);
    // The recorded parameters: the engine's main values, as tester numbers.
    struct Chosen {
        RoleBinding binding;
        const ParamDesc* row;
    };
    std::vector<Chosen> chosen;
    for (const RoleBinding& b : RoleBindings(type)) {
        if (b.role != Role::Rpm && b.role != Role::Coolant && b.role != Role::Throttle &&
            b.role != Role::Battery && b.role != Role::Injection && b.role != Role::Airflow)
            continue;
        const ParamDesc* row = FindRow(params, b.code, b.mask);
        if (!row || row->size < 1 || row->size > 2) continue;
        int number = -1;
        if (setup.map.empty()) {
            if (b.code > 0 && b.code < 256) number = b.code;
        } else {
            for (std::size_t i = 1; i < setup.map.size(); ++i)
                if (setup.map[i].code == b.code && setup.map[i].mask == b.mask) {
                    number = static_cast<int>(i);
                    break;
                }
        }
        if (number < 0 || chosen.size() >= 6) continue;
        numbers_.push_back(static_cast<std::uint8_t>(number));
        chosen.push_back({b, row});
    }
    // A canned drive: ignition on, start after half a second, idle, a blip at 15 s.
    EngineInputs in;
    EngineModel engine(EngineStart::Stopped, in);
    engine.AdvanceTo(0);
    const bool hi = HighByteFirst(type);
    for (int f = 0; f < frames; ++f) {
        const std::int64_t t = f * 100;
        in.starter = t >= 500 && !engine.State().running && t < 5000;
        in.throttle = t >= 15000 && t < 18000 ? 30 : 0;
        engine.SetInputs(in);
        engine.AdvanceTo(t);
        std::vector<std::uint8_t> frame = {10};  // 100 ms to the next frame
        for (const Chosen& c : chosen) {
            std::uint8_t v[2] = {};
            const int size = (c.row->mask & 0xFF) ? 1 : c.row->size;
            EncodeValue(*c.row, RoleValueOf(c.binding, engine.State()), hi, v);
            frame.insert(frame.end(), v, v + size);
        }
        frames_.push_back(std::move(frame));
    }
}

const std::vector<std::uint8_t>* TesterRecording::Frame(int f) const {
    if (f < first_ || f > Last()) return nullptr;
    return &frames_[static_cast<std::size_t>(f - first_)];
}

}  // namespace tarvix::ecu::sim
