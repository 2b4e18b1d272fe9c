// The import from the handheld tester against the simulated tester, in virtual time.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ecu/link/EcuLink.h"
#include "ecu/sim/ParamEncoder.h"
#include "ecu/sim/SimEcu.h"
#include "ecu/sim/SimHandheld.h"
#include "ecu/tables/Decode.h"
#include "ecu/tables/EcuTypes.h"
#include "live/TesterImport.h"
#include "support/ScriptedPrompter.h"

namespace tarvix::live {
namespace {

using ecu::sim::TesterContents;

// Stands in for the progress window and the choice list. It records what the import shows and
// answers from the fields a test sets beforehand, so both a cancel and a selection are scripted
// before Run.
struct ScriptedUi final : ImportUi {
    void ProgressCreate(const std::string& text, int maximum) override {
        created.push_back(text);
        range = maximum;
        open = true;
    }
    bool ProgressStep(int position, const std::string&) override {
        steps.push_back(position);
        // The position is recorded before the answer is given, so a cancelled step still appears
        // in steps. With cancelAt 100, positions 0 to 99 go on and 100 stops; a negative cancelAt
        // lets the import run to its end.
        return cancelAt < 0 || position < cancelAt;
    }
    void ProgressClose() override { open = false; }
    bool Choose(const std::vector<std::string>& l, std::vector<int>& selected) override {
        lines = l;
        ++choices;
        // The selection is handed over even when chooseOk is false, so a refused choice shows in
        // the return value and not in an empty list.
        selected = choose;
        return chooseOk;
    }
    std::vector<std::string> created, lines;
    std::vector<int> steps, choose;
    int range = -1, cancelAt = -1, choices = 0;
    bool open = false, chooseOk = true;
};

// The tester holds a recording made at recordedType; the program works in currentType.
struct Rig {
    // Wires one import from end to end: the link runs on the simulated port, the virtual clock and
    // the scripted prompter. The type in force is set before Run, because the tests compare the
    // link's type afterwards with this starting value.
    Rig(int recordedType, int currentType, TesterContents contents = {})
        : clock(50000), sim(clock, [recordedType] { return recordedType; }, Base(contents)) {
        prompter.clock = &clock;
        ecu::LinkServices s;
        s.clock = &clock;
        s.prompter = &prompter;
        s.ports = &sim;
        s.typeName = [](int t) { return ecu::TypeNameUtf8(t); };
        link = std::make_unique<ecu::CEcuLink>(s);
        link->SetEcuType(&ecu::EcuType(currentType));
        host.link = link.get();
        host.prompter = &prompter;
        // The import switches types through this callback, which changes the link itself, so
        // link->Type() shows both the type chosen for a recording and the restored one. It
        // captures this, so a Rig has to stay where it was built.
        host.selectEcuType = [this](int t) {
            selected.push_back(t);
            link->SetEcuType(&ecu::EcuType(t));
        };
        host.port = 2;
    }
    // Static because it runs in the initializer list, before the prompter, link and host exist.
    // The tester gets its own copy of the contents, so a test may edit its TesterContents
    // afterwards for a second Rig without touching the first.
    static ecu::sim::SimConfig Base(const TesterContents& contents) {
        ecu::sim::SimConfig c;
        c.handheld = true;
        c.tester = std::make_shared<TesterContents>(contents);
        return c;
    }
    ImportResult Run(ImportOptions o = {}) { return RunTesterImport(host, ui, o); }
    ecu::sim::SimEcu& Tester() { return *sim.Ecu(); }
    // Reduces the message boxes to their texts in the order shown. An empty result is how the
    // tests state that the import ended without a box.
    std::vector<std::string> Texts() const {
        std::vector<std::string> t;
        for (const auto& s : prompter.shown) t.push_back(s.text);
        return t;
    }

