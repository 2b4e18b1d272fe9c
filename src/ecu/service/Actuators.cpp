/*
 * Takes over ECU outputs, switches them or sets their value, reads their status and gives them
 * back. Select picks a row; SwitchActuator and SetActuator build the request in the form of the
 * type's family and note what was taken in image_, originals_ and pumpTaken_. From these HeldNow
 * derives the release steps that SyncHeld hands to the link, which does the releasing. Open comes
 * before the commands and Close after them, while Tick has to be called regularly, as it counts
 * down type 9's routines. Status reads may run on another thread, so their row and result are kept
 * under statusMu_.
 */
#include "ecu/service/Actuators.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ecu/link/EcuLink.h"
#include "ecu/tables/Decode.h"
#include "ecu/tables/EcuTypes.h"
#include "ecu/tables/FindParam.h"
#include "platform/Cp1251.h"
#include "platform/FatalError.h"
#include "platform/Prompter.h"

namespace tarvix::ecu::service {

namespace {

// Per-type facts of the actuators, in type order.
struct ActuatorFacts {
    ActuatorFamily family;
    int rpmInterlockReg;     // escaped: rows of this register ...
    int rpmInterlockBits;    // ... with one of these bits need a stopped engine (rpm 0)
    int pumpReg, pumpBit;    // ALDL: the fuel pump relay, refused while running
};
// The position is the type: entry 5 is Aldl with its pump at register 101, bit 2, and entry 9 is
// the one Kwp9. A register of -1 stands for no interlock. A new type has to go in at its own
// index.
constexpr ActuatorFacts kFacts[kEcuTypeCount] = {
    {ActuatorFamily::Escaped, 10, 2 | 8, -1, 0},  {ActuatorFamily::Escaped, 3, 2 | 8, -1, 0},
    {ActuatorFamily::Kwp, -1, 0, -1, 0},          {ActuatorFamily::Raw3, -1, 0, -1, 0},
    {ActuatorFamily::Raw4, -1, 0, -1, 0},         {ActuatorFamily::Aldl, -1, 0, 101, 2},
    {ActuatorFamily::Escaped, -1, 0, -1, 0},      {ActuatorFamily::Kwp, -1, 0, -1, 0},
    {ActuatorFamily::Aldl, -1, 0, 103, 4},        {ActuatorFamily::Kwp9, -1, 0, -1, 0},
    {ActuatorFamily::Kwp, -1, 0, -1, 0},          {ActuatorFamily::Escaped, 10, 2 | 8, -1, 0},
};

const ActuatorFacts& FactsOf(int type) {
    // A type outside the table gets the nearest entry instead of reading past the array: -1 gives
    // entry 0.
    return kFacts[std::clamp(type, 0, kEcuTypeCount - 1)];
}

// ALDL slider rows read back through live parameters (code → live code, mask 0).
struct StatusAlias {
    int type, code, live;
};
// For type 5 the row with code 107 is written as 107, but its status is read from the parameter
// with code 22. A slider row not listed here is read back through its own naming row.
constexpr StatusAlias kAliases[] = {
    {5, 107, 22}, {5, 108, 33}, {5, 109, 38}, {5, 207, 31},
    {8, 106, 24}, {8, 108, 23}, {8, 109, 37}, {8, 110, 32}, {8, 208, 22},
};

// Kwp rows with these registers are released as soon as another row is selected; those with
// registers 7, 8 or 97 stay held until ReleaseControl runs for another reason.
bool KwpRelayRegister(int reg) { return (reg >= 1 && reg <= 6) || (reg >= 9 && reg <= 12); }
constexpr int kCoTrimRegister = 97;
// Keys of the link's held outputs: a take-over register, a register written directly, the
// one routine of type 9, the mode-4 message, type 4's pump.
constexpr int kKeyDirect = 0x10000, kKeyRoutine = 0x20000, kKeyMode4 = 0x30000, kKeyPump = 0x40000;
constexpr int kType9Step = 41, kType9Idle = 42;

// Type 9: the routines of the naming row's parameter code.
struct Routine9 {
    int code;
    // Whole requests as sent; an empty one means the row cannot be switched that way. The counts
    // below are the Tick calls for which the row counts as running after "on" and after "off".
    std::vector<std::uint8_t> on, off;
    std::uint8_t countOn, countOff;
};
// Returns null for a code without a routine, among them 42, which is set through SetActuator
// instead. The table is built once and never changes, so the returned pointer stays valid.
const Routine9* RoutineOf(int code) {
    static const std::vector<Routine9> kRoutines = {
        {41, {0x30, 0x31, 0x06, 0x00}, {0x30, 0x31, 0x06, 0x00}, 1, 1},
        {43, {}, {0x31, 0x10, 0x17, 0x80, 0x10}, 0, 3},
        {44, {}, {0x31, 0x10, 0x35, 0x80, 0x10}, 0, 3},
        {45, {}, {0x31, 0x10, 0x16, 0x80, 0x10}, 0, 3},
        {46, {}, {0x31, 0x10, 0x34, 0x80, 0x10}, 0, 3},
        {47, {0x31, 0x10, 0x01, 0x10, 0x05}, {0x32, 0x10}, 6, 0},
        {48, {0x31, 0x10, 0x21, 0x10, 0x05}, {0x32, 0x10}, 6, 0},
        {49, {0x31, 0x10, 0x03, 0xFF, 0xFF}, {0x32, 0x10}, 11, 0},
        {50, {0x31, 0x10, 0x46, 0xFF, 0xFF}, {0x32, 0x10}, 11, 0},
        {51, {0x31, 0x10, 0x06, 0xFF, 0xFF}, {0x32, 0x10}, 11, 0},
        {52, {0x31, 0x10, 0x23, 0xFF, 0xFF}, {0x32, 0x10}, 11, 0},
    };
    for (const auto& r : kRoutines)
        if (r.code == code) return &r;
    return nullptr;
}

// A command's exchanges retry no pending release; when it is over the link knows what it
// holds, and the releases still pending (of other outputs) follow.
class CommandScope {
public:
    // The destructor ends the hold-back on every way out, including a FatalError thrown while a
    // message is being built; without that, pending releases would stay held back.
    explicit CommandScope(CEcuLink& link) : link_(link) { link_.HoldBackRelease(); }
    ~CommandScope() { link_.EndHoldBack(); }
    CommandScope(const CommandScope&) = delete;
    CommandScope& operator=(const CommandScope&) = delete;

private:
    CEcuLink& link_;
};

}  // namespace

ActuatorFamily ActuatorFamilyOf(int type) { return FactsOf(type).family; }

ActuatorControl::ActuatorControl(CEcuLink& link, Prompter* prompter)
    : link_(link), prompter_(prompter) {
    const EcuTypeInfo* info = link_.TypeInfo();
    // One byte more than the type's image: the last is the spare that rows marked kSpareByte use
    // for control or state. Without a known type it is the only byte.
    image_.assign(static_cast<std::size_t>(info ? info->controlImageSize : 0) + 1, 0);
}

ActuatorControl::~ActuatorControl() {
    // Whatever way it ends (a fatal error's unwinding among them), nothing it took stays
    // with the tester unnoticed: the link gives it back, or keeps it pending.
    if (pumpTaken_ || !originals_.empty() ||
        std::any_of(image_.begin(), image_.end(), [](std::uint8_t b) { return b != 0; })) {
        // An exception leaving a destructor would end the program, so both calls are guarded.
        // SyncHeld comes first because ReleaseOutputs gives back only what the link has been told
        // is held.
        try {
            SyncHeld();
            link_.ReleaseOutputs();
        } catch (...) {
        }
    }
}

int ActuatorControl::Type() const { return link_.Type(); }

// Needs a known type and a row inside its table; neither is checked here. Select does check both,
// so callers with rows from elsewhere must do the same.
const ActuatorDesc& ActuatorControl::Act(int row) const {
    return link_.TypeInfo()->actuators[static_cast<std::size_t>(row)];
}

int ActuatorControl::NamingRowIndex(int row) const {
    const ActuatorDesc& a = Act(row);
    return FindParam(link_.TypeInfo()->params, a.paramCode, a.paramMask, false);
}

const ParamDesc* ActuatorControl::NamingRow(int row) const {
    const int r = NamingRowIndex(row);
    return r < 0 ? nullptr : &link_.TypeInfo()->params[static_cast<std::size_t>(r)];
}

// Gives a reference into image_, so rows whose descriptors name the same byte add their bits to
// one value, and a command for one of them carries the bits of the others along.
std::uint8_t& ActuatorControl::Control(int row) {
    const int i = Act(row).controlByte;
    return image_[i == kSpareByte ? image_.size() - 1 : static_cast<std::size_t>(i)];
}
std::uint8_t& ActuatorControl::State(int row) {
    const int i = Act(row).stateByte;
    return image_[i == kSpareByte ? image_.size() - 1 : static_cast<std::size_t>(i)];
}
std::uint8_t ActuatorControl::ControlOf(int row) const {
    return const_cast<ActuatorControl*>(this)->Control(row);
}
std::uint8_t ActuatorControl::StateOf(int row) const {
    return const_cast<ActuatorControl*>(this)->State(row);
}

bool ActuatorControl::Exchange(const std::vector<std::uint8_t>& req, std::vector<std::uint8_t>& reply,
                               int expected, bool exact, bool showErrors) {
    // The buffer has at least 16 bytes and 8 more than expected, so an expected length of 11 gives
    // 19. Afterwards reply is cut to the count the link returned; callers must test its size
    // before indexing, even after success.
    reply.assign(static_cast<std::size_t>(std::max(expected, 8)) + 8, 0);
    int n = expected;
    const int ok = link_.Request(req.data(), req.size(), reply.data(), n, showErrors, exact);
    reply.resize(static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(reply.size()))));
    return ok == 1;
}

