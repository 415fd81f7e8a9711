// Writing one entry into a node at the place the preceding search found,
// with leading and trailing compression: the entry that follows the new one
// may then share more bytes with it than with its old predecessor, and is
// re-encoded to drop them.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/instance.h"
#include "base/status_log.h"
#include "files/fcb_services.h"
#include "files/keyinsert.h"
#include "files/keyinsert_geom.h"

using namespace keyins;

namespace {

// Logs where insexp81 refused (the code shows the cause), the message and
// the file name; 527.
int16_t refuse(NodeBuffer* b, const char* line, int32_t where_code)
{
    kvLogStatus("insexp81 @", where_code);
    kvLogStatus(line, kLogOneAttempt);
    kvLogStatus(fcb_physical(b->fcb)->name, -726);
    kvCur().uerr_cod = 527;
    return 527;
}

void put_ptr(uint8_t* at, uint32_t high, uint32_t low, uint32_t len)
{
    if (len == 8) {
        wr32(at, high);
        wr32(at + 4, low);
    } else if (len == 4) {
        wr32(at, low);
    }
}

}  // namespace

int16_t insexp81(NodeBuffer* b, const uint8_t* key, uint32_t ptr_high, uint32_t ptr_low, uint32_t p,
                 int32_t stat_mode, int32_t unused)
{
    (void)unused;
    EngineInstanceState& inst = kvCur();
    const int32_t tky = inst.kv_tky;
    const int32_t tkp = inst.kv_tkp;
    char line[128];
    if (tky > 0 || tkp < 0) {
        std::snprintf(line, sizeof line, "Unexpected key comparison results: kv_tky %d kv_tkp %d", tky, tkp);
        return refuse(b, line, -434);
    }
    if ((p > 4 && !b->huge) || (p == 4 && b->huge)) {
        std::snprintf(line, sizeof line, "Unexpected pntsiz: %d  with hugflg: %d", p, b->huge ? 1 : 0);
        return refuse(b, line, -9168);
    }
    const uint32_t k = static_cast<uint32_t>(b->keylen);
    const uint32_t P = part_len(b);
    const uint32_t c = unit_of(b);
    const uint8_t pad = b->fcb->hdr[hdroff::kPadByte];
    const bool lead = (b->cmpflags & 0x4) != 0;
    const bool trailc = (b->cmpflags & 0x8) != 0;
    const uint32_t plen = ptr_len(b);

    // trailing pad bytes of the part
    uint32_t t = 0;
    uint32_t T = 0;
    if (trailc) {
        const uint32_t scan = (P > 255 && c == 1) ? 255 : P;
        while (t < scan && key[P - 1 - t] == pad) ++t;
        T = t / c;
        t = T * c;
    }
    const uint32_t S = P - t;

    // bytes shared with the preceding key
    uint32_t l = 0;
    uint32_t L = 0;
    const int32_t shared = tkp - 1;
    if (lead && shared >= 1) {
        l = std::min(static_cast<uint32_t>(shared), S);
        if (trailc && inst.key_prev_trail > 0 && l + static_cast<uint32_t>(inst.key_prev_trail) > P) {
            l = P - static_cast<uint32_t>(inst.key_prev_trail);
        }
        if (c == 1) {
            l = std::min(l, 255u);
            L = l;
        } else {
            L = l / c;
            l = L * c;
        }
    }
    if (stat_mode != 0 && b->hdr.leaf) kvstatinsert(b, key, stat_mode);

    const uint32_t E = (k - P) + (S - l) + count_bytes(b) + plen;
    uint32_t place = b->bytesused;
    if (tky < 0) {
        const int32_t slot = inst.key_found_slot < 1 ? 1 : inst.key_found_slot;
        if (kvkeyptr(b, slot) == nullptr) return 527;
        place = b->cur_off;
        int32_t grown = 0;   // bytes the following entry gained (negative: dropped)
        if (lead) {
            // the following entry re-encoded against the new key: it leads
            // with the bytes it shares with it, but never into the new key's
            // trailing pad, which no byte stores (a removal of the new key
            // takes the bytes it hands over from what the new key stores)
            uint8_t* next = b->keyarea + place + plen;
            const uint8_t* next_key = b->expansion + kExpKeyOffset;
            const uint32_t next_trail = b->cur_trail;
            const uint32_t Lnow = static_cast<uint32_t>(next[0]) * c;
            int64_t m = static_cast<int64_t>(-tky) - 1;
            if (m + next_trail > P) m = static_cast<int64_t>(P) - next_trail;
            while (m > 0 && static_cast<uint32_t>(m) + t > P && key[m - 1] == pad) --m;
            if (m < 0) m = 0;
            m = m / c * c;
            uint8_t* stored = next + count_bytes(b);
            const uint32_t after = b->bytesused - (place + head_len(b));
            if (static_cast<uint32_t>(m) > Lnow) {
                const uint32_t drop = static_cast<uint32_t>(m) - Lnow;
                if (drop > E) {
                    std::snprintf(line, sizeof line,
                                  "Unexpected move counts XTDCMP: kv_tky %d pfxct2 %d movcnt %d",
                                  static_cast<int32_t>(m), Lnow, E);
                    kvLogStatus("insexp81 @", -435);
                    kvLogStatus(line, -199);
                    kvLogStatus(fcb_physical(b->fcb)->name, -726);
                    inst.uerr_cod = 527;
                    return 527;
                }
                next[0] = static_cast<uint8_t>(m / c);
                std::memmove(stored, stored + drop, after - drop);
                b->bytesused -= drop;
                grown = -static_cast<int32_t>(drop);
            } else if (static_cast<uint32_t>(m) < Lnow) {
                // it led into bytes of the new key's pad: it stores them now
                const uint32_t gain = Lnow - static_cast<uint32_t>(m);
                next[0] = static_cast<uint8_t>(m / c);
                std::memmove(stored + gain, stored, after);
                std::memcpy(stored, next_key + m, gain);
                b->bytesused += gain;
                grown = static_cast<int32_t>(gain);
            }
        }
        std::memmove(b->keyarea + place + E, b->keyarea + place, b->bytesused - place);
        b->cur_slot = static_cast<uint32_t>(slot + 1);
        b->cur_off = place + E;
        b->cur_len += grown;
        b->prev_trail = static_cast<int32_t>(t);
    } else {
        b->cur_slot = 0;
        b->cur_off = 0;
        b->cur_len = 0;
    }

    uint8_t* at = b->keyarea + place;
    put_ptr(at, ptr_high, ptr_low, plen);
    at += plen;
    if (lead) *at++ = static_cast<uint8_t>(L);
    if (trailc) *at++ = static_cast<uint8_t>(T);
    std::memcpy(at, key + l, S - l);
    at += S - l;
    if (P < k) std::memcpy(at, key + P, k - P);
    b->bytesused += E;
    return 0;
}
