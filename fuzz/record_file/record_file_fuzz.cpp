// Reading a record file from arbitrary bytes. The first input byte chooses the form:
// odd = the bytes as they are; even = magic, n (1..9 from the second byte) and m made to
// fit the length exactly, so that the descriptor lookups and the frame copy are reached.
// A file that is read must fill the snapshot only with finite values or the no-value mark.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "live/RecordFile.h"

using namespace tarvix;
using namespace tarvix::live;

namespace {

const std::vector<ecu::ParamDesc>& Table() {
    static const std::vector<ecu::ParamDesc> t = [] {
        std::vector<ecu::ParamDesc> v;
        for (int c = 0; c < 16; ++c) {
            ecu::ParamDesc d{};
            d.code = c;
            d.mask = c % 3 == 0 ? 0 : (1 << (c % 8));
            d.maximum = 100;
            v.push_back(d);
        }
        ecu::ParamDesc end{};
        end.code = -1;
        v.push_back(end);
        return v;
    }();
    return t;
}

void Put32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void Forge(std::string& raw, std::uint8_t nByte) {
    const std::uint32_t n = 1 + nByte % 9;
    const std::size_t head = 12 + 5 * n;
    if (raw.size() < head + 8 * n + 4) raw.resize(head + 8 * n + 4, '\0');
    const std::size_t m = (raw.size() - head) / (8 * n + 4);
    raw.resize(head + (8 * n + 4) * m);
    raw.replace(0, 4, "RCD1");
    Put32(raw, 4, n);
    Put32(raw, head - 4, static_cast<std::uint32_t>(m));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::string raw(reinterpret_cast<const char*>(data) + 2, size - 2);
    if ((data[0] & 1) == 0) Forge(raw, data[1]);
    ParamSet set;
    ClearParamSet(set);
    Snapshot snap;
    snap.Clear();
    RecordLoad load;
    if (DecodeRecord(raw, Table(), set, snap, &load)) {
        if (set.count < 1 || set.count > kMaxEntries || load.shown != set.count) std::abort();
        for (const Frame& f : snap.frames)
            for (double v : f.values)
                if (!std::isfinite(v)) std::abort();
    }
    return 0;
}
