// Opening, creating and closing OS handles for an FCB.
#include <gtest/gtest.h>

#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "base/winfile.h"
#include "files/header.h"
#include "platform/seam.h"
#include "support/in_child.h"
#include "winfile_fixture.h"

namespace {

// Open replacements that refuse the first `refusals` calls with `error`.
int g_refusals = 0;
uint32_t g_error = 0;
int g_open_calls = 0;
uint32_t refusing_open(const char* path, uint32_t access, uint32_t share, uint32_t disposition,
                       uint32_t flags, OsHandle* handle)
{
    ++g_open_calls;
    if (g_refusals > 0) {
        --g_refusals;
        *handle = kInvalidOsHandle;
        return g_error;
    }
    return plat_defaults().file.open(path, access, share, disposition, flags, handle);
}

void refuse_next(int count, uint32_t error)
{
    g_refusals = count;
    g_error = error;
    g_open_calls = 0;
    plat().file.open = refusing_open;
}

uint32_t g_seen_flags = 0;
uint32_t g_seen_access = 0;
uint32_t g_seen_share = 0;
uint32_t recording_open(const char* path, uint32_t access, uint32_t share, uint32_t disposition,
                        uint32_t flags, OsHandle* handle)
{
    g_seen_flags = flags;
    g_seen_access = access;
    g_seen_share = share;
    return plat_defaults().file.open(path, access, share, disposition, flags, handle);
}

uint32_t failing_close(OsHandle handle)
{
    plat_defaults().file.close(handle);
    return 1117;
}

} // namespace

TEST_F(FileLayerTest, ModesGiveTheirShareRules)
{
    write_file(path("f"), "data");
    FCB* a = new_fcb(path("f"));
    FCB* b = new_fcb(path("f"));
    // Exclusive: a second open inside the process is refused with 32.
    a->oshandle = kvOsOpenFile(a, a->name, 0);
    ASSERT_NE(a->oshandle, kInvalidOsHandle);
    EXPECT_EQ(kvOsOpenFile(b, b->name, kOpenShared), kInvalidOsHandle);
    EXPECT_EQ(sysio(), 32);
    ASSERT_EQ(kvCloseFcbFile(a), 0);
    EXPECT_EQ(a->oshandle, kFcbNoHandle);

    // Shared opens coexist; read-only ones share reading only.
    a->oshandle = kvOsOpenFile(a, a->name, kOpenShared);
    b->oshandle = kvOsOpenFile(b, b->name, kOpenShared);
    EXPECT_NE(a->oshandle, kInvalidOsHandle);
    EXPECT_NE(b->oshandle, kInvalidOsHandle);
    kvCloseFcbFile(a);
    kvCloseFcbFile(b);
    a->oshandle = kvOsOpenFile(a, a->name, kOpenReadOnly);
    b->oshandle = kvOsOpenFile(b, b->name, kOpenReadOnly);
    ASSERT_NE(a->oshandle, kInvalidOsHandle);
    ASSERT_NE(b->oshandle, kInvalidOsHandle);
    uint32_t done = 0;
    EXPECT_EQ(kvFileIO(kIoWrite, a, 0, 0, 0, const_cast<char*>("x"), 1, &done), 37);
    EXPECT_EQ(read_file(path("f")), "data");
    kvCloseFcbFile(a);
    kvCloseFcbFile(b);
}

TEST_F(FileLayerTest, ReadOnlyInstanceOpensForSharedReading)
{
    write_file(path("f"), "data");
    SeamGuard guard;
    plat().file.open = recording_open;
    inst().sysflags |= 0x1;
    FCB* fcb = new_fcb(path("f"));
    fcb->oshandle = kvOsOpenFile(fcb, fcb->name, 0);
    ASSERT_NE(fcb->oshandle, kInvalidOsHandle);
    EXPECT_TRUE(fcb->rtflags2 & kRt2ReadOnlyInstance);
    EXPECT_EQ(g_seen_access, kFileAccessRead);
    EXPECT_EQ(g_seen_share, kFileShareRead | kFileShareWrite);
    kvCloseFcbFile(fcb);
}

