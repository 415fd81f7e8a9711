// Inserts into a partitioned file set against the same inserts into an
// unpartitioned set with the same indexes, side by side in one run:
//   partitioned - a host whose rule "g % 10 + 1" routes every record to
//                 one of 10 members (each a full set of its own, made on the
//                 first record that reaches it);
//   plain       - one set of the same record layout and the same four
//                 indexes: the partition index (g, u), a unique (u, g), a
//                 duplicates index on a 20-byte text and a unique index on
//                 u alone, which the host keeps as a global unique index
//                 for all its members (every insert also looks its key up
//                 there and adds it to the host's own entries).
// Records of 100 bytes are added in random key order (kvAddRecord); each
// round makes both sets afresh, the order of the two alternating, and the
// fastest round of each side is kept. The ratio is partitioned over plain
// time (goal at most 2.0), printed with the counts that explain it: the
// read and write system calls and bytes of each side (/proc/self/io), the
// flushes to stable storage and the time spent waiting in them, the file
// opens (both counted through the platform seam), the processor time of
// the round, the files each side keeps open and the members the host made.
// The round's time is also shown in its parts: the first 1,000 records
// (in which the host makes its members), the rest, and the close.
//
// Then reads, each side a set of four indexes loaded with the same
// records: (g, u), a unique (u, g), the duplicates text index and a unique
// index on u alone, which a host keeps as a global unique index for all
// its members. Equal reads by u in random order through the global index
// (goal at most 2.5 of the plain set's time: the host's entry names the
// member, whose index then finds the record), and a walk by next over the
// text index, which does not hold the partition key, so that every step
// merges the members' answers (goal at most 3.0 with 10 members; 1 and 100
// members printed beside it). Each pass is timed three times, the fastest
// kept, with its read system calls.
//
// KV_BENCH_RECORDS sets the record count (default 100,000), KV_BENCH_ROUNDS
// the rounds (default 3), KV_BENCH_READS the records of the read sets
// (default 20,000); KV_BENCH_SIDE=partitioned or plain runs that side of
// the inserts alone (for a profiler; no ratio, no reads then).
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/instance.h"
#include "bench/io_counts.h"
#include "files/fcb.h"
#include "files/resources.h"
#include "files/xcreblk.h"
#include "isam/ifilset.h"
#include "isam/isam.h"
#include "isam/partition.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "platform/seam.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kRecLen = 100;
constexpr uint32_t kPage = 4096;
constexpr uint16_t kTextLen = 20;
constexpr const char* kRule = "g % 10 + 1";
constexpr double kGoal = 2.0;
constexpr uint32_t kFirstPart = 1000;   // records timed apart: the host makes its members in them
// record layout: tag at 0 (4 bytes), u at 4 (INT4), g at 8 (INT4), t at 12
// (20 bytes), payload from 32
constexpr size_t kU = 4, kG = 8, kT = 12, kPayload = 32;

uint32_t env_count(const char* name, uint32_t fallback)
{
    const char* v = std::getenv(name);
    const long n = v ? std::strtol(v, nullptr, 10) : 0;
    return n > 0 ? static_cast<uint32_t>(n) : fallback;
}

// Flushes and opens counted through the platform seam, with the time spent
// waiting in the flushes.
struct SeamCounts {
    uint64_t flushes = 0, opens = 0;
    double flush_s = 0;
    SeamCounts operator-(const SeamCounts& o) const
    {
        return {flushes - o.flushes, opens - o.opens, flush_s - o.flush_s};
    }
};
SeamCounts g_seam;
uint32_t (*g_flush)(OsHandle) = nullptr;
uint32_t (*g_open)(const char*, uint32_t, uint32_t, uint32_t, uint32_t, OsHandle*) = nullptr;

uint32_t counted_flush(OsHandle handle)
{
    const auto t0 = Clock::now();
    const uint32_t rc = g_flush(handle);
    ++g_seam.flushes;
    g_seam.flush_s += std::chrono::duration<double>(Clock::now() - t0).count();
    return rc;
}

uint32_t counted_open(const char* path, uint32_t access, uint32_t share, uint32_t disposition, uint32_t flags,
                      OsHandle* handle)
{
    ++g_seam.opens;
    return g_open(path, access, share, disposition, flags, handle);
}

// The processor time of the process so far (user and system), seconds.
double cpu_seconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Side {
    const char* what;
    bool partitioned;
    double s = 0;   // fastest round
    double first_s = 0, rest_s = 0, close_s = 0, cpu_s = 0;   // its parts
    IoCounts io;
    SeamCounts seam;
    int open_files = 0;
    int members = 0;
    bool failed = false;
};

