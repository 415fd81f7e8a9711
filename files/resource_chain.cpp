// The resource chain: the search that walks it from the anchor, the insert
// that links a new resource between its predecessor and successor, and the
// unlink that takes one out again.
//
// A walk is bounded: a link of 0, a link past the logical end, or more steps
// than the file has room for resources end it with 407, so a damaged chain
// that never returns to the anchor cannot loop.
#include <cstring>

#include "base/instance.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/resources.h"

namespace {

uint32_t hi(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
uint32_t lo(uint64_t v) { return static_cast<uint32_t>(v); }

uint32_t hsize_of(const FCB* f) { return hdr_is_huge(f) ? kResHdrLong : kResHdrShort; }

uint64_t anchor_of(const FCB* f)
{
    return hdr_is_huge(f) ? hget64(f, hdroff::kResAnchor) : hget32(f, hdroff::kResAnchor);
}

// (type, number) against the resource's, as unsigned words: <0, 0, >0.
int compare_key(uint32_t type, uint32_t number, const ResourceHeader& h)
{
    if (type != h.type()) return type < h.type() ? -1 : 1;
    if (number != h.number()) return number < h.number() ? -1 : 1;
    return 0;
}

// The name at body offset 8 equals the key, its NUL included, within the
// bytes read.
bool name_matches(const char* key, const ResourceHeader& h)
{
    const size_t n = std::strlen(key);
    if (h.headlen < 8 + n + 1) return false;
    return std::memcmp(h.body() + 8, key, n + 1) == 0;
}

// The links a walk may follow: inside the file, past its header.
struct ChainBounds {
    uint64_t end;       // the logical end (last used byte)
    uint64_t steps;     // most resources the file can hold, and the anchor

    ChainBounds(FCB* f, uint32_t hsize)
    {
        // a superfile member's ends are all ones: its resources are units
        // of its host, inside the host's logical end
        FCB* p = (hdr_superrole(f) & 0x2) && f->host != nullptr ? f->host : fcb_physical(f);
        end = (hdr_superrole(p) & 0x2) ? ~0ull : hget64(p, hdroff::kNumrec);
        steps = (end == ~0ull ? 0xFFFFFFFFull : end / (hsize + 1)) + 2;
    }
    bool valid(uint64_t pos, uint32_t hsize) const
    {
        return pos != 0 && pos <= end && end - pos >= hsize - 1;
    }
};

// The body, or the 12-byte head with flag 64, of the matched resource into
// the caller's buffer; a cut delivery leaves 404 in read_code.
int16_t deliver(FCB* f, ResourceSearch* s)
{
    if (s->mode & kResHeadOnly) {
        uint8_t head[kResHeadBytes];
        wr32(head, s->found.type());
        wr32(head + 4, s->found.number());
        wr32(head + 8, s->found.bodylen());
        const uint32_t take = s->buffer == nullptr ? 0 : (s->size < kResHeadBytes ? s->size : kResHeadBytes);
        if (take > 0) std::memcpy(s->buffer, head, take);
        if (take < kResHeadBytes) s->read_code = 404;
        return 0;
    }
    if (s->buffer == nullptr && s->size == 0) return 0;
    const int16_t rc = kvresbody(f, s->found_pos, s->buffer, s->size, &s->found);
    if (rc == 404) {
        s->read_code = 404;
        kvCur().uerr_cod = 0;
        return 0;
    }
    return rc;
}

// Mode 1024: every resource but the anchor; marks the numbers up to 19 of
// the key's type in buffer[4 + number].
int16_t type_scan(FCB* f, ResourceSearch* s, uint32_t hsize, uint64_t anchor, const ChainBounds& b)
{
    const uint32_t type = rd32(s->key);
    uint32_t result = 1;
    ResourceHeader h;
    int16_t rc = kvresread(f, anchor, hsize, &h, 0);
    if (rc != 0) return rc;
    uint64_t pos = h.next();
    for (uint64_t step = 0; pos != anchor; ++step) {
        if (step >= b.steps || !b.valid(pos, hsize)) return kvfileerror(407);
        rc = kvresread(f, pos, hsize, &h, 0);
        if (rc != 0) return rc;
        if (h.type() == type && h.number() <= 19) s->buffer[4 + h.number()] = 1;
        if (h.type() >= 1000 && h.type() <= 1063) result = 3;
        pos = h.next();
    }
    s->scan_result = result;
    return 0;
}

}  // namespace

int16_t kvressearch(int16_t filno, FCB* f, ResourceSearch* s, uint32_t hsize)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t mode = s->mode & ~(kResIgnoredFlags | kResHeadOnly);
    s->pred_pos = s->found_pos = s->succ_pos = 0;
    s->read_code = 0;
    s->scan_result = 0;
    if (s->want_successor) {
        const int16_t rc = kvchkwrite(filno, f);
        if (rc != 0) return kvfileerror(rc);
    }
    const ChainBounds bounds(f, hsize);

