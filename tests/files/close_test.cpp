// Closing files and engine stop on files made by create, and on files
// written by the header codec and the index builder where a test needs
// chosen bytes: what a close writes (and that it writes nothing after no
// update), the order of closes, and the best-effort close after a failed
// write, shown through writes that fail at the platform seam.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/registry.h"
#include "files/filerings.h"
#include "files/fileio.h"
#include "files/header_io.h"
#include "files/keyinsert.h"
#include "files/keynav.h"
#include "files/nodepool.h"
#include "files/pagecache.h"
#include "open_fixture.h"
#include "support/index_builder.h"

namespace {

using namespace openfix;

class CloseTest : public OpenTest {
protected:
    Header disk_header(const std::string& p)
    {
        const std::string bytes = read_file(p);
        return hdrcodec::decode(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 512));
    }

    // Cache pages and node buffers still holding bytes of a file number.
    int left_in_pools(int16_t n)
    {
        int left = 0;
        for (DataBuffer* d = inst().data_buffer_chain; d != nullptr; d = d->next) {
            if (d->filno == n && !(d->pos_low == 0xFFFFFFFFu && d->pos_high == 0xFFFFFFFFu)) ++left;
        }
        for (NodeBuffer* b = inst().node_buffer_chain; b != nullptr; b = b->next) {
            if (b->filno == n) ++left;
        }
        return left;
    }

    // Writes bytes through the data cache (the page stays dirty).
    void cached_write(FCB* f, uint32_t pos, char c, int32_t len = 100)
    {
        std::string bytes(static_cast<size_t>(len), c);
        ASSERT_EQ(ikvio81x(kIoModeWrite, f, 0, pos, bytes.data(), len, nullptr, 0), 0);
    }

    std::string cached_read(FCB* f, uint32_t pos, int32_t len = 100)
    {
        std::string bytes(static_cast<size_t>(len), '\0');
        EXPECT_EQ(ikvio81x(0, f, 0, pos, bytes.data(), len, nullptr, 0), 0);
        return bytes;
    }

    // An open file marked updated with a dirty cache page at 4096 of 'A's.
    std::string updated_with_dirty_page()
    {
        const std::string p = write("t.dat", {{0, data_header()}}, 8192);
        EXPECT_EQ(OPENFILE(kNo, p.c_str(), 0), 0);
        EXPECT_EQ(kvmarkupd(fcb(kNo)), 0);
        cached_write(fcb(kNo), 4096, 'A');
        return p;
    }

    // After a failed close: the number is free, and another file opened
    // under it reads its own bytes, never the old file's pages.
    void expect_number_reusable(int16_t n)
    {
        EXPECT_EQ(fcb(n)->status, kFcbFree);
        EXPECT_EQ(fcb(n)->oshandle, kFcbNoHandle);
        EXPECT_EQ(left_in_pools(n), 0);
        EXPECT_EQ(inst().open_handles, 0u);
        recorder_.reset();
        const std::string q = write("other.dat", {{0, data_header()}}, 8192, 'B');
        ASSERT_EQ(OPENFILE(n, q.c_str(), 0), 0);
        EXPECT_EQ(cached_read(fcb(n), 4096), std::string(100, 'B'));
        EXPECT_EQ(CLOSEFILE(n, 0), 0);
    }
};

TEST_F(CloseTest, UpdatedFileGetsItsCloseTimeAndCleanFlag)
{
    const std::string p = created_data("t.dat", 0);   // the extended header counts updates
    const uint32_t counted = disk_header(p).upd_counter;
    ASSERT_EQ(OPENFILE(kNo, p.c_str(), 0), 0);
    fcb(kNo)->savedmark_low = 0x1234;   // a saved word held while open
    ASSERT_EQ(kvmarkupd(fcb(kNo)), 0);
    EXPECT_EQ(disk_header(p).upd_flag, -1);
    const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
    const uint32_t after = static_cast<uint32_t>(std::time(nullptr));
    const Header back = disk_header(p);
    EXPECT_EQ(back.upd_flag, 0);
    EXPECT_GE(back.close_time, before);
    EXPECT_LE(back.close_time, after);
    EXPECT_EQ(back.saved_word, 0x1234u);   // back in place
    EXPECT_EQ(back.upd_counter, counted + 2);   // the mark and the close
    EXPECT_EQ(back.upd_counter_copy, back.upd_counter);
    EXPECT_EQ(inst().fcbs_open, 0);
    EXPECT_EQ(inst().physical_files_open, 0);
}