TEST_F(FileLayerTest, CacheFlagsFollowTheFcbAndTheInstance)
{
    write_file(path("f"), "data");
    SeamGuard guard;
    plat().file.open = recording_open;
    struct Case {
        uint32_t rtflags, rtflags2, startup_options, open_flags, expected;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0},
        {0, 0, 0, 0x1, kFileFlagRandomAccess},
        {0, kRt2FlushWriteThrough, 0, 0x1, kFileFlagRandomAccess | kFileFlagWriteThrough},
        {kRtAltCacheFlags, 0, 0, 0x1, kFileFlagSequentialScan},
        {kRtAltCacheFlags, 0, 0x2000, 0, kFileFlagSequentialScan | kFileFlagWriteThrough},
    };
    for (const Case& c : cases) {
        FCB* fcb = new_fcb(path("f"));
        fcb->rtflags = c.rtflags;
        fcb->rtflags2 = c.rtflags2;
        inst().startup_options = c.startup_options;
        inst().open_flags = c.open_flags;
        fcb->oshandle = kvOsOpenFile(fcb, fcb->name, 0);
        ASSERT_NE(fcb->oshandle, kInvalidOsHandle);
        EXPECT_EQ(g_seen_flags, c.expected);
        kvCloseFcbFile(fcb);
    }
}

TEST_F(FileLayerTest, HandleCountRisesAndFallsWithCountedHandles)
{
    write_file(path("f"), "data");
    FCB* fcb = new_fcb(path("f"));
    OsHandle counted = kvOsOpenFile(fcb, fcb->name, kOpenShared);
    EXPECT_EQ(inst().open_handles, 1u);
    OsHandle uncounted = kvOsOpenFile(fcb, fcb->name, kOpenShared | kOpenUncounted);
    EXPECT_EQ(inst().open_handles, 1u);
    EXPECT_EQ(kvOsCloseFile(fcb, counted), 0);
    EXPECT_EQ(inst().open_handles, 0u);
    hset16(fcb, hdroff::kFileMode, kOpenUncounted);  // closes follow the file mode
    EXPECT_EQ(kvOsCloseFile(fcb, uncounted), 0);
    EXPECT_EQ(inst().open_handles, 0u);

    // A failing close still counts down and reports the OS error.
    hset16(fcb, hdroff::kFileMode, 0);
    fcb->oshandle = kvOsOpenFile(fcb, fcb->name, 0);
    SeamGuard guard;
    plat().file.close = failing_close;
    EXPECT_EQ(kvCloseFcbFile(fcb), -1);
    EXPECT_EQ(inst().sysiocod, 1117);
    EXPECT_EQ(inst().open_handles, 0u);
}

TEST_F(FileLayerTest, CreateRefusesAnExistingFileWithoutRetrying)
{
    write_file(path("exists"), "precious");
    FCB* fcb = new_fcb(path("exists"));
    SeamGuard guard;
    refuse_next(0, 0);
    EXPECT_EQ(kvCreateFcbFile(fcb, 0), kInvalidOsHandle);
    EXPECT_EQ(inst().uerr_cod, 19);
    EXPECT_EQ(inst().sysiocod, kWinErrFileExists);
    EXPECT_EQ(g_open_calls, 1);
    EXPECT_EQ(read_file(path("exists")), "precious");

    FCB* fresh = new_fcb(path("fresh"));
    fresh->oshandle = kvCreateFcbFile(fresh, 0);
    ASSERT_NE(fresh->oshandle, kInvalidOsHandle);
    EXPECT_TRUE(file_exists(path("fresh")));
    EXPECT_EQ(inst().open_handles, 1u);
    kvCloseFcbFile(fresh);

    // Other failures set uerr_cod to -1.
    FCB* nowhere = new_fcb(path("no/such/dir"));
    EXPECT_EQ(kvCreateFcbFile(nowhere, 0), kInvalidOsHandle);
    EXPECT_EQ(static_cast<int16_t>(inst().uerr_cod), -1);
    EXPECT_EQ(inst().sysiocod, kWinErrPathNotFound);
}

TEST_F(FileLayerTest, OutOfHandlesClosesAnIdleFileAndRetries)
{
    write_file(path("idle"), "idle");
    write_file(path("wanted"), "wanted");
    FCB* idle = new_fcb(path("idle"));
    idle->oshandle = kvOsOpenFile(idle, idle->name, 0);
    ASSERT_NE(idle->oshandle, kInvalidOsHandle);
    kvlrutouch(idle);

    SeamGuard guard;
    FCB* wanted = new_fcb(path("wanted"));
    refuse_next(1, kWinErrTooManyOpenFiles);
    wanted->oshandle = kvOsOpenFile(wanted, wanted->name, 0);
    EXPECT_NE(wanted->oshandle, kInvalidOsHandle);
    EXPECT_EQ(g_open_calls, 2);
    EXPECT_EQ(idle->status, kFcbVirtClosed);
    EXPECT_EQ(idle->oshandle, kFcbNoHandle);
    kvCloseFcbFile(wanted);

    // Nothing left to close: -766.
    refuse_next(1, kWinErrTooManyOpenFiles);
    EXPECT_EQ(kvOsOpenFile(wanted, wanted->name, 0), kInvalidOsHandle);
    EXPECT_EQ(sysio(), kNoHandleFreed);
    EXPECT_EQ(g_open_calls, 1);

    // The same for a create, which also clears uerr_cod after a good retry.
    FCB* idle2 = new_fcb(path("idle"));
    idle2->oshandle = kvOsOpenFile(idle2, idle2->name, 0);
    kvlrutouch(idle2);
    FCB* created = new_fcb(path("created"));
    refuse_next(1, kWinErrTooManyOpenFiles);
    created->oshandle = kvCreateFcbFile(created, 0);
    EXPECT_NE(created->oshandle, kInvalidOsHandle);
    EXPECT_EQ(inst().uerr_cod, 0);
    kvCloseFcbFile(created);
    FCB* created2 = new_fcb(path("created2"));
    refuse_next(1, kWinErrTooManyOpenFiles);
    EXPECT_EQ(kvCreateFcbFile(created2, 0), kInvalidOsHandle);
    EXPECT_EQ(sysio(), kNoHandleFreed);
    EXPECT_EQ(static_cast<int16_t>(inst().uerr_cod), -1);
}

