/*
 * Reads a recording out of the handheld tester over the link and turns it into a parameter set, a
 * snapshot and a title for a replay. RunTesterImport does the exchange in a fixed order:
 * identification, frame range, parameter list, then one request per frame. Each reply is tested
 * against its request byte before its contents are used. DecideTesterEcu turns the identification
 * into an ECU type and a map, and the type must be in force before the list is resolved, because
 * table rows belong to a type. A local guard object undoes the progress window, the type and the
 * open port on each exit after the port has opened.
 */
#include "live/TesterImport.h"

#include <algorithm>
#include <cstdio>

#include "ecu/link/EcuLink.h"
#include "ecu/link/Framing.h"
#include "ecu/tables/Decode.h"
#include "ecu/tables/EcuTypes.h"
#include "platform/Cp1251.h"
#include "platform/Prompter.h"

namespace tarvix::live {

namespace {

// Request bytes; a reply must repeat its request byte in byte 0, or the import ends with the
// bad-reply message.
constexpr std::uint8_t kIdentify = 0x80, kRange = 0x81, kList = 0x82, kFrame = 0x83;
// Packed as major × 256 + minor, so 2.1 is 0x0201.
constexpr int kV21 = 0x0201, kV22 = 0x0202;

// Texts with a single %d also receive b, which snprintf ignores. A negative result from snprintf
// gives an empty string.
std::string Format(const char* fmt, int a, int b = 0) {
    char buf[160];
    const int n = std::snprintf(buf, sizeof buf, fmt, a, b);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string Text(const char* area, std::size_t size) {
    return cp1251::ToUtf8(cp1251::FixedText(area, size));
}

}  // namespace

// Codes 2, 9 and 10 cover two types each: the type in force is kept when it is one of the pair,
// otherwise a default is taken. Code 9 with type 7 in force stays at 7, while with type 3 it
// becomes 10. An unknown code resets the result, so known is false.
TesterEcu DecideTesterEcu(int ecuCode, int version, int currentType) {
    TesterEcu e;
    e.known = true;
    switch (ecuCode) {
    case 0:
        e = {true, 5, version == kV21, true, TesterMapId::A};
        break;
    case 1:
        e = {true, 1, version == kV22, true, TesterMapId::B};
        break;
    case 2:
        // Map None means that the tester's numbers are used directly as parameter codes with mask
        // 0.
        e = {true, currentType == 0 || currentType == 6 ? currentType : 0, true, false, TesterMapId::None};
        break;
    case 3: case 8:
        e = {true, 2, version == kV21 || version == kV22, false, TesterMapId::C};
        break;
    case 4:
        e = {true, 9, version == kV21 || version == kV22, true,
             version == kV21 ? TesterMapId::D : TesterMapId::E};
        break;
    case 5:
        e = {true, 8, version == kV21 || version == kV22, true,
             version == kV21 ? TesterMapId::F : TesterMapId::G};
        break;
    case 9: case 10:
        e = {true, currentType == 10 || currentType == 7 ? currentType : 10, version == kV22, true,
             TesterMapId::H};
        break;
    case 11:
        e = {true, 11, true, false, TesterMapId::None};
        break;
    default:
        e = TesterEcu{};
        break;
    }
    return e;
}

std::string TesterTitle(const std::string& typeName, int identByte, int major, int minor) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "-%d (PLK2 v%d.%d)", identByte, major, minor);
    return "Запись с ЭБУ " + typeName + buf;
}

std::string UnknownVersionText(int major, int minor) {
    return Format("Неизвестная версия PLK2\nv%d.%d", major, minor);
}
std::string UnknownEcuText(int code) { return Format("Неизвестный блок управления N%d", code); }
std::string NotInTableText(int number) { return Format("Нет в массиве параметра %d", number); }
std::string FramesCutText(int frames, int shown) {
    return Format("Из %d кадров будут показаны только %d", frames, shown);
}