TEST_F(CloseTest, CloseWithoutUpdateWritesNothing)
{
    for (const std::string& p : {created_data("t.dat"), created_index("t.idx", 1), created_data("x.dat", 0),
                                 created_index("x.idx", 1, 0)}) {
        SCOPED_TRACE(p);
        const std::string before = read_file(p);
        ASSERT_EQ(OPENFILE(kNo, p.c_str(), 0), 0);
        record_io();
        EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
        for (const Transfer& t : io()) EXPECT_FALSE(t.write) << t.pos;
        EXPECT_EQ(read_file(p), before);
    }
}

// A close takes only its own file's buffers from the pools: with pages and
// nodes of several files cached side by side, the closed files' dirty
// buffers reach their files and leave the pools, every other file keeps
// each of its buffers as it was (position, dirty state, bytes), and every
// buffer stays on the list of exactly the file number it holds.
TEST_F(CloseTest, AClosedFileTakesOnlyItsOwnBuffersFromThePools)
{
    start(FilesGeometry{16, 32, 64, 2048});
    const int16_t data[] = {kNo, kNo + 1, kNo + 2};
    const int16_t index[] = {kNo + 3, kNo + 4};
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) paths.push_back(write("d" + std::to_string(i) + ".dat", {{0, data_header()}}, 32768));
    for (int i = 0; i < 2; ++i) paths.push_back(created_index("i" + std::to_string(i) + ".idx", 0));
    for (int i = 0; i < 5; ++i) ASSERT_EQ(OPENFILE(static_cast<int16_t>(kNo + i), paths[i].c_str(), 0), 0);
    for (int16_t n : data) ASSERT_EQ(kvmarkupd(fcb(n)), 0);
    constexpr uint32_t kPages = 15;   // after the header's page
    constexpr uint32_t kKeys = 300;
    for (uint32_t i = 0; i < kKeys; ++i) {
        if (i < kPages) {
            for (int16_t n : data) cached_write(fcb(n), 2048 * (i + 1) + 8, static_cast<char>('A' + n + i));
        }
        char key[9];
        std::snprintf(key, sizeof key, "%08u", i * 7919 % 1000);
        for (int16_t n : index) ASSERT_EQ(ADDKEYPOS(n, key, 100 + i, 0), 0);
    }

    struct Held {
        bool dirty;
        std::string bytes;
    };
    using Snapshot = std::map<std::pair<int32_t, uint64_t>, Held>;   // (file, position)
    auto snapshot = [&] {
        Snapshot s;
        for (DataBuffer* d = inst().data_buffer_chain; d != nullptr; d = d->next) {
            if (d->pos_low == 0xFFFFFFFFu && d->pos_high == 0xFFFFFFFFu) continue;
            s[{d->filno, (uint64_t{d->pos_high} << 32) | d->pos_low}] = {
                d->dirty != 0, std::string(reinterpret_cast<char*>(d->data), 2048)};
        }
        for (NodeBuffer* b = inst().node_buffer_chain; b != nullptr; b = b->next) {
            if (b->filno == -1) continue;
            s[{b->filno, (uint64_t{b->pos_high} << 32) | b->pos_low}] = {
                b->dirty == kNodeDirty, std::string(reinterpret_cast<char*>(b->keyarea), 512)};
        }
        return s;
    };
    // every buffer is on the list of the number it holds, and on no other
    auto expect_lists_match = [&] {
        uint32_t pages = 0, nodes = 0;
        for (DataBuffer* d = inst().data_buffer_chain; d != nullptr; d = d->next) {
            const bool held = !(d->pos_low == 0xFFFFFFFFu && d->pos_high == 0xFFFFFFFFu);
            EXPECT_EQ(inst().page_rings->filno[d->chain_no], held ? d->filno : -1);
            pages += held ? 1 : 0;
        }
        for (NodeBuffer* b = inst().node_buffer_chain; b != nullptr; b = b->next) {
            EXPECT_EQ(inst().node_rings->filno[b->chain_no], b->filno);
            nodes += b->filno != -1 ? 1 : 0;
        }
        EXPECT_EQ(kvfileringcount(inst().page_rings, 0, kFileRingNumbers - 1), pages);
        EXPECT_EQ(kvfileringcount(inst().node_rings, 0, kFileRingNumbers - 1), nodes);
    };
    expect_lists_match();
    const Snapshot before = snapshot();
    for (int16_t n : {data[0], data[1], data[2], index[0], index[1]}) ASSERT_GT(left_in_pools(n), 0) << n;

    ASSERT_EQ(CLOSEFILE(data[1], 0), 0);
    ASSERT_EQ(CLOSEFILE(index[0], 0), 0);
    EXPECT_EQ(left_in_pools(data[1]), 0);
    EXPECT_EQ(left_in_pools(index[0]), 0);
    expect_lists_match();
    Snapshot kept = before;
    std::erase_if(kept, [&](const auto& e) { return e.first.first == data[1] || e.first.first == index[0]; });
    const Snapshot after = snapshot();
    ASSERT_EQ(after.size(), kept.size());
    for (const auto& [where, held] : kept) {
        const auto it = after.find(where);
        ASSERT_NE(it, after.end()) << where.first << " at " << where.second;
        EXPECT_EQ(it->second.dirty, held.dirty) << where.first << " at " << where.second;
        EXPECT_EQ(it->second.bytes, held.bytes) << where.first << " at " << where.second;
    }

    // the closed files hold what was written, read back from the disk
    ASSERT_EQ(OPENFILE(data[1], paths[1].c_str(), 0), 0);
    for (uint32_t i = 0; i < kPages; ++i) {
        EXPECT_EQ(cached_read(fcb(data[1]), 2048 * (i + 1) + 8), std::string(100, static_cast<char>('A' + data[1] + i)));
    }
    ASSERT_EQ(OPENFILE(index[0], paths[3].c_str(), 0), 0);
    char key[9];
    uint32_t keys = 0;
    for (uint32_t at = FRSKEY(index[0], key); at != 0; at = NXTKEY(index[0], key)) ++keys;
    EXPECT_EQ(keys, kKeys);
    for (int16_t n : {data[0], data[1], data[2], index[0], index[1]}) EXPECT_EQ(CLOSEFILE(n, 0), 0);
    expect_lists_match();
    EXPECT_EQ(kvfileringcount(inst().page_rings, 0, kFileRingNumbers - 1), 0u);
    EXPECT_EQ(kvfileringcount(inst().node_rings, 0, kFileRingNumbers - 1), 0u);
}

