// The new-file encryption settings (cipher codes, inheriting an open
// file's encryption, the saved settings of maintenance runs, the clock
// key) and the reading of stored encryption records that do not hold
// together.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "file_keys_fixture.h"
#include "files/close.h"
#include "files/create.h"
#include "files/open.h"
#include "files/records.h"
#include "platform/seam.h"
#include "support/master_password.h"

namespace {

constexpr int16_t kDat = 3;

std::string new_key(const EngineInstanceState& s)
{
    return s.new_file_key == nullptr ? std::string()
                                     : std::string(reinterpret_cast<const char*>(s.new_file_key),
                                                   s.new_file_key_length);
}

class ModeTest : public FileKeysTest {};

// Codes with advanced encryption on: the table's mode and key length, the
// refusals, and substitution keys cut to an odd length.
TEST_F(ModeTest, CodesWithAdvancedEncryption)
{
    ASSERT_TRUE(use_master_password("mode codes"));
    struct Case {
        const char* code;
        const char* key;
        int32_t n;
        int16_t rc;
        uint32_t mode, length;
        const char* stored;   // the substitution key kept, when checked
    } cases[] = {
        {"7", nullptr, 1, 0, 5, 16, nullptr},
        {"60", nullptr, 1, 0, 8, 16, nullptr},
        {"10", nullptr, 1, 0, 3, 8, nullptr},
        {"3", nullptr, 9, 0, 2, 24, nullptr},
        {"6", nullptr, 1, 0, 4, 32, nullptr},
        {"59", nullptr, 1, 446, 0, 0, nullptr},
        {"63", nullptr, 1, 446, 0, 0, nullptr},
        {"97", nullptr, 1, 446, 0, 0, nullptr},
        {"7x", nullptr, 1, 446, 0, 0, nullptr},
        {"-7", nullptr, 1, 446, 0, 0, nullptr},
        {"98", "3", 2, 116, 0, 0, nullptr},
        {"0", "sixsix", 6, 0, 1, 5, "sixsi"},
        {"0", "sevenen", 7, 0, 1, 7, "sevenen"},
        {nullptr, "abc", 3, 0, 1, 3, "abc"},
        {"0", nullptr, 5, 540, 0, 0, nullptr},
        {"62", nullptr, 0, 0, 0, 0, nullptr},     // a length of 0 turns encryption off
        {"62", nullptr, -1, 0, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.code ? c.code : "(null)") + " n=" + std::to_string(c.n));
        // a setting in force first: every call starts by dropping it
        ASSERT_EQ(kvSetEncryptionMode("0", "old", 3), 0);
        EXPECT_EQ(kvSetEncryptionMode(c.code, c.key, c.n), c.rc);
        EXPECT_EQ(inst().uerr_cod, c.rc);
        EXPECT_EQ(inst().new_file_key_length, c.length);
        EXPECT_EQ(inst().new_file_key == nullptr, c.length == 0);
        if (c.length != 0) { EXPECT_EQ(inst().new_file_enc_mode, c.mode); }
        if (c.mode >= 2) { EXPECT_EQ(new_key(inst()), std::string(c.length, '\0')); }
        if (c.stored != nullptr) { EXPECT_EQ(new_key(inst()), c.stored); }
    }
}

// Without advanced encryption only substitution (0) and code 98 of a
// substitution file are taken. (An earlier test in this process may have
// left it on: turned off here.)
TEST_F(ModeTest, CodesWithoutAdvancedEncryption)
{
    kvSetAdvancedEncryption(false);
    ASSERT_FALSE(kvAdvancedEncryption());
    EXPECT_EQ(kvSetEncryptionMode("5", nullptr, 1), 454);
    EXPECT_EQ(kvSetEncryptionMode("62", nullptr, 1), 454);
    EXPECT_EQ(kvSetEncryptionMode("0", "abcde", 5), 0);
    EXPECT_EQ(inst().new_file_enc_mode, 1u);
    ASSERT_EQ(CREATEDATFIL(kDat, path("s.dat").c_str(), 32, 4096, 0), 0);
    EXPECT_EQ(kvSetEncryptionMode("98", "3", 1), 0);
    EXPECT_EQ(new_key(inst()), "abcde");
    EXPECT_EQ(CLOSEFILE(kDat, 0), 0);
}