    if (mode == kResAtPosition) {
        const uint64_t pos = hsize == kResHdrLong
                                 ? (static_cast<uint64_t>(rd32(s->key)) << 32) | rd32(s->key + 4)
                                 : rd32(s->key);
        if (!bounds.valid(pos, hsize)) return kvfileerror(407);
        const int16_t rc = kvresread(f, pos, hsize, &s->found, 0);
        if (rc != 0) return rc;
        s->found_pos = pos;
        return deliver(f, s);
    }

    const uint64_t anchor = anchor_of(f);
    if (anchor == 0) return kvfileerror(401);
    if (!bounds.valid(anchor, hsize)) return kvfileerror(407);
    if (mode == kResTypeScan) return type_scan(f, s, hsize, anchor, bounds);

    // the key holds what its mode reads: type and number (2, 128), the type
    // (4), a name (16) or nothing (8)
    const bool typed = s->key != nullptr && (mode == kResExact || mode == kResNext || mode == kResType);
    const uint32_t ktype = typed ? rd32(s->key) : 0;
    const uint32_t knumber = typed && mode != kResType ? rd32(s->key + 4) : 0;
    const char* kname = reinterpret_cast<const char*>(s->key);
    const int name_flag = mode == kResName ? 1 : 0;

    ResourceHeader cur;
    uint64_t pos = anchor;
    bool have_pred = false;
    for (uint64_t step = 0;; ++step) {
        if (step >= bounds.steps) return kvfileerror(407);
        int16_t rc = kvresread(f, pos, hsize, &cur, name_flag);
        if (rc != 0) return rc;
        bool match = false;
        bool past = false;
        switch (mode) {
        case kResExact: {
            const int c = compare_key(ktype, knumber, cur);
            match = c == 0;
            past = c < 0;
            break;
        }
        case kResNext:
            match = compare_key(ktype, knumber, cur) < 0;
            break;
        case kResType:
            match = cur.type() == ktype;
            past = cur.type() > ktype;
            break;
        case kResFirstOwn:
            match = cur.type() != 0;
            break;
        default:   // kResName
            match = name_matches(kname, cur);
            break;
        }
        if (match) {
            s->found_pos = pos;
            s->found = cur;
            if (!have_pred) {
                // matched at the anchor: its predecessor closes the ring
                s->pred_pos = cur.prev();
                if (s->want_successor) {
                    if (s->pred_pos == pos) {
                        s->pred = cur;
                    } else {
                        if (!bounds.valid(s->pred_pos, hsize)) return kvfileerror(407);
                        rc = kvresread(f, s->pred_pos, hsize, &s->pred, 0);
                        if (rc != 0) return rc;
                    }
                }
            }
            s->succ_pos = cur.next();
            if (s->want_successor) {
                if (s->succ_pos == s->pred_pos) {
                    s->succ = s->pred;
                } else if (s->succ_pos == pos) {
                    s->succ = cur;
                } else {
                    if (!bounds.valid(s->succ_pos, hsize)) return kvfileerror(407);
                    rc = kvresread(f, s->succ_pos, hsize, &s->succ, 0);
                    if (rc != 0) return rc;
                }
            }
            rc = deliver(f, s);
            if (rc == 0) inst.uerr_cod = 0;
            return rc;
        }
        if (past) {
            s->succ_pos = pos;
            s->succ = cur;
            return -1;
        }
        s->pred_pos = pos;
        s->pred = cur;
        have_pred = true;
        pos = cur.next();
        if (pos == anchor) {
            s->succ_pos = anchor;
            if (s->pred_pos == anchor) {
                s->succ = s->pred;
            } else if (s->want_successor) {
                rc = kvresread(f, anchor, hsize, &s->succ, 0);
                if (rc != 0) return rc;
            }
            return -1;
        }
        if (!bounds.valid(pos, hsize)) return kvfileerror(407);
    }
}

int16_t kvResourceSearch(int16_t filno, FCB* fcb, ResourceSearch* s)
{
    return kvressearch(filno, fcb, s, kResHdrShort);
}

int16_t kvResourceSearch8(int16_t filno, FCB* fcb, ResourceSearch* s)
{
    return kvressearch(filno, fcb, s, kResHdrLong);
}

