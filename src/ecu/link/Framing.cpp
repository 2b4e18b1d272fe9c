/*
 * Wraps request bytes in the framing of the ECU type, sends them, and checks and unwraps what
 * comes back. Transact drives one exchange: SendRequest builds and writes the frame, ReceiveReply
 * picks the matching receiver, and a busy answer starts the round again. A handheld connection
 * uses the escaped framing whatever the type. Throughout, count goes in as the expected length,
 * which is also the room in buf, and comes out as the length received, which can be larger than
 * what was copied. Failures leave their text in the link and return 0.
 */
#include "ecu/link/Framing.h"

#include <array>

#include "ecu/link/EcuLink.h"
#include "platform/FatalError.h"

namespace tarvix::ecu {

namespace {

constexpr int kWorkArea = kReplyAreaBytes;


// Waits only for what is left of the gap since the last activity: with a gap of 150 and 40 ms gone
// it sleeps 110. A last activity of 0 means none is recorded, so there is no wait.
void SleepRestOfGap(CEcuLink& link, std::uint32_t gapMs) {
    const std::uint32_t last = link.LastActivity();
    if (last == 0) return;
    const std::uint32_t since = link.clock().TickMs() - last;
    if (since < gapMs) link.clock().SleepMs(gapMs - since);
}

// The common end of a failed reply: activity time, the text shown, failure.
int Failed(CEcuLink& link, std::string text) {
    // An empty text means ReadPort has already stored the port's error, which must not be
    // overwritten.
    if (!text.empty()) link.SetLastError(std::move(text));
    link.TouchActivity();
    link.ShowLinkError();
    return 0;
}

// Takes the frame in pieces, since each header byte decides what may follow: format, tester
// address, ECU address, an optional length byte, then data and checksum in one read. On a refusal
// by the ECU it sets negative, and busy as well when the request is worth repeating.
int ReceiveKwp(CEcuLink& link, std::uint8_t requestFirst, std::uint8_t* buf, int& count,
               bool& negative, bool& busy) {
    const int capacity = count;
    const std::uint8_t ecu = link.TypeInfo()->ecuAddress;
    // Fits the longest frame exactly: 4 header bytes, 255 data bytes and the checksum.
    std::array<std::uint8_t, 260> f{};
    std::size_t got = 0;
    using R = CEcuLink::ReadResult;

    if (link.ReadPort(&f[0], 1, got) == R::Failed) return Failed(link, {});
    if (got == 0) return Failed(link, "Нет ответа.");
    if ((f[0] & 0xC0) != 0x80) return Failed(link, "Неверный заголовок (тип) пакета.");
    if (link.ReadPort(&f[1], 1, got) == R::Failed) return Failed(link, {});
    if (got == 0 || f[1] != kKwpTester) return Failed(link, "Неверный заголовок (флаг) пакета.");
    if (link.ReadPort(&f[2], 1, got) == R::Failed) return Failed(link, {});
    if (got == 0 || f[2] != ecu) return Failed(link, "Неверный заголовок (источник) пакета.");
    std::size_t header = 3;
    // The low six bits hold the data length, 1 to 63. Zero means that a fourth header byte carries
    // it, so 0x80 followed later by 0x50 announces 80 data bytes.
    int dlen = f[0] & 0x3F;
    if (dlen == 0) {
        if (link.ReadPort(&f[3], 1, got) == R::Failed) return Failed(link, {});
        if (got == 0 || f[3] == 0) return Failed(link, "Неверный заголовок (длина) пакета.");
        dlen = f[3];
        header = 4;
    }
    const std::size_t want = static_cast<std::size_t>(dlen) + 1;
    if (link.ReadPort(&f[header], want, got) == R::Failed) return Failed(link, {});
    if (got < want) return Failed(link, "Пакет принят не полностью.");
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < header + static_cast<std::size_t>(dlen); ++i) sum += f[i];
    if (sum != f[header + static_cast<std::size_t>(dlen)])
        return Failed(link, "Ошибка контрольной суммы пакета");

