/*
 * Plays a handheld tester that holds a recorded drive and answers four requests: 80 for who it is,
 * 81 for the frame range, 82 for the parameter numbers and 83 for one frame. MakeTester fills the
 * contents first and then builds the recording from them, with frames taken from the text or made
 * by running the engine model. The answers read that shared state and add the faults the contents
 * ask for. A tester number is a position in a map, or the ECU's own parameter code when there is
 * no map.
 */
#include "ecu/sim/SimHandheld.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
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
// The position is the number on the wire, so adding or removing an entry renumbers the rest. A
// code may stand twice, as 50 does here; the search in MainNumbers takes the first.
constexpr const char* kMapB =
    "0 13 16 18 17 21 22 23 24 27 32 33 34 36 38 40 41 42 43 44 35 46 47 48 49 50 50 51 52 53 54 "
    "55 56 57 58 59 60 61 62 63 23 69/0x01 69/0x02 69/0x04 69/0x08 69/0x10 69/0x20 69/0x40 "
    "70/0x20 70/0x80 2/0x01 2/0x08 2/0x02 2/0x04 73 74 75 76 77 78 110 111 112";
constexpr const char* kMapC =
    "0 3/0x01 3/0x02 3/0x04 3/0x08 3/0x10 3/0x20 3/0x40 3/0x80 4/0x01 4/0x02 4/0x04 4/0x08 "
    "4/0x10 4/0x20 4/0x40 4/0x80 9 10 11 12 13 14 15 16 17 18 19 20 21 23 25 27 29 31 100";
constexpr const char* kMapD =
    "0 10 11 14 16 17 8 9 12 13 26 27 28 29 30 20 23 25 24 21 19 22 15 31/0x01 31/0x02 31/0x04 "
    "31/0x20 31/0x80 32/0x01 33/0x40 1 62 65";
// Differs from kMapD in its last two entries, 2 and 5 in place of 62 and 65.
constexpr const char* kMapE =
    "0 10 11 14 16 17 8 9 12 13 26 27 28 29 30 20 23 25 24 21 19 22 15 31/0x01 31/0x02 31/0x04 "
    "31/0x20 31/0x80 32/0x01 33/0x40 1 2 5";
constexpr const char* kMapF =
    "0 1 6 7 8 9 10 13 15 17 18 19 21 22 23 25 26 27 29 30 31 32 33 34 37 39 43 45 47 50/0x02 "
    "50/0x20 50/0x80 38/0x01 38/0x02 38/0x20 52/0x08 53/0x10 53/0x20 53/0x40 54/0x01 54/0x04 "
    "54/0x02 54/0x10 54/0x40 54/0x80 55/0x80 58/0x01 58/0x04 58/0x40 59/0x80 60/0x01 63/0x04 64 "
    "24 28 35 3 4 5";
// Has no 50/0x02, so what follows moves down: 50/0x20 is number 30 in kMapF and 29 here.
constexpr const char* kMapG =
    "0 1 6 7 8 9 10 13 15 17 18 19 21 22 23 25 26 27 29 30 31 32 33 34 37 39 43 45 47 50/0x20 "
    "50/0x80 38/0x01 38/0x02 38/0x20 52/0x08 53/0x10 53/0x20 53/0x40 54/0x01 54/0x02 54/0x10 "
    "54/0x40 54/0x80 55/0x80 58/0x01 58/0x04 58/0x40 59/0x80 60/0x01 63/0x04 64 24 28 35 57/0x01 120";
constexpr const char* kMapH =
    "0 3/0x01 3/0x02 3/0x04 3/0x08 3/0x10 3/0x20 3/0x40 3/0x80 4/0x01 4/0x02 4/0x04 4/0x08 "
    "4/0x10 4/0x20 4/0x40 4/0x80 9 10 11 12 13 14 15 16 17 18 19 20 21 22/0x01 22/0x02 23 25 27 "
    "29 31 33 5 6 7 8 0 0 0 0 0 0";

// 51/0x04 becomes code 51 with mask 4; a plain 51 has mask 0. The loop moves on only by what
// strtol consumes, so the text must hold nothing but such entries and spaces.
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


std::vector<TesterMapEntry> TesterMap(char name) {
    switch (name) {
    case 'A': return ParseMap(kMapA);
    case 'B': return ParseMap(kMapB);
    case 'C': return ParseMap(kMapC);
    case 'D': return ParseMap(kMapD);
    case 'E': return ParseMap(kMapE);
    case 'F': return ParseMap(kMapF);
    case 'G': return ParseMap(kMapG);
    case 'H': return ParseMap(kMapH);
    default: return {};
    }
}

