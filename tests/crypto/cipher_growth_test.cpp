// Growth of encrypted data files: the bytes a file holds after its records
// were added one at a time, read back from the disk and every 2048-byte
// unit decrypted on its own by openssl (the unit's IV from the offset rule,
// cipher id 5 with the key and each block byte-reversed). Every record is
// where its position says and every byte past the logical end is the 0xFF
// filler, up to the physical end the header keeps (and the end of its
// unit); a plain file grown the
// same way holds the same. Extension steps of whole units, of units and a
// part, and the one the records benchmark uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "file_keys_fixture.h"
#include "files/close.h"
#include "files/create.h"
#include "files/records.h"
#include "support/master_password.h"
#include "unit_iv.h"

namespace {

constexpr int16_t kDat = 5;
constexpr uint16_t kRecLen = 128;
constexpr int kRecords = 150;

std::string reversed_blocks(std::string s)
{
    for (size_t i = 0; i + 16 <= s.size(); i += 16) std::reverse(s.begin() + long(i), s.begin() + long(i) + 16);
    return s;
}

// The stored bytes from `start` (a unit boundary) on, decrypted unit by
// unit: one openssl ECB pass, the CBC chaining done here.
std::string decrypt_units(const std::string& stored, uint32_t start, std::string key, bool reversed)
{
    if (reversed) std::reverse(key.begin(), key.end());
    std::string ct = stored.substr(start);
    if (reversed) ct = reversed_blocks(ct);
    const char* cipher = key.size() == 32 ? "-aes-256-ecb" : key.size() == 24 ? "-aes-192-ecb" : "-aes-128-ecb";
    std::string out = openssl_run({"enc", "-d", cipher, "-K", openssl_hex(key), "-nopad"}, ct);
    EXPECT_EQ(out.size(), ct.size());
    for (size_t u = 0; u * 2048 < out.size(); ++u) {
        uint8_t iv[16];
        unit_iv(static_cast<uint32_t>(start + 2048 * u), iv);
        std::string chain(reinterpret_cast<const char*>(iv), 16);
        if (reversed) std::reverse(chain.begin(), chain.end());
        for (size_t b = 0; b < 128 && 2048 * u + 16 * b < out.size(); ++b) {
            const size_t at = 2048 * u + 16 * b;
            for (size_t j = 0; j < 16; ++j) out[at + j] = char(out[at + j] ^ chain[j]);
            chain = ct.substr(at, 16);
        }
    }
    return reversed ? reversed_blocks(out) : out;
}

std::string record_of(int i)
{
    std::string r(kRecLen, '\0');
    for (size_t j = 0; j < r.size(); ++j) r[j] = char(i * 13 + int(j) * 7 + 1);
    return r;
}

class CipherGrowth : public FileKeysTest {};

TEST_F(CipherGrowth, GrownFilesHoldTheirRecordsAndTheFillerInEveryUnit)
{
    if (!openssl_available()) GTEST_SKIP() << "no openssl";
    ASSERT_TRUE(use_master_password("growth password"));
    struct Case {
        const char* code;       // null: not encrypted
        bool reversed;
    };
    for (const Case c : {Case{nullptr, false}, Case{"62", false}, Case{"9", true}})
        for (const uint16_t step : {uint16_t{8192}, uint16_t{6144}, uint16_t{5000}, uint16_t{2048}}) {
            SCOPED_TRACE(testing::Message() << (c.code ? c.code : "plain") << " step " << step);
            ASSERT_EQ(c.code ? kvSetEncryptionMode(c.code, nullptr, 1) : kvSetEncryptionMode(nullptr, nullptr, 0),
                      0);
            const std::string name = path("grow" + std::to_string(step) + (c.code ? c.code : "p") + ".dat");
            ASSERT_EQ(CREATEDATFIL(kDat, name.c_str(), kRecLen, step, 0), 0) << inst().uerr_cod;
            std::vector<uint32_t> positions;
            for (int i = 0; i < kRecords; ++i) {
                const uint32_t pos = NEWREC(kDat);
                ASSERT_NE(pos, 0u) << inst().uerr_cod;
                inst().high_word = 0;
                ASSERT_EQ(WRITEREC(kDat, pos, record_of(i).data()), 0) << inst().uerr_cod;
                positions.push_back(pos);
            }
            FCB* f = fcb(kDat);
            const uint64_t numrec = hget64(f, hdroff::kNumrec);
            const uint64_t phyrec = hget64(f, hdroff::kPhyrec);
            const std::string key = c.code ? std::string(reinterpret_cast<const char*>(f->enc_key), f->enc_keylen)
                                           : std::string();
            const uint32_t start = c.code ? f->enc_start : 0;
            ASSERT_EQ(CLOSEFILE(kDat, 0), 0);
            ASSERT_EQ(kvSetEncryptionMode(nullptr, nullptr, 0), 0);

            const auto raw = read_file_bytes(name);
            std::string stored(raw.begin(), raw.end());
            // a cipher file is written in whole units: up to the end of
            // the unit that holds the physical end
            ASSERT_EQ(stored.size(), c.code ? (phyrec + 2048) / 2048 * 2048 : phyrec + 1);
            ASSERT_GT(phyrec, numrec) << "the last extension left filler";
            if (c.code) {
                ASSERT_EQ(start % 2048, 0u);
                ASSERT_LT(start, positions.front());
                ASSERT_EQ(stored.size() % 2048, 0u);
                const std::string plain = decrypt_units(stored, start, key, c.reversed);
                ASSERT_EQ(plain.size(), stored.size() - start);
                stored.replace(start, plain.size(), plain);
            }
            for (int i = 0; i < kRecords; ++i)
                ASSERT_EQ(stored.substr(positions[size_t(i)], kRecLen), record_of(i)) << "record " << i;
            const size_t past = static_cast<size_t>(numrec + 1);
            EXPECT_EQ(stored.find_first_not_of('\xFF', past), std::string::npos)
                << "first byte past the records that is not filler";
        }
}

} // namespace