TEST_F(CloseTest, RefusalsBeforeAnythingChanges)
{
    EXPECT_EQ(CLOSEFILE(-1, 0), 22);
    EXPECT_EQ(CLOSEFILE(kNo, 0), 26);
    const std::string p = write("t.dat", {{0, data_header()}});
    inst().opflags2 |= 0x10000000u;   // restricted open
    ASSERT_EQ(OPENFILE(kNo, p.c_str(), 0), 0);
    inst().opflags2 &= ~0x10000000u;
    EXPECT_EQ(CLOSEFILE(kNo, 0), 963);
    ASSERT_EQ(OPENFILE(kNo + 1, write("u.dat", {{0, data_header()}}).c_str(), 0), 0);
    inst().sysflags |= 0x10000u;      // restricted close
    EXPECT_EQ(CLOSEFILE(kNo + 1, 0), 48);
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
    inst().sysflags &= ~0x10000u;
    EXPECT_EQ(CLOSEFILE(kNo + 1, 0), 0);
    EXPECT_EQ(kvclosefcb(kNo, 0, kCloseKeepSegments), 26);
}

TEST_F(CloseTest, SuperfileHostClosesItsDirectoryIndexFirst)
{
    Header host = extended(data_header());
    const std::string p = write("s.dat", superfile(host), 4096);
    ASSERT_EQ(OPENFILE(kNo, p.c_str(), 0), 0);
    ASSERT_EQ(kvmarkupd(fcb(kNo + 1)), 0);
    ASSERT_EQ(kvmarkupd(fcb(kNo)), 0);
    record_io();
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
    int dir_write = -1;
    int host_write = -1;
    for (size_t i = 0; i < io().size(); ++i) {
        const Transfer& t = io()[i];
        if (t.write && t.pos == 1024) dir_write = static_cast<int>(i);
        if (t.write && t.pos == 0 && t.len == 256) host_write = static_cast<int>(i);
    }
    ASSERT_GE(dir_write, 0);
    EXPECT_GT(host_write, dir_write);
    EXPECT_EQ(disk_header(p).upd_flag, 0);
    EXPECT_EQ(fcb(kNo + 1)->status, kFcbFree);
}