    const std::uint8_t* data = &f[header];
    // A positive reply starts with the request's first byte plus 0x40, so 0x21 is answered by
    // 0x61. A refusal is 0x7F, the request's first byte and a reason.
    if (data[0] != static_cast<std::uint8_t>(requestFirst + 0x40)) {
        if (data[0] == 0x7F && dlen >= 2 && data[1] == requestFirst) {
            negative = true;
            const std::uint8_t reason = dlen >= 3 ? data[2] : 0;
            if (reason == 0x21) busy = true;
            link.SetLastError(NegativeReplyText(reason));
        } else if (data[0] == 0x7F) {
            link.SetLastError("Ошибка формата (запрос).");
        } else {
            link.SetLastError("Ошибка формата ответа (7F).");
        }
        link.ShowLinkError();
        return 0;
    }
    // The leading reply byte is left out of buf and count. Copying stops at capacity but count
    // does not: 5 data bytes into room for 2 copy 2 and report 4.
    const int n = dlen - 1;
    for (int i = 0; i < n && i < capacity; ++i) buf[i] = data[1 + i];
    count = n;
    return 1;
}

// The second byte gives the length, offset by kAldlLengthBase, and is checked against that base
// before anything is subtracted from it.
int ReceiveAldl(CEcuLink& link, std::uint8_t* buf, int& count) {
    const int capacity = count;
    std::array<std::uint8_t, 260> f{};
    std::size_t got = 0;
    using R = CEcuLink::ReadResult;
    if (link.ReadPort(&f[0], 1, got) == R::Failed) return Failed(link, {});
    if (got == 0) return Failed(link, "Нет ответа.");
    if (f[0] != kAldlHeader) return Failed(link, "Неверный заголовок (флаг) пакета.");
    if (link.ReadPort(&f[1], 1, got) == R::Failed) return Failed(link, {});
    if (got == 0 || f[1] < kAldlLengthBase)
        return Failed(link, "Неверный заголовок (длина) пакета.");
    // The rest of the frame after its two header bytes, checksum included. It is at most 0xFF -
    // 0x54 = 171 bytes, so it fits in f.
    const std::size_t want = static_cast<std::size_t>(f[1]) - 0x54;
    if (link.ReadPort(&f[2], want, got) == R::Failed) return Failed(link, {});
    if (got < want) return Failed(link, "Пакет принят не полностью.");
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < 2 + want; ++i) sum += f[i];
    // The last byte is the two's complement of the sum of the others, so an intact frame adds up
    // to 0 modulo 256.
    if (sum != 0) return Failed(link, "Ошибка контрольной суммы пакета");
    const int n = f[1] - kAldlLengthBase;
    for (int i = 0; i < n && i < capacity; ++i) buf[i] = f[2 + static_cast<std::size_t>(i)];
    count = n;
    return 1;
}

// This framing has no header or checksum, so any byte received makes a reply. A short one succeeds
// too, with zeros behind it in buf; ReceiveReply judges the length when exact is set.
int ReceiveRaw(CEcuLink& link, std::uint8_t* buf, int& count) {
    const int expected = count;
    for (int i = 0; i < expected; ++i) buf[i] = 0;
    std::size_t got = 0;
    if (expected > 0 &&
        link.ReadPort(buf, static_cast<std::size_t>(expected), got) == CEcuLink::ReadResult::Failed)
        return Failed(link, {});
    if (got == 0) return Failed(link, "Нет ответа.");
    count = static_cast<int>(got);
    return 1;
}