// Returns 0 for a code without a map, for which TesterMap gives an empty list. Only codes 4 and 5
// depend on the version.
char TesterMapNameFor(int ecuCode, int version) {
    switch (ecuCode) {
    case 0: return 'A';
    case 1: return 'B';
    case 3: case 8: return 'C';
    case 4: return version == 0x0201 ? 'D' : 'E';
    case 5: return version == 0x0201 ? 'F' : 'G';
    case 9: case 10: return 'H';
    default: return 0;
    }
}

// Code, version and map must agree with TesterMapNameFor, because the recording finds its map
// through that function and not through the third member: type 9 gives code 4 and version 0x0202,
// hence map E.
TesterSetup TesterSetupFor(int type) {
    switch (type) {
    case 5: return {0, 0x0201, TesterMap('A')};
    case 1: return {1, 0x0202, TesterMap('B')};
    case 0: case 6: return {2, 0x0202, {}};
    case 2: return {3, 0x0202, TesterMap('C')};
    case 9: return {4, 0x0202, TesterMap('E')};
    case 8: return {5, 0x0202, TesterMap('G')};
    case 7: case 10: return {9, 0x0202, TesterMap('H')};
    case 11: return {11, 0x0202, {}};
    default: return {12, 0x0202, {}};
    }
}

bool ParseTesterText(const std::string& text, TesterContents& contents, std::string& error) {
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    // Only the frames are reset; other settings keep what the caller put in unless a line names
    // them. After a failure the contents may be half changed.
    contents.frameData.clear();
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(lineNo) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++lineNo;
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string w;
        if (!(words >> w)) continue;
        if (w == "code" || w == "byte" || w == "version" || w == "first") {
            do {
                std::string v;
                if (!(words >> v)) return fail("no value for " + w);
                char* end = nullptr;
                const long n = std::strtol(v.c_str(), &end, w == "version" ? 16 : 10);
                if (*end) return fail("bad value " + v);
                if (w == "code") contents.ecuCode = static_cast<int>(n);
                else if (w == "byte") contents.identByte = static_cast<int>(n);
                else if (w == "version") contents.version = static_cast<int>(n);
                else contents.first = static_cast<int>(n);
            } while (words >> w);
        } else if (w == "numbers") {
            contents.numbers.clear();
            int n = 0;
            while (words >> n) {
                if (n < 0 || n > 255) return fail("tester number outside 0..255");
                contents.numbers.push_back(n);
            }
        } else {
            char* end = nullptr;
            const long step = std::strtol(w.c_str(), &end, 10);
            if (*end || step < 0 || step > 255) return fail("bad step " + w);
            std::vector<std::uint8_t> frame = {static_cast<std::uint8_t>(step)};
            std::string hex, h;
            while (words >> h) hex += h;
            if (hex.size() % 2) return fail("odd number of hex digits");
            for (std::size_t i = 0; i < hex.size(); i += 2) {
                const std::string pair = hex.substr(i, 2);
                const long b = std::strtol(pair.c_str(), &end, 16);
                if (*end) return fail("bad hex " + pair);
                frame.push_back(static_cast<std::uint8_t>(b));
            }
            contents.frameData.push_back(std::move(frame));
        }
    }
    // Frames given in the text set the count; without them the earlier count stays and that many
    // are generated.
    if (!contents.frameData.empty()) contents.frames = static_cast<int>(contents.frameData.size());
    return true;
}

namespace {

// The generated numbers: the engine's main values the tester can name.
std::vector<std::uint8_t> MainNumbers(int type, std::span<const ParamDesc> params,
                                      const std::vector<TesterMapEntry>& map) {
    std::vector<std::uint8_t> numbers;
    for (const RoleBinding& b : RoleBindings(type)) {
        if (b.role != Role::Rpm && b.role != Role::Coolant && b.role != Role::Throttle &&
            b.role != Role::Battery && b.role != Role::Injection && b.role != Role::Airflow)
            continue;
        const ParamDesc* row = FindRow(params, b.code, b.mask);
        if (!row || row->size < 1 || row->size > 2) continue;
        int number = -1;
        // Without a map the number is the code, which has to fit one byte; 0 is left out as it
        // means no parameter.
        if (map.empty()) {
            if (b.code > 0 && b.code < 256) number = b.code;
        } else {
            for (std::size_t i = 1; i < map.size(); ++i)
                if (map[i].code == b.code && map[i].mask == b.mask) {
                    number = static_cast<int>(i);
                    break;
                }
        }
        if (number < 0 || numbers.size() >= 6) continue;
        if (std::find(numbers.begin(), numbers.end(), number) != numbers.end()) continue;
        numbers.push_back(static_cast<std::uint8_t>(number));
    }
    return numbers;
}

}  // namespace