void ActuatorControl::Tell(const std::string& text, bool warning) {
    if (prompter_) prompter_->Message(text, warning ? MsgIcon::Warning : MsgIcon::Information);
}

// Starts with an empty image and lets the link try again to give back what an earlier release left
// pending.
void ActuatorControl::Open() {
    std::fill(image_.begin(), image_.end(), std::uint8_t{0});
    controlMode_.store(true);
    modified_ = false;
    link_.RetryRelease();
}

std::vector<ActuatorItem> ActuatorControl::Items() const {
    std::vector<ActuatorItem> items;
    const EcuTypeInfo* info = link_.TypeInfo();
    if (!info) return items;
    for (std::size_t i = 0; i < info->actuators.size(); ++i) {
        const ActuatorDesc& a = info->actuators[i];
        if (a.kind == 0) continue;
        const ParamDesc* p = NamingRow(static_cast<int>(i));
        // The item carries the row's index in the full table, not its place in this list: if row 0
        // has kind 0, the first item is row 1. A row without a naming parameter is listed too,
        // with empty names.
        ActuatorItem it{static_cast<int>(i), {}, {}, a.kind};
        if (p) {
            it.name = cp1251::ToUtf8(cp1251::FixedText(p->name, sizeof p->name));
            it.shortName = cp1251::ToUtf8(cp1251::FixedText(p->shortName, sizeof p->shortName));
        }
        items.push_back(std::move(it));
    }
    return items;
}

int ActuatorControl::ParamCode(int row) const { return Act(row).paramCode; }

