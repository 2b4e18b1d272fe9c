// Parameter list set-up, frame reads, single reads and identification texts.
#include <algorithm>
#include <array>

#include "ecu/link/EcuLink.h"
#include "ecu/link/Framing.h"
#include "ecu/tables/Decode.h"
#include "ecu/tables/FindParam.h"
#include "platform/Cp1251.h"
#include "platform/FatalError.h"

namespace tarvix::ecu {

namespace {

// The snapshot request, which the snapshot's byte 17 repeats.
constexpr std::uint8_t kSnapshotRequest = 0x11;

std::string Utf8Of(const char* area, std::size_t size) {
    return cp1251::ToUtf8(cp1251::FixedText(area, size));
}

}  // namespace

// Gives nullptr both when no type is selected and when the index is outside the type's table.
// Callers must test it before use.
const ParamDesc* CEcuLink::Row(int row) const {
    const EcuTypeInfo* info = TypeInfo();
    if (!info || row < 0 || static_cast<std::size_t>(row) >= info->params.size()) return nullptr;
    return &info->params[static_cast<std::size_t>(row)];
}

// The quiet lookup: without a selected type it answers kNotFound, where FindRowOrRaise throws.
int CEcuLink::FindRow(std::int32_t code, std::int32_t mask) const {
    const EcuTypeInfo* info = TypeInfo();
    if (!info) return kNotFound;
    return FindParam(info->params, code, mask, false);
}

int CEcuLink::FindRowOrRaise(std::int32_t code, std::int32_t mask) const {
    const EcuTypeInfo* info = TypeInfo();
    if (!info) throw FatalError("!");
    return FindParam(info->params, code, mask, true, FatalPrompter());
}

// Decodes one row from a reply already received. pos belongs to the caller: it starts at 0 for a
// new reply and is passed on from row to row when one reply carries several values.
int CEcuLink::DecodeRow(int row, std::span<const std::uint8_t> reply, int replyLen, int& pos,
                        double& value) {
    const ParamDesc* r = Row(row);
    if (!r) throw FatalError("Неверный индекс");
    if (!DecodeValue(DecodeContext{Type(), handheld_}, reply, replyLen, *r, pos, value)) {
        SetLastError("Неверная длина пакета");
        ShowLinkError();
        return 0;
    }
    return 1;
}

// Builds the request that fetches one row and tells how long its reply should be. Block and
// snapshot types ignore the row, since one request brings all their values; the other two ask for
// that row alone and expect its size. False means that no valid type is selected or its read kind
// is not handled here.
bool CEcuLink::SingleRequest(const ParamDesc& row, std::vector<std::uint8_t>& req, int& expected,
                             bool& exact) const {
    exact = true;
    const EcuTypeInfo* info = TypeInfo();
    if (!info || Type() < 0 || Type() >= kEcuTypeCount) return false;
    switch (info->read) {
        case ParamRead::Block:
            req.assign(info->blockRequest, info->blockRequest + info->blockRequestLength);
            expected = info->blockLength;
            return true;
        case ParamRead::Snapshot:
            req = {kSnapshotRequest};
            expected = info->blockLength;
            // The length is left to the callers, which check the snapshot themselves after the
            // exchange.
            exact = false;
            return true;
        case ParamRead::ByAddress:
            // The address goes high byte first: code 0x1234 is sent as 'r', 0x12, 0x34.
            req = {'r', static_cast<std::uint8_t>((row.code >> 8) & 0xFF),
                   static_cast<std::uint8_t>(row.code & 0xFF)};
            expected = row.size;
            return true;
        case ParamRead::ByCode:
            req = {'a', static_cast<std::uint8_t>(row.code & 0xFF)};
            expected = row.size;
            return true;
    }
    return false;
}

// Reads one row with an exchange of its own: build the request, send it, check the reply, decode.
// The lock is held from the request to the end of decoding because the reply stays in the shared
// replyBuffer_.
int CEcuLink::ReadParam(int row, double& value, bool showErrors, std::uint8_t* rawByte) {
    const ParamDesc* r = Row(row);
    if (!r) throw FatalError("Неверный индекс");
    std::vector<std::uint8_t> req;
    int expected = 0;
    bool exact = true;
    if (!SingleRequest(*r, req, expected, exact)) RaiseFatal(FatalPrompter(), "!");
    // Checked before the exchange because expected is also passed on as the capacity of
    // replyBuffer_.
    if (expected < 0 || expected > kReplyBufferSize) {
        SetLastError("query len error");
        if (showErrors) ShowLinkError();
        return 0;
    }
    // Refused before the lock: a stream holds it frame after frame, and a reader queued on
    // it would wait out the whole stream instead of failing at once.
    if (RefusedForReservation()) return 0;
    std::lock_guard<std::recursive_mutex> g(lock_);
    int n = expected;
    if (!Request(req.data(), req.size(), replyBuffer_.data(), n, showErrors, exact)) return 0;
    // A longer reply than asked for (tolerated for types 2, 7, 10) was cut at the buffer's
    // capacity: what lies beyond it in the buffer is an older reply's.
    const int len = std::min(n, expected);
    const ParamRead how = sel_->Info().read;
    // The length comes first: with fewer than 18 bytes, byte 17 would not belong to this reply.
    if (how == ParamRead::Snapshot && (len < 18 || replyBuffer_[17] != kSnapshotRequest)) {
        SetLastError("Ошибка формата");
        if (showErrors) ShowLinkError();
        return 0;
    }
    if (rawByte) {
        // In a block the row's code is its offset, so code 5 gives byte 5; the other kinds give
        // byte 0 of the reply.
        const int at = how == ParamRead::Block ? r->code : 0;
        *rawByte = at >= 0 && at < kReplyBufferSize ? replyBuffer_[static_cast<std::size_t>(at)] : 0;
    }
    int pos = 0;
    return DecodeRow(row, replyBuffer_, len, pos, value);
}

int CEcuLink::ReadParamByCode(std::int32_t code, double& value, std::int32_t mask,
                              bool showErrors) {
    return ReadParam(FindRowOrRaise(code, mask), value, showErrors);
}

// Sends nothing. The value comes from whatever reply was last put into replyBuffer_, so this has
// to follow the read it belongs to before another exchange replaces the bytes.
int CEcuLink::DecodeLastReply(std::int32_t code, double& value, std::int32_t mask) {
    const int row = FindRowOrRaise(code, mask);
    std::lock_guard<std::recursive_mutex> g(lock_);
    int pos = 0;
    return DecodeRow(row, replyBuffer_, 9999, pos, value);
}

// Prepares the ECU for reading these rows and returns 1 when it answers. Only ByCode types are
// sent the list; snapshot types get a fixed request, and the rest are tested with a read of the
// engine speed row. The loop exists for that last case, which may reconnect and try again.
int CEcuLink::SetupParamList(std::span<const int> rows) {
    bool wasOpen = IsOpen();
    if (!OpenPort(configuredPort_, false)) return 0;
    // list has kMaxSetEntries places after its leading 'd', so a longer selection would not fit.
    if (rows.size() > static_cast<std::size_t>(kMaxSetEntries))
        RaiseFatal(FatalPrompter(), "!");
    for (;;) {
        std::array<std::uint8_t, kMaxSetEntries + 1> list{};
        list[0] = 'd';
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const ParamDesc* r = Row(rows[i]);
            if (!r) throw FatalError("Неверный индекс");
            if (r->size > 2) {
                SetLastError("Неверный параметр в списке:\n" +
                             Utf8Of(r->shortName, sizeof r->shortName) + "\n" +
                             Utf8Of(r->name, sizeof r->name) + "\nДлина " +
                             std::to_string(r->size));
                ShowLinkError();
                return 0;
            }
            // Only the low byte of the code is sent, so 0x0141 goes out as 0x41.
            list[i + 1] = static_cast<std::uint8_t>(r->code & 0xFF);
        }
        {
            // The list is stored for every read kind, also for those that do not send it.
            std::lock_guard<std::recursive_mutex> g(lock_);
            storedList_ = list;
            storedListLen_ = rows.size() + 1;
        }
        switch (sel_->Info().read) {
            case ParamRead::Snapshot: {
                const std::uint8_t id = 0xE1;
                int n = 40;
                std::lock_guard<std::recursive_mutex> g(lock_);
                return Request(&id, 1, replyBuffer_.data(), n, true, true);
            }
            case ParamRead::ByCode: {
                std::array<std::uint8_t, 8> ack{};
                int n = 1;
                std::lock_guard<std::recursive_mutex> g(lock_);
                const int ok = Request(list.data(), rows.size() + 1, ack.data(), n, true, true);
                // The ECU has accepted the list only if its single reply byte is 0; a good
                // exchange with another value still counts as failure.
                return ok && ack[0] == 0 ? 1 : 0;
            }
            default: {
                double v = 0;
                if (ReadParamByCode(sel_->Info().codes.rpm, v, 0, false)) return 1;
                // A port that was opened by this call has a fresh session, so a failed read is
                // final and no reconnect is tried.
                if (!wasOpen) {
                    if (CanPrompt()) Message(LastError(), MsgIcon::Information);
                    return 0;
                }
                // The ECU may have dropped a session the port outlived: reconnect once.
                ClosePort();
                if (!OpenPort(configuredPort_, false)) return 0;
                // Makes a second failure final, so the loop runs twice at most.
                wasOpen = false;
            }
        }
    }
}

