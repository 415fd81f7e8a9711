// Rejected records: listed in a text file, or written as images and purged
// from the rebuilt set; a purge failed at each of its steps; the reject
// file's order against the purge's deletes; the golden report lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "isam/engine_calls.h"
#include "maint/rebuild_driver_fixture.h"
#include "platform/seam.h"
#include "support/engine_call_fault.h"

namespace rbdrv {
namespace {

class RebuildRejects : public RebuildDriverTest {
protected:
    // Six records and one slipped past the indexes with the id of record 3
    // and the code of record 4: rejected by the unique index and by the
    // unique member. The later position is the one rejected.
    void SetUp() override
    {
        RebuildDriverTest::SetUp();
        make(6);
        ASSERT_FALSE(HasFatalFailure());
        twin_ = slip(record(3, 7, 1003));
        twin_image_ = model_[twin_];
    }
    bool deleted_in_file(uint64_t pos) const { return static_cast<uint8_t>(slurp(dat())[pos]) == 0xFF; }

    uint64_t twin_ = 0;
    Image twin_image_;
};

TEST_F(RebuildRejects, ListedWithoutPurge)
{
    EXPECT_EQ(rebuild(0), 652);
    const std::string listing = reject_file();
    ASSERT_FALSE(listing.empty());
    const std::string text = slurp(listing);
    EXPECT_NE(text.find("Duplicate key(s) found for"), std::string::npos) << text;
    // it may hold the only copy of records: its owner's alone
    struct stat st {};
    ASSERT_EQ(::stat(listing.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << listing;
    // the records all stay; each unique index holds one of the pair
    EXPECT_EQ(at(slurp(dat()), twin_), twin_image_);
    EXPECT_EQ(unique_positions(idx("rb_u")), model_positions({twin_}));
    EXPECT_EQ(duplicate_positions(idx("rb_d"), 8), model_positions());
    EXPECT_FALSE(logged("Completed automatic purge of rejected data records."));
}

TEST_F(RebuildRejects, PurgedFromTheDataFileAndEveryIndex)
{
    uint32_t freed = 0;
    {
        EngineCallFault count;
        EXPECT_EQ(rebuild(-101), 650);
        freed = count.calls(EngineCall::FreeRec);
    }
    EXPECT_EQ(freed, 1u) << "rejected by two indexes, deleted once";
    EXPECT_TRUE(deleted_in_file(twin_));
    const std::set<uint64_t> kept = model_positions({twin_});
    EXPECT_EQ(unique_positions(idx("rb_u")), kept);
    EXPECT_EQ(duplicate_positions(idx("rb_d"), 8), kept);
    // the images: once per rejecting index
    std::vector<rejectcodec::Entry> entries;
    ASSERT_TRUE(rejectcodec::decode(slurp(reject_file()), false, &entries));
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& e : entries) {
        EXPECT_EQ(e.pos, twin_);
        EXPECT_EQ(e.image, twin_image_);
    }
    // golden report: the count, the data file, the reject file and the
    // completion; the kept twin's entries in the unique indexes are left
    // alone, so the key layer notes no mismatch
    const auto m = messages();
    for (const auto& text : m) EXPECT_EQ(text.find("KMAT_ERR"), std::string::npos) << log_.text();
    const std::vector<std::string> golden = {"2 duplicate key(s) and/or bad serial number(s) rejected...", dat(),
                                             reject_file()};
    auto first = std::find(m.begin(), m.end(), golden[0]);
    ASSERT_NE(first, m.end());
    EXPECT_EQ(std::vector<std::string>(first, std::min(first + 3, m.end())), golden) << log_.text();
    EXPECT_EQ(m.back(), "Completed automatic purge of rejected data records.");
    for (const auto& e : log_.entries()) {
        if (e.message == golden[0] || e.message == m.back()) {
            EXPECT_FALSE(e.has_code) << e.line;
        }
    }
    // the rebuilt set opens as a user opens it, and a second rebuild finds
    // nothing to reject
    ifil().tfilno = -1;
    EXPECT_EQ(kvOpenIfil(&ifil()), 0) << inst().isamerr_cod << " on " << inst().isamerr_fil;
    EXPECT_EQ(kvCloseIfil(&ifil()), 0);
    EXPECT_EQ(rebuild(-101), 0);
}

// A purge failed at each of its steps: 651 with its log line; the rejected
// record is still in the data file and the rebuilt files still open.
TEST_F(RebuildRejects, PurgeFailedAtEachStep)
{
    struct Case {
        EngineCall call;
        const char* line;
    };
    const Case cases[] = {
        {EngineCall::DelSpcKey, "Unexpected key delete error(99) after processing 0 records"},
        {EngineCall::FreeRec, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(engine_call_name(c.call));
        {
            EngineCallFault fault(c.call, 1, 99);
            EXPECT_EQ(rebuild(-101), 651);
        }
        std::string line = c.line != nullptr ? c.line
                                               : "Could not mark record " + std::to_string(twin_) +
                                                     " deleted(99) after processing 0 records";
        EXPECT_TRUE(logged(line)) << line;
        EXPECT_FALSE(deleted_in_file(twin_));
        EXPECT_EQ(ifil().tfilno, -101);
    }
    // the reject file's reopening refused
    {
        SeamGuard guard;
        plat().protect.keyfile_open_read = [](const char*) { return -13; };
        EXPECT_EQ(rebuild(-101), 651);
    }
    EXPECT_TRUE(logged("Could not process any rejected records (tmp)"));
    EXPECT_FALSE(deleted_in_file(twin_));
    // nothing lost: a rebuild without faults purges it
    EXPECT_EQ(rebuild(-101), 650);
    EXPECT_TRUE(deleted_in_file(twin_));
}

// The reject file is on disk, synced, before the purge deletes anything;
// when it cannot be synced nothing is purged. The seam and the engine-call
// table record the order of the calls.
struct CallOrder {
    static inline std::vector<std::string> order;
    static inline bool fail_sync = false;
    static inline int (*sync)(int) = nullptr;
    static inline decltype(g_kvEngineCalls.kvdelspckey) delspc = nullptr;

    SeamGuard guard;
    IsamEngineCalls saved = g_kvEngineCalls;
    explicit CallOrder(bool failing)
    {
        order.clear();
        fail_sync = failing;
        sync = plat().protect.keyfile_sync;
        plat().protect.keyfile_sync = [](int fd) {
            order.push_back("sync");
            return fail_sync ? -5 : sync(fd);
        };
        delspc = g_kvEngineCalls.kvdelspckey;
        g_kvEngineCalls.kvdelspckey = [](uint16_t keyno, const void* key, uint32_t low, uint32_t flags) -> int16_t {
            order.push_back("delete");
            return delspc(keyno, key, low, flags);
        };
    }
    ~CallOrder() { g_kvEngineCalls = saved; }
    ptrdiff_t first(const char* what) const
    {
        return std::find(order.begin(), order.end(), what) - order.begin();
    }
};

TEST_F(RebuildRejects, RejectFileReachesTheDiskFirst)
{
    CallOrder calls(false);
    EXPECT_EQ(rebuild(-101), 650);
    ASSERT_LT(calls.first("delete"), static_cast<ptrdiff_t>(calls.order.size()));
    EXPECT_LT(calls.first("sync"), calls.first("delete"));
}

TEST_F(RebuildRejects, RejectFileNotOnDiskPurgesNothing)
{
    {
        CallOrder calls(true);
        EXPECT_EQ(rebuild(-101), 651);
        EXPECT_EQ(std::count(calls.order.begin(), calls.order.end(), "delete"), 0);
    }
    EXPECT_FALSE(deleted_in_file(twin_));
    EXPECT_TRUE(logged("Could not process any rejected records (tmp)"));
}

// The purge's own opens and reads failed at the seam once the reject file
// is on disk: the set's data file (the "dat" line, with -199 less the open's
// error), and the reject entries read short.
struct PurgeSeam {
    static inline bool armed = false;
    static inline std::string data;
    static inline int (*sync)(int) = nullptr;
    static inline decltype(FileCalls::open) open = nullptr;
    SeamGuard guard;
    PurgeSeam(const std::string& data_file, bool fail_open, bool fail_read)
    {
        armed = false;
        data = data_file;
        sync = plat().protect.keyfile_sync;
        plat().protect.keyfile_sync = [](int fd) {
            armed = true;
            return sync(fd);
        };
        if (fail_open) {
            open = plat().file.open;
            plat().file.open = [](const char* path, uint32_t access, uint32_t share, uint32_t disposition,
                                  uint32_t flags, OsHandle* handle) -> uint32_t {
                if (armed && data == path) return 5;
                return open(path, access, share, disposition, flags, handle);
            };
        }
        if (fail_read) plat().protect.keyfile_read = [](int, void*, size_t) -> long { return 0; };
    }
};

TEST_F(RebuildRejects, PurgeCannotOpenOrRead)
{
    {
        PurgeSeam seam(dat(), true, false);
        EXPECT_EQ(rebuild(-101), 651);
    }
    bool dat_line = false;
    for (const auto& e : log_.entries())
        dat_line = dat_line || (e.message == "Could not process any rejected records (dat)" && e.has_code);
    EXPECT_TRUE(dat_line) << log_.text();
    EXPECT_FALSE(deleted_in_file(twin_));
    {
        PurgeSeam seam(dat(), false, true);
        EXPECT_EQ(rebuild(-101), 651);
    }
    EXPECT_TRUE(logged("Only found 0 records"));
    EXPECT_FALSE(deleted_in_file(twin_));
    EXPECT_EQ(rebuild(-101), 650);
    EXPECT_TRUE(deleted_in_file(twin_));
}

TEST_F(RebuildDriverTest, NoRejectsRemovesTheRejectFileAndNoIndexesMakesNone)
{
    make(5);
    const auto before = files_on_disk();
    EXPECT_EQ(rebuild(-101), 0);
    EXPECT_EQ(files_on_disk(), before);

    ifilbuild::Set bare;
    bare.data = path("bare");
    bare.reclen = kRecLen;
    ifilbuild::Built b(bare);
    ASSERT_EQ(kvCreateIfil(&b.ifil), 0);
    Image r = record(1, 2, 3);
    ASSERT_EQ(kvAddRecord(b.ifil.tfilno, r.data()), 0);
    ASSERT_EQ(kvCloseIfil(&b.ifil), 0);
    const auto with_bare = files_on_disk();
    b.ifil.tfilno = -101;
    EXPECT_EQ(kvRebuildIfilDefaults(&b.ifil), 0);
    EXPECT_EQ(files_on_disk(), with_bare);
    EXPECT_EQ(b.ifil.tfilno, -101);
}

}  // namespace
}  // namespace rbdrv