int ActuatorControl::SelectedKind() const {
    return selected_ < 0 ? 0 : Act(selected_).kind;
}

SliderRange ActuatorControl::Range(int row) const {
    SliderRange r;
    const ParamDesc* p = NamingRow(row);
    if (p && p->isSigned) r.minimum = -128, r.maximum = 127;
    const ActuatorDesc& a = Act(row);
    // Positions 0 to 20 here stand for tens: ReadStatusOf turns a raw 12 into the value 120.
    if (Type() == 9 && a.paramCode == kType9Idle) r = {0, 20, 2};
    // The scale of this row runs backwards: ReadStatusOf shows 188 minus the raw byte, so raw 188
    // is position 0 and raw 0 is position 188.
    if (Type() == 8 && a.paramCode == 110) r.maximum = 188;
    return r;
}

bool ActuatorControl::Select(int row) {
    const EcuTypeInfo* info = link_.TypeInfo();
    if (!info || row < 0 || static_cast<std::size_t>(row) >= info->actuators.size()) return false;
    if (Act(row).kind == 0) return false;
    if (selected_ >= 0) {
        // Must run before the positions are replaced further down, as it compares startPosition_
        // and lastPosition_ of the row being left.
        FinishAdjustment(selected_, modified_);
        modified_ = false;
        if (ActuatorFamilyOf(Type()) == ActuatorFamily::Kwp && KwpRelayRegister(Act(selected_).reg))
            ReleaseControl();
    }
    selected_ = row;
    {
        // Row, parameter row and result change together under the lock. Otherwise a status read on
        // another thread could pair the new row with the old row's parameter.
        std::lock_guard g(statusMu_);
        statusRow_ = row;
        statusParamRow_ = NamingRowIndex(row);
        last_ = StatusResult{};
    }
    // The start value is this row's own fresh status read; the selection's read waits for
    // one the acquisition thread may be running.
    const StatusResult s = StatusRead(true);
    // -1 means the start is unknown, which also applies to rows that are not sliders.
    // SetActuatorNow refuses to change the CO trim in that case, and FinishAdjustment has nothing
    // to restore.
    startPosition_ = (Act(row).kind == 2 && s.Valid() && s.row == row) ? s.raw : -1;
    lastPosition_ = startPosition_;
    return true;
}

// ---------------------------------------------------------------- status

StatusResult ActuatorControl::StatusRead(bool wait) {
    // With wait false a caller never queues behind a running read but gets the last kept result,
    // which may be older or still empty. With wait true it gets a read made after its call.
    std::unique_lock lock(readMu_, std::defer_lock);
    if (wait) lock.lock();
    else if (!lock.try_lock()) return LastStatus();  // a previous one still runs
    int row, paramRow;
    {
        // The row is copied and the lock given up before the exchange, so LastStatus and Select's
        // change of row do not have to wait for the ECU's answer.
        std::lock_guard g(statusMu_);
        row = statusRow_;
        paramRow = statusParamRow_;
    }
    if (row < 0) return {};
    StatusResult r;
    try {
        r = ReadStatusOf(row, paramRow);
    } catch (...) {
        r = StatusResult{};  // never raises into the acquisition thread
    }
    r.row = row;
    std::lock_guard g(statusMu_);
    if (statusRow_ == row) last_ = r;  // a result is kept only for its own row
    return r;
}

StatusResult ActuatorControl::LastStatus() const {
    std::lock_guard g(statusMu_);
    return last_;
}

StatusResult ActuatorControl::ReadStatusOf(int row, int paramRow) {
    StatusResult r;
    r.row = row;
    r.paramRow = paramRow;
    const ActuatorDesc& a = Act(row);
    const int type = Type();
    const ActuatorFamily fam = ActuatorFamilyOf(type);
    std::vector<std::uint8_t> reply;
    if (a.kind == 2) {
        if (type == 9 && a.paramCode == kType9Idle) {
            if (Exchange({0x30, static_cast<std::uint8_t>(a.reg), 0x01, 0x00}, reply, 3, true, false) &&
                reply.size() >= 3) {
                r.raw = reply[2];
                r.value = reply[2] * 10.0;
            }
            return r;
        }
        int readRow = paramRow;
        for (const StatusAlias& al : kAliases)
            if (al.type == type && al.code == a.paramCode)
                readRow = FindParam(link_.TypeInfo()->params, al.live, 0, false);
        if (readRow < 0) return r;
        double v = 0;
        std::uint8_t raw = 0;
        if (link_.ReadParam(readRow, v, false, &raw) != 1) return r;
        const ParamDesc* p = NamingRow(row);
        // The byte is widened with its sign for signed parameters, so 0xF6 gives position -10 and
        // fits the range of -128 to 127 that Range sets.
        r.raw = (p && p->isSigned) ? static_cast<std::int8_t>(raw) : raw;
        if (type == 8 && a.paramCode == 110) r.raw = 188 - raw;
        r.value = v;
        return r;
    }
    // Only Kwp relays can be asked for their state, by 0x30, the register and 0x01, with the state
    // in the third reply byte. For the other switched rows StatusText relies on image_.
    if (fam == ActuatorFamily::Kwp) {
        if (Exchange({0x30, static_cast<std::uint8_t>(a.reg), 0x01}, reply, 3, true, false) &&
            reply.size() >= 3) {
            r.raw = reply[2];
            r.value = reply[2] != 0 ? 1.0 : 0.0;
        }
    }
    return r;  // other families: the control image tells the state
}

