#pragma once
// The import of a recording stored in the handheld tester PLK2: over the link in handheld
// mode (9600 Bd, escaped framing, no connection step) the tester names the ECU it
// recorded at and its firmware, the range of its frames and its parameter numbers; the
// numbers become rows of the ECU type the program switches to, and every frame is read
// and decoded into a snapshot laid out as the live window's, newest frame at 1199.
//
// The import changes nothing of the program's live objects: it hands back the set, the
// snapshot and the title, and the caller installs them when it opens the replay window
// (a stop after the set was built therefore leaves the user's set naming rows of the type
// it was made for). The ECU type is the tester's on success and the saved one otherwise.
//
// Stamps: frame i is stamped kImportStampBase plus the steps before it (10 ms units ×
// 10 000); the base keeps the first frame off the empty-slot mark 0, and 1200 steps of
// 255 stay below 2^32, so the stamps never wrap.
//
// Threads: the user-interface thread (the progress window's step dispatches its events).
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "live/ParamSet.h"
#include "live/SampleRing.h"

namespace tarvix {
class Prompter;
}
namespace tarvix::ecu {
class CEcuLink;
}

namespace tarvix::live {

// --- the tester's parameter maps ---

struct TesterMapEntry {
    std::int32_t code;  // -1 closes the map; 0 never names a parameter
    std::int32_t mask;
};
enum class TesterMapId { None, A, B, C, D, E, F, G, H };
// The entries of a map, its closing entry included (empty for None).
std::span<const TesterMapEntry> TesterMapData(TesterMapId id);
// L: the entries before the closing one.
int TesterMapLength(TesterMapId id);

// What an ECU code means with a firmware version (major × 256 + minor) while currentType
// is the type in force.
struct TesterEcu {
    bool known = false;       // false: the import stops with "Неизвестный блок управления N%d"
    int type = -1;            // the type to work in
    bool versionOk = false;
    // Codes 0, 1, 4, 5, 9 and 10 install the type before the version is checked (so a
    // refused version still restores the saved type); the others check first.
    bool selectFirst = false;
    TesterMapId map = TesterMapId::None;
};
TesterEcu DecideTesterEcu(int ecuCode, int version, int currentType);

inline constexpr std::uint32_t kImportStampBase = 1000;
inline constexpr int kImportMaxFrames = kRingFrames;

// Texts (UTF-8).
inline constexpr char kConnectTesterHint[] = "\nПодключите PLK2 и выберите режим обмена с ЭВМ";
inline constexpr char kNoTesterAnswer[] = "Нет ответа тестера PLK2";
inline constexpr char kBadTesterReply[] = "Неверный формат ответа тестера PLK2";
inline constexpr char kNoTesterData[] = "Нет данных в тестере PLK2";
inline constexpr char kReceivingData[] = "Прием данных";
std::string TesterTitle(const std::string& typeName, int identByte, int major, int minor);
std::string UnknownVersionText(int major, int minor);   // "Неизвестная версия PLK2\nv%d.%d"
std::string UnknownEcuText(int code);                   // "Неизвестный блок управления N%d"
std::string NotInTableText(int number);                 // "Нет в массиве параметра %d"
std::string FramesCutText(int frames, int shown);       // "Из %d кадров будут показаны только %d"
// A line of the choice dialog: short name, three blanks, a dash, two blanks, the name.
std::string ChoiceLine(const ecu::ParamDesc& row);

// What the import asks of the window side (the GUI's progress window and choice dialog,
// the terminal's progress line and --select). Messages go through the Prompter.
class ImportUi {
public:
    virtual ~ImportUi() = default;
    // Opens the progress window with text, range 0..maximum.
    virtual void ProgressCreate(const std::string& text, int maximum) = 0;
    // false when the window is gone or the user cancelled it.
    virtual bool ProgressStep(int position, const std::string& text) = 0;
    // Destroys it; nothing when it is not open.
    virtual void ProgressClose() = 0;
    // The choice of what to show among the listed parameters (lines in list order). true =
    // OK with selected holding the chosen line indexes, ascending (empty: none chosen);
    // false = Cancel.
    virtual bool Choose(const std::vector<std::string>& lines, std::vector<int>& selected) = 0;
    // Gives up the rest of the time slice, once per frame.
    virtual void Yield() {}
    // The title is made and the tester's ECU type is in force (the command line prints
    // them before anything else of the recording).
    virtual void Titled(const std::string& title, int ecuType) {
        (void)title;
        (void)ecuType;
    }
};

struct ImportHost {
    ecu::CEcuLink* link = nullptr;
    Prompter* prompter = nullptr;           // null: nothing shown
    std::function<void(int)> selectEcuType;  // the program's SelectEcuType
    int port = 1;                            // the configured port
};

// One listed tester parameter.
struct ListedParam {
    int number = 0;  // the tester's
    int row = -1;    // in the type's table
    int slot = -1;   // set entry 0..6, or -1: not shown
};

struct ImportResult {
    bool done = false;          // every frame read: open the replay window
    bool listed = false;        // the list was read and every number found (steps 1..7)
    std::string title;
    int savedType = -1;         // the type before the import
    int ecuType = -1;           // the tester's type (current again only when done)
    int ecuCode = -1, version = 0, identByte = 0;
    int first = 0, last = 0;    // frame numbers read (after the cut to 1200)
    std::vector<ListedParam> params;
    ParamSet set{};
    std::unique_ptr<Snapshot> snapshot;
    // Snapshot indexes of the frames read.
    int FirstIndex() const { return kRingFrames - (last - first + 1); }
};

struct ImportOptions {
    bool stopAfterList = false;  // the command line's --list: no frame is read
};

// Steps 1..16 of the import.
ImportResult RunTesterImport(const ImportHost& host, ImportUi& ui, const ImportOptions& options = {});

}  // namespace tarvix::live
