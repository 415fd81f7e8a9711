// Companion-library loading: the loader family against the test AWS
// library, and the AWS binding's outcomes (missing, wrong version, bound).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/libload.h"
#include "platform/seam.h"
#include "startup/library_dir.h"
#include "startup/pool_instance.h"
#include "support/tempdir.h"

namespace {

// A directory holding a copy of the stub under the given file name.
void put_stub(const TempDir& dir, const std::string& name)
{
    std::filesystem::copy_file(std::string(KV_AWS_STUB_DIR) + "/kvaws.so", dir.file(name));
}

const char* const kAwsNames[] = {"kvAWSgetLibraryVersion", "kvAWSinit", "kvAWSshutdown",
                                 "kvAWSgetCredentials", "kvAWSgetSecret", "kvAWSputSecret"};

LibraryBinding binding(const char* lib, const char* const* names, uint32_t count, OsProc* slots,
                       char* msg, uint32_t msg_size)
{
    return LibraryBinding{kLibraryBindingSize, msg_size, msg, lib, nullptr, count, names, slots};
}

TEST(LibraryLoad, FindsDllNamesAsSharedObjectsInTheProgramDirectory)
{
    for (const char* file : {"kvaws.so", "libkvaws.so"}) {
        SCOPED_TRACE(file);
        TempDir dir;
        put_stub(dir, file);
        LibraryDir guard(dir.path());
        for (const char* lib : {"kvaws.dll", "kvaws.DLL", "^kvaws"}) {
            OsProc slots[6] = {};
            char msg[300] = {};
            LibraryBinding b = binding(lib, kAwsNames, 6, slots, msg, sizeof msg);
            ASSERT_EQ(KVDLL_LOAD(&b), 0) << lib << ": " << msg;
            EXPECT_NE(b.module, nullptr);
            for (OsProc p : slots) EXPECT_NE(p, nullptr);
            auto version = reinterpret_cast<int (*)()>(slots[0]);
            EXPECT_EQ(version(), 1);
            EXPECT_EQ(KVDLL_UNLOAD(&b), 0);
            EXPECT_EQ(b.module, nullptr);
            for (OsProc p : slots) EXPECT_EQ(p, nullptr);
        }
    }
}

TEST(LibraryLoad, NeverSearchesTheWorkingDirectory)
{
    TempDir empty, cwd_dir;
    put_stub(cwd_dir, "kvaws.so");
    ScopedCwd cwd(cwd_dir.path());
    LibraryDir guard(empty.path());
    OsProc slots[6] = {};
    char msg[300] = {};
    LibraryBinding b = binding("kvaws.dll", kAwsNames, 6, slots, msg, sizeof msg);
    EXPECT_EQ(KVDLL_LOAD(&b), LIB_LOAD_ERR);
    EXPECT_EQ(b.module, nullptr);
    EXPECT_EQ(std::string(msg).rfind("KVDLL_LOAD: Failed to load module kvaws.dll: ", 0), 0u) << msg;
}

TEST(LibraryLoad, OptionalAndMissingEntriesAndArgumentChecks)
{
    TempDir dir;
    put_stub(dir, "kvaws.so");
    LibraryDir guard(dir.path());

    const char* names[] = {"?kvAWSnoSuchEntry", "kvAWSinit"};
    OsProc slots[2] = {};
    char msg[300] = {};
    LibraryBinding b = binding("kvaws.dll", names, 2, slots, msg, sizeof msg);
    ASSERT_EQ(KVDLL_LOAD(&b), 0) << msg;
    EXPECT_EQ(slots[0], nullptr);
    EXPECT_NE(slots[1], nullptr);
    KVDLL_UNLOAD(&b);

    const char* required[] = {"kvAWSinit", "kvAWSnoSuchEntry"};
    b = binding("kvaws.dll", required, 2, slots, msg, sizeof msg);
    EXPECT_EQ(KVDLL_LOAD(&b), LIB_SYMBOL_ERR);
    EXPECT_EQ(b.module, nullptr);
    EXPECT_EQ(std::string(msg).rfind(
                  "KVDLL_LOAD: Failed to resolve function kvAWSnoSuchEntry in module kvaws.dll: ", 0),
              0u)
        << msg;

    char small[20];
    b = binding("nothere.dll", required, 2, slots, small, sizeof small);
    EXPECT_EQ(KVDLL_LOAD(&b), LIB_LOAD_ERR);
    EXPECT_EQ(std::string(small), std::string("KVDLL_LOAD: Failed to load module").substr(0, 19));

    b = binding("kvaws.dll", required, 2, slots, msg, sizeof msg);
    b.size = 48;
    EXPECT_EQ(KVDLL_LOAD(&b), BAD_ARG_ERR);
    EXPECT_EQ(b.module, nullptr);
    EXPECT_EQ(KVDLL_UNLOAD(&b), BAD_ARG_ERR);
    EXPECT_EQ(KVDLL_LOAD(nullptr), NULL_ARG_ERR);
    b.size = kLibraryBindingSize;
    b.library = nullptr;
    EXPECT_EQ(KVDLL_LOAD(&b), NULL_ARG_ERR);
    EXPECT_EQ(KVDLL_UNLOAD(nullptr), 0);

    b = binding("kvaws.dll", required, 1, slots, msg, sizeof msg);
    ASSERT_EQ(KVDLL_LOAD(&b), 0);
    OsProc proc = nullptr;
    EXPECT_EQ(KVDLL_GETSYM(b.module, "kvAWSshutdown", &proc, msg, sizeof msg), 0);
    EXPECT_NE(proc, nullptr);
    EXPECT_EQ(KVDLL_GETSYM(b.module, "nope", &proc, msg, sizeof msg), LIB_SYMBOL_ERR);
    EXPECT_EQ(std::string(msg).rfind("KVDLL_GETSYM: Failed to resolve function nope: ", 0), 0u);
    EXPECT_EQ(KVDLL_GETSYM(nullptr, "nope", &proc, msg, sizeof msg), NULL_ARG_ERR);
    KVDLL_UNLOAD(&b);
}

TEST(LibraryLoad, LibraryFileNameRule)
{
    struct Case {
        const char* name;
        int force;
        uint32_t size;
        int rc;
        const char* out;
    } cases[] = {
        {"kvaws", 0, 32, 0, "kvaws.dll"},
        {"kvaws.DLL", 0, 32, 0, "kvaws.DLL"},
        {"kvaws.DLL", 1, 32, 0, "kvaws.DLL.dll"},
        {"dll", 0, 32, 0, "dll.dll"},
        {"abc", 0, 4, SMALL_BUFFER_ERR, nullptr},   // the append needs 8
        {"abc", 0, 8, 0, "abc.dll"},
        {"a.dll", 0, 5, SMALL_BUFFER_ERR, nullptr},
        {"a.dll", 0, 6, 0, "a.dll"},
    };
    for (const Case& c : cases) {
        char out[64];
        SCOPED_TRACE(c.name);
        ASSERT_EQ(kvLibraryFileName(c.name, c.force, out, c.size), c.rc);
        if (c.out) {
            EXPECT_STREQ(out, c.out);
        }
    }
    char out[8];
    EXPECT_EQ(kvLibraryFileName(nullptr, 0, out, 8), NULL_ARG_ERR);
    EXPECT_EQ(kvLibraryFileName("x", 0, nullptr, 8), NULL_ARG_ERR);
}

TEST(LibraryLoad, BuildNumbers)
{
    uint32_t low = 99, rest = 99;
    kvSplitBuildNumber(645, &low, &rest);
    EXPECT_EQ(low, 5u);
    EXPECT_EQ(rest, 5u);
    uint32_t untouched = 99;
    kvSplitBuildNumber(645, &untouched, nullptr);
    EXPECT_EQ(untouched, 99u);
    uint32_t packed = 0, stamp = 0;
    kvGetBuildNumber(&packed);
    kvGetBuildStamp(&stamp);
    kvSplitBuildNumber(packed, &low, &rest);
    EXPECT_EQ(rest, stamp);
    kvCopyBuildStamp(123456, &stamp);
    EXPECT_EQ(stamp, 123456u);
    kvGetBuildNumber(nullptr);
}

class AwsBinding : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("KVAWS_STUB_VERSION");
        unsetenv("KVAWS_KEY_ID");
        unsetenv("KVAWS_REGION");
        unsetenv("KVAWS_TIMEOUT");
        setenv("KVAWS_STUB_LOG", dir.file("calls.log").c_str(), 1);
    }
    void TearDown() override
    {
        kvAWSUnload();
        unsetenv("KVAWS_STUB_LOG");
        unsetenv("KVAWS_STUB_VERSION");
        unsetenv("KVAWS_KEY_ID");
        unsetenv("KVAWS_REGION");
        unsetenv("KVAWS_TIMEOUT");
    }
    std::string calls() { return file_exists(dir.file("calls.log")) ? read_file(dir.file("calls.log")) : ""; }

    TempDir dir;
    PoolInstance inst;
};