std::string ActuatorControl::StatusText(int row) const {
    if (commandRunning_) return "?";
    const ActuatorDesc& a = Act(row);
    const int type = Type();
    const ActuatorFamily fam = ActuatorFamilyOf(type);
    // An inverted row swaps the words: its bit set reads as off and its bit clear as on. The same
    // rule decides which way the switching methods move the bit.
    auto text = [&](bool on) { return (on != (a.inverted != 0)) ? "включено" : "выключено"; };
    if (fam == ActuatorFamily::Kwp) {
        const StatusResult s = LastStatus();
        if (!s.Valid() || s.row != row) return "?";
        return text(s.value != 0);
    }
    if (fam == ActuatorFamily::Kwp9) {
        if (a.paramCode == kType9Step) return "1 шаг";
        // The control byte of a type 9 row is its remaining count, not a bit mask, so any value
        // but 0 means the routine still runs.
        return text(ControlOf(row) != 0);
    }
    // Until the tester has taken the output its state byte says nothing about the ECU, hence the
    // question mark.
    if (!(ControlOf(row) & a.bit)) return "?";
    // A row without a parameter mask (type 4's pump) is on when its state byte is.
    const std::uint8_t mask = a.paramMask ? a.paramMask : 0xFF;
    return text((StateOf(row) & mask) != 0);
}

std::string ActuatorControl::SliderText(int row, int& position) const {
    position = -1;
    const StatusResult s = LastStatus();
    const ActuatorDesc& a = Act(row);
    if (!s.Valid() || s.row != row) return "?";
    if (Type() == 9 && a.paramCode == kType9Idle) {
        position = s.raw;
        double v = 0;
        // The text is decoded from the link's last reply, not from the stored status, so it needs
        // that reply to hold code 23. If decoding fails the position is still set and only the
        // text is "?".
        if (link_.DecodeLastReply(23, v, 0) == 1) return FixedDecimals(v, 0);
        return "?";
    }
    position = s.raw;
    const ParamDesc* p = NamingRow(row);
    return p ? FormatValue(*p, s.value) : std::string();
}

std::string ActuatorControl::PositionText(int row, int position) const {
    const ParamDesc* p = NamingRow(row);
    if (!p) return {};
    int raw = position;
    // A slider may pass the value signed or as a plain byte: -56 and 200 both become -56 before
    // scale and offset are applied.
    if (p->isSigned) raw = static_cast<std::int8_t>(position & 0xFF);
    return FormatValue(*p, raw * p->scale + p->offset);
}

// ---------------------------------------------------------------- switching

bool ActuatorControl::EngineStopped(bool& stopped) {
    const EcuTypeInfo* info = link_.TypeInfo();
    const WellKnownCodes& c = info->codes;
    double v = 0;
    // The return value tells whether the state could be read, and stopped is set only then.
    // Callers refuse the command on a failed read as well. Types without an engine state code are
    // judged by rpm, where 0 counts as stopped.
    if (c.engineState == kNoCode) {
        if (link_.ReadParamByCode(c.rpm, v, 0, false) != 1) return false;
        stopped = v <= 0;
        return true;
    }
    if (link_.ReadParamByCode(c.engineState, v, c.engineStateMask, false) != 1) return false;
    const bool flag = v != 0;
    // The flag has opposite senses: set means running for Aldl and stopped for the other families.
    stopped = (ActuatorFamilyOf(Type()) == ActuatorFamily::Aldl) ? !flag : flag;
    return true;
}

bool ActuatorControl::RememberDirect(int row) {
    // A row whose register is its parameter code writes the register itself: its value
    // before the first change is what the release writes back.
    const ActuatorDesc& a = Act(row);
    // The first value stays: reading again after a change would store the tester's own value and
    // the release would write that back. Rows with a separate take-over register need no
    // remembering, as releasing the register is enough.
    if (a.reg != a.paramCode || originals_.count(a.reg)) return true;
    // A write-back still pending from an earlier release holds the ECU's own value; the
    // register now holds the tester's. Under the link lock: a retry running on another
    // thread has the entry out while it sends it.
    std::unique_lock<std::recursive_mutex> g(link_.LinkLock());
    if (const auto steps = link_.Outputs().StepsOf(kKeyDirect + a.reg); !steps.empty()) {
        originals_[a.reg] = steps.back().request.back();
        return true;
    }
    g.unlock();
    double v = 0;
    const int r = FindParam(link_.TypeInfo()->params, a.reg, 0, false);
    std::uint8_t raw = 0;
    // With no value to go back to, the caller gives up before anything is written.
    if (r < 0 || link_.ReadParam(r, v, true, &raw) != 1) return false;
    originals_[a.reg] = raw;
    return true;
}

int ActuatorControl::SwitchActuator(int row, bool on) {
    int ok = 0;
    {
        // The inner block ends the scope before RetryRelease below, which would otherwise run
        // while releases are still held back.
        CommandScope scope(link_);
        ok = SwitchNow(row, on);
    }
    if (ok) {
        link_.RetryRelease();
        StatusRead(true);
    }
    return ok;
}

int ActuatorControl::SwitchNow(int row, bool on) {
    const ActuatorDesc& a = Act(row);
    if (a.kind != 1 && a.kind != 3) return 0;
    // While this is set StatusText answers "?", since the image is changing and does not yet match
    // what the ECU does.
    commandRunning_ = true;
    int ok = 0;
    switch (ActuatorFamilyOf(Type())) {
    case ActuatorFamily::Escaped:
    case ActuatorFamily::Raw3: ok = SwitchEscaped(row, on); break;
    case ActuatorFamily::Kwp: ok = SwitchKwp(row, on); break;
    case ActuatorFamily::Kwp9: ok = Switch9(row, on); break;
    case ActuatorFamily::Aldl: ok = SwitchAldl(row, on); break;
    case ActuatorFamily::Raw4: {
        if (a.paramCode != 36) break;
        std::vector<std::uint8_t> reply;
        ok = Exchange({static_cast<std::uint8_t>(on ? 0xEC : 0xED)}, reply, 0, true) ? 1 : 0;
        if (ok) {
            Control(row) |= a.bit;
            State(row) = on ? 1 : 0;
            pumpTaken_ = true;  // ED is sent at the release even after "off"
        }
        break;
    }
    }
    commandRunning_ = false;
    modified_ = true;
    // A failed command may have taken the output all the same.
    SyncHeld();
    return ok;
}

