// Open-and-check of a base file from arbitrary bytes. The first input byte chooses the
// form: odd = the bytes as they are; even = the bytes laid into whole units with the unit
// count and every header and table checksum made valid, so that the structure checks
// behind the checksums are reached. A base that passes is then read through entirely.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "db/BaseFile.h"

using namespace tarvix::db;

namespace {

void Forge(std::string& raw) {
    std::size_t units = raw.size() / kUnitSize + 1;
    if (units > 8) units = 8;
    raw.resize(units * kUnitSize);
    auto* p = reinterpret_cast<std::uint8_t*>(raw.data());
    std::memcpy(p, "YEW", 4);
    Put32(p + bh::kUnits, static_cast<std::uint32_t>(units));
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

void ReadEverything(BaseFile& b) {
    for (int i = 0; i < b.TableCount(); ++i) {
        Table* t = b.GetTable(i);
        if (!t || t->Type() == kTypeHeap) continue;
        for (std::uint32_t r = 0; r < t->SlotCount(); ++r) {
            WireOut out;
            (void)t->SerializeRecord(r, out);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("tarvix-fuzz-" + std::to_string(::getpid()) + ".bd")).string();
    std::string raw(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) Forge(raw);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(raw.data(), static_cast<std::streamsize>(raw.size()));
    }
    BaseOptions o;
    o.backupOnOpen = false;
    BaseFile b(o);
    std::string error;
    if (b.OpenForReading(path, &error)) ReadEverything(b);
    return 0;
}
