// The resources of a data file under rebuild: each one the scan meets goes
// into a scratch index under its (type, number), and the chain is then
// rewritten in key order from that index.
//
// Invariants:
// - Of two resources with one (type, number) the one with the longer body
//   is linked; on equal bodies the later one in the file.
// - The rewritten chain starts at the (0, 0) anchor and visits every
//   indexed resource once in ascending key order, the last linking back to
//   the anchor; only headers whose links change are written.
// - The scratch index is closed and its file deleted on every road out.
#include <cstring>
#include <string>
#include <vector>

#include "base/helpers_files.h"
#include "base/instance.h"
#include "base/winfile.h"
#include "files/close.h"
#include "files/dar.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keyinsert.h"
#include "files/keynav.h"
#include "files/resources.h"
#include "maint/rebuild.h"

namespace {

constexpr int16_t kNoAnchorErr = 401;
constexpr int16_t kUnknownDarErr = 911;
constexpr uint32_t kKeyBytes = 8;

void be32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint64_t key_value(uint32_t type, uint32_t number)
{
    return (static_cast<uint64_t>(type) << 32) | number;
}

uint64_t take_pos(uint32_t low)
{
    EngineInstanceState& inst = kvCur();
    const uint64_t pos = (static_cast<uint64_t>(inst.high_word) << 32) | low;
    inst.high_word = 0;
    return pos;
}

// The DAR entry at pos: counted by kind; the identity descriptor loaded
// when the open could not load it or the header counts fewer entries.
int16_t dar_entry(FCB* fcb, uint64_t pos, const ResourceHeader& h, ScanResources* res)
{
    uint8_t body[kDarBytes] = {};
    const int16_t rc = kvresbody(fcb, pos, body, kDarBytes, &h);
    if (rc != 0 && rc != 404) return rc;
    const uint16_t flags = rd16(body + daroff::kFlags);
    if (flags & kDarInvalid) return 0;
    const uint16_t kind = rd16(body + daroff::kKind);
    if (kind == kDarKindAnchor) {
        if (hdr_is_extended(fcb)) {
            xset32(fcb, xhdroff::kDarAnchorHigh, static_cast<uint32_t>(pos >> 32));
            xset32(fcb, xhdroff::kDarAnchorLow, static_cast<uint32_t>(pos));
        }
        return 0;
    }
    if (kind != kDarKindIdentity) return kUnknownDarErr;
    if (res->dar_counts[0] < 0xFF) ++res->dar_counts[0];
    const uint8_t in_header = hdr_is_extended(fcb) ? fcb->xhdr[xhdroff::kDarCounts] : 0;
    if ((res->dar_load_failed || res->dar_counts[0] > in_header) && fcb->dar_identity == nullptr) {
        const int16_t lrc = kvLoadIdentityDescriptor(fcb, body);
        if (lrc != 0) return lrc;
        if (res->active_seen && (flags & 0x100) == 0) kvCur().identity_pending = 1;
    }
    return 0;
}

}  // namespace

bool rblresok(FCB* fcb)
{
    const uint64_t anchor = hget64(fcb, hdroff::kResAnchor);
    if (anchor == 0) return false;
    ResourceHeader h;
    return kvresread(fcb, anchor, fcb->reshdrsize, &h, 0) == 0 && h.space() >= fcb->reshdrsize;
}

int16_t scnres(FCB* fcb, int16_t scratch, const uint8_t* header, uint64_t pos, uint32_t bodylen,
               ScanResources* res)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t hsize = fcb->reshdrsize;
    const uint32_t type = rd32(header + hsize);
    const uint32_t number = rd32(header + hsize + 4);
    res->found = true;
    uint8_t key[kKeyBytes];
    be32(key, type);
    be32(key + 4, number);

    inst.high_word = 0;
    const uint64_t held = take_pos(EQLKEY(scratch, key));
    if (held != 0) {
        ResourceHeader other;
        const int16_t rc = kvresread(fcb, held, hsize, &other, 0);
        // the longer body stays; on a tie the later one
        if (rc == 0 && other.bodylen() > bodylen) return 0;
    }
    inst.high_word = static_cast<uint32_t>(pos >> 32);
    int16_t rc = iaddkey(scratch, key, static_cast<uint32_t>(pos), kAddReplace);
    inst.high_word = 0;
    if (rc != 0) return rc;

    if (type == kDarType) {
        ResourceHeader h;
        rc = kvresread(fcb, pos, hsize, &h, 0);
        if (rc != 0) return rc;
        return dar_entry(fcb, pos, h, res);
    }
    const uint64_t k = key_value(type, number);
    if (res->first_state != 1 && k <= res->lowest_key) {
        res->lowest_key = k;
        res->lowest_pos = pos;
    }
    return 0;
}

int16_t rblscratchdrop(int16_t scratch, int16_t error)
{
    EngineInstanceState& inst = kvCur();
    FCB* s = scratch >= 0 ? kvgetfcb(scratch) : nullptr;
    if (s == nullptr) return error;
    const std::string name = s->name;
    const uint16_t sysio = inst.sysiocod;
    int16_t rc = CLOSEFILE(scratch, 0);
    if (kvRemoveFile(name.c_str()) != 0 && rc == 0) rc = static_cast<int16_t>(inst.uerr_cod);
    inst.sysiocod = sysio;
    const int16_t result = error != 0 ? error : rc;
    inst.uerr_cod = static_cast<uint16_t>(result);
    return result;
}

int16_t scnreslink(int16_t scratch, FCB* fcb, const ScanResources* res)
{
    EngineInstanceState& inst = kvCur();
    int16_t err = 0;
    std::vector<uint64_t> chain;
    if (res->found) {
        uint8_t key[kKeyBytes];
        inst.high_word = 0;
        inst.uerr_cod = 0;
        for (uint64_t pos = take_pos(FRSKEY(scratch, key)); pos != 0; pos = take_pos(NXTKEY(scratch, key))) {
            if (chain.empty() && (rd32(key) != 0 || rd32(key + 4) != 0)) {
                err = kNoAnchorErr;
                break;
            }
            chain.push_back(pos);
        }
        if (err == 0 && inst.uerr_cod != 0 && inst.uerr_cod != 101) err = static_cast<int16_t>(inst.uerr_cod);
        if (err == 0 && chain.empty()) err = kNoAnchorErr;
    }
    const size_t n = chain.size();
    for (size_t i = 0; err == 0 && i < n; ++i) {
        ResourceHeader h;
        err = kvresread(fcb, chain[i], fcb->reshdrsize, &h, 0);
        if (err != 0) break;
        const uint64_t next = chain[(i + 1) % n];
        const uint64_t prev = chain[(i + n - 1) % n];
        if (h.next() == next && h.prev() == prev) continue;
        h.set_next(next);
        h.set_prev(prev);
        err = kvreswrite(fcb, chain[i], &h);
    }
    if (err == 0) hset64(fcb, hdroff::kResAnchor, n != 0 ? chain[0] : 0);
    return rblscratchdrop(scratch, err);
}