uint64_t kvresinsert(int16_t filno, FCB* f, uint8_t* record, uint32_t length, int relocate, int16_t* err)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t hsize = hsize_of(f);
    auto fail = [&](int16_t code) -> uint64_t {
        *err = code;
        kvfileerror(code);
        return 0;
    };
    ResourceSearch s;
    s.key = record;
    s.mode = kResExact;
    s.want_successor = true;
    const int16_t rc = kvressearch(filno, f, &s, hsize);
    if (rc > 0) return fail(rc);
    if (rc == 0) {
        if (!relocate) return fail(405);
        // the copy goes directly after the matched resource
        s.pred_pos = s.found_pos;
        s.pred = s.found;
    } else if (relocate) {
        return fail(408);
    }

    const uint32_t type = rd32(record);
    uint32_t number = rd32(record + 4);
    if (number == kResNextNumber) number = s.pred.type() == type ? s.pred.number() + 1 : 0;
    if (type == 0 && (number == 7 || number == 8) && length > kResFixedBody - (hsize - kResHdrShort))
        return fail(686);

    uint32_t space = 0;
    int16_t space_err = 0;
    const uint64_t pos = kvresspace(filno, f, length, type, number, &space, &space_err);
    if (pos == 0) return fail(space_err != 0 ? space_err : static_cast<int16_t>(inst.uerr_cod));

    wr32(record + 4, number);
    if (type == kResReservedType && length >= 32) {
        // a stored DAR entry knows where it lies
        wr32(record + 24, hi(pos));
        wr32(record + 28, lo(pos));
    }

    const ResourceHeader h = kvresnewhdr(f, space, length, s.pred_pos, s.succ_pos);
    int16_t w = kvreswrite(f, pos, &h);
    if (w == 0) w = kvrecio(kIoModeWrite, f, hi(pos + hsize), lo(pos + hsize), record, static_cast<int32_t>(length));
    s.pred.set_next(pos);
    if (s.succ_pos == s.pred_pos) s.pred.set_prev(pos);
    if (w == 0) w = kvreswrite(f, s.pred_pos, &s.pred);
    if (w == 0 && s.succ_pos != s.pred_pos) {
        s.succ.set_prev(pos);
        w = kvreswrite(f, s.succ_pos, &s.succ);
    }
    if (w != 0) return fail(w);
    inst.uerr_cod = 0;
    *err = 0;
    return pos;
}

uint32_t kvResourceInsert(int16_t filno, FCB* fcb, uint8_t* record, uint32_t length, int relocate)
{
    int16_t err = 0;
    const uint64_t pos = kvresinsert(filno, fcb, record, length, relocate, &err);
    kvCur().high_word = hi(pos);
    return lo(pos);
}

uint32_t kvResourceInsert8(int16_t filno, FCB* fcb, uint8_t* record, uint32_t length, int relocate)
{
    return kvResourceInsert(filno, fcb, record, length, relocate);
}

int16_t kvresunlink(int16_t filno, FCB* f, uint64_t pos, const ResourceHeader* hdr)
{
    const uint32_t hsize = hdr->hsize;
    const ChainBounds bounds(f, hsize);
    const uint64_t prev_pos = hdr->prev();
    const uint64_t next_pos = hdr->next();
    // the anchor alone links to itself: it is never unlinked
    if (prev_pos == pos || next_pos == pos) return kvfileerror(407);
    if (!bounds.valid(prev_pos, hsize) || !bounds.valid(next_pos, hsize)) return kvfileerror(407);
    ResourceHeader prev;
    ResourceHeader next;
    int16_t rc = kvresread(f, prev_pos, hsize, &prev, 0);
    if (rc != 0) return rc;
    if (next_pos != prev_pos) {
        rc = kvresread(f, next_pos, hsize, &next, 0);
        if (rc != 0) return rc;
    }
    prev.set_next(next_pos);
    if (next_pos == prev_pos) {
        prev.set_prev(prev_pos);
        rc = kvreswrite(f, prev_pos, &prev);
    } else {
        next.set_prev(prev_pos);
        rc = kvreswrite(f, prev_pos, &prev);
        if (rc == 0) rc = kvreswrite(f, next_pos, &next);
    }
    if (rc != 0) return rc;
    return kvresrelease(filno, f, pos, hdr);
}

int16_t kvResourceUnlink(int16_t filno, FCB* fcb, uint32_t pos, const ResourceHeader* hdr)
{
    return kvresunlink(filno, fcb, pos, hdr);
}

int16_t kvResourceUnlink8(int16_t filno, FCB* fcb, uint32_t high, uint32_t low, const ResourceHeader* hdr)
{
    return kvresunlink(filno, fcb, (static_cast<uint64_t>(high) << 32) | low, hdr);
}