    // The order of the members matters: sim is built from clock, and link holds pointers to clock,
    // prompter and sim. Being declared after them, link is destroyed before they are.
    VirtualClock clock;
    tarvix::testing::ScriptedPrompter prompter;
    ecu::sim::SimSerialPortFactory sim;
    std::unique_ptr<ecu::CEcuLink> link;
    ImportHost host;
    ScriptedUi ui;
    std::vector<int> selected;
};

const std::string kHint = kConnectTesterHint;
// A malformed reply is reported with this first part and the same connection hint that follows the
// no-answer text, so the two kinds of fault differ in their beginning.
const std::string kFormat = std::string(kBadTesterReply) + kConnectTesterHint;

// Sets just the number of frames and the number of the first one. The list of parameter numbers
// stays empty, and the tests still expect a filled r.params from such a tester, so numbers need
// setting only where a case depends on them.
TesterContents Frames(int frames, int first = 1) {
    TesterContents s;
    s.frames = frames;
    s.first = first;
    return s;
}

// The values the tester stored for frame f, decoded straight from its own bytes.
std::vector<double> StoredValues(int recordedType, const TesterContents& contents, const ImportResult& r, int f) {
    // The rows come from the type the import settled on, while the recording is made for
    // recordedType. Both r.ecuType and r.params must therefore be filled by a run that got at
    // least as far as the list.
    const auto params = ecu::EcuType(r.ecuType).params;
    ecu::sim::TesterRecording rec(recordedType, params, contents);
    const auto* bytes = rec.Frame(f);
    std::vector<double> out(kMaxEntries, kNoValue);
    // A frame number the recording does not hold gives kNoValue in all slots instead of a null
    // dereference.
    if (!bytes) return out;
    // Rebuilds a frame reply: three header bytes, then the stored bytes, whose first is the time
    // step. The step lands at index 3, so the values begin at index 4, where pos starts.
    std::vector<std::uint8_t> reply = {0x83, 0, 0};
    reply.insert(reply.end(), bytes->begin(), bytes->end());
    int pos = 4;
    for (const ListedParam& lp : r.params) {
        double v = kNoValue;
        // Hidden parameters, with slot -1, are decoded too, because pos has to move past their
        // bytes to reach the next value. If they were skipped, a shown parameter behind them would
        // be read from the wrong place.
        const bool ok = ecu::DecodeValue({r.ecuType, true}, reply, static_cast<int>(reply.size()),
                                         params[static_cast<std::size_t>(lp.row)], pos, v);
        if (ok && lp.slot >= 0) out[static_cast<std::size_t>(lp.slot)] = v;
    }
    return out;
}

TEST(TesterMaps, LengthsAndEntriesAsListedAndAsTheSimulatorHoldsThem) {
    struct Case { TesterMapId id; char name; int length; };
    for (Case c : {Case{TesterMapId::A, 'A', 67}, Case{TesterMapId::B, 'B', 63}, Case{TesterMapId::C, 'C', 36},
                   Case{TesterMapId::D, 'D', 33}, Case{TesterMapId::E, 'E', 33}, Case{TesterMapId::F, 'F', 59},
                   Case{TesterMapId::G, 'G', 56}, Case{TesterMapId::H, 'H', 48}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TesterMapLength(c.id), c.length);
        const auto data = TesterMapData(c.id);
        // The import's table has one entry more than its length, an end mark with code -1, while
        // the simulator's table has none. For map A that is 68 entries against 67. The size is
        // asserted before the loop indexes both tables.
        ASSERT_EQ(data.size(), static_cast<std::size_t>(c.length) + 1);
        EXPECT_EQ(data.back().code, -1);
        EXPECT_EQ(data[0].code, 0);
        const auto sim = ecu::sim::TesterMap(c.name);
        ASSERT_EQ(sim.size(), static_cast<std::size_t>(c.length));
        for (int i = 0; i < c.length; ++i) {
            EXPECT_EQ(data[static_cast<std::size_t>(i)].code, sim[static_cast<std::size_t>(i)].code) << i;
            EXPECT_EQ(data[static_cast<std::size_t>(i)].mask, sim[static_cast<std::size_t>(i)].mask) << i;
        }
    }
    auto at = [](TesterMapId id, int i) { return TesterMapData(id)[static_cast<std::size_t>(i)]; };
    EXPECT_EQ(at(TesterMapId::A, 31).code, 51);
    EXPECT_EQ(at(TesterMapId::A, 31).mask, 0x04);
    EXPECT_EQ(at(TesterMapId::D, 31).code, 62);
    EXPECT_EQ(at(TesterMapId::E, 31).code, 2);
    EXPECT_EQ(at(TesterMapId::E, 32).code, 5);
    EXPECT_EQ(at(TesterMapId::F, 58).code, 5);
    EXPECT_EQ(at(TesterMapId::G, 55).code, 120);
    // These six entries of map H have code 0 and so name no row. The refusal test relies on that
    // with numbers 42 and 47.
    for (int i = 42; i < 48; ++i) EXPECT_EQ(at(TesterMapId::H, i).code, 0) << i;
    // None means there is no translation table: the number sent by the tester is itself the row's
    // code.
    EXPECT_TRUE(TesterMapData(TesterMapId::None).empty());
}

TEST(TesterImport, EcuCodeAndVersionChooseTheTypeAndMapOrRefuse) {
    // One identification from the tester and its expected outcome. On a refusal, type equals
    // current, since the type in force before the import has to come back.
    struct Case {
        int code, version, current, recorded;
        int type;               // in force afterwards (done) or restored
        TesterMapId map;        // checked on the rows found
        std::string text;       // the refusal, empty: done
        std::vector<int> numbers;
    };
    // The version decides in three ways. For codes 0, 1, 3 and 10 a wrong one is refused; for 4
    // and 5 it picks between two maps; codes 2 and 11 are accepted here with unusual values such
    // as 0x0305 and 0x0999. The current type matters as well: code 10 keeps 7 if that is in force
    // and otherwise gives 10. Version 0x0202 is printed as v2.2, high byte first.
    const std::vector<Case> cases = {
        {0, 0x0201, 3, 5, 5, TesterMapId::A, "", {}},
        {0, 0x0202, 3, 5, 3, TesterMapId::A, "Неизвестная версия PLK2\nv2.2", {}},
        {1, 0x0202, 0, 1, 1, TesterMapId::B, "", {}},
        {1, 0x0201, 0, 1, 0, TesterMapId::B, "Неизвестная версия PLK2\nv2.1", {}},
        {2, 0x0305, 6, 6, 6, TesterMapId::None, "", {}},
        {2, 0x0202, 3, 0, 0, TesterMapId::None, "", {}},
        {3, 0x0201, 0, 2, 2, TesterMapId::C, "", {}},
        {8, 0x0202, 0, 2, 2, TesterMapId::C, "", {}},
        {3, 0x0203, 0, 2, 0, TesterMapId::C, "Неизвестная версия PLK2\nv2.3", {}},
        {4, 0x0201, 0, 9, 9, TesterMapId::D, "", {31, 32, 1}},
        {4, 0x0202, 0, 9, 9, TesterMapId::E, "", {31, 32, 1}},
        {5, 0x0201, 0, 8, 8, TesterMapId::F, "", {56, 57, 58, 1}},
        {5, 0x0202, 0, 8, 8, TesterMapId::G, "", {54, 55, 1}},
        {9, 0x0202, 7, 7, 7, TesterMapId::H, "", {}},
        {10, 0x0202, 7, 10, 7, TesterMapId::H, "", {}},
        {9, 0x0202, 0, 10, 10, TesterMapId::H, "", {}},
        {10, 0x0201, 0, 10, 0, TesterMapId::H, "Неизвестная версия PLK2\nv2.1", {}},
        {11, 0x0999, 3, 11, 11, TesterMapId::None, "", {}},
        {12, 0x0202, 3, 4, 3, TesterMapId::None, "Неизвестный блок управления N12", {}},
        {200, 0x0202, 3, 4, 3, TesterMapId::None, "Неизвестный блок управления N200", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code) + " version " + std::to_string(c.version));
        TesterContents contents = Frames(20);
        contents.ecuCode = c.code;
        contents.version = c.version;
        // The listed numbers are ones that tell paired maps apart. Entry 31 has code 62 in map D
        // but 2 in map E, and 56 to 58 exist in F but lie past the last entry of G, so a wrong map
        // cannot pass unnoticed.
        contents.numbers = c.numbers;
        Rig rig(c.recorded, c.current, contents);
        const ImportResult r = rig.Run();
        EXPECT_EQ(rig.link->Type(), c.type);
        // The port must be closed and no wait left open after success as well as after a refusal,
        // so these checks stand before the two outcomes part.
        EXPECT_FALSE(rig.link->IsOpen());
        EXPECT_EQ(rig.prompter.waitDepth, 0);
        if (!c.text.empty()) {
            EXPECT_FALSE(r.done);
            ASSERT_EQ(rig.Texts(), std::vector<std::string>{c.text});
            EXPECT_EQ(rig.prompter.shown[0].icon, MsgIcon::Warning);
            continue;
        }
        ASSERT_TRUE(r.done) << (rig.Texts().empty() ? "" : rig.Texts()[0]);
        EXPECT_TRUE(rig.Texts().empty());
        EXPECT_EQ(r.savedType, c.current);
        EXPECT_EQ(r.ecuType, c.type);
        const auto map = TesterMapData(c.map);
        const auto params = ecu::EcuType(c.type).params;
        ASSERT_FALSE(r.params.empty());
        for (const ListedParam& lp : r.params) {
            const ecu::ParamDesc& row = params[static_cast<std::size_t>(lp.row)];
            // With no map the number is compared directly with the row's code and the mask must be
            // 0. With a map, the number is an index into it, and both code and mask must match the
            // row found.
            const std::int32_t code = map.empty() ? lp.number : map[static_cast<std::size_t>(lp.number)].code;
            const std::int32_t mask = map.empty() ? 0 : map[static_cast<std::size_t>(lp.number)].mask;
            EXPECT_EQ(row.code, code) << "number " << lp.number;
            EXPECT_EQ(row.mask, mask) << "number " << lp.number;
        }
        // rfind with position 0 can match only at the start, so this is a prefix test that leaves
        // the version digits open.
        EXPECT_EQ(r.title.rfind("Запись с ЭБУ " + ecu::TypeNameUtf8(c.type) + "-1 (PLK2 v", 0), 0u) << r.title;
    }
}

TEST(TesterImport, TheTitleNamesTheTypeTheTesterByteAndTheFirmware) {
    TesterContents contents = Frames(5);
    contents.identByte = 7;
    Rig rig(5, 0, contents);
    const ImportResult r = rig.Run();
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.title, "Запись с ЭБУ " + ecu::TypeNameUtf8(5) + "-7 (PLK2 v2.1)");
}