int ActuatorControl::SwitchEscaped(int row, bool on) {
    const ActuatorDesc& a = Act(row);
    const ActuatorFacts& f = FactsOf(Type());
    // On type 0 a row of register 10 with bit 2 or 8 is switched only at rpm 0, and on type 1 the
    // same bits of register 3. An rpm that cannot be read refuses the command too.
    if (a.reg == f.rpmInterlockReg && (a.bit & f.rpmInterlockBits)) {
        double rpm = 0;
        if (link_.ReadParamByCode(link_.TypeInfo()->codes.rpm, rpm, 0, false) != 1) {
            Tell(link_.LastError());
            return 0;
        }
        if (rpm > 0) {
            Tell(kStopEngineFirst);
            return 0;
        }
    }
    if (!RememberDirect(row)) return 0;
    const std::uint8_t control = static_cast<std::uint8_t>(ControlOf(row) | a.bit);
    // Only the bits of the row's mask move. With mask 4 and state 0x01, switching on gives 0x05;
    // for an inverted row "on" clears the bit and leaves 0x01.
    const std::uint8_t state = (on == (a.inverted != 0))
                                   ? static_cast<std::uint8_t>(StateOf(row) & ~a.paramMask)
                                   : static_cast<std::uint8_t>(StateOf(row) | a.paramMask);
    std::vector<std::uint8_t> req{'b'};
    // A row with its own take-over register sends five bytes: 'b', register, control, code and
    // state. A row that writes its register directly sends just 'b', code and state.
    if (a.reg != a.paramCode) {
        req.push_back(static_cast<std::uint8_t>(a.reg));
        req.push_back(control);
    }
    req.push_back(static_cast<std::uint8_t>(a.paramCode));
    req.push_back(state);
    std::vector<std::uint8_t> reply;
    // Control is noted before the exchange and State only after a good answer. If the reply is
    // lost the ECU may have taken the output all the same, and SyncHeld then still lists it for
    // release.
    Control(row) = control;
    if (!Exchange(req, reply, 1, true)) return 0;
    if (reply.size() != 1 || reply[0] != 0) {
        Tell(kCommandFailed);
        return 0;
    }
    State(row) = state;
    return 1;
}

int ActuatorControl::SwitchKwp(int row, bool on) {
    const ActuatorDesc& a = Act(row);
    if (a.reg == 5 || a.reg == 6 || a.reg == 9) {
        bool stopped = false;
        if (!EngineStopped(stopped)) {
            Tell(link_.LastError());
            return 0;
        }
        if (!stopped) {
            Tell(kStopEngineFirst);
            return 0;
        }
    }
    Control(row) |= 1;
    const std::uint8_t state = (on == (a.inverted != 0)) ? static_cast<std::uint8_t>(StateOf(row) & ~1u)
                                                         : static_cast<std::uint8_t>(StateOf(row) | 1u);
    std::vector<std::uint8_t> reply;
    if (!Exchange({0x30, static_cast<std::uint8_t>(a.reg), 0x06, state}, reply, 3, true)) return 0;
    // The reply has to repeat the register, the option 0x06 and the state sent; anything else
    // counts as a failed command and leaves the state byte unchanged.
    if (reply.size() < 3 || reply[0] != a.reg || reply[1] != 0x06 || reply[2] != state) {
        Tell(kCommandFailed);
        return 0;
    }
    State(row) = state;
    return 1;
}

int ActuatorControl::Switch9(int row, bool on) {
    const ActuatorDesc& a = Act(row);
    const Routine9* r = RoutineOf(a.paramCode);
    if (!r) return 0;
    if (on && r->on.empty()) return 0;  // injectors are only cut off
    if (a.paramCode == 41 || (a.paramCode >= 47 && a.paramCode <= 49)) {
        // A fresh read, not the last reply of another moment.
        double rpm = 0;
        if (link_.ReadParamByCode(link_.TypeInfo()->codes.rpm, rpm, 0, false) != 1) {
            Tell(link_.LastError());
            return 0;
        }
        if (rpm != 0) {
            Tell(kStopEngineFirst);
            return 0;
        }
    }
    const std::vector<std::uint8_t>& req = on ? r->on : r->off;
    std::vector<std::uint8_t> reply;
    if (!Exchange(req, reply, a.paramCode == kType9Step ? 2 : 1, true)) return 0;
    // The answer starts with the second byte of the request: 0x10 for the routines and 0x31 for
    // the single step.
    if (reply.empty() || reply[0] != req[1]) {
        Tell(kCommandFailed);
        return 0;
    }
    // Starts the countdown that Tick runs. Code 47 gets 6 when switched on and 0 when switched
    // off, while codes 43 to 46 get 3 from their "off" request.
    Control(row) = on ? r->countOn : r->countOff;
    return 1;
}