// The length is not announced, so bytes are collected one at a time up to the frame end and only
// then unescaped and checked. A time-out or a full work area before the frame end fails the reply.
int ReceiveEscaped(CEcuLink& link, std::uint8_t* buf, int& count, bool exact) {
    const int capacity = count;
    std::vector<std::uint8_t> raw;
    raw.reserve(64);
    for (;;) {
        std::uint8_t b = 0;
        std::size_t got = 0;
        if (link.ReadPort(&b, 1, got) == CEcuLink::ReadResult::Failed) return Failed(link, {});
        if (got == 0 || raw.size() >= kWorkArea) {
            if (raw.empty()) return Failed(link, "Нет ответа.");
            if (exact)
                return Failed(link, "Ожидалось " + std::to_string(capacity) + ", пришло " +
                                        std::to_string(raw.size()) + " байт");
            return Failed(link, "Нет признака конца пакета.");
        }
        raw.push_back(b);
        if (b == kFrameEnd) break;
    }
    std::uint8_t sum = 0;
    int yielded = 0;
    std::size_t i = 0;
    const std::size_t end = raw.size() - 1;  // index of the terminating 0x0D
    while (i < end) {
        std::uint8_t v = raw[i];
        sum += raw[i];
        if (raw[i] == kEscapePrefix) {
            // Reading one past i stays inside raw, because i is below end and raw[end] is the
            // terminator. A prefix right before the terminator is refused by the next test.
            const std::uint8_t next = raw[i + 1];
            if (i + 1 >= end || (next != 0x00 && next != 0xCD))
                return Failed(link, "Ошибка префикса 40.");
            // Summing the escaped pair gives the same as summing the plain byte: 0x40 + 0x00 is
            // 0x40, and 0x40 + 0xCD is 0x10D, which is 0x0D modulo 256. The result therefore
            // agrees with BuildEscapedFrame, which sums the plain bytes.
            sum += next;
            v = next == 0x00 ? 0x40 : 0x0D;
            i += 2;
        } else {
            i += 1;
        }
        if (yielded < capacity) buf[yielded] = v;
        // Counts bytes beyond capacity too, so that a reply that is too long is seen as such.
        ++yielded;
    }
    if (sum != 0) return Failed(link, "Ошибка контрольной суммы пакета");
    // A lone frame end sums to 0 and passes the checksum, so an empty frame has to be caught here.
    if (i != end || yielded == 0) return Failed(link, "Нет сигнала EOL");
    // The checksum was copied too; it is not part of the reply.
    count = yielded - 1;
    // Clears the copied checksum: 6 decoded bytes with room for 8 give a count of 5 and a zero in
    // buf[5].
    if (count < capacity) buf[count] = 0;
    return 1;
}

}  // namespace

// Up to 63 data bytes the length sits in the first byte; from 64 on that byte is 0x80 and a fourth
// one holds it. Target 0x10, source 0xF1 and the single byte 0x82 give 81 10 F1 82 04, since the
// sum 0x204 is kept modulo 256. More than 255 bytes give an empty frame.
std::vector<std::uint8_t> BuildKwpFrame(std::uint8_t target, std::uint8_t source,
                                        const std::uint8_t* data, std::size_t len) {
    if (len > 255) return {};
    const std::size_t header = len < 64 ? 3 : 4;
    std::vector<std::uint8_t> f(header + len + 1);
    f[0] = static_cast<std::uint8_t>(len < 64 ? 0x80 + len : 0x80);
    f[1] = target;
    f[2] = source;
    if (header == 4) f[3] = static_cast<std::uint8_t>(len);
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < len; ++i) f[header + i] = data[i];
    for (std::size_t i = 0; i < header + len; ++i) sum += f[i];
    f[header + len] = sum;
    return f;
}

std::vector<std::uint8_t> BuildAldlFrame(const std::uint8_t* data, std::size_t len) {
    // The length byte is the base plus len and must fit in 8 bits; a longer request gives an empty
    // frame.
    if (len > 255u - kAldlLengthBase) return {};
    std::vector<std::uint8_t> f(2 + len + 1);
    f[0] = kAldlHeader;
    f[1] = static_cast<std::uint8_t>(kAldlLengthBase + len);
    for (std::size_t i = 0; i < len; ++i) f[2 + i] = data[i];
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < 2 + len; ++i) sum += f[i];
    f[2 + len] = static_cast<std::uint8_t>(0x100 - sum);
    return f;
}

std::vector<std::uint8_t> BuildEscapedFrame(const std::uint8_t* data, std::size_t len) {
    std::vector<std::uint8_t> f;
    // The worst case: every data byte and the checksum doubled by escaping, plus the frame end.
    f.reserve(len * 2 + 3);
    std::uint8_t sum = 0;
    auto put = [&f](std::uint8_t b) {
        if (b == kFrameEnd) { f.push_back(kEscapePrefix); f.push_back(0xCD); }
        else if (b == kEscapePrefix) { f.push_back(kEscapePrefix); f.push_back(0x00); }
        else f.push_back(b);
    };
    for (std::size_t i = 0; i < len; ++i) {
        sum += data[i];
        put(data[i]);
    }
    // The checksum goes through put as well, since it may itself equal the frame end or the
    // prefix. The single byte 0x0D becomes 40 CD F3 0D, and 0x40 + 0xCD + 0xF3 = 0x200 sums to 0
    // at the receiver.
    put(static_cast<std::uint8_t>(0x100 - sum));
    f.push_back(kFrameEnd);
    return f;
}

