// Encrypted data and index files end to end: created through the engine's
// create calls under every cipher the codes allow, written, closed, their
// stored key record read independently (the wrapped block decrypted with
// openssl), reopened and read back; a wrong master key refused without a
// byte of the files changing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "crypto/md5.h"
#include "file_keys_fixture.h"
#include "files/close.h"
#include "files/create.h"
#include "files/keyinsert.h"
#include "files/keynav.h"
#include "files/open.h"
#include "files/records.h"
#include "platform/seam.h"
#include "support/master_password.h"

namespace {

constexpr int16_t kDat = 3;
constexpr int16_t kIdx = 4;
constexpr uint16_t kRecLen = 64;
constexpr int kRecords = 40;
constexpr const char* kMarker = "plain text that must not reach the disk";

std::string record_text(int i)
{
    char rec[kRecLen + 1];
    std::snprintf(rec, sizeof rec, "%03d %s %020d", i, kMarker, i * 7919);
    return std::string(rec, kRecLen);
}

void key_of(int i, uint8_t key[8])
{
    std::memset(key, 0, 8);
    key[0] = static_cast<uint8_t>(i >> 8);
    key[1] = static_cast<uint8_t>(i);
}

bool contains(const std::vector<uint8_t>& raw, const std::string& what)
{
    return std::search(raw.begin(), raw.end(), what.begin(), what.end()) != raw.end();
}

struct CipherCase {
    const char* code;
    uint32_t mode;
    uint32_t key_length;
};

class EncryptedFiles : public FileKeysTest {
protected:
    void SetUp() override
    {
        FileKeysTest::SetUp();
        ASSERT_TRUE(use_master_password("correct horse"));
    }

    // Creates both files under the mode in force, writes the records and
    // keys, closes them; returns the data file's clear key.
    std::string create_and_fill(const std::string& dat, const std::string& idx, std::vector<uint32_t>* positions)
    {
        XCREblk x{};
        EXPECT_EQ(CREATEDATFILX(kDat, dat.c_str(), kRecLen, 4096, 0, 0, nullptr, nullptr, &x), 0) << inst().uerr_cod;
        XCREblk xi{};
        EXPECT_EQ(CREATEIDXFILX(kIdx, idx.c_str(), 8, 0, 0, 0, 4096, 0, 0, nullptr, nullptr, &xi), 0)
            << inst().uerr_cod;
        if (HasFailure()) return {};
        const std::string key(reinterpret_cast<const char*>(fcb(kDat)->enc_key), fcb(kDat)->enc_keylen);
        for (int i = 0; i < kRecords; ++i) {
            const uint32_t pos = NEWREC(kDat);
            EXPECT_NE(pos, 0u) << inst().uerr_cod;
            inst().high_word = 0;
            const std::string rec = record_text(i);
            EXPECT_EQ(WRITEREC(kDat, pos, rec.data()), 0) << inst().uerr_cod;
            uint8_t k[8];
            key_of(i, k);
            EXPECT_EQ(ADDKEYPOS(kIdx, k, pos, 0), 0) << inst().uerr_cod;
            positions->push_back(pos);
        }
        EXPECT_EQ(CLOSEFILE(kDat, 0), 0);
        EXPECT_EQ(CLOSEFILE(kIdx, 0), 0);
        return key;
    }

    void read_back(const std::string& dat, const std::string& idx, const std::vector<uint32_t>& positions)
    {
        ASSERT_EQ(OPENFILE(kDat, dat.c_str(), 0), 0) << inst().uerr_cod;
        ASSERT_EQ(OPENFILE(kIdx, idx.c_str(), 0), 0) << inst().uerr_cod;
        for (int i = 0; i < kRecords; ++i) {
            char rec[kRecLen];
            ASSERT_EQ(READREC(kDat, positions[size_t(i)], rec), 0) << inst().uerr_cod;
            EXPECT_EQ(std::string(rec, kRecLen), record_text(i));
            uint8_t k[8];
            key_of(i, k);
            inst().high_word = 0;
            EXPECT_EQ(EQLKEY(kIdx, k), positions[size_t(i)]) << i;
        }
        EXPECT_EQ(CLOSEFILE(kDat, 0), 0);
        EXPECT_EQ(CLOSEFILE(kIdx, 0), 0);
    }