bool fail(Side& side, const char* what)
{
    const EngineInstanceState* s = kvGetCurrentInstance();
    std::fprintf(stderr, "%s: %s (isamerr_cod %d, file %d, uerr_cod %d)\n", side.what, what,
                 s ? s->isamerr_cod : -1, s ? s->isamerr_fil : -1, s ? s->uerr_cod : -1);
    side.failed = true;
    return false;
}

std::vector<uint8_t> records(uint32_t n)
{
    std::mt19937 rng(35);
    std::vector<int32_t> keys(n);
    for (uint32_t i = 0; i < n; ++i) keys[i] = static_cast<int32_t>(i * 7 + 1);
    std::shuffle(keys.begin(), keys.end(), rng);
    std::vector<uint8_t> out(size_t{n} * kRecLen, 0);
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* r = out.data() + size_t{i} * kRecLen;
        r[0] = 'R';
        const int32_t g = static_cast<int32_t>(rng() % 100000);
        std::memcpy(r + kU, &keys[i], 4);
        std::memcpy(r + kG, &g, 4);
        for (size_t k = 0; k < kTextLen; ++k) r[kT + k] = static_cast<uint8_t>('a' + rng() % 4);
        for (size_t k = kPayload; k < kRecLen; ++k) r[k] = static_cast<uint8_t>(keys[i] >> (k % 4 * 8)) ^ static_cast<uint8_t>(k);
    }
    return out;
}

int open_files()
{
    const EngineInstanceState& s = kvCur();
    int n = 0;
    for (int i = 0; s.fcb_table != nullptr && i < s.file_table_size; ++i)
        if (const FCB* f = s.fcb_table[i]; f != nullptr && (f->status == kFcbOpen || f->status == kFcbVirtClosed)) ++n;
    return n;
}

// Makes a set of the bench's record layout at base and opens it again by
// name: the partition index (g, u), a unique (u, g), the duplicates text
// index and, with `global`, a unique index on u alone (which a host keeps
// for all its members); a partitioned host with the rule text when one is
// given. The data file number, or -1 with *what the step that failed.
int16_t make_set(const std::string& base, const char* rule_text, bool global, const char** what)
{
    ISEG p_segs[2] = {{2, 4, 12}, {1, 4, 12}};   // (g, u) by field
    ISEG u_segs[2] = {{1, 4, 12}, {2, 4, 12}};
    ISEG t_segs[1] = {{kT, kTextLen, 0}};
    ISEG id_segs[1] = {{1, 4, 12}};
    std::string pname = base + "_p", uname = base + "_u", tname = base + "_t", gname = base + "_g";
    IIDX idx[4] = {};
    idx[0] = {8, 0, 0, 0, ' ', 2, p_segs, nullptr, pname.data(), nullptr, nullptr};
    idx[1] = {8, 0, 0, 0, ' ', 2, u_segs, nullptr, uname.data(), nullptr, nullptr};
    idx[2] = {static_cast<int16_t>(kTextLen + 4), 0, 1, 0, ' ', 1, t_segs, nullptr, tname.data(), nullptr, nullptr};
    idx[3] = {4, 0, 0, 0, ' ', 1, id_segs, nullptr, gname.data(), nullptr, nullptr};
    std::string data_name = base;
    IFIL ifil{};
    ifil.pfilnam = data_name.data();
    ifil.dfilno = -1;
    ifil.dreclen = kRecLen;
    ifil.dxtdsiz = 32768;
    ifil.ixtdsiz = 32768;
    ifil.dnumidx = global ? 4 : 3;
    ifil.iidxarr = idx;
    ifil.tfilno = -1;
    XCREblk blocks[5] = {};
    for (XCREblk& b : blocks) b.x8mode = 0x02;
    if (rule_text != nullptr) blocks[0].x8mode |= 0x400000;
    if (kvCreateIfilXcre(&ifil, nullptr, nullptr, 0, nullptr, nullptr, blocks) != 0) {
        *what = "create";
        return -1;
    }
    const int16_t datno = ifil.tfilno;
    char tag[] = "tag", u[] = "u", g[] = "g", t[] = "t", rest[] = "rest";
    DODA doda[5] = {};
    doda[0] = {tag, 0, KV_FSTRING, 4, 0, {}};
    doda[1] = {u, 0, KV_INT4, 0, 0, {}};
    doda[2] = {g, 0, KV_INT4, 0, 0, {}};
    doda[3] = {t, 0, KV_FSTRING, kTextLen, 0, {}};
    doda[4] = {rest, 0, KV_FSTRING, kRecLen - kPayload, 0, {}};
    if (kvPutDoda(datno, doda, 5) != 0) {
        *what = "kvPutDoda";
        return -1;
    }
    if (rule_text != nullptr) {
        std::vector<uint8_t> rule(32 + std::strlen(rule_text), 0);
        const uint32_t number = 10;
        std::memcpy(rule.data() + 4, &number, 4);
        std::memcpy(rule.data() + 8, "QZ!PRUL", 8);
        std::memcpy(rule.data() + 16, rule_text, std::strlen(rule_text) + 1);
        if (kvUpdateResource(datno, rule.data(), static_cast<uint32_t>(rule.size())) != 0) {
            *what = "rule";
            return -1;
        }
    }
    if (kvCloseIsamFile(datno) != 0) {
        *what = "close";
        return -1;
    }
    const int16_t reopened = kvOpenFileIfil(-1, (base + ".dat").c_str(), 0);
    if (reopened < 0) *what = "open";
    return reopened;
}

