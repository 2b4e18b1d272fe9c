#pragma once
// The handheld engine tester PLK2 in place of the ECU: it holds a recording made at an ECU
// of the configured type and hands it over in the escaped framing at 9600 Bd, whatever
// the type (identification 80, range 81, parameter list 82, frames 83 lo hi).
//
// By default the recording is a canned drive of the engine model (start, idle, a blip of
// the pedal) of 300 frames from frame 1, steps of 100 ms, at most six of the engine's main
// values, encoded through the type's rows as the tester stores them. A TesterContents
// (SimConfig::tester) makes it anything a test needs: its length, first frame, step
// pattern, the listed tester numbers (values of rows without an engine meaning are a
// pattern of the frame and position), the reported ECU code and firmware, hand-made
// frames read from a small text file, and the tester's own faults.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ecu/sim/SimEcu.h"

namespace tarvix::ecu::sim {

struct TesterMapEntry {
    std::int32_t code;
    std::int32_t mask;
};

// What the tester reports for a recording of an ECU type: its ECU code, firmware version
// (major × 256 + minor) and the map from its parameter numbers to rows (empty: the
// numbers are the codes). Types the tester cannot record report the unknown code 12.
struct TesterSetup {
    int ecuCode;
    int version;
    std::vector<TesterMapEntry> map;
};
TesterSetup TesterSetupFor(int type);
// The simulator's own copy of the map the tester uses for an ECU code and firmware
// (empty: none, or a code/version it has no map for). Maps are named 'A'..'H'.
std::vector<TesterMapEntry> TesterMap(char name);
char TesterMapNameFor(int ecuCode, int version);

struct TesterContents {
    int frames = 300;                // frames held (1 and more)
    int first = 1;                   // number of the first (signed 16-bit)
    std::vector<int> steps = {10};   // 10 ms units to the next frame, repeating
    std::vector<int> numbers;        // listed tester numbers; empty = the generated ones
    int ecuCode = -1;                // reported ECU code; -1 = the type's own
    int version = 0;                 // reported firmware; 0 = SimConfig's or the type's own
    int identByte = 1;               // the byte after the type name in the title
    // The ECU type the recording was made at; -1 = the type in force when the port opens
    // (the simulated port of the program only).
    int recordedType = -1;
    // Hand-made frames (step, then packed values), replacing the generated ones; frames
    // then is their count.
    std::vector<std::vector<std::uint8_t>> frameData;

    // --- faults ---
    bool mute = false;               // the identification request goes unanswered
    int wrongByte0 = 0;              // the reply to this request (80..83) starts with 00
    bool lastBeforeFirst = false;    // the range reports last = first - 1
    bool listAlone = false;          // the list reply is its 82 alone
    int extraNumbers = 0;            // the list reply names this many numbers beyond n
    int echoOtherAt = 0x7FFFFFFF;    // the reply to this frame echoes the next number
    int shortAt = 0x7FFFFFFF;        // the reply to this frame is 83 lo hi only
    int silentFrom = 0x7FFFFFFF;     // frame requests from this number on go unanswered ...
    int silentForMs = -1;            // ... for this long after the first (-1: for ever)
};

// A recording in text: '#' comments, then
//   code C byte B version VVVV first F      (version in hex, as 0201)
//   numbers N1 N2 ...
//   STEP HEXBYTES                            (one line per frame: its packed values)
// Fields of the header may be left out (the type's own). false with a reason.
bool ParseTesterText(const std::string& text, TesterContents& contents, std::string& error);

class TesterRecording {
public:
    TesterRecording(int type, std::span<const ParamDesc> params, const TesterContents& contents);
    TesterRecording(int type, std::span<const ParamDesc> params, int frames = 300);
    int First() const { return first_; }
    int Last() const { return first_ + static_cast<int>(frames_.size()) - 1; }
    const std::vector<std::uint8_t>& Numbers() const { return numbers_; }
    // Step (10 ms units) and packed values of frame f; null when f is outside the range.
    const std::vector<std::uint8_t>* Frame(int f) const;

private:
    int first_ = 1;
    std::vector<std::uint8_t> numbers_;
    std::vector<std::vector<std::uint8_t>> frames_;
};

// The tester's state while it answers (SimContext::tester).
struct TesterState {
    TesterContents contents;
    std::unique_ptr<TesterRecording> recording;
    std::int64_t silentSinceMs = -1;  // first unanswered frame request
};

}  // namespace tarvix::ecu::sim