TEST_F(CloseTest, StopClosesPlainFilesBeforeHostsAndReportsTheFirstError)
{
    const std::string host = write("s.dat", superfile(extended(data_header())), 4096);
    const std::string plain = write("t.dat", {{0, data_header()}});
    Header bad = data_header();
    bad.reclen = 32;
    const std::string failing = write("u.dat", {{0, bad}});
    ASSERT_EQ(OPENFILE(1, host.c_str(), 0), 0);
    ASSERT_EQ(OPENFILE(4, plain.c_str(), 0), 0);
    ASSERT_EQ(OPENFILE(6, failing.c_str(), 0), 0);
    for (int16_t n : {1, 2, 4, 6}) ASSERT_EQ(kvmarkupd(fcb(n)), 0);
    const OsHandle failing_handle = fcb(6)->oshandle;
    IoRecorder& rec = record_io();
    rec.fail_handle(failing_handle);

    const int16_t rc = kvstopfiles();
    started_ = false;   // the stop released the file layer
    EXPECT_NE(rc, 0);
    EXPECT_EQ(inst().uerr_cod, rc);   // kept: this is not the default instance
    EXPECT_EQ(inst().engine_started, 0u);
    EXPECT_EQ(inst().fcb_table, nullptr);
    EXPECT_EQ(kvFindInstance("kvTEST_FILES"), &inst());

    // the directory (number 2) and the plain files before the host
    std::vector<int> order;
    for (const Transfer& t : io()) {
        if (!t.write) continue;
        if (t.pos == 1024) order.push_back(2);
        if (t.pos == 0 && t.len == 256) order.push_back(1);
        if (t.pos == 0 && t.len == 128) order.push_back(4);
    }
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.back(), 1);
    EXPECT_EQ(std::count(order.begin(), order.end(), 1), 1);
    EXPECT_LT(std::find(order.begin(), order.end(), 2) - order.begin(),
              std::find(order.begin(), order.end(), 1) - order.begin());

    bool logged = false;
    for (const auto& e : log_->entries()) {
        if (e.message == failing && e.has_code && e.code == rc) logged = true;
    }
    EXPECT_TRUE(logged);
    // the log was closed: a later entry opens it anew, in a new file
    std::remove(log_->log_path().c_str());
    kvLogStatus("after stop", 0);
    ASSERT_EQ(log_->entries().size(), 1u);
    EXPECT_EQ(log_->entries()[0].message, "after stop");
    EXPECT_EQ(disk_header(plain).upd_flag, 0);
    EXPECT_EQ(disk_header(host).upd_flag, 0);
    EXPECT_EQ(disk_header(failing).upd_flag, -1);   // the failed close could not mark it
}

TEST_F(CloseTest, FailedHeaderWriteStillReleasesTheNumber)
{
    const std::string p = updated_with_dirty_page();
    record_io().fail_writes_at(0);
    EXPECT_NE(CLOSEFILE(kNo, 0), 0);
    EXPECT_NE(inst().sysflags & 0x10000000u, 0u);
    EXPECT_EQ(read_file(p).substr(4096, 100), std::string(100, 'A'));   // the data went on
    expect_number_reusable(kNo);
}

TEST_F(CloseTest, FailedCacheWriteBackMarksTheFileForRebuild)
{
    const std::string p = updated_with_dirty_page();
    record_io().fail_writes_at(4096);
    EXPECT_NE(CLOSEFILE(kNo, 0), 0);
    EXPECT_EQ(disk_header(p).upd_flag, 'R');
    EXPECT_EQ(read_file(p).substr(4096, 100), std::string(100, '\x5A'));
    expect_number_reusable(kNo);
}

