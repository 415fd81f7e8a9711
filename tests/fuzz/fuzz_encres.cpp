// The encryption-record readers on any bytes: kvParseEncryptionRecord on
// the record itself, and kvLoadFileEncryptionResRaw on a file whose header
// points at a resource holding it, against a reading of the record's
// layout: 16 start, 20 key length, 24 mode, 28 physical end, 32 unit
// (2048), 36 flags, 40 the key field (the key in the clear for modes 0 and
// 1, else a 112-byte wrapped block of at most 64 key bytes). No master key
// is in place in this process, so a wrapped key always gives 952.
#include <cstring>
#include <string>

#include "crypto/file_keys.h"
#include "files/header.h"
#include "fuzz_common.h"

namespace {

constexpr size_t kAt = 512;    // the resource's position in the served file
constexpr size_t kHeader = 22;

uint32_t le32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + size_t(i)]);
    return v;
}

// 0, or 749: what the layout allows.
int16_t expected(const std::string& rec)
{
    if (rec.size() < 40) return 749;
    const uint32_t key_length = le32(rec, 20), mode = le32(rec, 24), unit = le32(rec, 32);
    if (unit != 2048 || mode > 8 || key_length == 0) return 749;
    if (mode >= 2 && key_length > 64) return 749;
    const uint64_t field = mode >= 2 ? 112 : key_length;
    return 40 + field <= rec.size() ? 0 : 749;
}

std::string record(uint32_t mode, uint32_t key_length, const std::string& field)
{
    std::string r(40, '\0');
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) r[at + size_t(i)] = static_cast<char>(v >> (8 * i));
    };
    put(4, 6);
    put(16, 8192);
    put(20, key_length);
    put(24, mode);
    put(32, 2048);
    return r + field;
}

void make_seeds()
{
    kvfuzz::write_seed("clear", record(1, 5, "abcde"));
    kvfuzz::write_seed("word", record(0, 4, std::string("\x01\x02\x03\x04", 4)));
    kvfuzz::write_seed("wrapped", record(8, 32, std::string(112, '\x5a')));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kvfuzz::seeds_then_exit(make_seeds);
    kvfuzz::files_layer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kvfuzz::files_layer();
    kvfuzz::trim_status_log();
    const std::string rec(reinterpret_cast<const char*>(data), size);
    const int16_t want = expected(rec);

    EncryptionRecordView v;
    const int16_t parsed = kvParseEncryptionRecord(data, static_cast<uint32_t>(size), &v);
    KV_FUZZ_CHECK(parsed == want, "parse %d, layout %d", parsed, want);
    if (parsed == 0) {
        KV_FUZZ_CHECK(v.key_field == data + 40);
        KV_FUZZ_CHECK(40 + v.key_field_length <= size);
        KV_FUZZ_CHECK(v.key_length == le32(rec, 20) && v.mode == le32(rec, 24));
    }

    // the same record behind a resource header in a file, read raw
    std::string file(kAt + kHeader, '\0');
    file += rec;
    kvfuzz::serve_file(file);
    FCB* f = kvfuzz::fresh_fcb(1);
    hset32(f, hdroff::kEncAnchor, static_cast<uint32_t>(kAt));
    const int16_t rc = kvLoadFileEncryptionResRaw(f);
    if (size < 40) {
        KV_FUZZ_CHECK(rc != 0 && f->enc_key == nullptr, "short head: %d", rc);
    } else if (want == 0) {
        const uint32_t mode = le32(rec, 24);
        if (mode >= 2) {
            KV_FUZZ_CHECK(rc == 952, "wrapped without a master key: %d", rc);
        } else {
            KV_FUZZ_CHECK(rc == 0, "clear key: %d", rc);
            KV_FUZZ_CHECK(f->enc_keylen == le32(rec, 20) && f->enc_mode == mode);
            KV_FUZZ_CHECK(std::memcmp(f->enc_key, data + 40, f->enc_keylen) == 0);
        }
    } else {
        KV_FUZZ_CHECK(rc != 0 && f->enc_key == nullptr, "refused record: %d", rc);
    }
    kvFreeFileEncryptionKey(f);
    return 0;
}
