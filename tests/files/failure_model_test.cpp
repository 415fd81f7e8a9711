// Random traffic with failures injected at the seam, against byte models of
// the files: a failed request makes its own range unknown and nothing else,
// so every successful read, and the disk after a flush, must match the model
// wherever it is known.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "files/fileio.h"
#include "files/header_io.h"
#include "files/nodepool.h"
#include "files/pagecache.h"
#include "files_fixture.h"
#include "support/index_builder.h"
#include "support/tempdir.h"

namespace {

constexpr uint32_t kPage = 2048;

struct TrafficCase {
    const char* what;
    uint32_t pages;          // data pages of the instance
    uint32_t share;          // dedicated-page limit, percent
    uint32_t file_pages;     // the file's bytes at the start
    uint32_t room_pages;     // its allocated room, into which it may grow
    uint32_t max_len;        // longest unaligned request
    bool aligned_runs;       // one request in three: whole pages at a page start
    int write_failure;       // one write in n fails (0 never)
    int read_failure;        // one read in n fails (0 never)
    uint64_t base = 0;       // where the modelled bytes start (a file with 8-byte offsets past 0)
};

// A file whose bytes before `base` are a hole: `content` at `base`.
void write_sparse(const std::string& name, uint64_t base, const std::string& content)
{
    const int fd = ::open(name.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, content.data(), content.size(), static_cast<off_t>(base)),
              static_cast<ssize_t>(content.size()));
    ::close(fd);
}

std::string read_at(const std::string& name, uint64_t base, size_t length)
{
    std::string out(length, '\0');
    const int fd = ::open(name.c_str(), O_RDONLY);
    if (fd < 0) return {};
    const ssize_t got = ::pread(fd, out.data(), length, static_cast<off_t>(base));
    ::close(fd);
    out.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return out;
}

class FailureModel : public FilesTest {
protected:
    void SetUp() override {}

    // An index file "n.idx" of nodes one page apart from the second page on,
    // node i holding one 8-byte key of the letter 'a' + i; opened as file 1
    // with its header read. Null when the header does not read.
    FCB* node_file(int count)
    {
        idxbuild::Geometry g;
        std::vector<idxbuild::Node> nodes;
        for (int i = 0; i < count; ++i) {
            idxbuild::Node n;
            n.pos = kPage * static_cast<uint64_t>(i + 1);
            n.entries = {{static_cast<uint64_t>(i + 1),
                          std::vector<uint8_t>(8, static_cast<uint8_t>('a' + i))}};
            nodes.push_back(n);
        }
        hdrcodec::Header h = idxbuild::index_header(g);
        h.numrec = kPage * (count + 1) - 1;
        write_file(path("n.idx"), idxbuild::build_file(h, g, nodes, kPage * (count + 1)));
        FCB* f = open_fcb(1, "n.idx", false);
        if (kvreadhdr(f, 1) != 0) return nullptr;
        kvnodesize(f);
        return f;
    }

    // Writes back every node still dirty, then checks that node i's key on
    // disk begins with model[i].
    void flush_and_check(const std::vector<char>& model)
    {
        for (NodeBuffer* b = inst().node_buffer_chain; b; b = b->next) {
            if (b->dirty == kNodeDirty) {
                ASSERT_EQ(wrtnod(b), 0);
            }
        }
        const std::string d = read_file(path("n.idx"));
        for (size_t i = 0; i < model.size(); ++i) EXPECT_EQ(d[kPage * (i + 1) + 18 + 4], model[i]) << "node " << i;
    }