// The texts are literals, so the pointer stays valid and nobody frees it. ReceiveKwp passes 0 for
// a refusal without a reason byte, which gets the default text.
const char* NegativeReplyText(std::uint8_t code) {
    switch (code) {
        case 0x10: return "ЭБУ отклонил запрос";
        case 0x11: return "ЭБУ не поддерживает запрос";
        case 0x12: return "аргументы неверны";
        case 0x21: return "ЭБУ занят";
        case 0x22: return "условия неверны";
        case 0x31: return "ЭБУ не поддерживает команду";
        case 0x33: return "нет доступа";
        case 0x37: return "рано";
        case 0x72: return "ЭБУ отклонил запрос";
        case 0x77: return "ош. контрольной суммы в ЭБУ";
        default: return "Неизвестный отказ ЭБУ.";
    }
}

int SendRequest(CEcuLink& link, const std::uint8_t* data, std::size_t len) {
    SerialPort* port = link.Port();
    if (!port) {
        link.SetLastError("Порт не инициализирован!");
        link.ShowLinkError();
        return 0;
    }
    // Leftover bytes of an earlier exchange would otherwise be counted as this frame's echo or
    // read as its reply.
    port->PurgeReceive();
    const int type = link.Type();
    if (type < 0 || type > 11)
        RaiseFatal(link.FatalPrompter(), "блок не описан");
    const EcuTypeInfo& info = *link.TypeInfo();
    const Framing framing = link.Handheld() ? Framing::Escaped : info.framing;
    std::vector<std::uint8_t> frame;
    switch (framing) {
        case Framing::Kwp:
            // Only the KWP and ALDL framings keep a pause since the last activity, the first an
            // adjustable one and the second 20 ms; the other two send at once.
            SleepRestOfGap(link, static_cast<std::uint32_t>(link.RequestGapMs()));
            if (len > 255) {
                link.SetLastError("Длина пакета " + std::to_string(len) + ">255");
                link.ShowLinkError();
                return 0;
            }
            frame = BuildKwpFrame(info.ecuAddress, kKwpTester, data, len);
            break;
        case Framing::Aldl:
            SleepRestOfGap(link, 20);
            if (len > 255u - kAldlLengthBase) {
                link.SetLastError("Длина пакета " + std::to_string(kAldlLengthBase + len) + ">255");
                link.ShowLinkError();
                return 0;
            }
            frame = BuildAldlFrame(data, len);
            break;
        case Framing::Raw:
            frame.assign(data, data + len);
            break;
        case Framing::Escaped:
            frame = BuildEscapedFrame(data, len);
            break;
    }
    return link.WriteWithEcho(frame);
}

// Receives one reply and applies the length rule. count is changed only on success; after a
// failure it still holds the expected length.
int ReceiveReply(CEcuLink& link, std::uint8_t requestFirst, std::uint8_t* buf, int& count,
                 bool exact, bool& negative, bool& busy) {
    negative = false;
    busy = false;
    const int expected = count;
    // Refuses lengths that could not fit the work area, before anything is read.
    if (expected < 0 || expected + (exact ? 1 : 0) + 2 > kWorkArea)
        return Failed(link, "query len error");
    if (!link.Port()) return Failed(link, "Порт не инициализирован!");
    const EcuTypeInfo& info = *link.TypeInfo();
    const Framing framing = link.Handheld() ? Framing::Escaped : info.framing;
    int ok = 0;
    int n = expected;
    switch (framing) {
        case Framing::Kwp: ok = ReceiveKwp(link, requestFirst, buf, n, negative, busy); break;
        case Framing::Aldl: ok = ReceiveAldl(link, buf, n); break;
        case Framing::Raw: ok = ReceiveRaw(link, buf, n); break;
        case Framing::Escaped: ok = ReceiveEscaped(link, buf, n, exact); break;
    }
    if (!ok) return 0;

    link.TouchActivity();
    if (!exact || n == expected) {
        count = n;
        return 1;
    }
    if (!link.Handheld() && info.wrongLengthWarns) {
        // The hint appears at most once until identHint_ is set again, which OpenPort does for KWP
        // types. Replies of 30 bytes or fewer do not trigger it.
        if (link.IdentHint() == 1 && n > 30 && link.CanPrompt()) {
            // The types whose data block has the length that came, the latest first.
            std::string likely;
            for (int t = kEcuTypeCount - 1; t >= 0; --t) {
                const EcuTypeInfo& other = EcuType(t);
                if (!other.wrongLengthWarns || other.blockLength != n) continue;
                likely += (likely.empty() ? "" : " или ") + link.TypeName(t);
            }
            if (likely.empty()) likely = "неизвестный блок";
            link.Message("Неверная длина пакета.\nВозможно, выбран неверный блок - " +
                             link.TypeName(link.Type()) + ".\nБольше похоже на " + likely + ".",
                         MsgIcon::Warning, true);
            link.SetIdentHint(0);
        }
        // For these types a wrong length still succeeds, even with exact set, so the caller has to
        // look at count before using buf.
        count = n;
        return 1;
    }
    return Failed(link, "Неверная длина ответа.");
}