TEST_F(AwsBinding, MissingLibraryLeavesItsLoadMessage)
{
    TempDir empty;
    LibraryDir guard(empty.path());
    setenv("KVAWS_KEY_ID", "must-not-be-read", 1);
    EXPECT_EQ(kvAWSLoad(), LIB_LOAD_ERR);
    char msg[kAwsMessageBytes];
    EXPECT_EQ(kvAWSLoadStatus(msg, sizeof msg), LIB_LOAD_ERR);
    EXPECT_EQ(std::string(msg).rfind("KVDLL_LOAD: Failed to load module kvaws.dll", 0), 0u) << msg;
    EXPECT_EQ(kvAWSModule(), nullptr);
    EXPECT_EQ(inst.state().aws_key_id, nullptr);
    EXPECT_EQ(inst.state().aws.get_secret, nullptr);
}

TEST_F(AwsBinding, WrongVersionIsUnbound)
{
    LibraryDir guard(KV_AWS_STUB_DIR);
    setenv("KVAWS_STUB_VERSION", "2", 1);
    EXPECT_EQ(kvAWSLoad(), AWS_VERSION_ERR);
    char msg[kAwsMessageBytes];
    EXPECT_EQ(kvAWSLoadStatus(msg, sizeof msg), AWS_VERSION_ERR);
    EXPECT_STREQ(msg, "Incompatible version of AWS interface library: found version=2 but "
                      "required version=1");
    EXPECT_EQ(kvAWSModule(), nullptr);
    EXPECT_EQ(inst.state().aws.init, nullptr);
    EXPECT_EQ(calls(), "version\n");
}