// One round of one side: a fresh set, the records added, the set closed.
void round(Side& side, const std::vector<uint8_t>& data, uint32_t n, const std::string& dir)
{
    const uint32_t buffers = (32u << 20) / kPage;
    const auto half = static_cast<uint16_t>(std::min<uint32_t>(buffers / 2, 30000));
    if (kvIsamStart(half, 120, kPage / 128, half, 0) != 0) {
        fail(side, "kvIsamStart");
        return;
    }
    const std::string base = dir + "/" + (side.partitioned ? "host" : "plain");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);

    const char* what = "";
    const int16_t datno = make_set(base, side.partitioned ? kRule : nullptr, true, &what);
    bool ok = datno >= 0 || fail(side, what);
    if (ok) {
        std::vector<uint8_t> rec(kRecLen);
        const IoCounts io0 = IoCounts::now();
        const SeamCounts seam0 = g_seam;
        const double cpu0 = cpu_seconds();
        const auto t0 = Clock::now();
        auto t1 = t0;
        for (uint32_t i = 0; i < n && ok; ++i) {
            if (i == kFirstPart) t1 = Clock::now();
            std::memcpy(rec.data(), data.data() + size_t{i} * kRecLen, kRecLen);
            ok = kvAddRecord(datno, rec.data()) == 0 || fail(side, "add");
        }
        if (n <= kFirstPart) t1 = Clock::now();
        const auto t2 = Clock::now();
        const int files = open_files();
        int members = 0;
        if (const FCB* h = kvgetfcb(datno); h != nullptr && side.partitioned) members = h->ptcur;
        const auto t3 = Clock::now();
        ok = ok && (kvCloseIsamFile(datno) == 0 || fail(side, "close"));
        const auto t4 = Clock::now();
        const double cpu = cpu_seconds() - cpu0;
        using Seconds = std::chrono::duration<double>;
        const double s = Seconds(t2 - t0 + t4 - t3).count();
        if (ok && (side.s == 0 || s < side.s)) {
            side.s = s;
            side.first_s = Seconds(t1 - t0).count();
            side.rest_s = Seconds(t2 - t1).count();
            side.close_s = Seconds(t4 - t3).count();
            side.cpu_s = cpu;
            side.io = IoCounts::now() - io0;
            side.seam = g_seam - seam0;
            side.open_files = files;
            side.members = members;
        }
    }
    kvIsamShutdown();
}


// ---- reads ------------------------------------------------------------------

constexpr double kEqualGoal = 2.5;
constexpr double kNextGoal = 3.0;

struct ReadSide {
    const char* what;
    uint32_t members;   // 0: the unpartitioned set
    double equal_s = 0, next_s = 0;
    uint64_t next_count = 0, equal_count = 0;
    uint64_t equal_reads = 0, next_reads = 0;   // read system calls of the fastest pass
    int member_count = 0;
    bool failed = false;
};

bool read_fail(ReadSide& side, const char* what)
{
    const EngineInstanceState* s = kvGetCurrentInstance();
    std::fprintf(stderr, "%s: %s (isamerr_cod %d, file %d, uerr_cod %d)\n", side.what, what,
                 s ? s->isamerr_cod : -1, s ? s->isamerr_fil : -1, s ? s->uerr_cod : -1);
    side.failed = true;
    return false;
}

