// The readers of stored definition bytes on a file whose "QZ!DEF" body,
// "QZ!BGLD" list or DAR identity entry carries the fuzzer's bytes (the
// resource heads and the chain stay intact): open (the record layout and
// the DAR entries), every block through kvgetdef and the named entries of
// the list. Every block the engine returns must be the one the independent
// decoder finds inside the body, and every block the decoder finds whole
// must be returned.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/alloc.h"
#include "files/close.h"
#include "files/create.h"
#include "files/dar.h"
#include "files/defblocks.h"
#include "files/open.h"
#include "files/resources.h"
#include "fuzz_common.h"
#include "isam/isam.h"
#include "support/defblock_codec.h"
#include "support/files_start.h"
#include "support/instance_guard.h"
#include "support/resource_decoder.h"

namespace {

constexpr int16_t kNo = 2;
const char* const kNames[] = {"alpha", "beta", "gamma"};

struct Template {
    std::string path;
    std::vector<uint8_t> bytes;
    resdec::Resource def, bgld, dar;
};

std::vector<uint8_t> read_all(const std::string& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

EngineInstanceState& engine()
{
    static EngineInstanceState* state = [] {
        kvfuzz::work_dir();
        static ScratchInstance inst("kvFUZZ_DEF", false);
        if (start_files_layer(inst.state(), 16, 3, 4, 2048) != 0) std::exit(2);
        inst.state().sector_factor = 16;
        return &inst.state();
    }();
    return *state;
}

// A created file with a layout, two further blocks, a named list and an
// identity field, and where their bodies lie.
const Template& file_template()
{
    static Template t = [] {
        Template m;
        engine();
        m.path = kvfuzz::work_dir() + "/def.dat";
        std::remove(m.path.c_str());
        XCREblk x{};
        if (CREATEDATFILX(kNo, m.path.c_str(), 32, 4096, 0, 0, nullptr, nullptr, &x) != 0) std::exit(2);
        std::vector<uint8_t> layout = defcodec::wide_layout({{4, KV_INT4, 0}, {8, KV_CHAR, 1}, {2, KV_INT2U, 0}});
        DefBlockDescriptor d{layout.data(), static_cast<uint32_t>(layout.size()), 0, 1, 1};
        std::vector<uint8_t> names(40, 0x31), zero(24, 0x41);
        DefBlockDescriptor d2{names.data(), 40, 0, 2, 1};
        DefBlockDescriptor d0{zero.data(), 24, 0, 0, 1};
        std::vector<uint8_t> list = defcodec::bgld_body({kNames[0], kNames[1], kNames[2]});
        if (kvsetdef(kNo, &d) != 0 || kvsetdef(kNo, &d2) != 0 || kvsetdef(kNo, &d0) != 0 ||
            kvAddResource(kNo, list.data(), static_cast<uint32_t>(list.size())) != 0 ||
            kvAddIdentityField(kNo, 5, 3, 0) != 0 || CLOSEFILE(kNo, 0) != 0)
            std::exit(2);
        m.bytes = read_all(m.path);
        uint32_t anchor;
        std::memcpy(&anchor, m.bytes.data() + 12, 4);
        const resdec::Chain c = resdec::check_chain(resdec::file_reader(m.path), anchor, false);
        if (!c.ok) std::exit(2);
        for (const resdec::Resource& r : c.resources) {
            if (r.type == 0 && r.number == 1) m.def = r;
            if (r.type == 0 && r.number == 19) m.bgld = r;
            if (r.type == 11 && r.number == 1) m.dar = r;
        }
        return m;
    }();
    return t;
}

void make_seeds()
{
    const Template& t = file_template();
    kvfuzz::write_seed("def-body", std::string(1, '\0') + std::string(t.def.body.begin() + 8, t.def.body.end()));
    kvfuzz::write_seed("bgld-body", std::string(1, '\1') + std::string(t.bgld.body.begin() + 8, t.bgld.body.end()));
    kvfuzz::write_seed("dar-entry", std::string(1, '\2') + std::string(t.dar.body.begin() + 8, t.dar.body.end()));
}

void check_blocks(const std::vector<uint8_t>& body)
{
    const std::optional<defcodec::DefBody> d = defcodec::decode_def(body);
    static uint8_t buf[65536];
    for (uint16_t b = 0; b < 128; ++b) {
        DefBlockDescriptor g{buf, sizeof buf, 0, b, 1};
        const int16_t rc = kvgetdef(kNo, &g, 0, 0);
        const bool whole = d.has_value() && d->total >= 1048 && d->total <= body.size() && d->dir[b].used > 0 &&
                           d->dir[b].used <= d->dir[b].capacity && d->dir[b].offset >= 1048 &&
                           static_cast<uint64_t>(d->dir[b].offset) + d->dir[b].capacity <= d->total;
        if (rc == 0) {
            KV_FUZZ_CHECK(whole, "block %u", b);
            const auto want = d->block(b);
            KV_FUZZ_CHECK(want.has_value() && g.length == want->size() &&
                          std::memcmp(buf, want->data(), want->size()) == 0, "block %u", b);
        } else {
            KV_FUZZ_CHECK(!whole || !d.has_value(), "block %u refused with %d", b, rc);
            KV_FUZZ_CHECK(rc == 749 || rc == 438 || rc == 408, "block %u: %d", b, rc);
        }
    }
    uint32_t length = 0;
    for (int32_t b = 0; b < 3; ++b) kvFree(kvReadSystemResource(kNo, &length, b, 0));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kvfuzz::seeds_then_exit(make_seeds);
    file_template();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Template& t = file_template();
    engine();
    kvfuzz::trim_status_log();
    kvfuzz::Bytes in(data, size);
    const uint8_t which = in.u8() % 3;
    const resdec::Resource& r = which == 0 ? t.def : which == 1 ? t.bgld : t.dar;
    const std::string fill = in.rest();
    std::vector<uint8_t> bytes = t.bytes;
    std::vector<uint8_t> body = r.body;
    const size_t n = std::min(fill.size(), body.size() - 8);
    std::memcpy(body.data() + 8, fill.data(), n);
    std::memcpy(bytes.data() + r.pos + 22, body.data(), body.size());
    {
        std::ofstream out(t.path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const int16_t rc = OPENFILE(kNo, t.path.c_str(), 0);
    if (rc != 0) return 0;
    if (which == 0) check_blocks(body);
    for (const char* name : kNames) {
        uint8_t* out = nullptr;
        uint32_t length = 144;
        if (kvGetBgldEntry(kNo, name, &out, &length) == 0) {
            KV_FUZZ_CHECK(out != nullptr && length == 144);
            KV_FUZZ_CHECK(std::strncmp(reinterpret_cast<char*>(out) + 24 + 88, name, 32) == 0);
            kvFree(out);
        }
    }
    int64_t v = 0;
    kvGetIdentityValue(kNo, 1, &v);
    CLOSEFILE(kNo, 0);
    return 0;
}