// The same through the real platform: in a child whose descriptor limit is
// reached, the OS's own EMFILE makes the layer close the idle file and retry.
TEST_F(FileLayerTest, RealDescriptorExhaustionClosesAnIdleFileAndRetries)
{
    write_file(path("idle"), "idle");
    write_file(path("wanted"), "wanted");
    FCB* idle = new_fcb(path("idle"));
    FCB* wanted = new_fcb(path("wanted"));
    const int status = in_child([&] {
        idle->oshandle = kvOsOpenFile(idle, idle->name, 0);
        if (idle->oshandle == kInvalidOsHandle)
            return 10;
        kvlrutouch(idle);
        // No descriptor is left below the limit.
        int probe = ::open("/dev/null", O_RDONLY);
        if (probe < 0)
            return 11;
        ::close(probe);
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(probe);
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return 12;
        if (::open("/dev/null", O_RDONLY) >= 0 || errno != EMFILE)
            return 13;
        wanted->oshandle = kvOsOpenFile(wanted, wanted->name, 0);
        if (wanted->oshandle == kInvalidOsHandle)
            return 1;
        if (idle->status != kFcbVirtClosed || idle->oshandle != kFcbNoHandle)
            return 2;
        char buffer[6];
        uint32_t done = 0;
        if (kvFileIO(0, wanted, 0, 0, 0, buffer, 6, &done) != 0 ||
            std::string(buffer, 6) != "wanted")
            return 3;
        return 0;
    });
    ASSERT_NE(status, -1);   // the child ran and exited
    EXPECT_EQ(status, 0);
}

TEST_F(FileLayerTest, ReachingTheHandleLimitClosesTheLeastRecentlyUsedFile)
{
    write_file(path("a"), "a");
    write_file(path("b"), "b");
    inst().open_handle_limit = 1;
    FCB* a = new_fcb(path("a"));
    a->oshandle = kvOsOpenFile(a, a->name, 0);
    kvlrutouch(a);
    FCB* b = new_fcb(path("b"));
    b->oshandle = kvOsOpenFile(b, b->name, 0);
    ASSERT_NE(b->oshandle, kInvalidOsHandle);
    EXPECT_EQ(a->status, kFcbVirtClosed);
    EXPECT_EQ(inst().open_handles, 1u);
    kvCloseFcbFile(b);
}

TEST_F(FileLayerTest, NamesArePrefixedAndNeverCut)
{
    std::string local = path("loc/");
    ASSERT_EQ(plat().file.make_dir(local.c_str()), 0u);
    write_file(local + "f", "in local");
    inst().local_directory = local.data();
    inst().local_dir_mode = 3;
    FCB* fcb = new_fcb("f");
    fcb->oshandle = kvOsOpenFile(fcb, fcb->name, 0);
    ASSERT_NE(fcb->oshandle, kInvalidOsHandle);
    kvCloseFcbFile(fcb);

    // A name that fits alone but not with the prefix, and one that is too
    // long by itself: refused with 139, and nothing created under a cut name.
    std::string name(256 - local.size(), 'x');
    FCB* longer = new_fcb(name);
    EXPECT_EQ(kvCreateFcbFile(longer, 0), kInvalidOsHandle);
    EXPECT_EQ(inst().uerr_cod, 139);
    EXPECT_FALSE(file_exists(local + name.substr(0, name.size() - 1)));
    std::string too_long(300, 'y');
    EXPECT_EQ(kvOsOpenFile(fcb, too_long.c_str(), 0), kInvalidOsHandle);
    EXPECT_EQ(inst().uerr_cod, 139);
}
