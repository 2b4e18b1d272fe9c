#pragma once
// An engine over a fresh base for the request tests: a base file in a temporary
// directory, its dispatcher, and helpers to build record wire forms and run requests.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/BaseFile.h"
#include "db/Dispatcher.h"
#include "net/Packet.h"
#include "net/Protocol.h"
#include "platform/Clock.h"
#include "support/ScriptedPrompter.h"
#include "support/TempDir.h"

namespace tarvix::db::testing {

using net::Bytes;

// Record wire form, field by field.
struct WireRec {
    Bytes bytes;
    WireRec& N(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    WireRec& S(const std::string& s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
        return *this;
    }
    WireRec& X(const std::string& text, std::uint32_t xdir = 0) {
        N(xdir).N(static_cast<std::uint32_t>(text.size()));
        if (!text.empty()) {
            N(1);
            bytes.insert(bytes.end(), text.begin(), text.end());
        }
        return *this;
    }
};

inline std::uint32_t U32At(const Bytes& b, std::size_t off) {
    std::uint32_t v = 0;
    if (off + 4 <= b.size()) std::memcpy(&v, b.data() + off, 4);
    return v;
}

struct EngineEnv {
    tarvix::testing::TempDir dir;
    tarvix::testing::ScriptedPrompter prompter;
    VirtualClock clock;
    std::unique_ptr<BaseFile> base;
    std::unique_ptr<Dispatcher> engine;

    EngineEnv() {
        BaseOptions o;
        o.dir = dir.Path();
        o.prompter = &prompter;
        o.clock = &clock;
        o.backupOnOpen = false;
        base = std::make_unique<BaseFile>(o);
        prompter.answers.push_back(true);  // create the new base
        base->Open();
        prompter.answers.clear();
        engine = std::make_unique<Dispatcher>(*base);
    }
    ~EngineEnv() {
        engine.reset();
        base.reset();
    }

    Bytes Run(int session, const Bytes& request) { return engine->Execute(session, request); }
    static std::uint16_t StatusOf(const Bytes& reply) { return net::PacketHead(reply); }
    std::vector<Bytes> Notes(int session) { return engine->Sessions().Get(session)->TakeOutbox(); }

    // Creates a table by request and returns its number.
    int Table(const std::string& name, std::uint8_t type, const std::vector<net::req::FieldLayout>& fields) {
        const Bytes r = Run(0, net::req::CreateTable(name, false, type, fields));
        if (StatusOf(r) != 0) return -1;
        return base->FindTable(name);
    }
};

}  // namespace tarvix::db::testing