// Builds one message for all rows, because each message carries the control and state of every
// output the tester has taken, not only of the changed one. Byte 0 is 0x04, and the code modulo
// 100 gives the place of the rest: 107 goes to byte 7 and 208 to byte 8. A place outside 1 to 10
// is an error in the table and is thrown before it could write past the message.
std::vector<std::uint8_t> ActuatorControl::Mode4Message(int sliderRow) const {
    std::vector<std::uint8_t> msg(11, 0);
    msg[0] = 0x04;
    const auto acts = link_.TypeInfo()->actuators;
    for (std::size_t i = 0; i < acts.size(); ++i) {
        const ActuatorDesc& a = acts[i];
        const int regAt = a.reg % 100, codeAt = a.paramCode % 100;
        if (a.reg != a.paramCode) {
            if (regAt <= 0 || regAt > 10) throw FatalError(">10");
            msg[static_cast<std::size_t>(regAt)] |= ControlOf(static_cast<int>(i));
        }
        if (codeAt <= 0 || codeAt > 10) throw FatalError(">10");
        if (static_cast<int>(i) == sliderRow)
            msg[static_cast<std::size_t>(codeAt)] = StateOf(static_cast<int>(i));
        else
            msg[static_cast<std::size_t>(codeAt)] |= StateOf(static_cast<int>(i));
    }
    // Set once more after the loop: a later row with the same place would have ORed its state into
    // the slider's value.
    if (sliderRow >= 0)
        msg[static_cast<std::size_t>(acts[static_cast<std::size_t>(sliderRow)].paramCode % 100)] =
            StateOf(sliderRow);
    return msg;
}

int ActuatorControl::SendMode4(int sliderRow) {
    std::vector<std::uint8_t> reply;
    if (!Exchange(Mode4Message(sliderRow), reply, 1, true)) return 0;
    if (reply.size() != 1 || reply[0] != 0x04) {
        Tell(kCommandFailed);
        return 0;
    }
    return 1;
}

int ActuatorControl::SwitchAldl(int row, bool on) {
    const ActuatorDesc& a = Act(row);
    const ActuatorFacts& f = FactsOf(Type());
    if (a.reg == f.pumpReg && a.bit == f.pumpBit) {
        bool stopped = false;
        if (!EngineStopped(stopped)) {
            Tell(link_.LastError());
            return 0;
        }
        if (!stopped) {
            Tell(kStopEngineFirst);
            return 0;
        }
    }
    Control(row) |= a.bit;
    if (on == (a.inverted != 0)) State(row) &= static_cast<std::uint8_t>(~a.paramMask);
    else State(row) |= a.paramMask;
    if (Type() == 8 && a.reg == 107 && a.bit == 64) {
        // The enrichment also takes over the row of register 107 bit 8.
        const auto acts = link_.TypeInfo()->actuators;
        for (std::size_t i = 0; i < acts.size(); ++i) {
            if (acts[i].reg != 107 || acts[i].bit != 8) continue;
            const int j = static_cast<int>(i);
            // Bit 8 is set and bits 16 and 32 are cleared, so a control byte of 0x31 becomes 0x09.
            Control(j) = static_cast<std::uint8_t>((Control(j) | 8) & ~0x30);
            double v = 0;
            std::uint8_t raw = 0;
            const int r32 = FindParam(link_.TypeInfo()->params, 32, 0, false);
            // In a byte, -raw - 68 equals 188 - raw, the same reversal as in ReadStatusOf: raw 60
            // gives 128. If the read fails the old state byte is sent.
            if (r32 >= 0 && link_.ReadParam(r32, v, true, &raw) == 1)
                State(j) = static_cast<std::uint8_t>(-static_cast<int>(raw) - 68);
        }
    }
    return SendMode4(-1);
}

int ActuatorControl::SetActuator(int row, int value) {
    int ok = 0;
    {
        CommandScope scope(link_);
        ok = SetActuatorNow(row, value);
        // Done here and not in SetActuatorNow, which returns from several places; this way its
        // failed commands are reported to the link as well, still inside the scope.
        SyncHeld();
    }
    if (ok) link_.RetryRelease();
    return ok;
}

int ActuatorControl::SetActuatorNow(int row, int value) {
    const ActuatorDesc& a = Act(row);
    if (a.kind != 2) return 0;
    // A negative position is sent as its two's complement byte: -10 goes out as 0xF6.
    const auto v = static_cast<std::uint8_t>(value & 0xFF);
    std::vector<std::uint8_t> reply;
    int ok = 0;
    commandRunning_ = true;
    switch (ActuatorFamilyOf(Type())) {
    case ActuatorFamily::Escaped: {
        if (!RememberDirect(row)) break;
        Control(row) |= a.bit;
        std::vector<std::uint8_t> req{'b'};
        if (a.reg != a.paramCode) {
            req.push_back(static_cast<std::uint8_t>(a.reg));
            req.push_back(ControlOf(row));
        }
        req.push_back(static_cast<std::uint8_t>(a.paramCode));
        req.push_back(v);
        if (Exchange(req, reply, 1, true)) ok = reply.size() == 1 && reply[0] == 0;
        break;
    }
    case ActuatorFamily::Kwp: {
        if (a.reg == kCoTrimRegister && startPosition_ < 0) {
            // Without this row's own start value there is nothing to go back to.
            commandRunning_ = false;
            return 0;
        }
        Control(row) |= 1;
        // The CO trim is set with option 0x08, the other Kwp sliders with 0x07. The reply must
        // repeat register and option, but the value in it is not compared.
        const std::uint8_t opt = a.reg == kCoTrimRegister ? 0x08 : 0x07;
        if (Exchange({0x30, static_cast<std::uint8_t>(a.reg), opt, v}, reply, 6, false))
            ok = reply.size() >= 2 && reply[0] == a.reg && reply[1] == opt;
        break;
    }
    case ActuatorFamily::Raw3: {
        if (!RememberDirect(row)) break;
        // The address goes out high byte first, so 0x1234 is sent as 0x12, 0x34.
        const int addr = NamingRow(row) ? NamingRow(row)->code : a.paramCode;
        Control(row) |= a.bit;
        ok = Exchange({'w', static_cast<std::uint8_t>(addr >> 8), static_cast<std::uint8_t>(addr), v},
                      reply, 0, true);
        break;
    }
    case ActuatorFamily::Raw4:
        throw FatalError("ecu typ");
    case ActuatorFamily::Aldl: {
        State(row) = v;
        Control(row) |= a.bit;
        const int t = Type(), c = a.paramCode;
        // These corrections follow the setting of a.bit, so a cleared bit stays clear even if the
        // row's own mask holds it. They must come before SendMode4, which builds its message from
        // these bytes.
        if (t == 5 && c == 107) Control(row) &= static_cast<std::uint8_t>(~1u);
        if (t == 5 && c == 109) Control(row) |= 4;
        if (t == 5 && c == 207) Control(row) |= 1;
        if (t == 8 && c == 108) Control(row) |= 1;
        if (t == 8 && c == 110) Control(row) &= static_cast<std::uint8_t>(~0x30u);
        if (t == 8 && c == 208) Control(row) &= static_cast<std::uint8_t>(~1u);
        commandRunning_ = false;
        // SendMode4 shows its own failure, so this case returns directly and skips the common
        // message below.
        ok = SendMode4(row);
        if (ok) lastPosition_ = value;
        return ok;
    }
    case ActuatorFamily::Kwp9: {
        double flag = 0;
        if (link_.ReadParamByCode(31, flag, 2, false) != 1) {
            commandRunning_ = false;
            Tell(link_.LastError());
            return 0;
        }
        if (flag == 0) {
            commandRunning_ = false;
            Tell(kStartAndIdle);
            return 0;
        }
        Control(row) |= 1;
        if (Exchange({0x30, 0x70, 0x07, v}, reply, 4, true))
            ok = reply.size() >= 2 && reply[0] == 0x70 && reply[1] == 0x07;
        break;
    }
    }
    commandRunning_ = false;
    if (!ok) {
        Tell(kCommandFailed, true);
        return 0;
    }
    // Sending the same position again does not count as a change, so it alone brings up no
    // question in FinishAdjustment.
    if (value != lastPosition_) modified_ = true;
    lastPosition_ = value;
    return 1;
}