TEST(TesterImport, NumbersNamingNoRowAreRefusedWithTheirNumber) {
    struct Case { int recorded; std::vector<int> numbers; int shown; };
    // Covers the ways a number can fail. Type 5 uses map A with entries 0 to 66, so 67 hits the
    // end mark and 200 lies beyond it; 0 is an entry with code 0; type 0 has no map, and 250
    // matches no row there. A valid 1 comes first in several lists, so the text must name the
    // failing number and not the first one.
    for (const Case& c : {Case{5, {1, 0}, 0}, Case{10, {1, 42}, 42}, Case{10, {47}, 47},
                          Case{5, {1, 67}, 67}, Case{5, {200}, 200}, Case{0, {1, 0}, 0},
                          Case{0, {1, 250}, 250}}) {
        SCOPED_TRACE(c.shown);
        TesterContents contents = Frames(10);
        contents.numbers = c.numbers;
        Rig rig(c.recorded, 3, contents);
        const ImportResult r = rig.Run();
        EXPECT_FALSE(r.done);
        EXPECT_EQ(rig.Texts(), std::vector<std::string>{"Нет в массиве параметра " + std::to_string(c.shown)});
        EXPECT_EQ(rig.link->Type(), 3);
        EXPECT_FALSE(rig.link->IsOpen());
        // The list is checked as a whole before reading starts, so a bad number costs no frame
        // request.
        EXPECT_EQ(rig.Tester().Stats().byFirstByte[0x83], 0);
    }
}

