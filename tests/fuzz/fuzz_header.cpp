// The header read and its acceptance (kvreadhdr, kvhdraccept) on any bytes
// at the start of a file, against the header rules and the header codec:
// the code is the one the rules give, and an accepted header's image holds
// the file's bytes, read field by field as the codec reads them, with the
// members or the directory it asks for linked.
#include <cstring>
#include <vector>

#include "files/fcb_services.h"
#include "files/header.h"
#include "files/header_io.h"
#include "fuzz_common.h"
#include "support/hdr_codec.h"
#include "support/index_builder.h"

namespace {

using hdrcodec::Header;

void make_seeds()
{
    auto seed = [](const char* name, const Header& h) {
        const std::vector<uint8_t> img = hdrcodec::encode(h);
        kvfuzz::write_seed(name, std::string(img.begin(), img.end()) + std::string(64, '\0'));
    };
    const char* names[] = {"standard-data", "extended-data", "index-with-a-member"};
    int n = 0;
    for (const Header& h : hdrcodec::sample_headers()) seed(names[n++], h);
    Header idx = hdrcodec::sample_headers()[2];
    idx.members = 3;
    seed("index-with-members", idx);
    Header host;
    host.super_role = 1;
    host.dir_pos = 0x400;
    host.file_mode = 0x205;
    seed("superfile-host", host);
    idxbuild::Geometry g;
    g.dup = true;
    g.key_flags = 0xC;
    g.slot_size = 6;
    seed("index-from-builder", idxbuild::index_header(g));
}

void check_fields(const FCB* f, const uint8_t* data, size_t bytes)
{
    const Header d = hdrcodec::decode(std::vector<uint8_t>(data, data + bytes));
    KV_FUZZ_CHECK(hget64(f, hdroff::kPhyrec) == d.phyrec);
    KV_FUZZ_CHECK(hget64(f, hdroff::kDelstk) == d.delstk);
    KV_FUZZ_CHECK(hget64(f, hdroff::kNumrec) == d.numrec);
    KV_FUZZ_CHECK(hget64(f, hdroff::kEntries) == d.entries);
    KV_FUZZ_CHECK(hget64(f, hdroff::kRoot) == d.root);
    KV_FUZZ_CHECK(hdr_position(f) == d.hdr_pos);
    KV_FUZZ_CHECK(hdr_filetype(f) == d.file_type);
    KV_FUZZ_CHECK(hget16(f, hdroff::kMembers) == d.members);
    KV_FUZZ_CHECK(hget16(f, hdroff::kKeyLen) == d.key_len);
    KV_FUZZ_CHECK(hget16(f, hdroff::kNodeSizeCode) == d.node_size_code);
    KV_FUZZ_CHECK(hdr_superrole(f) == d.super_role);
    KV_FUZZ_CHECK(hget32(f, hdroff::kFeatures) == d.features);
    KV_FUZZ_CHECK(hdr_xmodebits(f) == d.xmode_bits);
    KV_FUZZ_CHECK(hdr_xmode(f) == d.xmode);
    KV_FUZZ_CHECK(hdr_xhdr_bytes(f) == static_cast<uint32_t>(hdrcodec::xhdr_bytes(d)));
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
    EngineInstanceState& s = kvfuzz::files_layer();
    kvfuzz::trim_status_log();
    bool inconsistent = false;
    const int16_t want = hdrcodec::read_accept_code(data, size, &inconsistent);
    kvfuzz::serve_file(std::string(reinterpret_cast<const char*>(data), size));
    FCB* f = kvfuzz::fresh_fcb(1);
    int16_t rc = kvreadhdr(f, 1);
    if (rc == 0) {
        const size_t bytes = 128 + hdr_xhdr_bytes(f);
        KV_FUZZ_CHECK(bytes <= size);
        KV_FUZZ_CHECK(std::memcmp(f->hdr, data, 128) == 0);
        KV_FUZZ_CHECK(std::memcmp(f->xhdr, data + 128, bytes - 128) == 0);
        for (size_t i = bytes - 128; i < sizeof f->xhdr; ++i) KV_FUZZ_CHECK(f->xhdr[i] == 0);
        check_fields(f, data, bytes);
        // what the read linked: the index members in a chain, or the directory
        const uint16_t members = hget16(f, hdroff::kMembers);
        const bool index_host = hdr_filetype(f) == 1 && hget16(f, hdroff::kMemberNo) == 0 && members > 0;
        int linked = 0;
        for (FCB* m = f->nextmbr; m != nullptr; m = m->nextmbr) {
            KV_FUZZ_CHECK(m->first == f);
            KV_FUZZ_CHECK(m->filno == f->filno + 1 + linked, "member %d", linked);
            KV_FUZZ_CHECK(++linked <= members);
        }
        KV_FUZZ_CHECK(linked == (index_host ? members : 0), "%d linked of %d", linked, members);
        if (hdr_superrole(f) == 1) {
            FCB* dir = s.fcb_table[f->filno + 1];
            KV_FUZZ_CHECK(f->host == dir && dir->host == f && dir->first == dir);
            KV_FUZZ_CHECK(hdr_superrole(dir) == 6);
            KV_FUZZ_CHECK(hget32(dir, hdroff::kHdrPos) == hget32(f, hdroff::kDirPos));
        }
        KV_FUZZ_CHECK(!fcb_is_memfile(f));
        rc = kvhdraccept(f);
    }
    KV_FUZZ_CHECK(rc == want, "engine %d, rules %d", rc, want);
    return 0;
}