// Makes the side's set, loads the records and times the two passes.
void read_side(ReadSide& side, const std::vector<uint8_t>& data, uint32_t n, const std::string& dir)
{
    const uint32_t buffers = (32u << 20) / kPage;
    const auto half = static_cast<uint16_t>(std::min<uint32_t>(buffers / 2, 30000));
    if (kvIsamStart(half, 700, kPage / 128, half, 0) != 0) {
        read_fail(side, "kvIsamStart");
        return;
    }
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string base = dir + "/set";
    const std::string rule_text = "g % " + std::to_string(side.members) + " + 1";
    const char* what = "";
    const int16_t datno = make_set(base, side.members != 0 ? rule_text.c_str() : nullptr, true, &what);
    bool ok = datno >= 0 || read_fail(side, what);
    std::vector<uint8_t> rec(kRecLen);
    for (uint32_t i = 0; i < n && ok; ++i) {
        std::memcpy(rec.data(), data.data() + size_t{i} * kRecLen, kRecLen);
        ok = kvAddRecord(datno, rec.data()) == 0 || read_fail(side, "add");
    }
    if (ok && side.members != 0) side.member_count = kvgetfcb(datno)->ptcur;
    const EngineInstanceState& inst = kvCur();
    const auto global = ok ? static_cast<int16_t>(inst.index_lists[datno][3]) : int16_t{-1};
    const auto text = ok ? static_cast<int16_t>(inst.index_lists[datno][2]) : int16_t{-1};
    std::vector<uint32_t> order(n);
    for (uint32_t i = 0; i < n; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(77));
    using Seconds = std::chrono::duration<double>;
    for (int pass = 0; pass < 3 && ok; ++pass) {
        IoCounts io0 = IoCounts::now();
        auto t0 = Clock::now();
        for (uint32_t i = 0; i < n && ok; ++i) {
            uint8_t key[4];
            std::memcpy(key, data.data() + size_t{order[i]} * kRecLen + kU, 4);
            ok = kvReadEqual(global, key, rec.data()) == 0 || read_fail(side, "equal read");
        }
        double s = Seconds(Clock::now() - t0).count();
        if (ok && (side.equal_s == 0 || s < side.equal_s)) {
            side.equal_s = s;
            side.equal_count = n;
            side.equal_reads = (IoCounts::now() - io0).syscr;
        }
        io0 = IoCounts::now();
        t0 = Clock::now();
        uint64_t count = 0;
        int16_t rc = kvReadFirst(text, rec.data());
        while (rc == 0) {
            ++count;
            rc = kvReadNext(text, rec.data());
        }
        s = Seconds(Clock::now() - t0).count();
        ok = ok && (rc == 101 || read_fail(side, "next"));
        ok = ok && (count == n || read_fail(side, "next missed records"));
        if (ok && (side.next_s == 0 || s < side.next_s)) {
            side.next_s = s;
            side.next_count = count;
            side.next_reads = (IoCounts::now() - io0).syscr;
        }
    }
    if (datno >= 0) kvCloseIsamFile(datno);
    kvIsamShutdown();
}

int read_bench(const std::vector<uint8_t>& data, uint32_t n, const std::string& dir)
{
    ReadSide sides[] = {{.what = "plain", .members = 0},
                        {.what = "10 members", .members = 10},
                        {.what = "1 member", .members = 1},
                        {.what = "100 members", .members = 100}};
    for (ReadSide& side : sides) {
        read_side(side, data, n, dir + "/reads");
        if (side.failed) return 1;
    }
    const ReadSide& plain = sides[0];
    std::printf("\nReads of %u records, the same four indexes on each side, fastest of 3 passes:\n", n);
    std::printf("%-12s %8s %12s %12s %12s %12s %12s %12s\n", "side", "members", "equal ns", "equal ratio",
                "equal reads", "next ns", "next ratio", "next reads");
    for (const ReadSide& side : sides)
        std::printf("%-12s %8d %12.1f %12.3f %12llu %12.1f %12.3f %12llu\n", side.what, side.member_count,
                    side.equal_s * 1e9 / double(side.equal_count), side.equal_s / plain.equal_s,
                    static_cast<unsigned long long>(side.equal_reads), side.next_s * 1e9 / double(side.next_count),
                    side.next_s / plain.next_s, static_cast<unsigned long long>(side.next_reads));
    const double equal = sides[1].equal_s / plain.equal_s;
    const double next = sides[1].next_s / plain.next_s;
    std::printf("ratio equal reads through the global unique index, 10 members / plain: %.3f  goal <= %.1f %s\n",
                equal, kEqualGoal, equal <= kEqualGoal ? "met" : "MISSED");
    std::printf("ratio next over the duplicates text index, 10 members / plain: %.3f  goal <= %.1f %s\n", next,
                kNextGoal, next <= kNextGoal ? "met" : "MISSED");
    return 0;
}

}  // namespace

