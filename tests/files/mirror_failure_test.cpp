// A mirrored data file under a fixed workload (record writes and reads
// through the cache, flushes, a virtual close) with one call of one side
// made to fail at the seam: its open, a read, a write or a flush, at the
// k-th such call of that side. Every call the engine reports as done is in
// the file read back afterwards; the open, the fail-over and the next open
// of the pair report with the codes and log lines of the mirror rules.
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/winfile.h"
#include "files/close.h"
#include "files/fileio.h"
#include "files/mirrors.h"
#include "files/open.h"
#include "files/pagecache.h"
#include "open_fixture.h"
#include "platform/seam.h"

namespace {

using hdrcodec::Header;
using namespace openfix;

enum class Op { kOpen, kRead, kWrite, kFlush };
enum Side { kPrimary = 0, kMirror = 1 };

// The failing call: side, kind and its number among that side's calls.
namespace fault {
Side side = kPrimary;
Op op = Op::kOpen;
int k = 0;
int seen[2][4] = {};
bool fired = false;
std::map<OsHandle, Side> handles;
std::string names[2];

bool hit(Side s, Op o)
{
    if (s != side || o != op || fired) return false;
    if (++seen[s][static_cast<int>(o)] != k) return false;
    fired = true;
    return true;
}
bool side_of(OsHandle h, Side* s)
{
    auto it = handles.find(h);
    if (it == handles.end()) return false;
    *s = it->second;
    return true;
}
uint32_t open(const char* path, uint32_t access, uint32_t share, uint32_t disposition, uint32_t flags,
              OsHandle* handle)
{
    for (Side s : {kPrimary, kMirror}) {
        if (names[s] != path) continue;
        if (hit(s, Op::kOpen)) return 5;
        const uint32_t rc = plat_defaults().file.open(path, access, share, disposition, flags, handle);
        if (rc == 0) handles[*handle] = s;
        return rc;
    }
    return plat_defaults().file.open(path, access, share, disposition, flags, handle);
}
uint32_t read_at(OsHandle h, void* b, uint32_t len, uint64_t pos, uint32_t* done)
{
    Side s;
    if (side_of(h, &s) && hit(s, Op::kRead)) {
        *done = 0;
        return 30;
    }
    return plat_defaults().file.read_at(h, b, len, pos, done);
}
uint32_t write_at(OsHandle h, const void* b, uint32_t len, uint64_t pos, uint32_t* done)
{
    Side s;
    if (side_of(h, &s) && hit(s, Op::kWrite)) {
        *done = 0;
        return 112;
    }
    return plat_defaults().file.write_at(h, b, len, pos, done);
}
uint32_t flush(OsHandle h)
{
    Side s;
    if (side_of(h, &s) && hit(s, Op::kFlush)) return 29;
    return plat_defaults().file.flush(h);
}
}  // namespace fault

constexpr uint32_t kRecLen = 64;
constexpr uint32_t kFirstRecord = 256;
constexpr uint32_t kRecords = 60;

// The code the fail-over of each side and kind logs with the pair's names.
const char* failover_code(Side s, Op o)
{
    if (s == kPrimary) return o == Op::kRead ? ":555" : o == Op::kWrite ? ":556" : ":558";
    return o == Op::kWrite ? ":557" : ":559";
}

class MirrorFailure : public OpenTest {
protected:
    std::string pair() { return path("p.dat") + "|" + path("m.dat"); }

    void write_pair(std::string& model)
    {
        Header h = extended(data_header());
        h.create_time = 1700000000;
        write("p.dat", {{0, h}}, 4096, 'o');
        write("m.dat", {{0, h}}, 4096, 'o');
        model = read_file(path("p.dat"));
    }

    // Runs the workload on the open pair: every call succeeds, except those
    // that meet a file which could not be reopened (38), which do nothing.
    void workload(std::string& model)
    {
        std::mt19937 rng(7);
        FCB* f = fcb(kNo);
        for (int step = 0; step < 40; ++step) {
            SCOPED_TRACE(step);
            const uint32_t at = kFirstRecord + kRecLen * (rng() % kRecords);
            if (step == 20) {
                ASSERT_EQ(vtclose(0), 1);
                ASSERT_EQ(f->status, kFcbVirtClosed);
            }
            if (step % 10 == 9) {
                // a file that could not be reopened keeps its dirty pages
                const int16_t written = kvflushcache(f, 1);
                ASSERT_TRUE(written == 0 || written == 38) << written;
                ASSERT_EQ(kvsave(f), 0);
            } else if (step % 4 == 3) {
                char back[kRecLen];
                const int16_t rc = kvrecio(0, f, 0, at, back, 0);
                if (rc == 38) continue;   // its file could not be reopened
                ASSERT_EQ(rc, 0);
                ASSERT_EQ(std::string(back, kRecLen), model.substr(at, kRecLen));
            } else {
                std::string rec(kRecLen, static_cast<char>('A' + step % 26));
                const int16_t rc = kvrecio(1, f, 0, at, rec.data(), 0);
                if (rc == 38) continue;
                ASSERT_EQ(rc, 0);
                model.replace(at, kRecLen, rec);
            }
        }
    }