TEST_F(CloseTest, DirtyNodesAreWrittenOnlyForAnUpdatedIndex)
{
    idxbuild::Geometry g;
    idxbuild::Node leaf;
    leaf.pos = 2048;
    leaf.entries.push_back({100, std::vector<uint8_t>(8, 'k')});
    Header h = idxbuild::index_header(g);
    h.root = 2048;
    h.numrec = 4095;
    h.phyrec = 4095;
    const std::string p = path("t.idx");
    for (bool updated : {true, false}) {
        SCOPED_TRACE(updated);
        write_file(p, idxbuild::build_file(h, g, {leaf}, 4096));
        ASSERT_EQ(OPENFILE(kNo, p.c_str(), 0), 0);
        if (updated) {
            ASSERT_EQ(kvmarkupd(fcb(kNo)), 0);
        }
        NodeBuffer* b = kvgetnod(kNodeFetch, 0, 2048, fcb(kNo));
        ASSERT_NE(b, nullptr);
        b->image[2048 - 1] = 'z';   // a change in the node's free space
        b->dirty = kNodeDirty;
        log_entries();
        std::remove(log_->log_path().c_str());
        const int16_t rc = CLOSEFILE(kNo, 0);
        EXPECT_EQ(left_in_pools(kNo), 0);
        const std::string disk = read_file(p);
        if (updated) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(disk[4095], 'z');
            EXPECT_EQ(disk_header(p).upd_flag, 0);
        } else {
            // a changed node of a file never marked updated
            EXPECT_EQ(rc, 527);
            EXPECT_NE(disk[4095], 'z');
            EXPECT_EQ(disk_header(p).upd_flag, 'R');
            const auto entries = log_entries();
            ASSERT_EQ(entries.size(), 2u);
            EXPECT_EQ(entries[0].message, "Error on close file. locale:13  sysiocod:0  uerr_cod");
            EXPECT_EQ(entries[0].code, 527);
            EXPECT_EQ(entries[1].message, p);
        }
    }
}

// Writes and flushes at the seam in the order they happen; a write of a
// header at 0 keeps the update flag it carries (else -2).
namespace closeorder {
struct Event {
    bool flush;
    uint64_t pos;
    int flag;
};
std::vector<Event> g_events;
uint32_t write_at(OsHandle h, const void* b, uint32_t len, uint64_t pos, uint32_t* done)
{
    const bool header = pos == 0 && len > static_cast<uint32_t>(hdroff::kUpdFlag);
    g_events.push_back({false, pos, header ? static_cast<const uint8_t*>(b)[hdroff::kUpdFlag] : -2});
    return plat_defaults().file.write_at(h, b, len, pos, done);
}
uint32_t flush(OsHandle h)
{
    g_events.push_back({true, 0, -2});
    return plat_defaults().file.flush(h);
}
}  // namespace closeorder

// The update flag on disk is the only crash mark: an updated close writes
// the file's pages and nodes, flushes, and only then the header that clears
// the flag, flushed in turn. A close after no update flushes nothing.
TEST_F(CloseTest, TheCleanHeaderFollowsTheFlushedPagesAndNodes)
{
    struct Shape {
        const char* name;
        std::function<std::string()> open_and_change;   // the path; the file open as kNo
    };
    const Shape shapes[] = {
        {"data file with a dirty page", [&] { return updated_with_dirty_page(); }},
        {"index with dirty nodes",
         [&] {
             const std::string p = created_index("t.idx", 0);
             EXPECT_EQ(OPENFILE(kNo, p.c_str(), 0), 0);
             for (uint32_t i = 0; i < 300; ++i) {
                 char key[9];
                 std::snprintf(key, sizeof key, "%08u", i * 7919 % 1000);
                 EXPECT_EQ(ADDKEYPOS(kNo, key, 100 + i, 0), 0);
             }
             return p;
         }},
        {"data file never updated",
         [&] {
             const std::string p = created_data("n.dat");
             EXPECT_EQ(OPENFILE(kNo, p.c_str(), 0), 0);
             return p;
         }},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        const std::string p = s.open_and_change();
        const bool updated = hdr_updflag(fcb(kNo)) != 0;
        closeorder::g_events.clear();
        plat().file.write_at = closeorder::write_at;
        plat().file.flush = closeorder::flush;
        const int16_t rc = CLOSEFILE(kNo, 0);
        plat().file.write_at = plat_defaults().file.write_at;
        plat().file.flush = plat_defaults().file.flush;
        ASSERT_EQ(rc, 0);
        const std::vector<closeorder::Event>& ev = closeorder::g_events;
        if (!updated) {
            EXPECT_TRUE(ev.empty());
            continue;
        }
        const auto clean = std::find_if(ev.begin(), ev.end(), [](const auto& e) { return e.flag == 0; });
        ASSERT_NE(clean, ev.end()) << "no clean header written";
        const auto last_write = std::find_if(std::make_reverse_iterator(clean), ev.rend(),
                                             [](const auto& e) { return !e.flush; });
        ASSERT_NE(last_write, ev.rend()) << "the close wrote nothing before its header";
        EXPECT_TRUE(std::any_of(last_write.base(), clean, [](const auto& e) { return e.flush; }))
            << "the clean header was written before the pages and nodes were flushed";
        EXPECT_TRUE(std::none_of(clean + 1, ev.end(), [](const auto& e) { return !e.flush; }))
            << "a write after the clean header";
        EXPECT_TRUE(std::any_of(clean + 1, ev.end(), [](const auto& e) { return e.flush; }))
            << "the clean header was not flushed";
        EXPECT_EQ(disk_header(p).upd_flag, 0);
    }
}