TEST(TesterImport, FramesAreStampedFromANonZeroBaseByTheirSteps) {
    TesterContents contents = Frames(4);
    // A step of 5 adds 50000 to the stamp and a step of 10 adds 100000. Three steps are enough for
    // four frames, as the first frame takes the base itself.
    contents.steps = {5, 5, 10};
    Rig rig(5, 5, contents);
    const ImportResult r = rig.Run();
    ASSERT_TRUE(r.done);
    // A recording is placed at the end of the ring, so four frames fill the last four indexes and
    // the newest sits at kRingFrames - 1.
    ASSERT_EQ(r.FirstIndex(), kRingFrames - 4);
    const auto& fr = r.snapshot->frames;
    EXPECT_EQ(fr[kRingFrames - 5].stamp, 0u);  // nothing before the first frame
    // Stamp 0 marks an empty ring place. The base is not zero so that FirstFilled finds the first
    // frame instead of passing over it.
    EXPECT_EQ(fr[kRingFrames - 4].stamp, kImportStampBase);
    EXPECT_EQ(fr[kRingFrames - 3].stamp, kImportStampBase + 50000);
    EXPECT_EQ(fr[kRingFrames - 2].stamp, kImportStampBase + 100000);
    EXPECT_EQ(fr[kRingFrames - 1].stamp, kImportStampBase + 200000);
    EXPECT_EQ(r.snapshot->FirstFilled(), kRingFrames - 4);  // the first frame counts
    // Frame numbers start at 1 here, so frame f lies at index kRingFrames - 5 + f: frame 1 at
    // kRingFrames - 4 and frame 4 at kRingFrames - 1.
    for (int f = 1; f <= 4; ++f) {
        const auto want = StoredValues(5, contents, r, f);
        for (int s = 0; s < r.set.count; ++s)
            EXPECT_EQ(fr[static_cast<std::size_t>(kRingFrames - 5 + f)].values[s], want[static_cast<std::size_t>(s)]);
    }
    EXPECT_EQ(rig.ui.created, std::vector<std::string>{"Прием данных"});
    // The maximum is the last position, not the count: four frames give positions 0 to 3.
    EXPECT_EQ(rig.ui.range, 3);
    EXPECT_EQ(rig.ui.steps, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_FALSE(rig.ui.open);
    EXPECT_EQ(rig.ui.choices, 0);
    // The set: the tester's rows in list order, shown, with their limits.
    EXPECT_EQ(r.set.source, kSourceRecord);
    EXPECT_EQ(r.set.groupId, 0);
    EXPECT_EQ(r.set.setId, 0);
    // Asserted because the loop below indexes r.params by the set's count.
    ASSERT_EQ(r.set.count, static_cast<int>(r.params.size()));
    for (int i = 0; i < r.set.count; ++i) {
        const SetEntry& e = r.set.entries[i];
        EXPECT_EQ(e.paramRow, r.params[static_cast<std::size_t>(i)].row);
        EXPECT_EQ(e.shown, 1);
        EXPECT_EQ(e.scaleMax, e.desc.maximum);
        EXPECT_EQ(e.scaleMin, e.desc.minimum);
    }
}

TEST(TesterImport, LongRecordingsAreCutTo1200FramesWithTheNotice) {
    struct Case { int frames, first; std::string notice; int read; };
    // 1200 frames pass without a notice and 1201 are cut. The last three cases put the frame
    // numbers at the ends of the signed 16-bit range: 256 frames from -32768 end at -32513, and
    // the other two end exactly at 32767, where a loop counter must not wrap.
    for (const Case& c : {Case{1501, 10, "Из 1500 кадров будут показаны только 1200", 1200},
                          Case{1500, 1, "Из 1499 кадров будут показаны только 1200", 1200},
                          Case{1201, 1, "Из 1200 кадров будут показаны только 1200", 1200},
                          Case{1200, 1, "", 1200}, Case{256, -32768, "", 256},
                          Case{255, 32767 - 254, "", 255}, Case{2, 32766, "", 2}}) {
        SCOPED_TRACE(std::to_string(c.frames) + " from " + std::to_string(c.first));
        const TesterContents contents = Frames(c.frames, c.first);
        Rig rig(8, 8, contents);
        const ImportResult r = rig.Run();
        ASSERT_TRUE(r.done) << (rig.Texts().empty() ? "" : rig.Texts()[0]);
        EXPECT_EQ(rig.Texts(), c.notice.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.notice});
        // The cut drops the end of the recording. For 1501 frames from number 10, frames 10 to
        // 1209 are read, which the request count and the first and last values below confirm.
        EXPECT_EQ(r.last - r.first + 1, c.read);
        EXPECT_EQ(r.FirstIndex(), kRingFrames - c.read);
        EXPECT_EQ(rig.Tester().Stats().byFirstByte[0x83], c.read);
        const auto& fr = r.snapshot->frames;
        // The first frame at its index with its values, the last at 1199; every stamp set.
        EXPECT_EQ(StoredValues(8, contents, r, c.first)[0], fr[static_cast<std::size_t>(r.FirstIndex())].values[0]);
        EXPECT_EQ(StoredValues(8, contents, r, r.last)[0], fr[kNewest].values[0]);
        // These recordings use steps worth 100000, so with 1200 frames the newest stamp is the
        // base plus 1199 times 100000.
        EXPECT_EQ(fr[kNewest].stamp, kImportStampBase + static_cast<std::uint32_t>(c.read - 1) * 100000u);
        EXPECT_EQ(r.snapshot->FirstFilled(), r.FirstIndex());
    }
}