    void expect_contents(const std::string& name, uint16_t mode, const std::string& model)
    {
        ASSERT_EQ(OPENFILE(kNo, name.c_str(), mode), 0);
        for (uint32_t at = kFirstRecord; at < kFirstRecord + kRecLen * kRecords; at += kRecLen) {
            char back[kRecLen];
            ASSERT_EQ(kvrecio(0, fcb(kNo), 0, at, back, 0), 0);
            ASSERT_EQ(std::string(back, kRecLen), model.substr(at, kRecLen)) << at;
        }
        ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    }
};

TEST_F(MirrorFailure, OneFailingCallOfEitherSide)
{
    for (Side side : {kPrimary, kMirror}) {
        for (Op op : {Op::kOpen, Op::kRead, Op::kWrite, Op::kFlush}) {
            int failovers = 0;   // the cases of this side and kind that switched the pair
            for (int k = 1; k <= 12; ++k) {
                SCOPED_TRACE(std::string(side == kPrimary ? "primary" : "mirror") + " op " +
                             std::to_string(static_cast<int>(op)) + " k " + std::to_string(k));
                start(FilesGeometry{});
                std::string model;
                write_pair(model);
                fault::side = side;
                fault::op = op;
                fault::k = k;
                std::memset(fault::seen, 0, sizeof fault::seen);
                fault::fired = false;
                fault::handles.clear();
                fault::names[kPrimary] = path("p.dat");
                fault::names[kMirror] = path("m.dat");
                uint32_t state = 0;
                {
                    SeamGuard guard;
                    plat().file.open = fault::open;
                    plat().file.read_at = fault::read_at;
                    plat().file.write_at = fault::write_at;
                    plat().file.flush = fault::flush;
                    const int16_t rc = OPENFILE(kNo, pair().c_str(), 0);
                    if (rc != 0) {
                        // the pair does not open, and leaves nothing open;
                        // the first read of the primary's header knows no
                        // logical end the mirror could serve, later ones do
                        int16_t want = 0;
                        if (op == Op::kOpen) want = side == kPrimary ? 920 : 543;
                        if (op == Op::kRead) want = side == kPrimary && k == 1 ? 36 : side == kMirror ? 548 : 0;
                        EXPECT_TRUE(fault::fired);
                        EXPECT_EQ(rc, want);
                        EXPECT_EQ(inst().uerr_cod, static_cast<uint16_t>(want));
                        if (want == 543) {
                            EXPECT_EQ(inst().sysiocod, static_cast<uint16_t>(-920));
                        }
                        expect_left_free(kNo);
                        continue;
                    }
                    workload(model);
                    if (HasFatalFailure()) return;
                    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
                    state = fcb(kNo)->mirrorstate;
                }
                // the fail-over, when one happened, is logged once with its code
                const bool failed_over = state == 2 || state == 4;
                if (failed_over) ++failovers;
                EXPECT_EQ(state, !failed_over ? 1u : side == kPrimary ? 2u : 4u);
                int logged = 0;
                for (const std::string& m : messages()) {
                    if (m.size() > 4 && m.compare(m.size() - 4, 4, failover_code(side, op)) == 0) ++logged;
                }
                EXPECT_EQ(logged, failed_over && op != Op::kOpen ? 1 : 0);
                if (!failed_over) {
                    expect_contents(pair(), 0, model);
                    continue;
                }
                // the copies disagree now, and the log says which one to keep
                EXPECT_EQ(OPENFILE(kNo, pair().c_str(), 0), 549);
                const std::string verdict = side == kPrimary
                                                ? "The mirror in the following pair appears to be the most current"
                                                : "The primary in the following pair appears to be the most current";
                bool said = false;
                for (const std::string& m : messages()) said = said || m == verdict;
                EXPECT_TRUE(said);
                expect_contents(path(side == kPrimary ? "m.dat" : "p.dat"), kOpenWithoutMirror, model);
            }
            // the mirror is read only at open, and a failed open switches nothing
            const bool can_fail_over = op != Op::kOpen && !(side == kMirror && op == Op::kRead);
            EXPECT_EQ(failovers > 0, can_fail_over) << side << " " << static_cast<int>(op);
        }
    }
}

}  // namespace