// Reads all rows once and fills values in the same order. ByAddress needs an exchange for each
// row, while the other kinds take every value from one reply. An empty selection succeeds without
// touching stamp. On failure, values may already hold new numbers for the first rows.
int CEcuLink::ReadFrame(std::span<const int> rows, std::uint32_t& stamp,
                        std::span<double> values) {
    if (rows.empty()) return 1;
    if (values.size() < rows.size()) throw FatalError("!");
    const ParamDesc* first = Row(rows[0]);
    if (!first) throw FatalError("Неверный индекс");
    std::vector<std::uint8_t> req;
    int expected = 0;
    bool exact = true;
    if (!SingleRequest(*first, req, expected, exact)) RaiseFatal(FatalPrompter(), "!");
    const ParamRead how = sel_->Info().read;
    if (how == ParamRead::ByCode) {
        // This request names no codes, so the ECU must already hold the same rows in the same
        // order from SetupParamList. The reply is their values end to end: sizes 1, 2 and 1 make 4
        // bytes expected.
        req = {'c'};
        expected = 0;
        for (int row : rows) {
            const ParamDesc* r = Row(row);
            if (!r) throw FatalError("Неверный индекс");
            expected += r->size;
        }
        if (expected > 128) RaiseFatal(FatalPrompter(), "GetParamListRXBuf small");
    }

    // Sends whatever req holds at the time of the call, since it is captured by reference; the
    // ByAddress loop relies on this.
    auto exchange = [&](int& n) {
        if (RefusedForReservation()) return 0;
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (RefusedForReservation()) return 0;  // reserved while this waited for the lock
        // Transact does not touch the message switch, so it is turned off here under the lock and
        // on again whatever the result.
        messageSwitch_.store(0);
        bool negative = false;
        const int ok = Transact(*this, req.data(), req.size(), replyBuffer_.data(), n, negative, exact);
        messageSwitch_.store(1);
        // Taken after the reply and overwritten by each exchange, so a ByAddress frame carries the
        // time of its last row.
        stamp = svc_.clock->Stamp();
        return ok;
    };

    if (how == ParamRead::ByAddress) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const ParamDesc* r = Row(rows[i]);
            if (!r) throw FatalError("Неверный индекс");
            // Refills req and expected for this row before the exchange uses them.
            SingleRequest(*r, req, expected, exact);
            int n = expected;
            if (!exchange(n)) return 0;
            // Decoding under the lock: a user command's read must not overwrite the reply
            // buffer while this frame is taken from it.
            std::lock_guard<std::recursive_mutex> g(lock_);
            int pos = 0;
            if (!DecodeRow(rows[i], replyBuffer_, std::min(n, expected), pos, values[i]))
                return 0;
        }
        AfterGoodExchange();
        return 1;
    }

    int n = expected;
    if (!exchange(n)) return 0;
    std::lock_guard<std::recursive_mutex> g(lock_);
    const int len = std::min(n, expected);
    // A 17-byte snapshot passes without the repeated request byte, which ReadParam insists on; at
    // 18 bytes it must match, and 16 bytes are refused.
    if (how == ParamRead::Snapshot &&
        (len < 17 || (len == 18 && replyBuffer_[17] != kSnapshotRequest)))
        return 0;
    // One position runs through the whole reply, so rows must be decoded in the order given.
    int pos = 0;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!DecodeRow(rows[i], replyBuffer_, len, pos, values[i])) return 0;
    // Left until every value is decoded, since an exchange started from here could overwrite
    // replyBuffer_.
    AfterGoodExchange();
    return 1;
}