    void traffic(const TrafficCase& c, int seed)
    {
        FilesGeometry g;
        g.data_buffers = c.pages;
        g.share_percent = c.share;
        start(g);
        const size_t size = c.file_pages * kPage;
        const size_t room = c.room_pages * kPage;
        std::string model(room, '\0');
        std::vector<bool> known(room, false);
        for (size_t i = 0; i < size; ++i) {
            model[i] = 'o';
            known[i] = true;
        }
        write_sparse(path("d.dat"), c.base, model.substr(0, size));
        FCB* f = open_fcb(1, "d.dat", false);
        if (c.base != 0) hset16(f, hdroff::kXModeBits, kXbHuge);
        const uint64_t last = c.base + size - 1;
        f->openend_high = static_cast<uint32_t>(last >> 32);
        f->openend_low = static_cast<uint32_t>(last);
        if (c.base != 0) {
            hset64(f, hdroff::kPhyrec, c.base + room - 1);
        } else {
            hset32(f, hdroff::kPhyrec, static_cast<uint32_t>(room - 1));
        }
        f->cachequota = static_cast<uint32_t>(seed % 3);
        std::mt19937 rng(static_cast<uint32_t>(seed));
        IoRecorder& rec = record_io();
        for (int op = 0; op < 400; ++op) {
            auto pos = static_cast<uint32_t>(rng() % (room - 1));
            auto len = static_cast<uint32_t>(1 + rng() % (rng() % 4 == 0 ? c.max_len : 300));
            if (c.aligned_runs && rng() % 3 == 0) {
                pos = pos / kPage * kPage;
                len = kPage * static_cast<uint32_t>(1 + rng() % 4);
            }
            if (pos + len > room) len = static_cast<uint32_t>(room - pos);
            rec.fail_writes(c.write_failure != 0 && rng() % c.write_failure == 0);
            rec.fail_reads(c.read_failure != 0 && rng() % c.read_failure == 0);
            const uint64_t at = c.base + pos;
            const auto high = static_cast<uint32_t>(at >> 32);
            const auto low = static_cast<uint32_t>(at);
            const auto kind = rng() % 3;   // a read, a cached write, a write past the cache
            if (kind == 0) {
                std::string buf(len, '\0');
                uint32_t done = 0;
                const int16_t rc = ikvio81x(0, f, high, low, buf.data(), static_cast<int32_t>(len), &done, 0);
                if (rc == 0 || rc == 36) {
                    for (uint32_t i = 0; i < done && i < len; ++i) {
                        if (known[pos + i]) {
                            ASSERT_EQ(buf[i], model[pos + i]) << "op " << op << " at " << pos + i;
                        }
                    }
                }
            } else {
                std::string buf(len, static_cast<char>('A' + rng() % 26));
                const int16_t rc = ikvio81x(kind == 1 ? 1 : 0x11, f, high, low, buf.data(),
                                            static_cast<int32_t>(len), nullptr, 0);
                for (uint32_t i = 0; i < len; ++i) {
                    if (rc == 0) model[pos + i] = buf[i];
                    known[pos + i] = rc == 0;
                }
            }
            rec.fail_writes(false);
            rec.fail_reads(false);
        }
        ASSERT_EQ(kvflushcache(f, 0), 0);
        const std::string d = read_at(path("d.dat"), c.base, room);
        for (size_t i = 0; i < room; ++i) {
            if (known[i]) {
                ASSERT_EQ(i < d.size() ? d[i] : -1, model[i]) << "at " << i;
            }
        }
        stop();
    }
};

TEST_F(FailureModel, CachedAndDirectTrafficWithFailures)
{
    const TrafficCase cases[] = {
        {"failing writes", 5, 40, 16, 16, 9000, false, 10, 0},
        {"growth, aligned runs, failing reads and writes", 6, 50, 16, 32, 700, true, 12, 12},
        {"8-byte offsets across the 4 GB line", 6, 50, 16, 32, 5000, true, 12, 12,
         0x100000000ull - 8 * kPage},
    };
    for (const TrafficCase& c : cases) {
        for (int seed = 1; seed <= 16; ++seed) {
            SCOPED_TRACE(testing::Message() << c.what << ", seed " << seed);
            traffic(c, seed);
            if (HasFailure()) return;
        }
    }
}