TesterRecording::TesterRecording(int type, std::span<const ParamDesc> params, int frames)
    : TesterRecording(type, params, [frames] {
          TesterContents s;
          s.frames = frames;
          return s;
      }()) {}

TesterRecording::TesterRecording(int type, std::span<const ParamDesc> params, const TesterContents& contents)
    : first_(contents.first) {
    const TesterSetup setup = TesterSetupFor(type);
    // A negative code and a version of 0 mean not given. Code 0 is a real one, type 5's, so it
    // cannot serve as the marker.
    const int code = contents.ecuCode >= 0 ? contents.ecuCode : setup.ecuCode;
    const int version = contents.version ? contents.version : setup.version;
    const std::vector<TesterMapEntry> map = TesterMap(TesterMapNameFor(code, version));
    if (contents.numbers.empty()) {
        numbers_ = MainNumbers(type, params, map);
    } else {
        for (int n : contents.numbers) numbers_.push_back(static_cast<std::uint8_t>(n));
    }
    if (!contents.frameData.empty()) {
        frames_ = contents.frameData;
        return;
    }
    // The row each number names here (null: none; the tester then stores one byte).
    struct Listed {
        const ParamDesc* row;
        const RoleBinding* binding;
    };
    std::vector<Listed> listed;
    for (std::uint8_t n : numbers_) {
        TesterMapEntry e{n, 0};
        // A number past the end of the map gets code 0, and so no row.
        if (!map.empty()) e = n < map.size() ? map[n] : TesterMapEntry{0, 0};
        const ParamDesc* row = e.code != 0 ? FindRow(params, e.code, e.mask) : nullptr;
        const RoleBinding* binding = nullptr;
        if (row)
            for (const RoleBinding& b : RoleBindings(type))
                if (b.code == e.code && b.mask == e.mask) binding = &b;
        listed.push_back({row, binding});
    }
    // A canned drive: ignition on, start after half a second, idle, a blip at 15 s.
    EngineInputs in;
    EngineModel engine(EngineStart::Stopped, in);
    engine.AdvanceTo(0);
    const bool hi = HighByteFirst(type);
    const std::size_t steps = contents.steps.empty() ? 1 : contents.steps.size();
    std::int64_t t = 0;
    for (int f = 0; f < contents.frames; ++f) {
        // Cranks from 500 ms until the engine runs, or until 5 s if it does not. The state read is
        // that of the frame before, as the inputs are set ahead of the advance.
        in.starter = t >= 500 && !engine.State().running && t < 5000;
        in.throttle = t >= 15000 && t < 18000 ? 30 : 0;
        engine.SetInputs(in);
        engine.AdvanceTo(t);
        // Steps are units of 10 ms and are used in turn: 10 and 20 give frames 100 and 200 ms
        // apart, then 100 again. The default of 10 puts the blip at frames 150 to 179.
        const int step = contents.steps.empty() ? 10 : contents.steps[static_cast<std::size_t>(f) % steps];
        std::vector<std::uint8_t> frame = {static_cast<std::uint8_t>(step)};
        for (std::size_t i = 0; i < listed.size(); ++i) {
            const ParamDesc* row = listed[i].row;
            const int size = row && row->size > 0 ? row->size : 1;
            std::vector<std::uint8_t> v(static_cast<std::size_t>(size), 0);
            if (row && listed[i].binding && size <= 4) {
                EncodeValue(*row, RoleValueOf(*listed[i].binding, engine.State()), hi, v.data());
            } else {
                // Bytes vary with the frame, the place in the list and the offset: frame 2, second
                // number, first byte is 14 + 3 + 0 = 17.
                for (int j = 0; j < size; ++j)
                    v[static_cast<std::size_t>(j)] = static_cast<std::uint8_t>(f * 7 + static_cast<int>(i) * 3 + j);
                // A flag row changes every ten frames: clear in 0 to 9, set in 10 to 19.
                if (row && (row->mask & 0xFF)) v[0] = (f / 10) % 2 ? static_cast<std::uint8_t>(row->mask) : 0;
            }
            frame.insert(frame.end(), v.begin(), v.end());
        }
        frames_.push_back(std::move(frame));
        t += step * 10;
    }
}

// Takes the tester's own frame number: with a first frame of 100, 102 is the third one stored.
// Null outside the range.
const std::vector<std::uint8_t>* TesterRecording::Frame(int f) const {
    if (f < first_ || f > Last()) return nullptr;
    return &frames_[static_cast<std::size_t>(f - first_)];
}

// --- the tester's answers ---

