// The password store reader (kvReadPasswordStore) on any file bytes, in
// both formats: whatever the bytes, it answers with one of its codes; a
// file too short for its format is a read failure (11); and a success
// gives the one password the seeds were sealed with (any other would be a
// record the seal does not vouch for), or, with the verification file, the
// key derived from it as OpenSSL's MD5 derives it.
#include <cstring>
#include <string>

#include "crypto/pwstore.h"
#include "crypto/pwverify.h"
#include "crypto/store_scrambler.h"
#include "fuzz_common.h"
#include "fuzz_keys.h"
#include "support/tempdir.h"

namespace {

std::string store_path()
{
    return kvfuzz::work_dir() + "/kvsrvr.fkf";
}
std::string verify_path()
{
    return kvfuzz::work_dir() + "/kvsrvr.pvf";
}

void make_seeds()
{
    char err[256];
    // sealed for the machine: every process of the machine opens these
    for (uint32_t flags : {kStoreMachineScope, kStoreMachineScope | kStoreFormat2}) {
        if (kvWritePasswordStore(kvfuzz::kPassword.data(), static_cast<int>(kvfuzz::kPassword.size()),
                                 store_path().c_str(), err, sizeof err, flags) != 0) {
            kvfuzz::mismatch("the seed's store", "%s", err);
        }
        kvfuzz::write_seed(flags & kStoreFormat2 ? "store-format2" : "store-format1", read_file(store_path()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kvfuzz::work_dir();
    kvfuzz::seeds_then_exit(make_seeds);
    char err[256];
    if (kvWritePasswordVerifyFile(kvfuzz::kPassword.data(), static_cast<int>(kvfuzz::kPassword.size()),
                                  verify_path().c_str(), err, 32, sizeof err) != 0) {
        kvfuzz::mismatch("the verification file", "%s", err);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string file(reinterpret_cast<const char*>(data), size);
    write_file(store_path(), file);
    const bool format2 = size >= sizeof kStoreMagic && std::memcmp(data, kStoreMagic, sizeof kStoreMagic) == 0;
    const size_t head = sizeof kStoreMagic + 16;
    const bool too_short = size < sizeof kStoreMagic ||
                           (format2 && (size < head || size < head + kvStorePaddingLength(data[5]) + 1));
    char err[80] = {};

    char out[kMaxStoredPassword + 1];
    std::memset(out, 0x5A, sizeof out);
    int rc = kvReadPasswordStore(store_path().c_str(), nullptr, out, sizeof out, err, sizeof err);
    KV_FUZZ_CHECK(rc == 0 || rc == 2 || rc == 3 || rc == 11 || rc == 13 || rc == 15, "code %d", rc);
    KV_FUZZ_CHECK(!too_short || rc == 11, "a short file gives %d", rc);
    KV_FUZZ_CHECK(std::memchr(err, '\0', sizeof err) != nullptr);
    if (rc == 0) {
        KV_FUZZ_CHECK(std::memchr(out, '\0', sizeof out) != nullptr);
        KV_FUZZ_CHECK(out == kvfuzz::kPassword, "a password that was never sealed");
    }

    uint8_t key[32];
    rc = kvReadPasswordStore(store_path().c_str(), verify_path().c_str(), key, sizeof key, err, sizeof err);
    KV_FUZZ_CHECK(rc == 0 || rc == 2 || rc == 3 || rc == 11 || rc == 13 || rc == 15, "code %d", rc);
    KV_FUZZ_CHECK(!too_short || rc == 11, "a short file gives %d", rc);
    if (rc == 0) {
        KV_FUZZ_CHECK(std::string(reinterpret_cast<char*>(key), sizeof key) ==
                          kvfuzz::derive_key(kvfuzz::kPassword, sizeof key),
                      "a key not derived from the sealed password");
    }
    return 0;
}
