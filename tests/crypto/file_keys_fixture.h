// A started file layer with the page encoder in place, for files created
// encrypted through the engine's own create calls, plus an independent
// reading of the stored encryption resource (from the record layout, not
// from the engine's headers) and of its wrapped key block (with openssl).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crypto/encoder.h"
#include "crypto/file_keys.h"
#include "crypto/masterkey.h"
#include "files/files_fixture.h"
#include "support/openssl_tool.h"
#include "support/resource_decoder.h"
#include "support/tempdir.h"

inline uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The stored record of an encryption resource, read by the offsets of its
// layout: 16 start, 20 key length, 24 mode, 28 physical end, 32 unit,
// 36 flags, 40 the key field.
struct StoredKeyRecord {
    uint64_t pos = 0;           // the resource's position (header offset 116)
    uint32_t type = 0, number = 0;
    uint32_t start = 0, key_length = 0, mode = 0, phys_end = 0, unit = 0, flags = 0;
    std::string key_field;      // key length bytes (clear) or 112 (wrapped)
    size_t body_length = 0;
};

inline StoredKeyRecord stored_key_record(const std::string& path)
{
    StoredKeyRecord r;
    const auto raw = read_file_bytes(path);
    if (raw.size() < 120) return r;
    r.pos = le32(raw.data() + 116);
    resdec::Resource res;
    std::string why;
    if (!resdec::decode(resdec::file_reader(path), r.pos, false, &res, &why)) {
        ADD_FAILURE() << why;
        return r;
    }
    r.type = res.type;
    r.number = res.number;
    // the body as decoded: type, number, the empty name, then the data;
    // read the record whole from the file behind the 22-byte header
    const size_t at = r.pos + 22;
    if (raw.size() < at + 40) return r;
    const uint8_t* b = raw.data() + at;
    r.body_length = res.bodylen;
    r.start = le32(b + 16);
    r.key_length = le32(b + 20);
    r.mode = le32(b + 24);
    r.phys_end = le32(b + 28);
    r.unit = le32(b + 32);
    r.flags = le32(b + 36);
    const size_t field = r.mode >= 2 ? 112 : r.key_length;
    if (raw.size() >= at + 40 + field) r.key_field.assign(reinterpret_cast<const char*>(b + 40), field);
    return r;
}

// The wrapped block decrypted by openssl: cipher id 5 is AES with the key
// and every 16-byte block byte-reversed, CBC from a zero IV.
inline std::string openssl_unwrap(const std::string& block, const uint8_t* master, size_t master_length)
{
    std::string key(reinterpret_cast<const char*>(master), master_length);
    std::reverse(key.begin(), key.end());
    std::string in = block;
    for (size_t i = 0; i + 16 <= in.size(); i += 16) std::reverse(in.begin() + long(i), in.begin() + long(i) + 16);
    const char* cipher = master_length == 32 ? "-aes-256-cbc" : "-aes-128-cbc";
    std::string out = openssl_run({"enc", "-d", cipher, "-K", openssl_hex(key), "-iv", std::string(32, '0'), "-nopad"},
                                  in);
    for (size_t i = 0; i + 16 <= out.size(); i += 16)
        std::reverse(out.begin() + long(i), out.begin() + long(i) + 16);
    return out;
}

class FileKeysTest : public FilesTest {
protected:
    void SetUp() override
    {
        FilesTest::SetUp();
        inst().sector_factor = 16;
        kvSetEncodeHooks();
        kvBuildSubstitution();
        inst().page_encode_hook = kvEncodeHookSlot();
    }
    void TearDown() override
    {
        kvFreeEncryptWorkBuffer(&inst().encode_work_buffer);
        kvReleaseNewFileKey(&inst());
        FilesTest::TearDown();
    }
    FCB* fcb(int16_t n) { return inst().fcb_table[n]; }
};
