// Input: byte 0 chooses the ECU type (mod 12), byte 1 the exact flag (bit 0) and whether a
// single parameter is read (bit 1); the rest is what the ECU sends after the echo. Every
// framing must reject or accept it without reading or writing out of bounds.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "ecu/link/EcuLink.h"
#include "ecu/link/Framing.h"
#include "platform/Clock.h"
#include "platform/FatalError.h"

namespace {

using namespace tarvix;

// State shared by the entry point and the ports, which hold references to it, so it has to outlive
// the link. rx is what the link can still read; reply is added to it again after each write once
// connecting is false.
struct Wire {
    int type = 0;
    bool connecting = true;  // the connection step gets good answers, the rest the input
    std::deque<std::uint8_t> rx;
    std::vector<std::uint8_t> reply;
};

// Builds an answer in the framing of the type, so that the connection step can succeed and the
// input reaches the code behind it.
std::vector<std::uint8_t> GoodAnswer(int type, const std::uint8_t* frame, std::size_t n) {
    using ecu::Framing;
    switch (ecu::EcuType(type).framing) {
        case Framing::Kwp: {
            // The service byte follows three header bytes; a shorter frame counts as service 0. A
            // positive answer carries the service plus 0x40, so 0x21 gives 0x61, and 0x81 gives
            // 0xC1 with two more bytes.
            const std::uint8_t sid = n > 3 ? frame[3] : 0;
            std::vector<std::uint8_t> d{static_cast<std::uint8_t>(sid + 0x40)};
            if (sid == 0x81) d = {0xC1, static_cast<std::uint8_t>(type == 9 ? 0xEF : 0x6B), 0x8F};
            return ecu::BuildKwpFrame(ecu::kKwpTester, ecu::EcuType(type).ecuAddress, d.data(), d.size());
        }
        case Framing::Aldl: {
            std::vector<std::uint8_t> d(type == 5 ? 64 : 66, 0);
            return ecu::BuildAldlFrame(d.data(), d.size());
        }
        case Framing::Raw:
            return std::vector<std::uint8_t>(type == 4 ? 40 : 2, 0);
        case Framing::Escaped:
            return {0, 0, 0, 0x0D};
    }
    return {};
}

class FuzzPort final : public SerialPort {
public:
    explicit FuzzPort(Wire& w) : w_(w) {}
    bool GetLine(SerialLine&) override { return true; }
    bool SetLine(const SerialLine&) override { return true; }
    bool SetTimeouts(const SerialTimeouts&) override { return true; }
    bool SetDtr(bool) override { return true; }
    bool SetRts(bool) override { return true; }
    bool SetBreak(bool) override { return true; }
    bool PurgeReceive() override { w_.rx.clear(); return true; }
    // The written bytes are queued first as the line's echo, then the answer. Nothing is cleared
    // here, so answers to several writes pile up until the link reads or purges them.
    bool Write(const std::uint8_t* d, std::size_t n, std::size_t& written) override {
        w_.rx.insert(w_.rx.end(), d, d + n);
        const auto reply = w_.connecting ? GoodAnswer(w_.type, d, n) : w_.reply;
        w_.rx.insert(w_.rx.end(), reply.begin(), reply.end());
        written = n;
        return true;
    }
    // An answer that is too short shows as got below n, down to 0, and not as a failed read.
    bool Read(std::uint8_t* d, std::size_t n, std::size_t& got) override {
        got = 0;
        while (got < n && !w_.rx.empty()) { d[got++] = w_.rx.front(); w_.rx.pop_front(); }
        return true;
    }
    int LastError() const override { return 0; }

private:
    Wire& w_;
};

class FuzzPorts final : public SerialPortFactory {
public:
    explicit FuzzPorts(Wire& w) : w_(w) {}
    std::unique_ptr<SerialPort> Open(const std::string&, int&, bool&) override {
        return std::make_unique<FuzzPort>(w_);
    }

private:
    Wire& w_;
};

ecu::ParamDesc Row(std::int32_t code, int size, int display, int mask = 0, int isSigned = 0) {
    ecu::ParamDesc p{};
    p.code = code;
    p.size = size;
    p.scale = 0.5;
    p.display = display;
    p.mask = mask;
    p.isSigned = isSigned;
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int type = data[0] % 12;
    const bool exact = data[1] & 1;
    const bool single = data[1] & 2;
    Wire wire;
    wire.type = type;
    // With an input of just two bytes the reply is empty, and the link gets nothing but its echo.
    wire.reply.assign(data + 2, data + size);

    // Static because the parameter span below refers to this array. The closing row with code -1
    // stays outside the span, which leaves rows 0 to 4, the ones used in both branches below.
    static ecu::ParamDesc rows[] = {Row(0, 1, 1), Row(1, 2, 13), Row(3, 2, 6), Row(5, 1, 0, 4),
                                    Row(7, 4, 2, 0, 1), Row(-1, 0, 0)};
    // A copy, so that the changes below leave the shared type description alone.
    ecu::EcuTypeInfo info = ecu::EcuType(type);  // the type's line and ways of reading
    info.params = std::span<const ecu::ParamDesc>(rows, 5);
    info.pollPeriodMs = 100;
    // Both codes are set to 1, which the replaced table has in its row 1.
    info.codes.rpm = 1;
    info.codes.probe = 1;

    VirtualClock clock;
    FuzzPorts ports(wire);
    ecu::LinkServices s;
    s.clock = &clock;
    s.ports = &ports;
    ecu::CEcuLink link(s);
    link.SetEcuType(&info);
    try {
        link.OpenPort(1, false);
        if (!link.IsOpen()) return 0;
        // Switched only after the port is open; earlier, the input would have to pass for a valid
        // connection answer before any other reply could be tried.
        wire.connecting = false;
        if (single) {
            double v;
            for (int r = 0; r < 5; ++r) link.ReadParam(r, v, false);
        } else {
            const int set[] = {0, 1, 2, 3, 4};
            std::uint32_t stamp;
            double v[5];
            link.ReadFrame(set, stamp, v);
            std::uint8_t buf[64];
            // The larger count is exactly the size of buf, so a reply can fill it to its last byte
            // and a write past it is one a sanitizer can catch.
            int count = exact ? 33 : 64;
            bool negative;
            const std::uint8_t req[] = {0x21, 0x01};
            ecu::Transact(link, req, 2, buf, count, negative, exact);
        }
    } catch (const FatalError&) {
        // Rows that cannot be decoded from this type's replies end the operation.
    }
    return 0;
}
