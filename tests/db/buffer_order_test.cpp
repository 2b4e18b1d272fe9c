// Rows sorted through a relation come out in the order of the related value, when the
// buffer is built and after related records change.
#include <gtest/gtest.h>

#include <random>

#include "fields/FieldType.h"
#include "net/Protocol.h"
#include "requests_fixture.h"

namespace tarvix::db {
namespace {

using net::Bytes;
using net::Path;
using testing::EngineEnv;
using testing::U32At;
using testing::WireRec;
namespace req = net::req;

// Fetches the whole buffer in one request and cuts the reply into strings. Rows begin at byte 18,
// and four bytes are skipped before each NUL-terminated name, so a three-letter name takes 4 + 3 +
// 1 = 8 bytes. This walk suits only a buffer whose single column is a string.
std::vector<std::string> Names(EngineEnv& env, std::uint32_t buf) {
    const Bytes r = env.Run(0, req::ReadRows(buf, 0, 100000));
    std::vector<std::string> out;
    for (std::size_t pos = 18; pos < r.size();) {
        pos += 4;
        out.emplace_back(reinterpret_cast<const char*>(r.data() + pos));
        pos += out.back().size() + 1;
    }
    return out;
}

TEST(BufferOrder, RowsFollowTheRelatedValueBothWays) {
    EngineEnv env;
    ASSERT_EQ(env.Table("Cl", 1, {{"Name", 'S', 12, 0, ""}}), 2);
    ASSERT_EQ(env.Table("Vi", 1, {{"Client", 'R', 4, 0, "Cl"}}), 3);
    std::mt19937 rng(5);
    auto name = [&] {
        std::string s;
        for (int i = 0; i < 3; ++i) s += static_cast<char>((rng() % 2 ? 'a' : 'A') + rng() % 5);
        return s;
    };
    for (int i = 0; i < 40; ++i) env.Run(0, req::InsertRecord(2, false, WireRec().S(name()).bytes));
    // The reference runs from 0 to 40, and 0 is the blank client with an empty name, so empty
    // names can occur beyond row 0 too.
    for (int i = 0; i < 400; ++i) env.Run(0, req::InsertRecord(3, false, WireRec().N(rng() % 41).bytes));
    std::uint32_t bufs[2];
    for (int dir = 0; dir < 2; ++dir) {
        net::AcDefinition d;
        d.sorts.push_back({{"Client", "Name"}, static_cast<std::uint8_t>(dir)});
        d.columns = {Path{"Client", "Name"}};
        bufs[dir] = U32At(env.Run(0, req::OpenBuffer(3, 10, 0, d)), 6);
    }
    auto check = [&](const char* when) {
        for (int dir = 0; dir < 2; ++dir) {
            const auto names = Names(env, bufs[dir]);
            ASSERT_EQ(names.size(), 401u) << when;
            EXPECT_EQ(names[0], "") << "the blank row stays first";
            // Starts at 2 because rows 0 and 1 need not be in order: with dir 0 the names descend,
            // yet the blank row still comes first.
            for (std::size_t i = 2; i < names.size(); ++i) {
                const int c = fields::CompareText(names[i - 1], names[i]);
                EXPECT_TRUE(dir ? c <= 0 : c >= 0) << when << ": " << names[i - 1] << " / " << names[i];
            }
        }
    };
    check("built");
    // Renames 14 clients (1, 4, ... 40) while both buffers are open. No visit is written, so rows
    // must move on the related change alone.
    for (std::uint32_t c = 1; c <= 40; c += 3) env.Run(0, req::UpdateRecord(2, c, false, WireRec().S(name()).bytes));
    check("after related changes");
}

}  // namespace
}  // namespace tarvix::db