// Code 98 takes an open file's mode and key length (a substitution file's
// key too); a file without encryption leaves new files unencrypted; the
// save and restore pair around it gives the settings back as they were.
TEST_F(ModeTest, InheritingAnOpenFile)
{
    ASSERT_TRUE(use_master_password("inherit"));
    ASSERT_EQ(kvSetEncryptionMode("61", nullptr, 1), 0);
    ASSERT_EQ(CREATEDATFIL(kDat, path("c.dat").c_str(), 32, 4096, 0), 0);
    ASSERT_EQ(kvSetEncryptionMode("0", "fivek", 5), 0);
    ASSERT_EQ(CREATEDATFIL(kDat + 1, path("s.dat").c_str(), 32, 4096, 0), 0);
    ASSERT_EQ(kvSetEncryptionMode(nullptr, nullptr, 0), 0);
    ASSERT_EQ(CREATEDATFIL(kDat + 2, path("p.dat").c_str(), 32, 4096, 0), 0);
    EXPECT_EQ(fcb(kDat + 2)->enc_keylen, 0u);

    EXPECT_EQ(kvSetEncryptionMode("98", "3", 1), 0);
    EXPECT_EQ(inst().new_file_enc_mode, 8u);
    EXPECT_EQ(new_key(inst()), std::string(24, '\0'));   // never the file's key
    EXPECT_EQ(kvSetEncryptionMode("98", "4", 1), 0);
    EXPECT_EQ(inst().new_file_enc_mode, 1u);
    EXPECT_EQ(new_key(inst()), "fivek");
    EXPECT_EQ(kvSetEncryptionMode("98", "5", 1), 0);
    EXPECT_EQ(inst().new_file_key_length, 0u);
    EXPECT_NE(kvSetEncryptionMode("98", "9", 1), 0);      // not open

    ASSERT_EQ(kvSetEncryptionMode("0", "saved", 5), 0);
    EncryptSave save{};
    ASSERT_EQ(kvEncryptSaveSet(&save, kDat), 0);
    EXPECT_EQ(inst().new_file_enc_mode, 8u);
    ASSERT_EQ(CREATEDATFIL(kDat + 6, path("copy.dat").c_str(), 32, 4096, 0), 0);
    EXPECT_EQ(fcb(kDat + 6)->enc_mode, 8u);
    EXPECT_EQ(fcb(kDat + 6)->enc_keylen, 24u);
    EXPECT_EQ(kvEncryptRestore(&save), 0);
    EXPECT_EQ(inst().new_file_enc_mode, 1u);
    EXPECT_EQ(new_key(inst()), "saved");
    // a failing set puts the saved settings back at once
    EXPECT_NE(kvEncryptSaveSet(&save, 12), 0);
    EXPECT_EQ(new_key(inst()), "saved");
    EXPECT_EQ(kvEncryptRestore(nullptr), 0);

    for (int16_t n : {kDat, int16_t(kDat + 1), int16_t(kDat + 2), int16_t(kDat + 6)}) EXPECT_EQ(CLOSEFILE(n, 0), 0);
}

// The clock key: 13 bytes, the time in the first four, every later byte
// (byte[i mod 4] | i) under one fixed mask.
TEST_F(ModeTest, DefaultKeyFromTheClock)
{
    SeamGuard guard;
    plat().base.now = [] { return time_t{0x12345678}; };
    ASSERT_EQ(kvSetDefaultFileKey(), 0);
    EXPECT_EQ(inst().new_file_enc_mode, 1u);
    const std::string k = new_key(inst());
    ASSERT_EQ(k.size(), 13u);
    EXPECT_EQ(k.substr(0, 4), std::string("\x78\x56\x34\x12", 4));
    for (int i = 4; i < 13; ++i) {
        const uint8_t want = uint8_t(uint8_t(k[size_t(i % 4)]) | i);
        EXPECT_EQ(uint8_t(k[size_t(i)]) & ~want, 0) << i;   // bits only taken away
    }
    // and taken away by one mask: a bit is kept in every byte or in none
    for (int bit = 1; bit < 0x100; bit <<= 1) {
        bool kept = false, dropped = false;
        for (int i = 4; i < 13; ++i) {
            if (((uint8_t(k[size_t(i % 4)]) | i) & bit) == 0) continue;
            (uint8_t(k[size_t(i)]) & bit ? kept : dropped) = true;
        }
        EXPECT_FALSE(kept && dropped) << bit;
    }
    // files created now are substitution-encrypted under it
    ASSERT_EQ(CREATEDATFIL(kDat, path("d.dat").c_str(), 32, 4096, 0), 0);
    EXPECT_EQ(fcb(kDat)->enc_keylen, 13u);
    EXPECT_EQ(CLOSEFILE(kDat, 0), 0);
    EXPECT_EQ(stored_key_record(path("d.dat")).key_field, k);
}