TEST_F(FailureModel, NodePoolWithFailingWriteBacks)
{
    constexpr int kNodes = 8;
    for (int seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        FilesGeometry fg;
        fg.index_buffers = static_cast<uint32_t>(1 + seed % 3);
        start(fg);
        FCB* f = node_file(kNodes);
        ASSERT_NE(f, nullptr);
        std::vector<char> model(kNodes);
        for (int i = 0; i < kNodes; ++i) model[i] = static_cast<char>('a' + i);
        std::mt19937 rng(static_cast<uint32_t>(seed));
        IoRecorder& rec = record_io();
        for (int op = 0; op < 300; ++op) {
            const auto i = static_cast<int>(rng() % kNodes);
            rec.fail_writes(rng() % 8 == 0);   // the victim's write-back
            NodeBuffer* b = kvgetnod(0, 0, kPage * static_cast<uint32_t>(i + 1), f);
            rec.fail_writes(false);
            if (b == nullptr) continue;
            uint32_t lo = 0, hi = 0;
            uint8_t* key = kvkeyrecpos(&lo, &hi, b, 1);
            ASSERT_NE(key, nullptr);
            ASSERT_EQ(static_cast<char>(key[0]), model[i]) << "op " << op << " node " << i;
            if (rng() % 2) {
                const auto c = static_cast<char>('A' + rng() % 26);
                std::memset(key, c, 8);
                ASSERT_EQ(putnod(b, 1, 1, 0), 0);
                model[i] = c;
            }
        }
        ASSERT_NO_FATAL_FAILURE(flush_and_check(model));
        stop();
    }
}

// Fetches, changes, new nodes built over pooled positions and released
// buffers, with failing write-backs, against a model of each node's key:
// every fetch serves the node as last set, and the disk holds it at the end.
TEST_F(FailureModel, NodePoolNewNodesAndReleases)
{
    constexpr int kNodes = 6;
    for (int seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        FilesGeometry fg;
        fg.index_buffers = static_cast<uint32_t>(2 + seed % 4);
        start(fg);
        FCB* f = node_file(kNodes);
        ASSERT_NE(f, nullptr);
        std::vector<char> model(kNodes);
        for (int i = 0; i < kNodes; ++i) model[i] = static_cast<char>('a' + i);
        std::mt19937 rng(static_cast<uint32_t>(seed));
        IoRecorder& rec = record_io();
        for (int op = 0; op < 400; ++op) {
            const auto i = static_cast<int>(rng() % kNodes);
            const auto pos = kPage * static_cast<uint32_t>(i + 1);
            const auto c = static_cast<char>('A' + rng() % 26);
            const auto what = rng() % 4;
            rec.fail_writes(rng() % 8 == 0);
            if (what == 0) {   // a new node over the position, as a popped node is built
                NodeBuffer* b = kvgetfreenod(0, 0, pos, f);
                if (b != nullptr) {
                    ASSERT_EQ(kvnewnodbuf(b, f, 0, pos), b);
                    kvnodparms(b, f, 1);
                    wr32(b->keyarea, static_cast<uint32_t>(i + 1));
                    std::memset(b->keyarea + 4, c, 8);
                    b->bytesused = 12;
                    std::memset(b->keyarea + b->capacity, 0xFF, 8);   // the high key
                    ASSERT_EQ(putnod(b, 1, 1, 0), 0);
                    model[i] = c;
                }
                rec.fail_writes(false);
                continue;
            }
            NodeBuffer* b = kvgetnod(what == 1 ? kNodeNoMarks : 0, 0, pos, f);
            rec.fail_writes(rng() % 8 == 0);
            if (b != nullptr) {
                uint32_t lo = 0, hi = 0;
                uint8_t* key = kvkeyrecpos(&lo, &hi, b, 1);
                ASSERT_NE(key, nullptr);
                ASSERT_EQ(static_cast<char>(key[0]), model[i]) << "op " << op << " node " << i;
                if (what == 2) {
                    std::memset(key, c, 8);
                    ASSERT_EQ(putnod(b, 1, 1, 0), 0);
                    model[i] = c;
                } else if (what == 3 && wrtnod(b) == 0) {
                    kvreleasenode(b);   // written first, as a listed node is
                }
            }
            rec.fail_writes(false);
        }
        ASSERT_NO_FATAL_FAILURE(flush_and_check(model));
        stop();
    }
}

}  // namespace