TEST_F(AwsBinding, BoundLibraryReadsSettingsAndShutsDownOnce)
{
    LibraryDir guard(KV_AWS_STUB_DIR);
    setenv("KVAWS_KEY_ID", "key-1", 1);
    setenv("KVAWS_REGION", "eu-north-1", 1);
    setenv("KVAWS_TIMEOUT", "17", 1);
    ASSERT_EQ(kvAWSLoad(), 0);
    char msg[kAwsMessageBytes] = "x";
    EXPECT_EQ(kvAWSLoadStatus(msg, sizeof msg), 0u);
    EXPECT_STREQ(msg, "");
    EXPECT_NE(kvAWSModule(), nullptr);
    EXPECT_STREQ(inst.state().aws_key_id, "key-1");
    EXPECT_STREQ(inst.state().aws_region, "eu-north-1");
    EXPECT_EQ(inst.state().aws_timeout, 17);
    EXPECT_NE(inst.state().aws.put_secret, nullptr);

    kvAWSUnload();
    EXPECT_EQ(kvAWSModule(), nullptr);
    EXPECT_EQ(inst.state().aws_key_id, nullptr);
    EXPECT_EQ(inst.state().aws_region, nullptr);
    EXPECT_EQ(inst.state().aws.shutdown, nullptr);
    kvAWSUnload();   // nothing bound: nothing called
    EXPECT_EQ(calls(), "version\ninit\nshutdown\n");
}

TEST_F(AwsBinding, OverlongSettingIsNotTaken)
{
    LibraryDir guard(KV_AWS_STUB_DIR);
    setenv("KVAWS_KEY_ID", std::string(100, 'k').c_str(), 1);
    setenv("KVAWS_REGION", std::string(99, 'r').c_str(), 1);
    ASSERT_EQ(kvAWSLoad(), 0);
    EXPECT_EQ(inst.state().aws_key_id, nullptr);
    ASSERT_NE(inst.state().aws_region, nullptr);
    EXPECT_EQ(std::string(inst.state().aws_region), std::string(99, 'r'));
}

} // namespace