    // The stored record as its layout says, and the key it yields.
    void check_stored(const std::string& path, const CipherCase& c, const std::string& clear_key)
    {
        const StoredKeyRecord r = stored_key_record(path);
        EXPECT_EQ(r.type, 0u);
        EXPECT_EQ(r.number, 6u);
        EXPECT_EQ(r.mode, c.mode);
        EXPECT_EQ(r.key_length, c.key_length);
        EXPECT_EQ(r.unit, 2048u);
        EXPECT_EQ(r.body_length, 40 + (c.mode >= 2 ? 112u : c.key_length) + 8192u);
        // the start is a multiple of 8192 behind the key field
        EXPECT_EQ(r.start % 8192, 0u);
        EXPECT_GT(r.start, r.pos + 22 + 40 + r.key_field.size());
        EXPECT_GE(r.phys_end + 1, r.start);
        ASSERT_EQ(clear_key.size(), c.key_length);
        if (c.mode < 2) {
            EXPECT_EQ(r.flags, 0u);
            EXPECT_EQ(r.key_field, clear_key);
            return;
        }
        EXPECT_EQ(r.flags, 1u);   // wrapped under the whole 32-byte master key
        if (!openssl_available()) return;
        const std::string block = openssl_unwrap(r.key_field, kvMasterKey(), 32);
        ASSERT_EQ(block.size(), 112u);
        EXPECT_EQ(block.substr(48, c.key_length), clear_key);
        EXPECT_EQ(block.substr(48 + c.key_length), std::string(64 - c.key_length, '\0'));
        EXPECT_EQ(block.substr(16, 16), std::string(16, '\0'));
        std::string fields(8, '\0');
        for (int j = 0; j < 4; ++j) {
            fields[size_t(j)] = char(c.key_length >> (8 * j));
            fields[size_t(4 + j)] = char(c.mode >> (8 * j));
        }
        const std::string covered = block.substr(0, 16) + fields + block.substr(16, 16) + block.substr(48);
        EXPECT_EQ(openssl_run({"dgst", "-md5", "-binary"}, covered), block.substr(32, 16));
    }
};

// Every cipher id the codes reach, at each key length of its codes (and
// substitution with a caller's key), end to end.
TEST_F(EncryptedFiles, EveryCipherRoundTrips)
{
    const CipherCase cases[] = {
        {"0", 1, 11}, {"1", 2, 8},   {"2", 2, 16},  {"3", 2, 24},  {"4", 4, 16},  {"5", 4, 24},
        {"6", 4, 32}, {"7", 5, 16},  {"8", 5, 24},  {"9", 5, 32},  {"10", 3, 8},  {"33", 3, 31},
        {"58", 3, 56}, {"60", 8, 16}, {"61", 8, 24}, {"62", 8, 32},
    };
    const char subst_key[] = "twelve bytes";   // 12: the odd 11 are kept
    for (const CipherCase& c : cases) {
        SCOPED_TRACE(c.code);
        ASSERT_EQ(kvSetEncryptionMode(c.code, subst_key, 12), 0);
        EXPECT_EQ(inst().new_file_enc_mode, c.mode);
        EXPECT_EQ(inst().new_file_key_length, c.key_length);
        const std::string dat = path(std::string("f") + c.code + ".dat");
        const std::string idx = path(std::string("f") + c.code + ".idx");
        std::vector<uint32_t> positions;
        const std::string key = create_and_fill(dat, idx, &positions);
        ASSERT_FALSE(HasFailure());
        if (c.mode >= 2) {
            // a cipher file's key is drawn, never the instance's zeroed buffer
            EXPECT_NE(key, std::string(c.key_length, '\0'));
            EXPECT_EQ(std::string(reinterpret_cast<char*>(inst().new_file_key), c.key_length),
                      std::string(c.key_length, '\0'));
        } else {
            EXPECT_EQ(key, std::string(subst_key, 11));
        }
        EXPECT_FALSE(contains(read_file_bytes(dat), kMarker));
        check_stored(dat, c, key);
        const StoredKeyRecord ri = stored_key_record(idx);
        EXPECT_EQ(ri.mode, c.mode);
        read_back(dat, idx, positions);
        EXPECT_EQ(inst().file_numbers_in_use, 0);
    }
}

// Two cipher files made one after the other get different keys; each
// opens with its own.
TEST_F(EncryptedFiles, EachFileGetsItsOwnKey)
{
    ASSERT_EQ(kvSetEncryptionMode("62", nullptr, 1), 0);
    std::vector<uint32_t> p1, p2;
    const std::string k1 = create_and_fill(path("a.dat"), path("a.idx"), &p1);
    const std::string k2 = create_and_fill(path("b.dat"), path("b.idx"), &p2);
    ASSERT_FALSE(HasFailure());
    EXPECT_NE(k1, k2);
    EXPECT_NE(stored_key_record(path("a.dat")).key_field, stored_key_record(path("b.dat")).key_field);
    read_back(path("a.dat"), path("a.idx"), p1);
    read_back(path("b.dat"), path("b.idx"), p2);
}

// Under another master key the digest does not match: 606, the FCB free
// again, and not a byte of either file changed; the right key opens them.
TEST_F(EncryptedFiles, WrongMasterKeyIsRefusedAndChangesNothing)
{
    for (const char* code : {"62", "9"}) {
        SCOPED_TRACE(code);
        ASSERT_EQ(kvSetEncryptionMode(code, nullptr, 1), 0);
        const std::string dat = path(std::string("w") + code + ".dat");
        const std::string idx = path(std::string("w") + code + ".idx");
        std::vector<uint32_t> positions;
        create_and_fill(dat, idx, &positions);
        ASSERT_FALSE(HasFailure());
        const auto dat_before = read_file_bytes(dat);
        const auto idx_before = read_file_bytes(idx);

        ASSERT_TRUE(use_master_password("battery staple"));
        EXPECT_EQ(OPENFILE(kDat, dat.c_str(), 0), 606);
        EXPECT_EQ(fcb(kDat)->status, kFcbFree);
        EXPECT_EQ(fcb(kDat)->enc_key, nullptr);
        EXPECT_EQ(OPENFILE(kIdx, idx.c_str(), 0), 606);
        EXPECT_EQ(inst().file_numbers_in_use, 0);
        EXPECT_EQ(read_file_bytes(dat), dat_before);
        EXPECT_EQ(read_file_bytes(idx), idx_before);

        ASSERT_TRUE(use_master_password("correct horse"));
        read_back(dat, idx, positions);
    }
}

// A generator that cannot deliver fails the create with 82 before anything
// is wrapped or encrypted: no file is left. Substitution files need no
// random bytes.
TEST_F(EncryptedFiles, GeneratorFailureFailsTheCreate)
{
    SeamGuard guard;
    plat().entropy.system_entropy = [](void*, size_t) { return false; };
    uint8_t buffer[24];
    std::memset(buffer, 0xAA, sizeof buffer);
    EXPECT_EQ(kvRandomFill(buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), sizeof buffer), std::string(sizeof buffer, '\0'));