// Records that do not hold together, in memory: bounded by their length,
// never read past it.
TEST(EncryptionRecord, FieldsAreBoundedByTheRecord)
{
    auto make = [](uint32_t mode, uint32_t key_length, uint32_t unit, size_t total) {
        std::vector<uint8_t> r(total, 0);
        auto put = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4 && at + size_t(i) < r.size(); ++i) r[at + size_t(i)] = uint8_t(v >> (8 * i));
        };
        put(20, key_length);
        put(24, mode);
        put(32, unit);
        return r;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> rec;
        int16_t rc;
    } cases[] = {
        {"clear key fits", make(1, 5, 2048, 45), 0},
        {"clear key one byte short", make(1, 5, 2048, 44), 749},
        {"clear key near 4 GB", make(1, 0xFFFFFFF0u, 2048, 64), 749},
        {"no key", make(1, 0, 2048, 64), 749},
        {"head cut", make(1, 1, 2048, 39), 749},
        {"wrapped fits", make(8, 32, 2048, 152), 0},
        {"wrapped block cut", make(8, 32, 2048, 151), 749},
        {"wrapped key above 64", make(8, 65, 2048, 400), 749},
        {"unit not 2048", make(1, 5, 4096, 45), 749},
        {"mode above 8", make(9, 5, 2048, 200), 749},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EncryptionRecordView v;
        // the record stands at the end of its own heap block: any read past
        // it is seen by the sanitizer
        std::vector<uint8_t> exact(c.rec);
        EXPECT_EQ(kvParseEncryptionRecord(exact.data(), uint32_t(exact.size()), &v), c.rc);
        if (c.rc == 0) { EXPECT_EQ(v.key_field, exact.data() + 40); }
    }
    EncryptionRecordView v;
    EXPECT_EQ(kvParseEncryptionRecord(nullptr, 100, &v), 749);
}

// A stored record damaged on disk (its key length beyond the record, its
// unit changed, its type): the open fails with 606, nothing of the file
// changes, and the raw reader of rebuilds refuses it too.
TEST_F(ModeTest, DamagedStoredRecordIsRefused)
{
    ASSERT_EQ(kvSetEncryptionMode("0", "clearkey1", 9), 0);
    const std::string p = path("damaged.dat");
    ASSERT_EQ(CREATEDATFIL(kDat, p.c_str(), 32, 4096, 0), 0);
    ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
    const StoredKeyRecord r = stored_key_record(p);
    ASSERT_EQ(r.key_field, "clearkey1");
    const auto good = read_file_bytes(p);
    struct Case {
        const char* what;
        size_t offset;   // within the record
        uint32_t value;
    } cases[] = {
        {"key length beyond the record", 20, 0x7FFFFFF0u},
        {"key length one past the record", 20, uint32_t(r.body_length - 40 + 1)},
        {"unit", 32, 512},
        {"number", 4, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bad = good;
        for (int i = 0; i < 4; ++i) bad[r.pos + 22 + c.offset + size_t(i)] = uint8_t(c.value >> (8 * i));
        {
            std::ofstream out(p, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bad.data()), std::streamsize(bad.size()));
        }
        EXPECT_EQ(OPENFILE(kDat, p.c_str(), 0), 606);
        EXPECT_EQ(fcb(kDat)->status, kFcbFree);
        EXPECT_EQ(read_file_bytes(p), bad);
    }
    // the intact record opens, and the raw reader gives the same key
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(good.data()), std::streamsize(good.size()));
    }
    ASSERT_EQ(OPENFILE(kDat, p.c_str(), 0), 0);
    FCB* f = fcb(kDat);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f->enc_key), f->enc_keylen), "clearkey1");
    EXPECT_EQ(f->enc_start, r.start);
    uint8_t field[16] = {};
    EXPECT_EQ(kvGetFileEncryptionKey(f, field, sizeof field), 9);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 9), "clearkey1");
    EXPECT_EQ(kvGetFileEncryptionKey(f, field, 4), 9);   // told the length, nothing copied into 4 bytes
    kvFreeFileEncryptionKey(f);
    EXPECT_EQ(f->enc_keylen, 0u);
    ASSERT_EQ(kvLoadFileEncryptionResRaw(f), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f->enc_key), f->enc_keylen), "clearkey1");
    EXPECT_EQ(f->enc_mode, 1u);
    EXPECT_EQ(CLOSEFILE(kDat, 0), 0);
}