std::string ChoiceLine(const ecu::ParamDesc& row) {
    return Text(row.shortName, sizeof row.shortName) + "   -  " + Text(row.name, sizeof row.name);
}

ImportResult RunTesterImport(const ImportHost& host, ImportUi& ui, const ImportOptions& options) {
    ImportResult r;
    ecu::CEcuLink& link = *host.link;
    Prompter* prompter = host.prompter;
    // 1. The port in handheld mode; its failure has been reported by the channel.
    if (!link.OpenPort(host.port, true)) return r;
    WaitCursor wait(prompter);
    // Must be read before the first select, since this is the type the guard goes back to.
    r.savedType = link.Type();
    bool progressOpen = false;

    auto say = [&](const std::string& text, MsgIcon icon) {
        if (prompter) prompter->Message(text, icon);
    };
    auto badReply = [&] { say(std::string(kBadTesterReply) + kConnectTesterHint, MsgIcon::Warning); };
    // 15 and 16 on every way out: the progress window, the saved type, the port.
    struct Ending {
        ecu::CEcuLink& link;
        ImportUi& ui;
        const ImportHost& host;
        ImportResult& r;
        bool& progressOpen;
        // Runs before the locals declared above it are destroyed, so progressOpen is still valid
        // here. The type is put back unless done is set, which includes the stop after the list,
        // and the port is closed last.
        ~Ending() {
            if (progressOpen) ui.ProgressClose();
            if (!r.done && link.Type() != r.savedType && host.selectEcuType) host.selectEcuType(r.savedType);
            link.ClosePort();
        }
    } ending{link, ui, host, r, progressOpen};
    auto select = [&](int type) {
        if (link.Type() != type && host.selectEcuType) host.selectEcuType(type);
    };

    // 2. Identification: quiet, exact.
    std::uint8_t id[8] = {};
    int n = 5;
    bool negative = false;
    int ok = 0;
    {
        // Held over all three calls so that no other holder of this lock runs while the switch is
        // at 0. The block ends before a message is shown, so the lock is not kept during a dialog.
        std::lock_guard<std::recursive_mutex> g(link.LinkLock());
        link.SetMessageSwitch(0);
        ok = ecu::Transact(link, &kIdentify, 1, id, n, negative, true);
        link.SetMessageSwitch(1);
    }
    if (!ok) {
        say(std::string(kNoTesterAnswer) + kConnectTesterHint, MsgIcon::Warning);
        return r;
    }
    if (id[0] != kIdentify) {
        badReply();
        return r;
    }
    r.ecuCode = id[1];
    r.identByte = id[2];
    // The minor number comes first on the wire: bytes 3 and 4 holding 1 and 2 mean v2.1, version
    // 0x0201.
    const int minor = id[3], major = id[4];
    r.version = major * 256 + minor;

    // 3. The ECU type, the version, the map.
    const TesterEcu ecuOf = DecideTesterEcu(r.ecuCode, r.version, link.Type());
    if (!ecuOf.known) {
        say(UnknownEcuText(r.ecuCode), MsgIcon::Warning);
        return r;
    }
    if (ecuOf.selectFirst) select(ecuOf.type);
    if (!ecuOf.versionOk) {
        say(UnknownVersionText(major, minor), MsgIcon::Warning);
        return r;
    }
    select(ecuOf.type);
    // Read back from the link because select changes nothing when the host gave no selectEcuType.
    r.ecuType = link.Type();
    const std::span<const TesterMapEntry> map = TesterMapData(ecuOf.map);
    const int mapLength = TesterMapLength(ecuOf.map);

    // 4. The title.
    r.title = TesterTitle(link.Selection().TypeName(), r.identByte, major, minor);
    ui.Titled(r.title, r.ecuType);

    // 5. The range.
    std::uint8_t range[8] = {};
    n = 6;
    if (!link.Request(&kRange, 1, range, n, true, true)) return r;
    if (range[0] != kRange) {
        badReply();
        return r;
    }
    // Both bounds are signed 16-bit numbers, low byte first: 2C 01 is 300 and FF FF is -1.
    int first = static_cast<std::int16_t>(range[1] | range[2] << 8);
    int last = static_cast<std::int16_t>(range[3] | range[4] << 8);
    const int count = range[5];
    if (last < first) {
        badReply();
        return r;
    }
    if (first == last) {
        say(kNoTesterData, MsgIcon::Information);
        return r;
    }
    if (last - first >= kImportMaxFrames) {
        say(FramesCutText(last - first, kImportMaxFrames), MsgIcon::Information);
        // The cut keeps the earliest frames: a range of 0 to 1500 becomes 0 to 1199.
        last = first + kImportMaxFrames - 1;
    }
    r.first = first;
    r.last = last;

    // 6. The list: k numbers, all of them within what was stored.
    std::vector<std::uint8_t> list(static_cast<std::size_t>(count) + 1, 0);
    n = count + 1;
    if (!link.Request(&kList, 1, list.data(), n, true, false)) return r;
    // The length comes from n as the request left it, so a list shorter than count is accepted,
    // while an empty one is refused.
    const int k = n - 1;
    if (list[0] != kList || k < 1 || k > count) {
        badReply();
        return r;
    }

    // 7. The rows, and S: the bytes of the packed values.
    const std::span<const ecu::ParamDesc> table = link.Selection().Params();
    int packed = 0;
    r.params.resize(static_cast<std::size_t>(k));
    for (int i = 0; i < k; ++i) {
        ListedParam& lp = r.params[static_cast<std::size_t>(i)];
        lp.number = list[static_cast<std::size_t>(i) + 1];
        TesterMapEntry e{lp.number, 0};
        if (!map.empty()) {
            if (lp.number >= mapLength) {
                say(NotInTableText(lp.number), MsgIcon::Warning);
                return r;
            }
            e = map[static_cast<std::size_t>(lp.number)];
        }
        // A map entry with code 0 names nothing and ends in the same message as a code without a
        // row.
        lp.row = e.code != 0 ? link.FindRow(e.code, e.mask) : -1;
        if (lp.row < 0) {
            say(NotInTableText(lp.number), MsgIcon::Warning);
            return r;
        }
        // Counts parameters that will not be shown too, as their bytes are also in each frame. The
        // frame loop must advance by the same clamped size.
        packed += std::max(0, table[static_cast<std::size_t>(lp.row)].size);
    }
    // A frame that cannot fit the link's reply area would be cut on the wire.
    const int frameBytes = 4 + packed;
    if (frameBytes > ecu::kMaxEscapedReplyData) {
        badReply();
        return r;
    }
    r.listed = true;
    if (options.stopAfterList) return r;

    // 8. Slots.
    if (k < 8) {
        for (int i = 0; i < k; ++i) r.params[static_cast<std::size_t>(i)].slot = i;
    } else {
        std::vector<std::string> lines;
        lines.reserve(static_cast<std::size_t>(k));
        for (const ListedParam& lp : r.params) lines.push_back(ChoiceLine(table[static_cast<std::size_t>(lp.row)]));
        std::vector<int> chosen;
        // The wait state is lifted for the dialog and resumed before the answer is tested, so
        // Cancel leaves it balanced.
        if (prompter) prompter->EndWait();
        const bool okChosen = ui.Choose(lines, chosen);
        if (prompter) prompter->BeginWait();
        if (!okChosen) return r;
        // Sorting makes slots follow list order, and the next steps drop repeats and indexes that
        // would fall outside params. With k = 10, a choice of 9, 2, 2, 40 becomes 2, 9 in slots 0
        // and 1.
        std::sort(chosen.begin(), chosen.end());
        chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
        std::erase_if(chosen, [k](int i) { return i < 0 || i >= k; });
        if (chosen.empty())
            for (int i = 0; i < kMaxEntries; ++i) chosen.push_back(i);
        for (int s = 0; s < kMaxEntries && s < static_cast<int>(chosen.size()); ++s)
            r.params[static_cast<std::size_t>(chosen[static_cast<std::size_t>(s)])].slot = s;
    }

    // 9. The set, built aside.
    ClearParamSet(r.set);
    r.set.source = kSourceRecord;
    for (const ListedParam& lp : r.params) {
        // Slots were given out from 0 without gaps, so the filled entries are exactly those below
        // count.
        if (lp.slot < 0 || lp.slot >= kMaxEntries || r.set.count >= kMaxEntries) continue;
        FillEntryFromRow(r.set.entries[lp.slot], lp.row, table[static_cast<std::size_t>(lp.row)]);
        ++r.set.count;
    }
    Renumber(r.set);

    // 10. The snapshot, right-aligned.
    r.snapshot = std::make_unique<Snapshot>();
    r.snapshot->Clear();
    std::uint32_t stamp = kImportStampBase;

    // 11. Progress.
    ui.ProgressCreate(kReceivingData, last - first);
    progressOpen = true;

    // 12, 13. The frames.
    const ecu::DecodeContext ctx{link.Type(), true};
    std::vector<std::uint8_t> reply(static_cast<std::size_t>(frameBytes) + 1, 0);
    // Puts the last frame at kNewest: frames 100 to 149 start at 1199 - 49 = 1150, and the slots
    // below stay empty. The cut to 1200 frames keeps this index from going negative.
    const int firstIndex = kNewest - (last - first);
    for (int f = first; f <= last; ++f) {
        ui.Yield();
        if (!ui.ProgressStep(f - first, {})) return r;
        const std::uint8_t lo = static_cast<std::uint8_t>(f & 0xFF);
        const std::uint8_t hi = static_cast<std::uint8_t>((f >> 8) & 0xFF);
        const std::uint8_t req[3] = {kFrame, lo, hi};
        // Set anew for each frame because the request also returns the received length in n.
        n = frameBytes;
        if (!link.Request(req, 3, reply.data(), n, true, false)) return r;
        const int stored = std::min(n, frameBytes);
        // The echoed frame number keeps a reply to another request from being stored under this
        // frame.
        if (stored < 4 || reply[0] != kFrame || reply[1] != lo || reply[2] != hi) {
            badReply();
            return r;
        }
        Frame& frame = r.snapshot->frames[static_cast<std::size_t>(firstIndex + (f - first))];
        frame.stamp = stamp;
        int pos = 4;
        const std::span<const std::uint8_t> bytes(reply.data(), static_cast<std::size_t>(stored));
        // Walks hidden parameters as well, since skipping one would shift the values after it. The
        // decoder gets the copy at, so pos moves only by the table's sizes.
        for (const ListedParam& lp : r.params) {
            const ecu::ParamDesc& row = table[static_cast<std::size_t>(lp.row)];
            double v = kNoValue;
            int at = pos;
            const bool decoded = ecu::DecodeValue(ctx, bytes, stored, row, at, v);
            // A value cut off by the reply's end keeps the no-value mark, and the next one
            // is still looked for where it would have been.
            pos += std::max(0, row.size);
            if (decoded && lp.slot >= 0 && lp.slot < kMaxEntries) frame.values[lp.slot] = v;
        }
        // Added after the frame is stamped, so the step is the time to the next frame: a step of 5
        // is 50 ms, and the first two stamps are 1000 and 51000.
        stamp += static_cast<std::uint32_t>(reply[3]) * 10000u;
    }

    // 14. Done: the caller opens the replay window with the title.
    ui.ProgressClose();
    // Cleared so that the guard does not close the window a second time.
    progressOpen = false;
    r.done = true;
    return r;
}

}  // namespace tarvix::live
