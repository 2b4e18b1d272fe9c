#pragma once
// A scripted K-Line for the link's exact checks: a serial port whose "ECU" is a function
// from the bytes written to the bytes it answers, with the adapter's echo, in virtual time.
// Reads that find too few bytes wait their whole total time-out on the virtual clock, as a
// real port would.
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ecu/link/EcuLink.h"
#include "ecu/link/Framing.h"
#include "ecu/tables/Decode.h"
#include "platform/Clock.h"
#include "support/ScriptedPrompter.h"
#include "platform/SerialPort.h"

namespace tarvix::ecu::testing {

using Bytes = std::vector<std::uint8_t>;

struct FakeLine {
    VirtualClock* clock = nullptr;
    bool powered = true;
    // Wire bytes of the ECU's answer to one written frame; empty = silence.
    std::function<Bytes(const Bytes& frame)> ecu;
    std::deque<std::uint8_t> rx;
    std::vector<Bytes> writes;
    std::vector<std::uint32_t> writeTicks;
    SerialLine line;
    SerialTimeouts timeouts;
    bool dtr = false, rts = true;
    int breaks = 0;
    bool failWrite = false, failRead = false;
    int reads = 0;
    int failReadAt = -1;  // the read with this number (0 = first) fails
    int error = 5;
};

class FakePort final : public SerialPort {
public:
    explicit FakePort(std::shared_ptr<FakeLine> l) : l_(std::move(l)) {}
    bool GetLine(SerialLine& line) override { line = l_->line; return true; }
    bool SetLine(const SerialLine& line) override { l_->line = line; return true; }
    bool SetTimeouts(const SerialTimeouts& t) override { l_->timeouts = t; return true; }
    bool SetDtr(bool on) override { l_->dtr = on; return true; }
    bool SetRts(bool on) override { l_->rts = on; return true; }
    bool SetBreak(bool on) override { if (on) ++l_->breaks; return true; }
    bool PurgeReceive() override { l_->rx.clear(); return true; }
    bool Write(const std::uint8_t* d, std::size_t n, std::size_t& written) override {
        if (l_->failWrite) { written = 0; return false; }
        Bytes frame(d, d + n);
        l_->writes.push_back(frame);
        l_->writeTicks.push_back(l_->clock->TickMs());
        written = n;
        if (!l_->powered) return true;
        l_->rx.insert(l_->rx.end(), frame.begin(), frame.end());
        if (l_->ecu) {
            Bytes reply = l_->ecu(frame);
            l_->rx.insert(l_->rx.end(), reply.begin(), reply.end());
        }
        return true;
    }
    bool Read(std::uint8_t* d, std::size_t n, std::size_t& got) override {
        const int nr = l_->reads++;
        if (l_->failRead || nr == l_->failReadAt) { got = 0; return false; }
        got = 0;
        while (got < n && !l_->rx.empty()) {
            d[got++] = l_->rx.front();
            l_->rx.pop_front();
        }
        if (got < n)
            l_->clock->Advance(l_->timeouts.readTotalMultiplier * static_cast<std::uint32_t>(n) +
                               l_->timeouts.readTotalConstant);
        return true;
    }
    int LastError() const override { return l_->error; }

private:
    std::shared_ptr<FakeLine> l_;
};

class FakePorts final : public SerialPortFactory {
public:
    std::unique_ptr<SerialPort> Open(const std::string& device, int& error,
                                     bool& accessDenied) override {
        devices.push_back(device);
        if (openError != 0) {
            error = openError;
            accessDenied = denied;
            return nullptr;
        }
        return std::make_unique<FakePort>(line);
    }
    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    std::vector<std::string> devices;
    int openError = 0;
    bool denied = false;
};

// A parameter row for tests.
inline ParamDesc Row(std::int32_t code, int size, double scale = 1, int display = 1,
                     const char* shortName = "", int mask = 0, int isSigned = 0) {
    ParamDesc p{};
    p.code = code;
    std::snprintf(p.shortName, sizeof p.shortName, "%s", shortName);
    std::snprintf(p.name, sizeof p.name, "%s", shortName);
    p.size = size;
    p.mask = mask;
    p.scale = scale;
    p.isSigned = isSigned;
    p.display = display;
    return p;
}

// A type description with the given rows (row 0 first) and the real type's codes.
struct TestType {
    explicit TestType(int type, std::vector<ParamDesc> rows_) : rows(std::move(rows_)) {
        static const WellKnownCodes kCodes[12] = {
            {41, 21, 44, 63, 33, 26, 99, 0, 32, 30, 11, 91, 46},
            {13, 21, 16, 47, 32, 36, 69, 1, 42, 40, 4, 52, 18},
            {12, 21, 13, 21, 23, 9, 3, 1, 11, 19, 99, 14, 99},
            {92, 92, 99, 99, 99, 48, 99, 0, 99, 47, 99, 99, 99},
            {1, 1, 99, 3, 6, 8, 99, 0, 0, 12, 99, 11, 99},
            {23, 23, 23, 39, 47, 17, 54, 4, 21, 36, 99, 31, 99},
            {41, 21, 44, 63, 33, 26, 99, 0, 32, 30, 11, 91, 46},
            {12, 21, 13, 23, 25, 9, 3, 1, 11, 19, 99, 14, 99},
            {10, 10, 10, 43, 99, 6, 50, 128, 9, 31, 99, 21, 99},
            {16, 16, 20, 17, 25, 11, 99, 0, 14, 10, 99, 19, 99},
            {12, 21, 13, 23, 25, 9, 3, 1, 11, 19, 99, 14, 99},
            {41, 21, 44, 63, 33, 26, 99, 0, 32, 30, 11, 91, 46},
        };
        ParamDesc end{};
        end.code = -1;
        rows.push_back(end);
        info = EcuType(type);  // the type's own line and ways of reading
        info.params = std::span<const ParamDesc>(rows.data(), rows.size() - 1);
        info.controlImageSize = 0;
        info.pollPeriodMs = 100;
        info.codes = kCodes[type];
    }
    std::vector<ParamDesc> rows;
    EcuTypeInfo info{};
};

// A KWP reply frame of the ECU of type (data = service byte + 0x40, then the data).
inline Bytes KwpReply(int type, const Bytes& data) {
    return BuildKwpFrame(kKwpTester, EcuType(type).ecuAddress, data.data(), data.size());
}
inline Bytes EscapedReply(const Bytes& data) { return BuildEscapedFrame(data.data(), data.size()); }
inline Bytes AldlReply(const Bytes& data) { return BuildAldlFrame(data.data(), data.size()); }

// The request's data bytes from a KWP frame written by the tester.
inline Bytes KwpData(const Bytes& frame) {
    if (frame.size() < 4) return {};
    const std::size_t header = (frame[0] & 0x3F) ? 3 : 4;
    return Bytes(frame.begin() + static_cast<long>(header), frame.end() - 1);
}

// The data bytes of an escaped frame written by the tester (checksum dropped).
inline Bytes EscapedData(const Bytes& frame) {
    Bytes d;
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
        if (frame[i] == kEscapePrefix) { d.push_back(frame[i + 1] == 0 ? 0x40 : 0x0D); ++i; }
        else d.push_back(frame[i]);
    }
    if (!d.empty()) d.pop_back();
    return d;
}

