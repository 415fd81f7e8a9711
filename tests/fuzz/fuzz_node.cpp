// The node fetch and the key accessors (kvgetnod / kvrdnod, kvkeyptr,
// expval) on any node image, under an index geometry the input picks,
// against a reading of the node format written apart from the engine: a
// node is served exactly when its member, its limits and its control
// fields allow, and every slot of a served node gives the key and pointer
// the independent reading gives, or 527 where that reading finds the entry
// broken.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "files/fcb_services.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/nodepool.h"
#include "fuzz_common.h"
#include "support/index_builder.h"

namespace {

using idxbuild::Entry;
using idxbuild::Geometry;
using idxbuild::Node;

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
constexpr size_t kControlBytes = 8;

// The geometry the first control bytes pick.
Geometry geometry_of(const uint8_t* c)
{
    Geometry g;
    g.dup = (c[0] & 0x01) != 0;
    g.huge = (c[0] & 0x02) != 0;
    g.key_flags = static_cast<uint8_t>(c[0] & 0x0C);
    static constexpr uint32_t sizes[] = {512, 1024, 2048, 2048};
    g.node_size = sizes[(c[0] >> 4) & 3];
    g.key_len = static_cast<uint16_t>((g.dup ? g.ptr() : 0) + 1 + c[1] % 48);
    g.unit = (c[0] & 0x80) && g.key_flags ? 1 + c[2] % 3 : 1;
    g.pad = c[3];
    return g;
}

uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void make_seeds()
{
    std::mt19937 rng(4140);
    int n = 0;
    for (uint8_t bits : {0x00, 0x01, 0x02, 0x03, 0x04, 0x08, 0x0C, 0x0D, 0x0E, 0x2C, 0x8C, 0x9D}) {
        for (bool leaf : {true, false}) {
            uint8_t control[kControlBytes] = {bits, static_cast<uint8_t>(rng() % 48), 1, ' ', 1, 7, 3, 2};
            const Geometry g = geometry_of(control);
            Node node;
            node.pos = g.node_size;
            node.leaf = leaf;
            const uint32_t p = g.ptr();
            const uint32_t part = g.key_len - (g.dup ? p : 0);
            std::vector<std::vector<uint8_t>> keys;
            for (int i = 0; i < 6; ++i) {
                std::vector<uint8_t> k(part, g.pad);
                const uint32_t len = rng() % (part + 1);
                for (uint32_t j = 0; j < len; ++j) k[j] = static_cast<uint8_t>('a' + rng() % 3);
                keys.push_back(k);
            }
            std::sort(keys.begin(), keys.end());
            for (auto& k : keys) {
                Entry e;
                e.ptr = (rng() % 0xFFFFFFu) + 1 + (g.huge ? static_cast<uint64_t>(rng() % 3) << 32 : 0);
                e.key = k;
                for (uint32_t b = 0; g.dup && b < p; ++b) e.key.push_back(static_cast<uint8_t>(rng()));
                node.entries.push_back(e);
            }
            const std::vector<uint8_t> img = idxbuild::encode_node(g, node);
            kvfuzz::write_seed("node-" + std::to_string(n++),
                               std::string(reinterpret_cast<char*>(control), kControlBytes) +
                                   std::string(img.begin(), img.end()));
        }
    }
}

void check_node(FCB* f, const Geometry& g, const uint8_t* control, const std::vector<uint8_t>& img)
{
    EngineInstanceState& s = kvCur();
    const uint32_t pos = g.node_size;
    const uint32_t suc_low = le32(img.data()), pred_low = le32(img.data() + 4);
    const uint32_t suc_high = g.huge ? le32(img.data() + 20) : (suc_low == kAllOnes ? kAllOnes : 0);
    const uint32_t pred_high = g.huge ? le32(img.data() + 24) : (pred_low == kAllOnes ? kAllOnes : 0);
    const uint16_t count = le16(img.data() + 8), bytes = le16(img.data() + 10);
    const uint16_t numexc = le16(img.data() + 12);
    const bool leaf = img[17] != 0;
    const bool deleted = pred_low == kAllOnes && pred_high == kAllOnes;
    const bool deleted_ok = deleted && !(suc_low == kAllOnes && suc_high == kAllOnes);
    const uint32_t capacity = leaf ? g.kbpn() : g.usable();
    const uint32_t limit = leaf ? g.figure() : g.node_size / 4;
    const bool member_ok = img[16] == 0 || deleted_ok;
    const bool limits_ok = deleted || (bytes <= capacity && count <= limit);
    const bool served = member_ok && limits_ok && (leaf || numexc == 0);

    NodeBuffer* b = kvgetnod(kNodeFetch, 0, pos, f);
    KV_FUZZ_CHECK((b != nullptr) == served, "served %d, uerr %d", b != nullptr, s.uerr_cod);
    if (b == nullptr) {
        KV_FUZZ_CHECK(s.uerr_cod == 69 || s.uerr_cod == 527, "uerr %d", s.uerr_cod);
        return;
    }
    KV_FUZZ_CHECK(b->hdr.nodsiz == count && b->bytesused == bytes);
    if (deleted) {
        // no entries to compare: the accessors stay inside the image
        for (int32_t slot : {1, 2, static_cast<int32_t>(count), count + 1}) kvkeyptr(b, slot);
        return;
    }
    const idxbuild::Decoded d = idxbuild::decode_entries(g, leaf, img.data() + g.header(), bytes, count);
    const bool with_ptr = !(leaf && g.dup);
    auto check_slot = [&](int32_t slot) {
        const uint8_t* k = kvkeyptr(b, slot);
        if (slot >= 1 && static_cast<size_t>(slot) <= d.entries.size()) {
            KV_FUZZ_CHECK(k != nullptr, "slot %d of %d: uerr %d", slot, count, s.uerr_cod);
            const Entry& e = d.entries[static_cast<size_t>(slot - 1)];
            KV_FUZZ_CHECK(std::memcmp(k, e.key.data(), g.key_len) == 0, "slot %d key", slot);
            if (with_ptr) {
                const uint64_t ptr = (g.huge ? static_cast<uint64_t>(le32(k - 8)) << 32 : 0) | le32(k - 4);
                KV_FUZZ_CHECK(ptr == e.ptr, "slot %d pointer", slot);
            }
        } else if (slot >= 1 && slot <= count) {
            KV_FUZZ_CHECK(k == nullptr && s.uerr_cod == 527, "slot %d of %d served past a broken entry",
                          slot, count);
        } else if (!d.whole) {
            // past a broken entry the count says nothing about the place
            // after the last one
            KV_FUZZ_CHECK(k != nullptr || s.uerr_cod == 527, "slot %d of %d", slot, count);
        } else if (slot == count + 1) {
            KV_FUZZ_CHECK(k != nullptr, "the place after the last entry");
        } else {
            KV_FUZZ_CHECK(k == nullptr && s.uerr_cod == 527, "slot %d of %d", slot, count);
        }
    };
    const int32_t upto = d.whole ? count + 2 : static_cast<int32_t>(d.entries.size()) + 1;
    for (int32_t slot = 1; slot <= upto; ++slot) check_slot(slot);
    // and a few slots in the input's order, from wherever the cursor is
    for (size_t i = 4; i < kControlBytes; ++i) check_slot(1 + control[i] % (count + 2));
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
    if (size < kControlBytes) return 0;
    kvfuzz::files_layer();
    kvfuzz::trim_status_log();
    const Geometry g = geometry_of(data);
    std::vector<uint8_t> img(data + kControlBytes, data + size);
    img.resize(g.node_size, 0);
    hdrcodec::Header h = idxbuild::index_header(g);
    h.numrec = 2 * g.node_size - 1;
    const std::vector<uint8_t> hdr = hdrcodec::encode(h);
    std::string file(2 * g.node_size, '\0');
    std::memcpy(file.data(), hdr.data(), hdr.size());
    std::memcpy(file.data() + g.node_size, img.data(), img.size());
    kvfuzz::serve_file(std::move(file));
    FCB* f = kvfuzz::fresh_fcb(1);
    KV_FUZZ_CHECK(kvreadhdr(f, 1) == 0 && kvhdraccept(f) == 0, "the builder's header");
    kvnodesize(f);
    check_node(f, g, data, img);
    kvnodesdrop(1);
    return 0;
}