    ASSERT_EQ(kvSetEncryptionMode("61", nullptr, 1), 0);
    const std::string dat = path("nr.dat");
    const std::string idx = path("nr.idx");
    EXPECT_EQ(CREATEDATFIL(kDat, dat.c_str(), kRecLen, 4096, 0), 82);
    EXPECT_EQ(CREATEIDXFILX(kIdx, idx.c_str(), 8, 0, 0, 0, 4096, 0, 0, nullptr, nullptr, kvXcreDefaults()), 82);
    EXPECT_FALSE(std::filesystem::exists(dat));
    EXPECT_FALSE(std::filesystem::exists(idx));
    EXPECT_EQ(fcb(kDat)->status, kFcbFree);
    EXPECT_EQ(inst().file_numbers_in_use, 0);

    ASSERT_EQ(kvSetEncryptionMode("0", "seven b", 7), 0);
    ASSERT_EQ(CREATEDATFIL(kDat, dat.c_str(), kRecLen, 4096, 0), 0) << inst().uerr_cod;
    EXPECT_EQ(fcb(kDat)->enc_keylen, 7u);
    EXPECT_EQ(CLOSEFILE(kDat, 0), 0);
}

// The create block's 4-byte key word: stored in the clear in substitution
// mode; in a cipher mode it fits no cipher and the create is refused
// before the file is made (also with new-file encryption turned off, whose
// mode stays a cipher mode).
TEST_F(EncryptedFiles, KeyWordOfTheCreateBlock)
{
    XCREblk x{};
    x.enckey = 0x04030201u;
    ASSERT_EQ(kvSetEncryptionMode("0", "abc", 3), 0);
    const std::string dat = path("kw.dat");
    ASSERT_EQ(CREATEDATFILX(kDat, dat.c_str(), kRecLen, 4096, 0, 0, nullptr, nullptr, &x), 0) << inst().uerr_cod;
    EXPECT_EQ(fcb(kDat)->enc_keylen, 4u);
    ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
    const StoredKeyRecord r = stored_key_record(dat);
    EXPECT_EQ(r.key_length, 4u);
    EXPECT_EQ(r.key_field, std::string("\x01\x02\x03\x04", 4));
    ASSERT_EQ(OPENFILE(kDat, dat.c_str(), 0), 0);
    EXPECT_EQ(CLOSEFILE(kDat, 0), 0);

    struct Case {
        const char* code;
        int32_t n;
    } cases[] = {{"62", 1}, {"1", 1}, {"62", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ASSERT_EQ(kvSetEncryptionMode(c.code, nullptr, 1), 0);
        if (c.n == 0) {
            ASSERT_EQ(kvSetEncryptionMode(c.code, nullptr, 0), 0);
        }
        const std::string p = path("refused.dat");
        EXPECT_EQ(CREATEDATFILX(kDat, p.c_str(), kRecLen, 4096, 0, 0, nullptr, nullptr, &x), 749);
        EXPECT_EQ(CREATEIDXFILX(kIdx, path("refused.idx").c_str(), 8, 0, 0, 0, 4096, 0, 0, nullptr, nullptr, &x),
                  749);
        EXPECT_FALSE(std::filesystem::exists(p));
        EXPECT_FALSE(std::filesystem::exists(path("refused.idx")));
        EXPECT_EQ(inst().file_numbers_in_use, 0);
    }
    // a bare file gets no encryption at all: the word is not looked at
    EXPECT_EQ(CREATEDATFILX(kDat, path("bare.dat").c_str(), kRecLen, 4096, 0x800, 0, nullptr, nullptr, &x), 0);
    EXPECT_EQ(fcb(kDat)->enc_keylen, 0u);
    EXPECT_EQ(CLOSEFILE(kDat, 0), 0);
}

}  // namespace
