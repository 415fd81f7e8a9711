// The key of a record for a three-segment index allowing duplicates (INT4
// mode 8 at offset 0, a 20-byte KV_STRING field upper-cased by mode 13, a
// DFLOAT mode 9 at offset 8, then the 4-byte position) built by
// kvkeyfromrec from a record image, beside a hand-written function building
// the same bytes from a struct, in the same run over the same 1024 records
// (goal: at most 2 times the hand-written time). The two are checked to
// give equal keys before anything is timed; each row runs both sides in
// alternating order over the whole set. The general path (prepared key
// plans off) is timed beside them, for the gain the plans bring.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/instance.h"
#include "files/close.h"
#include "files/create.h"
#include "files/defblocks.h"
#include "files/fcb.h"
#include "files/open.h"
#include "isam/isam.h"
#include "isam/keyasm.h"
#include "isam/keyplan.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int16_t kDat = 1;
constexpr int16_t kIdx = 2;
constexpr int kRecords = 1024;
constexpr int kKeyLen = 4 + 20 + 8 + 4;
constexpr int kNameLen = 20;

struct Row {
    int32_t id;
    double amount;
    char name[kNameLen + 1];
};

void be32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The hand-written key of a row at a position.
void hand_key(const Row& r, uint32_t pos, uint8_t* key)
{
    be32(key, static_cast<uint32_t>(r.id) ^ 0x80000000u);
    size_t i = 0;
    for (; i < kNameLen && r.name[i] != 0; ++i) {
        const char c = r.name[i];
        key[4 + i] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    std::memset(key + 4 + i, ' ', kNameLen - i);
    uint64_t bits;
    std::memcpy(&bits, &r.amount, 8);
    bits = (bits >> 63) != 0 ? ~bits : bits | 0x8000000000000000ull;
    be32(key + 24, static_cast<uint32_t>(bits >> 32));
    be32(key + 28, static_cast<uint32_t>(bits));
    be32(key + 32, pos);
}

struct Fixture {
    std::string dir;
    std::vector<Row> rows;
    std::vector<std::vector<uint8_t>> images;

    Fixture()
    {
        char tmpl[] = "/tmp/kvbench_keysXXXXXX";
        dir = mkdtemp(tmpl);
        if (kvkeymapalloc(6, 8, 16, 6, 33) != 0) std::abort();
        const std::string dat = dir + "/k.dat", idx = dir + "/k.idx";
        XCREblk x{};
        if (CREATEDATFILX(kDat, dat.c_str(), 16, 4096, 0, 0, nullptr, nullptr, &x) != 0) std::abort();
        // INT4, DFLOAT, KV_STRING; delimiter 0, pad byte blank
        uint8_t layout[16 + 18] = {2, 8, 0, ' ', 34, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0};
        const uint16_t fields[3][2] = {{4, KV_INT4}, {8, KV_DFLOAT}, {0, KV_STRING}};
        for (int f = 0; f < 3; ++f) {
            uint8_t* e = layout + 16 + 6 * f;
            std::memcpy(e, &fields[f][0], 2);
            std::memcpy(e + 2, &fields[f][1], 2);
        }
        DefBlockDescriptor d{layout, sizeof layout, 0, 1, 1};
        if (kvputdef(kDat, &d, 0) != 0) std::abort();
        XCREblk xi{};
        if (CREATEIDXFILX(kIdx, idx.c_str(), kKeyLen, 0, 1, 0, 4096, 0, 0, nullptr, nullptr, &xi) != 0)
            std::abort();
        kvsegset(kIdx, -1, 0, ' ', kDat);
        kvsegset(kIdx, 0, 0, 4, 8);
        kvsegset(kIdx, 1, 2, kNameLen, 13);
        kvsegset(kIdx, 2, 8, 8, 9);
        kvsegend(kIdx, 3);

        std::mt19937 rng(7);
        const char* names[] = {"smith", "Jones and partners", "lee", "o'brien ltd", "nguyen", "abc"};
        for (int i = 0; i < kRecords; ++i) {
            Row r{};
            r.id = static_cast<int32_t>(rng()) / 2;
            r.amount = (static_cast<double>(rng() % 2000000) - 1000000) / 100.0;
            std::snprintf(r.name, sizeof r.name, "%s %d", names[rng() % 6], static_cast<int>(rng() % 1000));
            rows.push_back(r);
            std::vector<uint8_t> img(16 + std::strlen(r.name) + 1, 0);
            std::memcpy(img.data(), &r.id, 4);
            std::memcpy(img.data() + 8, &r.amount, 8);
            std::memcpy(img.data() + 16, r.name, std::strlen(r.name) + 1);
            images.push_back(std::move(img));
        }
        // both sides must build the same bytes
        for (int i = 0; i < kRecords; ++i) {
            uint8_t a[kKeyLen], b[kKeyLen];
            kvCur().high_word = 0;
            if (kvkeyfromrec(kIdx, images[i].data(), a, 1000u + i, static_cast<int32_t>(images[i].size())) !=
                kKeyLen - 4)
                std::abort();
            hand_key(rows[i], 1000u + i, b);
            if (std::memcmp(a, b, kKeyLen) != 0) {
                std::fprintf(stderr, "keys differ at record %d\n", i);
                std::abort();
            }
        }
    }
    ~Fixture()
    {
        kvstopfiles();
        std::filesystem::remove_all(dir);
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

double g_ours_ns = 0, g_hand_ns = 0, g_general_ns = 0;
uint64_t g_keys = 0;

double time_ours(Fixture& f, uint8_t* key)
{
    const auto t0 = Clock::now();
    for (int i = 0; i < kRecords; ++i) {
        kvCur().high_word = 0;
        benchmark::DoNotOptimize(
            kvkeyfromrec(kIdx, f.images[i].data(), key, 1000u + i, static_cast<int32_t>(f.images[i].size())));
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

double time_general(Fixture& f, uint8_t* key)
{
    kvkeyplanuse(0);
    const double ns = time_ours(f, key);
    kvkeyplanuse(1);
    return ns;
}

double time_hand(Fixture& f, uint8_t* key)
{
    const auto t0 = Clock::now();
    for (int i = 0; i < kRecords; ++i) {
        hand_key(f.rows[i], 1000u + i, key);
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

// One iteration: both sides over all records, the first side alternating.
void BM_KeysSideBySide(benchmark::State& state)
{
    Fixture& f = fixture();
    uint8_t key[kKeyLen];
    bool ours_first = false;
    for (auto _ : state) {
        ours_first = !ours_first;
        if (ours_first) {
            g_ours_ns += time_ours(f, key);
            g_hand_ns += time_hand(f, key);
        } else {
            g_hand_ns += time_hand(f, key);
            g_ours_ns += time_ours(f, key);
        }
        g_general_ns += time_general(f, key);
        g_keys += kRecords;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRecords * 2);
}
BENCHMARK(BM_KeysSideBySide)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (g_keys > 0) {
        const double ours = g_ours_ns / static_cast<double>(g_keys);
        const double hand = g_hand_ns / static_cast<double>(g_keys);
        std::printf("\nkeys per side: %llu (%d records, %d-byte keys, 3 segments + position)\n",
                    static_cast<unsigned long long>(g_keys), kRecords, kKeyLen);
        std::printf("kvkeyfromrec %.1f ns/key, hand-written %.1f ns/key\n", ours, hand);
        std::printf("kvkeyfromrec / hand-written: %.2f (goal <= 2.0)\n", ours / hand);
        std::printf("general path (plans off) %.1f ns/key: %.2f times the hand-written\n",
                    g_general_ns / static_cast<double>(g_keys), g_general_ns / g_hand_ns);
    }
    benchmark::Shutdown();
    return 0;
}