// The block under the first 16 bytes of a master key (flag bit 0 clear):
// openssl's AES-128 gives the key back, and another master key fails the
// digest (606) without copying anything out.
TEST(WrappedKeyBlock, SixteenByteMasterKey)
{
    uint8_t master[16], other[16], key[24];
    for (int i = 0; i < 16; ++i) {
        master[i] = uint8_t(0x30 + i);
        other[i] = uint8_t(0x31 + i);
    }
    for (int i = 0; i < 24; ++i) key[i] = uint8_t(0xA0 ^ i);
    uint8_t block[kWrappedKeyBytes];
    ASSERT_EQ(kvWrapFileKey(key, sizeof key, 2, master, 16, block), 0);
    if (openssl_available()) {
        const std::string clear = openssl_unwrap(std::string(reinterpret_cast<char*>(block), sizeof block), master, 16);
        ASSERT_EQ(clear.size(), 112u);
        EXPECT_EQ(clear.substr(48, 24), std::string(reinterpret_cast<char*>(key), 24));
    }
    uint8_t out[24] = {};
    EXPECT_EQ(kvUnwrapFileKey(block, sizeof key, 2, other, 16, out, 8878, 8877), 606);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 24), std::string(24, '\0'));
    // the digest covers the record's key length and mode fields too
    EXPECT_EQ(kvUnwrapFileKey(block, 16, 2, master, 16, out, 8878, 8877), 606);
    EXPECT_EQ(kvUnwrapFileKey(block, sizeof key, 3, master, 16, out, 8878, 8877), 606);
    ASSERT_EQ(kvUnwrapFileKey(block, sizeof key, 2, master, 16, out, 8878, 8877), 0);
    EXPECT_EQ(std::memcmp(out, key, sizeof key), 0);
}

// A cipher mode without a master key in place: the create is refused with
// 952 and leaves no file. A master key, once taken, stays for the process,
// and other tests of this program take one: the create runs in a fresh run
// of the program (the thread-safe death test style starts one for this
// test alone), which reports by its exit code.
TEST_F(ModeTest, CipherFileWithoutAMasterKey)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto create_without_a_key = [this] {
        int code = 0;
        if (kvMasterKeyPresent()) code = 10;
        inst().new_file_enc_mode = 8;
        inst().new_file_key = static_cast<uint8_t*>(plat().base.mem_calloc(1, 32));
        inst().new_file_key_length = 32;
        const std::string p = path("nokey.dat");
        if (code == 0 && CREATEDATFIL(kDat, p.c_str(), 32, 4096, 0) != 952) code = 11;
        if (code == 0 && std::filesystem::exists(p)) code = 12;
        if (code == 0 && fcb(kDat)->status != kFcbFree) code = 13;
        TearDown();   // the fresh run's scratch folder goes too
        _exit(code);
    };
    EXPECT_EXIT(create_without_a_key(), ::testing::ExitedWithCode(0), "")
        << "10: a master key in place, 11: not refused with 952, 12: a file left, 13: the FCB kept";
    GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
