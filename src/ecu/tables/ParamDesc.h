#pragma once
// The stored rows of the ECU description tables. Layouts are fixed: parameter sets and
// record files carry copies of ParamDesc rows byte for byte, and row indexes are stored
// in records, so neither the layout nor the row order of a table may change.
#include <cstddef>
#include <cstdint>

namespace tarvix::ecu {

// One parameter of an ECU type (144 bytes). Texts are zero-padded CP1251.
struct ParamDesc {
    std::int32_t code;        // where the value comes from; -1 in the end row
    char shortName[16];       // mnemonic, may be empty
    char name[56];            // full Russian name
    char unit[8];             // may be empty
    std::int32_t size;        // reply bytes of the value (1..4; larger = memory block)
    std::int32_t mask;        // bit mask in the value's low byte for a flag row; 0 = whole value
    std::int32_t reserved0;
    double offset;            // added after scaling
    double scale;             // multiplier of the raw value
    std::int32_t isSigned;    // 1: raw value is two's complement of its size
    std::int32_t reserved1;
    double minimum;           // default lower graph limit
    double maximum;           // default upper graph limit
    std::int32_t display;     // display type 0..17
    std::int32_t reserved2;
};

static_assert(sizeof(ParamDesc) == 144);
static_assert(offsetof(ParamDesc, code) == 0);
static_assert(offsetof(ParamDesc, shortName) == 4);
static_assert(offsetof(ParamDesc, name) == 20);
static_assert(offsetof(ParamDesc, unit) == 76);
static_assert(offsetof(ParamDesc, size) == 84);
static_assert(offsetof(ParamDesc, mask) == 88);
static_assert(offsetof(ParamDesc, offset) == 96);
static_assert(offsetof(ParamDesc, scale) == 104);
static_assert(offsetof(ParamDesc, isSigned) == 112);
static_assert(offsetof(ParamDesc, minimum) == 120);
static_assert(offsetof(ParamDesc, maximum) == 128);
static_assert(offsetof(ParamDesc, display) == 136);

// Index into a type's control image; kSpareByte names the common spare byte.
inline constexpr std::int32_t kSpareByte = -1;

// One actuator of an ECU type. The stored row has 32 bytes whose control and state fields
// point into the type's control image; in constant data they are byte indexes.
struct ActuatorDesc {
    std::int32_t reg;          // ECU-side output, port or routine; -1 in the end row
    std::uint8_t bit;          // bit mask of the output within its register (or a sub-number)
    std::int32_t paramCode;    // ParamDesc row naming the actuator and reading its state
    std::uint8_t paramMask;
    std::int32_t inverted;     // 1: "on" is written as a cleared bit
    std::int32_t controlByte;  // control image index of the taken-over bits, or kSpareByte
    std::int32_t stateByte;    // control image index of the commanded bits, or kSpareByte
    std::int32_t kind;         // 0 not offered; 1, 3 on/off buttons; 2 slider
};

// A standard parameter set as stored (151 bytes): name, then 10 short-name slots.
struct StandardSetDesc {
    char name[21];
    char slots[10][13];
};
static_assert(sizeof(StandardSetDesc) == 151);

}  // namespace tarvix::ecu