int main()
{
    const uint32_t n = env_count("KV_BENCH_RECORDS", 100000);
    const uint32_t rounds = env_count("KV_BENCH_ROUNDS", 3);
    const std::vector<uint8_t> data = records(n);
    SeamGuard guard;
    g_flush = plat().file.flush;
    g_open = plat().file.open;
    plat().file.flush = counted_flush;
    plat().file.open = counted_open;
    char tmpl[] = "/tmp/kvbench_partXXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const std::string dir = tmpl;
    Side host{.what = "partitioned", .partitioned = true, .io = {}, .seam = {}};
    Side plain{.what = "plain", .partitioned = false, .io = {}, .seam = {}};
    const char* alone = std::getenv("KV_BENCH_SIDE");
    for (uint32_t r = 0; r < rounds && !host.failed && !plain.failed; ++r) {
        Side& first = r % 2 == 0 ? host : plain;
        Side& second = r % 2 == 0 ? plain : host;
        for (Side* s : {&first, &second})
            if (alone == nullptr || std::strcmp(alone, s->what) == 0) round(*s, data, n, dir + "/" + s->what);
    }
    if (host.failed || plain.failed) {
        std::filesystem::remove_all(dir);
        return 1;
    }
    if (alone != nullptr) {
        std::filesystem::remove_all(dir);
        const Side& s = std::strcmp(alone, host.what) == 0 ? host : plain;
        std::printf("%s alone: %.1f ns/insert, fastest of %u rounds\n", s.what, s.s * 1e9 / n, rounds);
        return 0;
    }
    const double ratio = host.s / plain.s;
    std::printf("\nInserts routed by the rule \"%s\" into 10 members against one unpartitioned set,\n"
                "%u records of %u bytes, four indexes on each side (one global unique), fastest of %u rounds:\n",
                kRule, n, kRecLen, rounds);
    const uint32_t first = std::min(n, kFirstPart);
    const uint32_t rest = std::max<uint32_t>(n - first, 1);
    std::printf("%-12s %10s %10s %10s %12s %12s %6s %8s\n", "side", "ns/insert", "reads", "writes", "read MB",
                "write MB", "files", "members");
    for (const Side* s : {&host, &plain})
        std::printf("%-12s %10.1f %10llu %10llu %12.1f %12.1f %6d %8d\n", s->what, s->s * 1e9 / n,
                    static_cast<unsigned long long>(s->io.syscr), static_cast<unsigned long long>(s->io.syscw),
                    double(s->io.rchar) / 1e6, double(s->io.wchar) / 1e6, s->open_files, s->members);
    std::printf("%-12s %10s %10s %10s %10s %10s %10s %8s\n", "side", "cpu ns/ins", "first ms", "rest ns/ins",
                "close ms", "flushes", "flush ms", "opens");
    for (const Side* s : {&host, &plain})
        std::printf("%-12s %10.1f %10.1f %10.1f %10.1f %10llu %10.1f %8llu\n", s->what, s->cpu_s * 1e9 / n,
                    s->first_s * 1e3, s->rest_s * 1e9 / rest, s->close_s * 1e3,
                    static_cast<unsigned long long>(s->seam.flushes), s->seam.flush_s * 1e3,
                    static_cast<unsigned long long>(s->seam.opens));
    const auto part = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("parts partitioned / plain: processor time %.3f, after the first %u records %.3f, "
                "the round less its flush waits %.3f\n",
                part(host.cpu_s, plain.cpu_s), first, part(host.rest_s, plain.rest_s),
                part(host.s - host.seam.flush_s, plain.s - plain.seam.flush_s));
    std::printf("ratio partitioned / plain: %.3f  goal <= %.1f %s\n", ratio, kGoal, ratio <= kGoal ? "met" : "MISSED");
    const int rc = read_bench(records(env_count("KV_BENCH_READS", 20000)), env_count("KV_BENCH_READS", 20000), dir);
    std::filesystem::remove_all(dir);
    return rc;
}