// Stops at the first zero byte or after n bytes, so text filling its whole field needs no
// terminator. Bytes are converted from the DOS to the Windows code page first, then to UTF-8.
std::string CEcuLink::TextOfReply(const std::uint8_t* bytes, int n) const {
    std::string cp;
    for (int i = 0; i < n && bytes[i] != 0; ++i) cp += static_cast<char>(DosToWinChar(bytes[i]));
    return cp1251::ToUtf8(cp);
}

int CEcuLink::ReadEcuString(char letter, std::string& text) {
    // Accepts t, u, v, w, y, z and {, the character after z; x is left out.
    const bool allowed = (letter >= 't' && letter <= 'w') || (letter >= 'y' && letter <= '{');
    if (!allowed) {
        SetLastError("Неверный запрос.");
        ShowLinkError();
        return 0;
    }
    const ParamDesc* r = Row(FindRowOrRaise(letter, 0));
    // The letter's row gives the text length, held within the buffer that receives it.
    const int size = std::clamp(r->size, 0, kReplyBufferSize);
    const std::uint8_t req[2] = {'a', static_cast<std::uint8_t>(letter)};
    std::lock_guard<std::recursive_mutex> g(lock_);
    int n = size;
    if (!Request(req, 2, replyBuffer_.data(), n, true, true)) return 0;
    text = TextOfReply(replyBuffer_.data(), std::min(n, size));
    return 1;
}

// The code itself is the whole request, and a reply of 16 bytes is expected.
int CEcuLink::ReadPassportField(std::uint8_t code, std::string& text) {
    if (code < 0x51 || code > 0x58) {
        SetLastError("Неверный запрос1.");
        ShowLinkError();
        return 0;
    }
    std::lock_guard<std::recursive_mutex> g(lock_);
    int n = 16;
    if (!Request(&code, 1, replyBuffer_.data(), n, true, true)) return 0;
    const int len = std::min(n, 16);
    // A first byte of 0xFF gives an empty text, and the call still returns 1. The length is tested
    // first so that an empty reply does not look at an older byte.
    text = len > 0 && replyBuffer_[0] == 0xFF ? std::string() : TextOfReply(replyBuffer_.data(), len);
    return 1;
}

}  // namespace tarvix::ecu