// ---------------------------------------------------------------- release

std::vector<HeldOutput> ActuatorControl::HeldNow() const {
    std::vector<HeldOutput> held;
    const auto acts = link_.TypeInfo()->actuators;
    const ActuatorFamily fam = ActuatorFamilyOf(Type());
    // Several rows can share a register, but one release gives it back. The first entry for a key
    // stays and later ones are dropped.
    auto add = [&held](int key, std::vector<ReleaseStep> steps) {
        for (const HeldOutput& h : held)
            if (h.key == key) return;
        held.push_back(HeldOutput{key, std::move(steps), false});
    };
    if (fam == ActuatorFamily::Aldl) {
        if (std::any_of(image_.begin(), image_.end(), [](std::uint8_t b) { return b != 0; })) {
            std::vector<ReleaseStep> steps;
            // Type 8 first gets a mode-4 message with all ten data bytes at 0 and then the 0x00
            // request; type 5 gets only the latter.
            if (Type() == 8) {
                std::vector<std::uint8_t> zero(11, 0);
                zero[0] = 0x04;
                steps.push_back({zero, 1, true, 0x04});
            }
            steps.push_back({{0x00}, 1, true, -1});
            add(kKeyMode4, std::move(steps));
        }
        return held;
    }
    if (fam == ActuatorFamily::Raw4) {
        if (pumpTaken_) add(kKeyPump, {{{0xED}, 0, true, -1}});
        return held;
    }
    for (std::size_t i = 0; i < acts.size(); ++i) {
        const ActuatorDesc& a = acts[i];
        // A control byte of 0 means nothing was taken. Rows that write their register directly are
        // left to the loop over originals_, because they need their old value back and not a
        // release.
        if (ControlOf(static_cast<int>(i)) == 0 || a.reg == a.paramCode) continue;
        const auto reg = static_cast<std::uint8_t>(a.reg);
        if (fam == ActuatorFamily::Kwp9 && a.paramCode != kType9Step && a.paramCode != kType9Idle)
            add(kKeyRoutine, {{{0x32, 0x10}, 1, true, -1}});  // one stop ends the routine
        else if (fam == ActuatorFamily::Kwp || fam == ActuatorFamily::Kwp9)
            add(a.reg, {{{0x30, reg, 0x00}, a.kind == 2 ? 6 : 3, fam == ActuatorFamily::Kwp9, -1}});
        else
            add(a.reg, {{{'b', reg, 0x00}, 1, true, 0}});
    }
    // Registers a row wrote itself go back to the value they had.
    for (const auto& [reg, value] : originals_) {
        // The old value must stay the last byte of the request: RememberDirect takes it from there
        // when a write-back is still pending.
        if (fam == ActuatorFamily::Raw3)
            add(kKeyDirect + reg, {{{'w', static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg), value}, 0, true, -1}});
        else
            add(kKeyDirect + reg, {{{'b', static_cast<std::uint8_t>(reg), value}, 1, true, 0}});
    }
    return held;
}

// Passes the complete list and not a change to it, so it can be called after any command, failed
// ones included.
void ActuatorControl::SyncHeld() { link_.HoldOutputs(HeldNow()); }

int ActuatorControl::ReleaseControl() {
    WaitCursor wait(prompter_);
    SyncHeld();
    // The link gives back what it holds, this bar's and any earlier release still
    // pending; what fails stays pending with it.
    const bool ok = link_.ReleaseOutputs() == 1;
    std::fill(image_.begin(), image_.end(), std::uint8_t{0});
    originals_.clear();
    pumpTaken_ = false;
    if (!ok) {
        char text[512];
        // kReleaseFailed is the format itself and has to take exactly one string. A long error
        // text is cut at 511 bytes.
        std::snprintf(text, sizeof text, kReleaseFailed, link_.LastError().c_str());
        Tell(text, true);
        return 0;
    }
    return 1;
}