namespace {

// Needs a tester in the context, so the handlers below may run only after one is set.
TesterState& Tester(SimContext& ecu) { return *ecu.tester; }

void Identification(SimContext& ecu, std::span<const std::uint8_t>, SimReply& r) {
    const TesterContents& s = Tester(ecu).contents;
    if (s.mute) return;
    const TesterSetup setup = TesterSetupFor(ecu.type);
    // The same fallback as in TesterRecording, so the code and version told here are those the map
    // was chosen by. The version goes low byte first: 0x0201 as 01 02.
    const int code = s.ecuCode >= 0 ? s.ecuCode : setup.ecuCode;
    const int version = s.version ? s.version : setup.version;
    r.Set({0x80, static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(s.identByte),
           static_cast<std::uint8_t>(version & 0xFF), static_cast<std::uint8_t>(version >> 8)});
}

void Range(SimContext& ecu, std::span<const std::uint8_t>, SimReply& r) {
    const TesterState& t = Tester(ecu);
    const int first = t.recording->First();
    const int last = t.contents.lastBeforeFirst ? first - 1 : t.recording->Last();
    r.Set({0x81, static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(first >> 8),
           static_cast<std::uint8_t>(last), static_cast<std::uint8_t>(last >> 8),
           static_cast<std::uint8_t>(t.recording->Numbers().size())});
}

void List(SimContext& ecu, std::span<const std::uint8_t>, SimReply& r) {
    const TesterState& t = Tester(ecu);
    r.send = true;
    r.data = {0x82};
    if (t.contents.listAlone) return;
    const auto& n = t.recording->Numbers();
    r.data.insert(r.data.end(), n.begin(), n.end());
    // Makes the list longer than the count given by the range answer, by repeating the last
    // number.
    for (int i = 0; i < t.contents.extraNumbers; ++i) r.data.push_back(n.empty() ? 1 : n.back());
}

void FrameRequest(SimContext& ecu, std::span<const std::uint8_t> req, SimReply& r) {
    if (req.size() < 3) return;
    TesterState& t = Tester(ecu);
    // Low byte first and signed, so FF FF is frame -1, not 65535.
    const int f = static_cast<std::int16_t>(req[1] | req[2] << 8);
    if (f >= t.contents.silentFrom) {
        // The clock starts at the first request that falls in the silence. With 2000 ms and a
        // first request at 5000, answers return from 7000 on; a negative time never ends. Nothing
        // here resets the start, so the silence comes once.
        if (t.silentSinceMs < 0) t.silentSinceMs = ecu.nowMs;
        if (t.contents.silentForMs < 0 || ecu.nowMs - t.silentSinceMs < t.contents.silentForMs) return;
    }
    r.send = true;
    if (f == t.contents.echoOtherAt) {
        // Only the number is wrong; the bytes that follow are still those of the frame asked for.
        const int other = f + 1;
        r.data = {0x83, static_cast<std::uint8_t>(other), static_cast<std::uint8_t>(other >> 8)};
    } else {
        r.data = {0x83, req[1], req[2]};
    }
    if (f == t.contents.shortAt) return;
    // A frame outside the range is answered with a single 0 in place of its data.
    if (const auto* frame = t.recording->Frame(f)) r.data.insert(r.data.end(), frame->begin(), frame->end());
    else r.data.push_back(0);
}

// The wrong first byte, after the answer is made.
template <SimHandler H>
void WithByte0Fault(SimContext& ecu, std::span<const std::uint8_t> req, SimReply& r) {
    // H runs first, since only then is it known whether an answer goes out; silence stays silence.
    // wrongByte0 names the request, 0x83 for instance, whose answer starts with 0.
    H(ecu, req, r);
    if (r.send && !r.data.empty() && Tester(ecu).contents.wrongByte0 == req[0]) r.data[0] = 0;
}

constexpr SimHandlerEntry kTester[] = {
    {0x80, 0x80, WithByte0Fault<Identification>}, {0x81, 0x81, WithByte0Fault<Range>},
    {0x82, 0x82, WithByte0Fault<List>}, {0x83, 0x83, WithByte0Fault<FrameRequest>},
};

}  // namespace

std::span<const SimHandlerEntry> TesterHandlers() { return kTester; }

std::unique_ptr<TesterState> MakeTester(const SimConfig& config, std::span<const ParamDesc> params) {
    auto t = std::make_unique<TesterState>();
    if (config.tester) t->contents = *config.tester;
    // A version in the contents goes before the configured one. It must be settled before the next
    // line, where the recording picks its map by it.
    if (!t->contents.version && config.handheldVersion) t->contents.version = config.handheldVersion;
    t->recording = std::make_unique<TesterRecording>(config.type, params, t->contents);
    return t;
}

}  // namespace tarvix::ecu::sim
