// A writer killed at random moments, and base files damaged at random: every outcome must
// be a sound base holding a prefix of the work, or a detected damage with the roll-back.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "db/BaseFile.h"
#include "db/storage_fixture.h"
#include "platform/Cp1251.h"

namespace tarvix::db {
namespace {

using testing::PeopleFields;
using testing::StorageEnv;
using testing::Wire;
using tarvix::testing::ReadFileBytes;
using tarvix::testing::WriteFileBytes;

std::uint32_t EnvNumber(const char* name, std::uint32_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10)) : fallback;
}

struct Op {
    enum Kind { Insert, Update, Delete } kind;
    std::uint32_t id;
    std::string note;
};

std::string RandomText(std::mt19937& rng) {
    std::size_t len = rng() % 4 == 0 ? 0 : rng() % 3000;
    std::string s(len, 'a');
    for (auto& c : s) c = static_cast<char>('a' + rng() % 26);
    return s;
}

std::vector<Op> MakeOps(std::uint32_t seed, int n) {
    std::mt19937 rng(seed);
    std::vector<std::uint32_t> live;
    std::uint32_t next = 1;
    std::vector<Op> ops;
    for (int i = 0; i < n; ++i) {
        std::uint32_t r = rng() % 100;
        if (live.empty() || r < 55) {
            ops.push_back({Op::Insert, next, RandomText(rng)});
            live.push_back(next++);
        } else if (r < 85) {
            ops.push_back({Op::Update, live[rng() % live.size()], RandomText(rng)});
        } else {
            std::size_t k = rng() % live.size();
            ops.push_back({Op::Delete, live[k], ""});
            live.erase(live.begin() + static_cast<long>(k));
        }
    }
    return ops;
}

using State = std::map<std::uint32_t, std::string>;

// Wide records, so that the table grows (and moves the table after it) within a round.
std::vector<FieldDesc> WorkFields() {
    auto f = PeopleFields();
    f.push_back({"Pad", 'S', 1500, 0, ""});
    return f;
}

void Apply(State& s, const Op& op) {
    if (op.kind == Op::Delete) s.erase(op.id);
    else s[op.id] = op.note;
}

// The child: runs the operations on the base, reporting each completed one on the pipe.
// hold: read end of a pipe the parent keeps open; when it closes (the parent is gone) the
// waiting writer ends instead of waiting for ever.
[[noreturn]] void RunWriter(const BaseOptions& options, const std::vector<Op>& ops, int out, int hold) {
    try {
        VirtualClock clock;
        BaseOptions o = options;
        o.prompter = nullptr;
        o.clock = &clock;
        o.log = nullptr;
        BaseFile b(o);
        b.Open();
        Table* t = b.GetTable(b.FindTable("P"));
        std::map<std::uint32_t, std::uint32_t> rec;
        std::vector<std::uint8_t> data(t->DataLength());
        for (std::size_t i = 0; i < ops.size(); ++i) {
            const Op& op = ops[i];
            t->BeginFullMap();
            DbStatus st = DbStatus::DB_OK;
            Wire w = Wire().N(op.id).S("n" + std::to_string(op.id)).X(op.note).S("pad");
            const std::uint8_t* in = w.bytes.data();
            if (op.kind == Op::Insert) {
                st = t->ParseWire(in, in + w.bytes.size(), data.data(), true);
                std::uint32_t no = 0;
                if (st == DbStatus::DB_OK) st = t->InsertRecord(data.data(), false, &no);
                rec[op.id] = no;
            } else if (op.kind == Op::Update) {
                st = t->ReadRecord(rec[op.id], data.data());
                if (st == DbStatus::DB_OK) st = t->ParseWire(in, in + w.bytes.size(), data.data(), false);
                if (st == DbStatus::DB_OK) st = t->UpdateRecord(rec[op.id], data.data(), false);
            } else {
                st = t->DeleteRecord(rec[op.id], true);
            }
            t->EndFullMap();
            if (st != DbStatus::DB_OK) _exit(3);
            std::uint32_t done = static_cast<std::uint32_t>(i + 1);
            if (::write(out, &done, 4) != 4) _exit(4);
            clock.Advance(500);
            b.Tick();
            if (i % 50 == 49)  // a pause: the backup rule fires on the third quiet tick
                for (int k = 0; k < 3; ++k) {
                    clock.Advance(500);
                    b.Tick();
                }
        }
        // All done: flushed and clean, then killed like any other moment.
        if (!b.MakeClean()) _exit(6);
        std::uint32_t clean = static_cast<std::uint32_t>(ops.size() + 1);
        if (::write(out, &clean, 4) != 4) _exit(4);
        char c;
        while (::read(hold, &c, 1) > 0) {
        }
        _exit(0);
    } catch (...) {
        _exit(5);
    }
}