// Runs send and receive until the answer is something other than busy or a step fails. On a mode-1
// reply it also masks the fault bytes, stores their summary in the link and rewrites a flag byte
// inside buf, so the caller does not see exactly what the ECU sent.
int Transact(CEcuLink& link, const std::uint8_t* data, std::size_t len, std::uint8_t* buf,
             int& count, bool& negative, bool exact) {
    const int expected = count;
    for (;;) {
        negative = false;
        if (!SendRequest(link, data, len)) return 0;
        const EcuTypeInfo& info = *link.TypeInfo();
        const Framing framing = link.Handheld() ? Framing::Escaped : info.framing;
        // With no reply expected, these framings are done once the echo is in. KWP still reads,
        // since its answer tells acceptance from refusal.
        if (expected == 0 && framing != Framing::Kwp) {
            count = 0;
            return 1;
        }
        int n = expected;
        bool busy = false;
        const int ok = ReceiveReply(link, len > 0 ? data[0] : 0, buf, n, exact, negative, busy);
        if (ok && len > 0 && data[0] == 1 && !link.Handheld()) {
            // n may exceed the room in buf, so the fault code relies only on bytes that were
            // really copied.
            const int avail = n < expected ? n : expected;
            AldlFaultSummary s;
            static constexpr std::uint8_t kMask5[6] = {0xF3, 0xA0, 0x18, 0x7C, 0x66, 0x17};
            static constexpr std::uint8_t kMask8[3] = {0xFF, 0xDD, 0x77};
            // The highest byte read is buf[10 + 5], hence at least 16 bytes.
            if (info.faults == FaultBits::SixCurrentSixStored && avail >= 16) {
                for (int i = 0; i < 6; ++i) {
                    // Only bits in the mask count as faults: 0x0C in the first byte gives 0x0C &
                    // 0xF3 = 0, so it raises nothing.
                    s.current[static_cast<std::size_t>(i)] = buf[3 + i] & kMask5[i];
                    s.stored[static_cast<std::size_t>(i)] = buf[10 + i] & kMask5[i];
                    s.anyCurrent = s.anyCurrent || s.current[static_cast<std::size_t>(i)] != 0;
                    s.anyStored = s.anyStored || s.stored[static_cast<std::size_t>(i)] != 0;
                }
                // The received byte 9 is replaced by a summary: bit 0 for any current fault, bit 1
                // for any stored one, so both together give 3.
                buf[9] = static_cast<std::uint8_t>((s.anyCurrent ? 1 : 0) | (s.anyStored ? 2 : 0));
                link.StoreFaultSummary(s);
            } else if (info.faults == FaultBits::ThreeCurrent && avail > 0x33) {
                for (int i = 0; i < 3; ++i) {
                    s.current[static_cast<std::size_t>(i)] = buf[3 + i] & kMask8[i];
                    s.anyCurrent = s.anyCurrent || s.current[static_cast<std::size_t>(i)] != 0;
                }
                // Only bit 0 is set or cleared to show a current fault; the other bits of this
                // byte stay as received.
                if (s.anyCurrent) buf[0x33] |= 1;
                else buf[0x33] &= static_cast<std::uint8_t>(~1u);
                link.StoreFaultSummary(s);
            }
        }
        if (busy) {
            // The whole request is sent again after the pause, with negative, busy and the
            // expected length reset for the new round.
            link.clock().SleepMs(200);
            continue;
        }
        count = n;
        return ok;
    }
}

}  // namespace tarvix::ecu