TEST_F(CloseTest, ReusedNumberStartsWithoutACurrentKey)
{
    auto tree_file = [&](const std::string& name, uint32_t count) {
        idxbuild::TreeSpec spec;
        spec.g.node_size = 512;
        for (uint32_t i = 0; i < count; ++i) {
            char text[12];   // room for any 32-bit count; the keys are its first 8
            std::snprintf(text, sizeof text, "%08u", i);
            spec.keys.emplace_back(text, text + 8);
            spec.positions.push_back(100 + i);
        }
        idxbuild::Tree t = idxbuild::build_tree(spec);
        const std::string p = path(name);
        write_file(p, idxbuild::build_file(t.header, spec.g, t.nodes, t.header.numrec + 1));
        return p;
    };
    const std::string big = tree_file("a.idx", 400);
    const std::string small = tree_file("b.idx", 3);
    uint8_t key[8];
    ASSERT_EQ(OPENFILE(kNo, big.c_str(), 0), 0);
    EXPECT_EQ(LSTKEY(kNo, key), 499u);   // the current key sits in a leaf far beyond b.idx's end
    ASSERT_EQ(CLOSEFILE(kNo, 0), 0);
    EXPECT_EQ(fcb(kNo)->curleaf_low, 0u);
    EXPECT_EQ(fcb(kNo)->curkey_state, 0);

    fcb(kNo)->curkey_state = kKeyStateReread;   // what an ISAM read may leave
    ASSERT_EQ(OPENFILE(kNo, small.c_str(), 0), 0);
    EXPECT_EQ(fcb(kNo)->curkey_state, 0);
    EXPECT_EQ(NXTKEY(kNo, key), 0u);             // no current key yet
    EXPECT_EQ(inst().uerr_cod, 0);
    EXPECT_EQ(PRVKEY(kNo, key), 0u);
    EXPECT_EQ(inst().uerr_cod, 0);
    EXPECT_EQ(FRSKEY(kNo, key), 100u);
    EXPECT_EQ(NXTKEY(kNo, key), 101u);
    EXPECT_EQ(std::string(key, key + 8), "00000001");
    EXPECT_EQ(CLOSEFILE(kNo, 0), 0);
}

TEST(EngineStop, DefaultInstanceIsUnregisteredAndTheLogClosed)
{
    drop_all_instances();
    LogCapture log;
    ASSERT_EQ(kvInitEngine(3, 4, 16), 0);
    ASSERT_NE(kvFindInstance(kDefaultInstanceName), nullptr);
    const std::string p = log.dir().file("t.dat");
    write_file(p, hdrcodec::file_image({{0, data_header()}}, 4096, '\x5A'));
    ASSERT_EQ(OPENFILE(1, p.c_str(), 0), 0);
    ASSERT_EQ(kvmarkupd(kvgetfcb(1)), 0);
    kvLogStatus("before stop", 0);
    EXPECT_EQ(kvstopfiles(), 0);
    EXPECT_EQ(kvFindInstance(kDefaultInstanceName), nullptr);
    EXPECT_EQ(kvGetCurrentInstance(), nullptr);
    const std::string bytes = read_file(p);
    EXPECT_EQ(static_cast<int8_t>(bytes[56]), 0);   // closed cleanly at stop
    // the log was closed: a fresh reader sees the entry whole
    bool seen = false;
    for (const auto& e : log.entries()) seen = seen || e.message == "before stop";
    EXPECT_TRUE(seen);
    EXPECT_EQ(kvstopfiles(), 410);   // no instance left
}

}  // namespace