State ReadState(BaseFile& b) {
    State s;
    int tn = b.FindTable("P");
    if (tn < 0) return s;
    Table* t = b.GetTable(tn);
    std::vector<std::uint8_t> data(t->DataLength());
    for (std::uint32_t r = 1; r < t->SlotCount(); ++r) {
        if (!t->IsLiveSlot(r)) continue;
        EXPECT_EQ(t->ReadRecord(r, data.data()), DbStatus::DB_OK);
        std::string text;
        std::uint32_t flag;
        EXPECT_EQ(b.ReadText(data.data() + t->FieldOffset(2) - 4, &text, &flag), DbStatus::DB_OK);
        s[Get32(data.data())] = text;
    }
    return s;
}

TEST(CrashKill, KilledWriterLeavesAPrefixOrARolledBackCopy) {
    const std::uint32_t rounds = EnvNumber("TARVIX_CRASH_ROUNDS", 8);
    const std::uint32_t seed0 = EnvNumber("TARVIX_CRASH_SEED", 61);
    const int kOps = 260;
    int rolledBack = 0, grown = 0, whole = 0;
    for (std::uint32_t round = 0; round < rounds; ++round) {
        std::uint32_t seed = seed0 + round;
        SCOPED_TRACE("seed " + std::to_string(seed));
        StorageEnv env;
        {
            auto b = env.Open();
            int n = -1;
            ASSERT_EQ(b->CreateTable("P", kTypeBlank, WorkFields(), 1, &n), DbStatus::DB_OK);
            ASSERT_EQ(b->CreateTable("After", kTypeBlank, PeopleFields(), 1, &n), DbStatus::DB_OK);
            ASSERT_TRUE(b->GetBackup().BackUpNow());
        }
        std::vector<Op> ops = MakeOps(seed, kOps);
        std::mt19937 rng(seed * 7919u);
        // Now and then after the last operation, when the base is clean.
        std::uint32_t killAt = 1 + rng() % (kOps + kOps / 6);
        int pipefd[2], holdfd[2];
        ASSERT_EQ(::pipe(pipefd), 0);
        ASSERT_EQ(::pipe(holdfd), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(pipefd[0]);
            ::close(holdfd[1]);
            RunWriter(env.Options(), ops, pipefd[1], holdfd[0]);
        }
        ::close(pipefd[1]);
        ::close(holdfd[0]);
        std::uint32_t done = 0, v = 0;
        while (done < killAt && done <= static_cast<std::uint32_t>(kOps) && ::read(pipefd[0], &v, 4) == 4) done = v;
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(pipefd[0]);
        ::close(holdfd[1]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed, status " << status;

        BaseFile b(env.Options());
        env.prompter.shown.clear();
        env.prompter.answers = {true};  // roll back when asked; never create
        ASSERT_NO_THROW(b.Open());
        if (b.RunsOnBackup()) ++rolledBack;
        State got = ReadState(b);
        if (done > static_cast<std::uint32_t>(kOps)) {
            // Killed while clean: nothing may be lost.
            EXPECT_FALSE(b.RunsOnBackup());
            State all;
            for (const Op& op : ops) Apply(all, op);
            EXPECT_EQ(got, all);
            ++whole;
        }
        State model;
        bool prefix = got == model;
        for (std::size_t j = 0; j < ops.size() && !prefix; ++j) {
            Apply(model, ops[j]);
            prefix = got == model;
        }
        EXPECT_TRUE(prefix) << "killed after " << done << " operations, " << got.size() << " records"
                            << (b.RunsOnBackup() ? " (rolled back)" : "");
        grown += b.GetTable(b.FindTable("P"))->Units() > 1;
        b.Close();
        std::string error;
        EXPECT_TRUE(BaseFile::Check(env.BasePath(), &error)) << error;
    }
    std::printf("kill -9 rounds: %u, rolled back: %d, killed clean: %d, table grown: %d\n", rounds, rolledBack,
                whole, grown);
}

// --- random damage ---

const std::set<std::string>& CheckMessages() {
    static const std::set<std::string> m = {"Короткий файл базы", "Ошибка чтения базы", "Неверный заголовок базы",
                                            "Ошибка в базе",      "Ошибка XDir-XTab",   "Ошибка в таблице P",
                                            "Ошибка в таблице XTab", "Ошибка в таблице XDir",
                                            "Ошибка в таблице After"};
    return m;
}

// The check's message for a damaged base. The system tables are named by the names their
// types require, whatever their stored names now say. A user table's stored name is covered
// by its table checksum; where a round forged that checksum over a flipped name, the table
// has in effect been renamed, and the message may name it by that stored name or, when it
// is no table name at all, by its number.
bool IsCheckMessage(const std::string& error, const std::string& raw) {
    if (CheckMessages().count(error)) return true;
    const std::string prefix = "Ошибка в таблице ";
    if (error.rfind(prefix, 0) != 0) return false;
    const std::string named = error.substr(prefix.size());
    if (named == "XTab" || named == "XDir") return false;  // in the set already
    const auto* p = reinterpret_cast<const std::uint8_t*>(raw.data());
    for (int i = 0; i < kMaxTables && raw.size() >= kBaseHeaderSize; ++i) {
        const std::uint64_t at = std::uint64_t(Get32(p + bh::kStart + 4 * i)) * kUnitSize;
        if (at == 0 || at + kSmallViewSize > raw.size()) continue;
        const std::uint32_t type = Get32(p + at + th::kType);
        if (type == kTypeHeap || type == kTypeDirectory) continue;
        const char* stored = raw.data() + at + th::kName;
        if (named == cp1251::ToUtf8(std::string(stored, strnlen(stored, 20))) || named == "№" + std::to_string(i))
            return true;
    }
    return false;
}

// Stores valid header and table checksums over whatever the bytes now say, so that the
// damage reaches the structure checks behind them.
void ForgeChecksums(std::string& raw) {
    auto* p = reinterpret_cast<std::uint8_t*>(raw.data());
    if (raw.size() < kBaseHeaderSize) return;
    for (int i = 0; i < kMaxTables; ++i) {
        std::uint64_t start = Get32(p + bh::kStart + 4 * i);
        if (start == 0 || start * kUnitSize + kSmallViewSize > raw.size()) continue;
        std::uint8_t* a = p + start * kUnitSize;
        std::uint32_t fields = Get32(a + th::kFields);
        if (fields > 256) continue;
        for (int k = 0; k < 4; ++k) Put32(a + 8, Table::ComputeTableChecksum(a, fields));
    }
    Put32(p + 4, SumChecksum(p + 8, kBaseHeaderSize - 8));
}

// A flipped byte in a system table's stored name, with checksums that agree with it, is not
// shown to the user: the message names the table its type makes it.
TEST(CrashDamage, DamagedSystemTableIsNamedByTheNameItMustHave) {
    StorageEnv env;
    {
        auto b = env.Open();
        int n = -1;
        ASSERT_EQ(b->CreateTable("P", kTypeBlank, PeopleFields(), 1, &n), DbStatus::DB_OK);
        Table* t = b->GetTable(n);
        t->BeginFullMap();
        std::vector<std::uint8_t> data(t->DataLength());
        Wire w = Wire().N(1).S("n").X("a note that goes to the text heap");
        const std::uint8_t* in = w.bytes.data();
        ASSERT_EQ(t->ParseWire(in, in + w.bytes.size(), data.data(), true), DbStatus::DB_OK);
        std::uint32_t no;
        ASSERT_EQ(t->InsertRecord(data.data(), false, &no), DbStatus::DB_OK);
        t->EndFullMap();
        ASSERT_TRUE(b->GetBackup().BackUpNow());
    }
    const std::string good = ReadFileBytes(env.BasePath());
    const auto* p = reinterpret_cast<const std::uint8_t*>(good.data());
    for (int table : {0, 1}) {
        std::string raw = good;
        const std::uint64_t at = std::uint64_t(Get32(p + bh::kStart + 4 * table)) * kUnitSize;
        raw[at + th::kName + 3] ^= 0x40;  // "XTab" → "XTa\"", "XDir" → "XDi2"
        const std::uint32_t dataOffset = Get32(p + at + th::kDataOffset);
        raw[at + dataOffset + 2] ^= 0x10;  // the first record's or text entry's stored checksum
        ForgeChecksums(raw);
        WriteFileBytes(env.BasePath(), raw);
        std::string error;
        EXPECT_FALSE(BaseFile::Check(env.BasePath(), &error));
        EXPECT_EQ(error, table == 0 ? "Ошибка в таблице XTab" : "Ошибка в таблице XDir");
    }
}

TEST(CrashDamage, RandomFlipsAndTruncationsGiveACheckMessageNeverACrash) {
    StorageEnv env;
    {
        auto b = env.Open();
        int n = -1;
        ASSERT_EQ(b->CreateTable("P", kTypeBlank, PeopleFields(), 1, &n), DbStatus::DB_OK);
        ASSERT_EQ(b->CreateTable("After", kTypeBlank, PeopleFields(), 1, &n), DbStatus::DB_OK);
        Table* t = b->GetTable(b->FindTable("P"));
        t->BeginFullMap();
        std::vector<Op> ops = MakeOps(5, 60);
        std::vector<std::uint8_t> data(t->DataLength());
        for (const Op& op : ops) {
            if (op.kind != Op::Insert) continue;
            Wire w = Wire().N(op.id).S("n").X(op.note.substr(0, 100));
            const std::uint8_t* in = w.bytes.data();
            ASSERT_EQ(t->ParseWire(in, in + w.bytes.size(), data.data(), true), DbStatus::DB_OK);
            std::uint32_t no;
            ASSERT_EQ(t->InsertRecord(data.data(), false, &no), DbStatus::DB_OK);
        }
        t->EndFullMap();
        ASSERT_TRUE(b->GetBackup().BackUpNow());
    }
    const std::string good = ReadFileBytes(env.BasePath());
    const std::uint32_t seed = EnvNumber("TARVIX_DAMAGE_SEED", 7);
    const std::uint32_t rounds = EnvNumber("TARVIX_DAMAGE_ROUNDS", 400);
    std::mt19937 rng(seed);
    std::printf("damage seed %u, rounds %u\n", seed, rounds);
    int detected = 0;
    for (std::uint32_t round = 0; round < rounds; ++round) {
        std::string raw = good;
        std::uint32_t mode = rng() % 10;
        if (mode < 2) {
            raw.resize(rng() % raw.size());
        } else {
            int flips = 1 + static_cast<int>(rng() % 4);
            for (int f = 0; f < flips; ++f) {
                std::size_t at;
                switch (rng() % 4) {
                    case 0: at = rng() % kBaseHeaderSize; break;
                    case 1: at = (1 + rng() % 4) * kUnitSize + rng() % 400; break;
                    default: at = (1 + rng() % 4) * kUnitSize + 256 + rng() % 6000; break;
                }
                raw[at] = static_cast<char>(raw[at] ^ (1u << (rng() % 8)));
            }
            if (mode >= 6) ForgeChecksums(raw);
        }
        WriteFileBytes(env.BasePath(), raw);
        std::string error;
        bool sound = BaseFile::Check(env.BasePath(), &error);
        if (!sound) {
            ++detected;
            EXPECT_TRUE(IsCheckMessage(error, raw)) << "round " << round << ": " << error;
        }
        if (round % 20 == 0) {
            BaseFile b(env.Options());
            env.prompter.shown.clear();
            env.prompter.answers = {false};
            if (sound) {
                EXPECT_NO_THROW(b.Open()) << "round " << round;
            } else {
                EXPECT_THROW(b.Open(), DbFatal) << "round " << round;
                ASSERT_FALSE(env.prompter.shown.empty());
                EXPECT_NE(env.prompter.shown[0].text.find("\nОткатиться к резервной копии?\n"), std::string::npos)
                    << env.prompter.shown[0].text;
            }
        }
    }
    EXPECT_GT(detected, static_cast<int>(rounds) / 2);
}

}  // namespace
}  // namespace tarvix::db
