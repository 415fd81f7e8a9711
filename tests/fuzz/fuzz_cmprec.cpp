// The readers of stored compression lengths on any bytes: the "QZ!CMPR"
// record reader (kvCmprecParse) against the resource's table read again
// here in 64-bit arithmetic and by the independent codec, and the record
// expansion (kvExpandRecord) of a stored image through the zlib adapter and
// the run-length coder against zlib's own inflate and the codec's run-length
// decoder: success exactly when the reference gives the recorded length.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/cmprec.h"
#include "crypto/compress_builtin.h"
#include "fuzz_common.h"
#include "support/cmprec_codec.h"
#include "support/cmprec_zlib.h"

namespace {

struct Bound {
    CMPREC* module = nullptr;
    FCB fcb{};
};

Bound g_zlib, g_rle;

// At exit, before the instance goes: both streams ended, the modules unbound.
void release_bound()
{
    for (Bound* b : {&g_zlib, &g_rle}) {
        if (b->module == nullptr) continue;
        b->module->CmpExit(b->fcb.cmpr_stream);
        b->module->ExpExit(b->fcb.expn_stream);
        kvUnbindCMPREC(b->module);
        b->module = nullptr;
    }
}

Bound& bound(uint32_t type)
{
    Bound& b = type == kCompressZlib ? g_zlib : g_rle;
    if (b.module == nullptr) {
        EngineInstanceState& inst = kvfuzz::files_layer();
        static const bool registered = std::atexit(release_bound) == 0;
        (void)registered;
        kvtest_zlib_defaults(inst);
        b.module = kvBindCMPREC(type, 1, nullptr, nullptr, 0);
        KV_FUZZ_CHECK(b.module != nullptr, "bind %u", type);
        b.fcb.cmpr_module = b.module;
        b.fcb.cmpr_stream = b.module->CmpInit(b.module);
        b.fcb.expn_stream = b.module->ExpInit(b.module);
    }
    return b;
}

bool zlib_reference(const std::string& in, uint32_t expected, std::vector<uint8_t>* out)
{
    out->assign(expected, 0);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out->data();
    z.avail_out = expected;
    const int rc = inflate(&z, Z_FINISH);
    const bool ok = rc == Z_STREAM_END && z.total_out == expected;
    inflateEnd(&z);
    return ok;
}

void check_parse(const std::string& body)
{
    const auto* p = reinterpret_cast<const uint8_t*>(body.data());
    CmprecFields f{};
    const int16_t rc = kvCmprecParse(p, static_cast<uint32_t>(body.size()), &f);
    bool want = body.size() >= 33;
    uint64_t total = 0, attr = 0;
    size_t name_length = 0;
    if (want) {
        std::memcpy(&total, p + 24, 4);
        std::memcpy(&attr, p + 28, 4);
        want = total <= body.size() && attr + 33 <= total;
    }
    if (want) {
        const size_t from = static_cast<size_t>(32 + attr);
        const size_t nul = body.find('\0', from);
        want = nul != std::string::npos && nul < total && nul - from < 255;
        if (want) name_length = nul - from;
    }
    KV_FUZZ_CHECK((rc == 0) == want, "reader %d, table %d", rc, want ? 1 : 0);
    if (rc != 0) return;
    KV_FUZZ_CHECK(f.total_length == total && f.attribute_length == attr);
    KV_FUZZ_CHECK((f.attribute == nullptr) == (attr == 0));
    KV_FUZZ_CHECK(f.attribute == nullptr || f.attribute == body.data() + 32);
    KV_FUZZ_CHECK((f.library == nullptr) == (name_length == 0));
    // the record up to the name's terminator, with the engine's own fixed
    // fields, is a well-formed image for the codec with the same contents
    std::string canonical = body.substr(0, static_cast<size_t>(33 + attr + name_length));
    const uint32_t t = static_cast<uint32_t>(canonical.size());
    std::memcpy(canonical.data(), "\0\0\0\0\x0e\0\0\0QZ!CMPR\0", 16);
    std::memcpy(canonical.data() + 24, &t, 4);
    const auto image = cmprcodec::decode(std::vector<uint8_t>(canonical.begin(), canonical.end()));
    KV_FUZZ_CHECK(image.has_value());
    KV_FUZZ_CHECK(image->type == f.type && image->version == f.version);
    KV_FUZZ_CHECK(image->library == (f.library ? std::string(f.library) : std::string()));
}

void check_expand(kvfuzz::Bytes& in)
{
    const uint32_t type = (in.u8() & 1) ? kCompressZlib : kCompressRunLength;
    const uint32_t expected = in.u16() % 4096 + 1;
    const uint32_t out_size = in.u8() & 1 ? expected : expected / 2;
    const std::string stored = in.rest();
    Bound& b = bound(type);
    std::vector<uint8_t> out(out_size + 1, 0xA5);
    const int16_t rc = kvExpandRecord(&b.fcb, reinterpret_cast<const uint8_t*>(stored.data()),
                                      static_cast<uint32_t>(stored.size()), expected, out.data(), out_size);
    std::vector<uint8_t> ref;
    bool ok;
    if (type == kCompressZlib) {
        ok = zlib_reference(stored, expected, &ref);
    } else {
        const auto d = cmprcodec::rle_decode(std::vector<uint8_t>(stored.begin(), stored.end()));
        ok = d.has_value() && d->size() == expected;
        if (ok) ref = *d;
    }
    KV_FUZZ_CHECK((rc == 0) == ok, "type %u: expansion %d, reference %d", type, rc, ok ? 1 : 0);
    KV_FUZZ_CHECK(rc == 0 || rc == 938, "code %d", rc);
    KV_FUZZ_CHECK(out[out_size] == 0xA5, "written past the buffer");
    if (rc == 0) KV_FUZZ_CHECK(std::memcmp(out.data(), ref.data(), out_size) == 0);
}

void make_seeds()
{
    const auto image = cmprcodec::encode({1, 1, std::string("level=9", 8), ""});
    kvfuzz::write_seed("cmpr-zlib", std::string(1, '\0') + std::string(image.begin(), image.end()));
    const auto plugin = cmprcodec::encode({2, 1, "", "kvcmptest.dll"});
    kvfuzz::write_seed("cmpr-plugin", std::string(1, '\0') + std::string(plugin.begin(), plugin.end()));
    const std::vector<uint8_t> rec(100, ' ');
    const auto rle = cmprcodec::rle_encode(rec);
    kvfuzz::write_seed("expand-rle", std::string("\x01\x00\x63\x00\x01", 5) + std::string(rle.begin(), rle.end()));
    std::vector<uint8_t> z(compressBound(100));
    uLongf n = static_cast<uLongf>(z.size());
    compress(z.data(), &n, rec.data(), 100);
    kvfuzz::write_seed("expand-zlib",
                       std::string("\x01\x01\x63\x00\x01", 5) + std::string(z.begin(), z.begin() + static_cast<long>(n)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kvfuzz::work_dir();
    kvfuzz::seeds_then_exit(make_seeds);
    return 0;
}

// First byte 0: the rest is a "QZ!CMPR" record; else a method, the
// recorded length, the buffer size and a stored image.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kvfuzz::files_layer();
    kvfuzz::Bytes in(data, size);
    if (in.u8() == 0) check_parse(in.rest());
    else check_expand(in);
    return 0;
}