// An ECU that answers every request of the connection step and the frame reads with
// zeros of the right length (values the tests do not look at).
inline std::function<Bytes(const Bytes&)> GoodEcu(int type) {
    return [type](const Bytes& f) -> Bytes {
        switch (EcuType(type).framing) {
            case Framing::Kwp: {
                Bytes d = KwpData(f);
                if (d.empty()) return {};
                if (d[0] == 0x81) return KwpReply(type, {0xC1, type == 9 ? std::uint8_t(0xEF) : std::uint8_t(0x6B), 0x8F});
                if (d[0] == 0x21) {
                    Bytes r(static_cast<std::size_t>(FixedReplyLength(type)) + 1, 0);
                    r[0] = 0x61;
                    r[1] = 0x01;
                    return KwpReply(type, r);
                }
                if (d[0] == 0x3E && d.size() > 1) return {};
                if (d[0] == 0x20) return KwpReply(type, {0x60, 0, 0, 0});
                return KwpReply(type, {static_cast<std::uint8_t>(d[0] + 0x40)});
            }
            case Framing::Aldl: {
                Bytes r(type == 5 ? 64 : 66, 0);
                return AldlReply(r);
            }
            case Framing::Raw:
                if (type == 4 && f[0] == 0xE1) return Bytes(40, 'A');
                if (type == 4 && f[0] == 0x11) { Bytes r(18, 0); r[17] = 0x11; return r; }
                if (type == 3 && f[0] == 'r') return Bytes{1};
                return {};
            case Framing::Escaped: {
                Bytes d = EscapedData(f);
                if (d.empty()) return {};
                if (d[0] == 'a') return EscapedReply({7});
                if (d[0] == 'd') return EscapedReply({0});
                return {};
            }
        }
        return {};
    };
}

// Clock, prompter, scripted line and a link of one type, wired together.
struct LinkRig {
    explicit LinkRig(int type, std::vector<ParamDesc> rows = {})
        : tt(type, rows.empty() ? DefaultRows(type) : std::move(rows)) {
        prompter.clock = &clock;
        ports.line->clock = &clock;
        LinkServices s;
        s.clock = &clock;
        s.prompter = &prompter;
        s.ports = &ports;
        s.typeName = [](int t) { return "T" + std::to_string(t); };
        s.keepAliveTimer = &timer;
        s.selection = &selection;
        link = std::make_unique<CEcuLink>(s);
        link->SetEcuType(&tt.info);
        link->SetConfiguredPort(2);
    }

    static std::vector<ParamDesc> DefaultRows(int type) {
        std::vector<ParamDesc> r{Row(0, 1, 0, 0)};
        const int rpmSize = (type == 4 || type == 5) ? 2 : 1;
        TestType probe(type, {});
        r.push_back(Row(probe.info.codes.rpm, rpmSize, 40, 1, "FREQ"));
        if (probe.info.codes.probe != probe.info.codes.rpm)
            r.push_back(Row(probe.info.codes.probe, 1, 1, 1, "PROBE"));
        return r;
    }

    FakeLine& line() { return *ports.line; }

    // Opens COM2 against a well-behaved ECU of the type (the connection step succeeds),
    // then hands the line to ecu (when given).
    int Open(std::function<Bytes(const Bytes&)> ecu = {}) {
        line().ecu = GoodEcu(tt.info.index);
        const int ok = link->OpenPort(2, false);
        if (ecu) line().ecu = std::move(ecu);
        return ok;
    }

    VirtualClock clock{100000};
    tarvix::testing::ScriptedPrompter prompter;
    FakePorts ports;
    ManualLinkTimer timer;
    TestType tt;
    EcuSelection selection;  // the program's one selection, which the link reads and sets
    std::unique_ptr<CEcuLink> link;
};

}  // namespace tarvix::ecu::testing