TEST(TesterImport, ASingleFrameIsNoDataAndNoFrameIsRead) {
    Rig rig(5, 0, Frames(1));
    const ImportResult r = rig.Run();
    EXPECT_FALSE(r.done);
    ASSERT_EQ(rig.Texts(), std::vector<std::string>{"Нет данных в тестере PLK2"});
    EXPECT_EQ(rig.prompter.shown[0].icon, MsgIcon::Information);
    EXPECT_EQ(rig.link->Type(), 0);
    // The decision falls before the parameter list is asked for, so request 82 is not sent and no
    // progress window opens.
    EXPECT_EQ(rig.Tester().Stats().byFirstByte[0x82], 0);
    EXPECT_TRUE(rig.ui.created.empty());
}

TEST(TesterImport, TesterFaultsStopWithTheirTextsTheTypeRestoredAndThePortClosed) {
    struct Case {
        const char* what;
        TesterContents contents;
        std::string text;
        int framesAsked;  // -1: not checked
    };
    // Applies one fault to an otherwise good recording of 30 frames, so a failing case points at
    // that fault alone.
    auto with = [](auto edit) {
        TesterContents s = Frames(30);
        edit(s);
        return s;
    };
    const std::vector<Case> cases = {
        {"no answer to 80", with([](TesterContents& s) { s.mute = true; }), std::string(kNoTesterAnswer) + kHint, 0},
        {"80 with a wrong byte 0", with([](TesterContents& s) { s.wrongByte0 = 0x80; }), kFormat, 0},
        {"81 with a wrong byte 0", with([](TesterContents& s) { s.wrongByte0 = 0x81; }), kFormat, 0},
        {"last before first", with([](TesterContents& s) { s.lastBeforeFirst = true; }), kFormat, 0},
        {"82 with a wrong byte 0", with([](TesterContents& s) { s.wrongByte0 = 0x82; }), kFormat, 0},
        {"82 alone", with([](TesterContents& s) { s.listAlone = true; }), kFormat, 0},
        {"more numbers than n", with([](TesterContents& s) { s.extraNumbers = 1; }), kFormat, 0},
        {"a frame echoing another number", with([](TesterContents& s) { s.echoOtherAt = 12; }), kFormat, 12},
        {"a frame with a wrong byte 0", with([](TesterContents& s) { s.wrongByte0 = 0x83; }), kFormat, 1},
        {"a frame without its step", with([](TesterContents& s) { s.shortAt = 5; }), kFormat, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The recording's type 5 differs from the current type 3, so a type left unrestored shows
        // up below.
        Rig rig(5, 3, c.contents);
        const ImportResult r = rig.Run();
        EXPECT_FALSE(r.done);
        ASSERT_EQ(rig.Texts(), std::vector<std::string>{c.text});
        EXPECT_EQ(rig.prompter.shown[0].icon, MsgIcon::Warning);
        EXPECT_EQ(rig.link->Type(), 3);
        EXPECT_FALSE(rig.link->IsOpen());
        EXPECT_FALSE(rig.ui.open);
        EXPECT_EQ(rig.prompter.waitDepth, 0);
        // Frames are numbered from 1, so a fault at frame 12 means twelve requests. The count also
        // proves that a malformed frame ends the import at once and is not asked for again.
        EXPECT_EQ(rig.Tester().Stats().byFirstByte[0x83], c.framesAsked);
    }
}

TEST(TesterImport, NineParametersAskWhichToShow) {
    const std::vector<int> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case { std::vector<int> chosen; std::vector<int> slots; };
    // An empty choice and a choice of all nine both fill the seven slots with the first seven
    // parameters. Choosing {8, 1, 3} gives slots in list order: 1 gets slot 0, 3 gets slot 1 and 8
    // gets slot 2.
    for (const Case& c : {Case{{}, {0, 1, 2, 3, 4, 5, 6, -1, -1}},
                          Case{{8, 1, 3}, {-1, 0, -1, 1, -1, -1, -1, -1, 2}},
                          Case{{0, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 1, 2, 3, 4, 5, 6, -1, -1}}}) {
        TesterContents contents = Frames(10);
        contents.numbers = nine;
        Rig rig(5, 5, contents);
        rig.ui.choose = c.chosen;
        const ImportResult r = rig.Run();
        ASSERT_TRUE(r.done);
        ASSERT_EQ(rig.ui.choices, 1);
        ASSERT_EQ(rig.ui.lines.size(), 9u);
        const auto params = ecu::EcuType(5).params;
        EXPECT_EQ(rig.ui.lines[0], ChoiceLine(params[static_cast<std::size_t>(r.params[0].row)]));
        EXPECT_NE(rig.ui.lines[0].find("   -  "), std::string::npos);
        std::vector<int> slots;
        for (const ListedParam& lp : r.params) slots.push_back(lp.slot);
        EXPECT_EQ(slots, c.slots);
        int shown = 0;
        // The comparison adds 1 for a slot that is in use, so {8, 1, 3} counts 3 and the other two
        // cases count 7.
        for (int s : c.slots) shown += s >= 0;
        EXPECT_EQ(r.set.count, shown);
        for (std::size_t i = 0; i < slots.size(); ++i)
            if (slots[i] >= 0) {
                EXPECT_EQ(r.set.entries[slots[i]].paramRow, r.params[i].row);
            }
        // Each slot holds its parameter's value, the others are not kept.
        const auto want = StoredValues(5, contents, r, 5);
        // Frame 5 is at FirstIndex() + 4 because the recording starts at frame 1. In the {8, 1, 3}
        // case these values match only if the bytes of the unchosen parameters were stepped over.
        for (int s = 0; s < r.set.count; ++s)
            EXPECT_EQ(r.snapshot->frames[static_cast<std::size_t>(r.FirstIndex() + 4)].values[s], want[static_cast<std::size_t>(s)]);
    }
    TesterContents contents = Frames(10);
    contents.numbers = nine;
    Rig rig(5, 0, contents);
    // Leaving the choice list is the user's own decision, so the import ends without a message,
    // restores the type and reads no frame.
    rig.ui.chooseOk = false;
    const ImportResult r = rig.Run();
    EXPECT_FALSE(r.done);
    EXPECT_TRUE(rig.Texts().empty());
    EXPECT_EQ(rig.link->Type(), 0);
    EXPECT_EQ(rig.Tester().Stats().byFirstByte[0x83], 0);
}

TEST(TesterImport, ManyParametersAndLongRowsAreReadInFull) {
    // Forty parameters: every one listed in the choice; codes 2 and 11 name rows directly,
    // so 16- and 256-byte rows make S of several hundred bytes.
    TesterContents many = Frames(6);
    for (int n = 1; n <= 40; ++n) many.numbers.push_back(n);
    Rig rig(5, 5, many);
    // The last two of the forty, picked in reverse. Their values lie behind the bytes of 38 hidden
    // parameters, so any error in stepping over those shows in both slots.
    rig.ui.choose = {39, 38};
    ImportResult r = rig.Run();
    ASSERT_TRUE(r.done);
    EXPECT_EQ(rig.ui.lines.size(), 40u);
    EXPECT_EQ(r.params[38].slot, 0);  // in list order, whatever order they were picked in
    EXPECT_EQ(r.params[39].slot, 1);
    const auto want = StoredValues(5, many, r, 3);
    EXPECT_EQ(r.snapshot->frames[static_cast<std::size_t>(r.FirstIndex() + 2)].values[0], want[0]);
    EXPECT_EQ(r.snapshot->frames[static_cast<std::size_t>(r.FirstIndex() + 2)].values[1], want[1]);

    for (int type : {0, 11}) {
        SCOPED_TRACE(type);
        TesterContents contents = Frames(20);
        contents.numbers = {116, 73, 41, 117, 74};  // 16 + 256 + rpm + 16 + 256 bytes
        Rig big(type, type, contents);
        r = big.Run();
        ASSERT_TRUE(r.done) << (big.Texts().empty() ? "" : big.Texts()[0]);
        // The first frame, one in the middle and the last. Frame f is at FirstIndex() + f - 1, as
        // numbering starts at 1.
        for (int f : {1, 13, 20}) {
            const auto got = r.snapshot->frames[static_cast<std::size_t>(r.FirstIndex() + f - 1)];
            const auto values = StoredValues(type, contents, r, f);
            for (int s = 0; s < 5; ++s) {
                // Without this check two missing values would compare equal on the next line and
                // hide a failed decode.
                EXPECT_NE(got.values[s], kNoValue) << "frame " << f << " slot " << s;
                EXPECT_EQ(got.values[s], values[static_cast<std::size_t>(s)]) << "frame " << f << " slot " << s;
            }
        }
    }
    // A list whose frame cannot fit the reply area is refused before any frame is read.
    TesterContents huge = Frames(5);
    // Rows 73 and 74 take 256 bytes apiece and occur five times here, which is already 1280 bytes.
    huge.numbers = {73, 74, 75, 76, 73, 74, 75, 76, 73};
    Rig refused(0, 0, huge);
    // Showing a single parameter does not make the frame smaller, since the tester sends the whole
    // list in it. The refusal therefore depends on the list and not on the choice.
    refused.ui.choose = {0};
    r = refused.Run();
    EXPECT_FALSE(r.done);
    EXPECT_EQ(refused.Texts(), std::vector<std::string>{kFormat});
    EXPECT_EQ(refused.Tester().Stats().byFirstByte[0x83], 0);
}

TEST(TesterImport, EscInTheProgressWindowStopsSilently) {
    Rig rig(5, 2, Frames(300));
    rig.ui.cancelAt = 100;
    const ImportResult r = rig.Run();
    EXPECT_FALSE(r.done);
    EXPECT_TRUE(rig.Texts().empty());
    // The progress step for a position comes before that frame is requested. Position 100 cancels,
    // so the frames at positions 0 to 99 were asked for and no more.
    EXPECT_EQ(rig.Tester().Stats().byFirstByte[0x83], 100);
    EXPECT_EQ(rig.link->Type(), 2);
    EXPECT_FALSE(rig.link->IsOpen());
    EXPECT_FALSE(rig.ui.open);
}

TEST(TesterImport, AStopListListsWithoutReadingFrames) {
    Rig rig(5, 0, Frames(300));
    ImportOptions o;
    o.stopAfterList = true;
    const ImportResult r = rig.Run(o);
    // The result keeps the recording's type and parameters although done is false and the link is
    // back on type 0. A caller of the list mode has to read them from the result, not from the
    // link.
    EXPECT_TRUE(r.listed);
    EXPECT_FALSE(r.done);
    EXPECT_EQ(r.ecuType, 5);
    EXPECT_FALSE(r.params.empty());
    EXPECT_EQ(rig.link->Type(), 0);
    EXPECT_EQ(rig.Tester().Stats().byFirstByte[0x83], 0);
}

TEST(TesterImport, TheWaitForLinkProbesWithTheFrameRequestAndComesBackByItself) {
    // Type 2 in force: a KWP type, whose wait would otherwise wake the ECU with 81.
    TesterContents contents = Frames(600);
    contents.ecuCode = 3;
    // The tester goes silent at frame 500 for 2000 ms of virtual time, long enough to start the
    // wait for the link but within the 100 probes allowed.
    contents.silentFrom = 500;
    contents.silentForMs = 2000;
    Rig rig(2, 2, contents);
    rig.prompter.maxProbes = 100;
    const ImportResult r = rig.Run();
    ASSERT_TRUE(r.done) << (rig.Texts().empty() ? "" : rig.Texts()[0]);
    EXPECT_EQ(rig.prompter.waitTexts.size(), 1u);
    EXPECT_TRUE(rig.Texts().empty());  // no "Нет связи…" box
    const auto heard = rig.Tester().Stats().byFirstByte;
    // Any other first byte would be a request meant for an ECU and not for the tester. A single 81
    // shows that the import resumed where it stopped and did not start over.
    for (const auto& [first, n] : heard) EXPECT_TRUE(first >= 0x80 && first <= 0x83) << int(first);
    EXPECT_EQ(heard.at(0x81), 1);
    // The 600 frames need 600 requests; the surplus comes from asking again during the silence.
    EXPECT_GT(heard.at(0x83), 600);
    EXPECT_EQ(r.last - r.first + 1, 600);
    for (int i = r.FirstIndex(); i < kRingFrames; ++i)
        EXPECT_NE(r.snapshot->frames[static_cast<std::size_t>(i)].stamp, 0u) << i;

    // Now the tester stays silent, so the limit of 5 probes ends the wait. The import must then
    // fail, restore the type and close the port.
    contents.silentForMs = -1;
    Rig aborted(2, 2, contents);
    aborted.prompter.maxProbes = 5;
    const ImportResult a = aborted.Run();
    EXPECT_FALSE(a.done);
    EXPECT_EQ(aborted.link->Type(), 2);
    EXPECT_FALSE(aborted.link->IsOpen());
    EXPECT_EQ(aborted.prompter.waitTexts.size(), 1u);
}

TEST(TesterRecordingText, HandMadeRecordingsReadBack) {
    TesterContents contents;
    std::string error;
    // A data line is the step in decimal followed by the value bytes in hex, and # starts a
    // comment. The line "5 0400 0D" becomes the bytes 5, 04, 00, 0D.
    ASSERT_TRUE(ecu::sim::ParseTesterText("# two frames\ncode 0 byte 3 version 0201 first -2\n"
                                          "numbers 1 17\n10 0320 40\n5 0400 0D # escaped bytes\n",
                                          contents, error))
        << error;
    EXPECT_EQ(contents.ecuCode, 0);
    EXPECT_EQ(contents.identByte, 3);
    EXPECT_EQ(contents.version, 0x0201);
    EXPECT_EQ(contents.first, -2);
    EXPECT_EQ(contents.numbers, (std::vector<int>{1, 17}));
    ASSERT_EQ(contents.frames, 2);
    EXPECT_EQ(contents.frameData[1], (std::vector<std::uint8_t>{5, 0x04, 0x00, 0x0D}));
    Rig rig(5, 0, contents);
    const ImportResult r = rig.Run();
    ASSERT_TRUE(r.done) << (rig.Texts().empty() ? "" : rig.Texts()[0]);
    // Rows of type 5 (high byte first): 0x0320 and 0x0400 as the first value's raw.
    const auto params = ecu::EcuType(5).params;
    const ecu::ParamDesc& first = params[static_cast<std::size_t>(r.params[0].row)];
    // Frame -2 sits just before the newest place and frame -1 in it. The raw values are 800 and
    // 1024, turned into units with the row's own scale and offset.
    EXPECT_DOUBLE_EQ(r.snapshot->frames[kNewest - 1].values[0], 0x0320 * first.scale + first.offset);
    EXPECT_DOUBLE_EQ(r.snapshot->frames[kNewest].values[0], 0x0400 * first.scale + first.offset);
    // The difference comes from the first frame's step of 10. The 5 in the second frame would
    // count towards a frame after it.
    EXPECT_EQ(r.snapshot->frames[kNewest].stamp - r.snapshot->frames[kNewest - 1].stamp, 100000u);

    // Three hex digits do not make whole bytes, and 300 does not fit the single byte a parameter
    // number has, so both texts are rejected.
    EXPECT_FALSE(ecu::sim::ParseTesterText("10 ABC\n", contents, error));
    EXPECT_FALSE(ecu::sim::ParseTesterText("numbers 1 300\n", contents, error));
}

}  // namespace
}  // namespace tarvix::live