bool ActuatorControl::ReleasePending() const { return link_.Outputs().AnyPending(); }

int ActuatorControl::RetryRelease() { return link_.RetryRelease(); }

// Asks the link as well as this object, since a release that failed leaves the image empty while
// the link still has outputs pending.
bool ActuatorControl::AnyHeld() const {
    if (link_.Outputs().Any() || pumpTaken_ || !originals_.empty()) return true;
    return std::any_of(image_.begin(), image_.end(), [](std::uint8_t b) { return b != 0; });
}

void ActuatorControl::FinishAdjustment(int row, bool modified) {
    if (!modified || row < 0) return;
    const ActuatorDesc& a = Act(row);
    const ActuatorFamily fam = ActuatorFamilyOf(Type());
    std::vector<std::uint8_t> reply;
    auto ask = [this](const std::string& q) { return prompter_ && prompter_->AskYesNo(q); };
    if (fam == ActuatorFamily::Kwp && a.reg == kCoTrimRegister) {
        if (startPosition_ < 0 || lastPosition_ == startPosition_) return;
        // Yes keeps the new value, which is already in the ECU; no writes the start value back.
        // Without a prompter the answer counts as no, so the old value is restored.
        if (ask("Записать в блок новое значение коррекции уровня CO?")) return;
        const auto v = static_cast<std::uint8_t>(startPosition_);
        if (!Exchange({0x30, kCoTrimRegister, 0x08, v}, reply, 6, false) || reply.size() < 2 ||
            reply[0] != kCoTrimRegister || reply[1] != 0x08)
            Tell(kCommandFailed);
        else
            lastPosition_ = startPosition_;
        return;
    }
    if (fam != ActuatorFamily::Escaped || Type() == 1) return;
    int n = 0;
    const char* what = nullptr;
    // n is the last byte of the store command, so code 66 sends 'b', 0x0E, 0x01, 0x7C, 0x02.
    // Unlike the CO trim, answering no sends nothing here.
    if (a.paramCode == 65) n = 1, what = "COEFFF (смещение)?";
    if (a.paramCode == 66) n = 2, what = "COEFFF (коэффициент)?";
    if (a.paramCode == 40) n = 3, what = "UOZOC?";
    if (what) {
        if (!ask(std::string("Записать в блок новое значение\nпараметра ") + what)) return;
        if (!Exchange({'b', 0x0E, 0x01, 0x7C, static_cast<std::uint8_t>(n)}, reply, 1, true) ||
            reply.size() != 1 || reply[0] != 0)
            Tell(kCommandFailed);
        return;
    }
    // The question belongs to the L-regulator row (14/2), whose table the command clears.
    if (a.reg == 14 && a.bit == 2) {
        if (!ask("Очистить таблицу адаптации L-регулятора?")) return;
        const bool ok = Exchange({'b', 0x0E, 0x10}, reply, 1, true) && reply.size() == 1 && reply[0] == 0;
        if (!ok) Tell(kClearingFailed);
    }
}

void ActuatorControl::Close() {
    controlMode_.store(false);
    // Comes before the release, so a value is stored or put back while the tester still holds the
    // output.
    if (selected_ >= 0) FinishAdjustment(selected_, modified_);
    modified_ = false;
    ReleaseControl();
}

// Returns the rows whose display has to be renewed.
std::vector<int> ActuatorControl::Tick() {
    std::vector<int> redisplay;
    const auto acts = link_.TypeInfo()->actuators;
    const ActuatorFamily fam = ActuatorFamilyOf(Type());
    // Given back behind this bar's back (the port closed under it): its image no longer
    // says what the ECU does. Under the link lock, as a release running elsewhere has its
    // entries out while it sends them.
    bool linkHoldsNothing;
    {
        std::lock_guard<std::recursive_mutex> g(link_.LinkLock());
        linkHoldsNothing = !link_.Outputs().Any();
    }
    if (linkHoldsNothing && (pumpTaken_ || !originals_.empty() ||
                                   std::any_of(image_.begin(), image_.end(), [](std::uint8_t b) { return b != 0; }))) {
        std::fill(image_.begin(), image_.end(), std::uint8_t{0});
        originals_.clear();
        pumpTaken_ = false;
        if (selected_ >= 0) redisplay.push_back(selected_);
        return redisplay;
    }
    if (fam == ActuatorFamily::Kwp9) {
        // Every running routine counts down, not only the selected one.
        for (std::size_t i = 0; i < acts.size(); ++i) {
            const int row = static_cast<int>(i);
            const int code = acts[i].paramCode;
            // The step and idle rows also keep a nonzero control byte, but it marks them as taken
            // and is not a count.
            if (code == kType9Step || code == kType9Idle || ControlOf(row) == 0) continue;
            // A count of 6 reaches 0 on the sixth call. Codes 47 to 52 are then stopped by a
            // request; for 43 to 46 no stop is sent and the row is only shown again.
            if (--Control(row) == 0) {
                if (code >= 47 && code <= 52) {
                    // The count is put back to 1 for the stop request, so that the SyncHeld inside
                    // SwitchNow still lists the routine if the command fails.
                    Control(row) = 1;
                    if (SwitchActuator(row, false) != 1) Control(row) = 0;
                }
                redisplay.push_back(row);
            }
        }
        SyncHeld();  // a routine whose countdown ended is the ECU's again
    } else if (fam == ActuatorFamily::Kwp && selected_ >= 0 && acts[static_cast<std::size_t>(selected_)].reg <= 6) {
        // The selected Kwp row with a register up to 6 is shown again on each call, as its text
        // comes from the last status read and can change without a command.
        redisplay.push_back(selected_);
    }
    return redisplay;
}

}  // namespace tarvix::ecu::service
