// The data-protection layer under the password store: sealing round trips,
// the blob's framing, and failures injected through the seam.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto/data_protect.h"
#include "platform/seam.h"
#include "support/tempdir.h"

namespace {

uint8_t g_secret_byte = 0;

// A user secret from the seam: 32 copies of g_secret_byte.
uint32_t fixed_secret(uint8_t* out, bool)
{
    std::memset(out, g_secret_byte, kUserSecretBytes);
    return 0;
}

std::string seal(const std::string& data, const std::string& entropy, uint32_t flags,
                 uint32_t* rc = nullptr)
{
    ProtectedData blob;
    uint32_t r = kvProtectData(data.data(), data.size(), entropy.data(), entropy.size(), flags,
                               &blob);
    if (rc != nullptr)
        *rc = r;
    if (r != 0)
        return {};
    std::string s(reinterpret_cast<char*>(blob.data), blob.length);
    kvFreeProtectedData(&blob);
    return s;
}

std::string open_blob(const std::string& blob, const std::string& entropy)
{
    ProtectedData out;
    uint32_t r = kvUnprotectData(blob.data(), blob.size(), entropy.data(), entropy.size(), &out);
    if (r != 0)
        return "error " + std::to_string(r);
    std::string s(reinterpret_cast<char*>(out.data), out.length);
    kvFreeProtectedData(&out);
    return s;
}

class Seal : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat().protect.user_secret = fixed_secret;
        g_secret_byte = 0x11;
        write_file(dir_.file("id"), "machine-one\n");
        setenv("KAVEL_MACHINE_ID_FILE", dir_.file("id").c_str(), 1);
    }
    void TearDown() override { unsetenv("KAVEL_MACHINE_ID_FILE"); }

    SeamGuard guard_;
    TempDir dir_;
};

TEST_F(Seal, RoundTripsAndFraming)
{
    for (uint32_t flags : {0u, kProtectLocalMachine}) {
        for (size_t length : {0u, 1u, 15u, 16u, 17u, 104u, 1000u}) {
            std::string data(length, '\0');
            for (size_t i = 0; i < length; ++i)
                data[i] = static_cast<char>(i * 31 + 7);
            const std::string blob = seal(data, "salt", flags);
            ASSERT_EQ(blob.size(), 8 + 16 + (length / 16 + 1) * 16 + 32) << length;
            EXPECT_EQ(blob.substr(0, 4), "KVDP");
            EXPECT_EQ(blob[4], 1);
            EXPECT_EQ(blob[5], flags ? 1 : 0);
            EXPECT_EQ(open_blob(blob, "salt"), data) << flags << "/" << length;
            EXPECT_EQ(open_blob(blob, "salu"), "error 13");
            EXPECT_EQ(open_blob(blob, ""), "error 13");
            EXPECT_EQ(open_blob(blob.substr(0, blob.size() - 16), "salt"), "error 13");
            EXPECT_EQ(open_blob(blob + std::string(16, '\0'), "salt"), "error 13");
        }
    }
    // Two seals of the same data differ (a fresh IV each time).
    EXPECT_NE(seal("same", "", 0), seal("same", "", 0));
}

TEST_F(Seal, ScopeSecretsKeepScopesApart)
{
    const std::string user_blob = seal("for alice", "", 0);
    const std::string machine_blob = seal("for all", "", kProtectLocalMachine);
    g_secret_byte = 0x22;   // another account
    EXPECT_EQ(open_blob(user_blob, ""), "error 13");
    EXPECT_EQ(open_blob(machine_blob, ""), "for all");
    write_file(dir_.file("id"), "machine-two\n");   // another machine
    EXPECT_EQ(open_blob(machine_blob, ""), "error 13");
    // The scope byte cannot be switched: the tag covers it.
    write_file(dir_.file("id"), "machine-one\n");
    std::string switched = user_blob;
    switched[5] = 1;
    g_secret_byte = 0x11;
    EXPECT_EQ(open_blob(switched, ""), "error 13");
}

TEST_F(Seal, FailuresFromTheSystem)
{
    uint32_t rc = 0;
    {
        SeamGuard inner;
        plat().entropy.system_entropy = [](void*, size_t) { return false; };
        seal("x", "", 0, &rc);
        EXPECT_NE(rc, 0u);
    }
    {
        SeamGuard inner;
        plat().base.mem_calloc = [](size_t, size_t) -> void* { return nullptr; };
        seal("x", "", 0, &rc);
        EXPECT_EQ(rc, 8u);
    }
    {
        SeamGuard inner;
        plat().protect.user_secret = [](uint8_t*, bool) -> uint32_t { return 5; };
        seal("x", "", 0, &rc);
        EXPECT_EQ(rc, 5u);
    }
    const std::string blob = seal("x", "", 0);
    {
        SeamGuard inner;
        plat().protect.user_secret = [](uint8_t*, bool create) -> uint32_t {
            return create ? 0u : 2u;   // this account has no secret
        };
        EXPECT_EQ(open_blob(blob, ""), "error 13");
    }
    ProtectedData out;
    EXPECT_EQ(kvProtectData(nullptr, 4, nullptr, 0, 0, &out), 87u);
    EXPECT_EQ(kvUnprotectData(blob.data(), blob.size(), nullptr, 0, nullptr), 87u);
}

} // namespace
