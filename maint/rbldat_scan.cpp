// The walk of the data pass over a data file opened below the normal open.
//
// A fixed-length file is read slot by slot: deleted slots (0xFF) are pushed
// onto a new delete stack, resource slots (0xFE 0xFE) go to the scratch
// resource index, every other slot is an active record and is only read. A
// variable-length file is read unit by unit: empty records become free
// space, neighbouring free units are merged, a damaged stretch is skipped
// to the next plausible unit header (and with kRebuildFreeBad turned into
// one free unit), and the free-space index is built anew in the old index's
// nodes (listed as deleted nodes; a node of a larger old node size is free
// space). A stretch past the last unit that starts with a header of filler
// and holds nothing but nodes of the free-space index and filler is an
// extension a failed write cut short: it is filler again. Any other stretch
// there (a record whose unit header became filler) is damage.
//
// Invariants:
// - No byte of an active record is written; only delete-stack entries,
//   unit headers of free space, resource headers, the free-space index's
//   nodes and the filler over an extension cut short (bytes that were
//   filler or such nodes, nothing else) are.
// - A byte already holding what the pass would write is not written again,
//   so a second pass over a repaired file leaves its bytes as they are.
// - The scratch resource index is closed and deleted on every road out.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/instance.h"
#include "base/status_log.h"
#include "base/winfile.h"
#include "files/close.h"
#include "files/create.h"
#include "files/dar.h"
#include "files/fcb.h"
#include "files/fileinfo.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/keydelete.h"
#include "files/keygeom.h"
#include "files/keyinsert.h"
#include "files/nodepool.h"
#include "files/open.h"
#include "files/records.h"
#include "files/resources.h"
#include "files/varrec.h"
#include "files/xcreblk.h"
#include "maint/rebuild.h"

namespace {

constexpr int16_t kScratchErr = 485;
constexpr int16_t kFileTypeErr = 122;
constexpr int16_t kNodeUnitErr = 40;
constexpr int16_t kDamageErr = 1107;
constexpr int16_t kTooManyErr = 512;
constexpr int16_t kEndOfFile = 36;
constexpr int32_t kLogLine = -199;
constexpr uint16_t kScratchCreateMode = 0x1800;   // no resources, no encryption: nothing but keys
constexpr uint16_t kScratchMode = 0x1000;         // reopened as the sort's work files are
constexpr uint32_t kNoReuse = 0x10000000u;  // extended flag: deleted space is not reused
constexpr uint32_t kResyncWindow = 65536;

uint32_t hi(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
uint32_t lo(uint64_t v) { return static_cast<uint32_t>(v); }

// Reads up to n bytes at pos into out: the bytes read (0 on a failed read).
uint32_t read_at(FCB* f, uint64_t pos, void* out, uint32_t n)
{
    uint32_t done = 0;
    const int16_t rc = kviocount(0, f, hi(pos), lo(pos), out, static_cast<int32_t>(n), &done);
    if (rc != 0 && rc != kEndOfFile) return 0;
    return done;
}

// Writes n bytes at pos unless they are there already.
int16_t write_changed(FCB* f, uint64_t pos, const uint8_t* bytes, uint32_t n)
{
    uint8_t now[64];
    if (n <= sizeof now && read_at(f, pos, now, n) == n && std::memcmp(now, bytes, n) == 0) return 0;
    return ikvio81x(kIoModeWrite, f, hi(pos), lo(pos), const_cast<uint8_t*>(bytes), static_cast<int32_t>(n),
                    nullptr, 0);
}

// A unit header of free space (the rest of a superfile header kept).
int16_t write_free(FCB* f, uint64_t pos, const uint8_t* header, uint32_t hsize, uint32_t space)
{
    uint8_t h[kVarHdrSuperHuge];
    std::memcpy(h, header, hsize);
    wr16(h, VR_FREE_MARK);
    wr32(h + 2, space);
    wr32(h + 6, 0);
    return write_changed(f, pos, h, hsize);
}

struct Partial {
    bool found = false;
    bool record = true;
    uint64_t pos = 0, actual = 0, expected = 0;
};

// The scratch resource index: 8-byte keys, made fresh under a temporary
// name, closed and reopened. Its file number, or -1.
int16_t make_scratch(FCB* f)
{
    EngineInstanceState& inst = kvCur();
    char name[kFcbNameBytes];
    if (rbltmpname(name, sizeof name) != 0) return -1;
    const uint16_t number = kvFreeFileNumber(1);
    if (number == 0xFFFF) return -1;
    const auto filno = static_cast<int16_t>(number);
    XCREblk x{};
    x.x8mode = hdr_is_huge(f) ? 0x40u : 0x10000u;   // 8-byte positions, else a standard header
    const uint16_t sysio = inst.sysiocod;
    if (CREATEIDXFILX(filno, name, 8, 0, 0, 0, 0, kScratchCreateMode, 0, nullptr, nullptr, &x) != 0) {
        kvRemoveFile(name);
        inst.sysiocod = sysio;
        return -1;
    }
    if (CLOSEFILE(filno, 0) != 0 || OPENFILE(filno, name, kScratchMode) != 0) {
        kvRemoveFile(name);
        inst.sysiocod = sysio;
        return -1;
    }
    return filno;
}

struct Scan {
    FCB* f;
    int16_t datno;
    int16_t scratch;
    ScanResources* res;
    uint16_t purge;
    bool track_identity;
    uint64_t actual;
    Partial partial;
};

int16_t active_record(Scan& s, uint64_t pos, const uint8_t* image, uint32_t length)
{
    s.res->active_seen = true;
    if (s.track_identity) {
        const int16_t rc = rblidentity(s.f, pos, image, length, s.datno);
        if (rc != 0) return rc;
    }
    return rblcount(kRebuildEventRecords);
}

int16_t scan_fixed(Scan& s)
{
    FCB* f = s.f;
    const uint32_t reclen = hget16(f, hdroff::kRecLen);
    const bool huge = hdr_is_huge(f);
    const uint32_t hsize = f->reshdrsize;
    const bool reuse = (hdr_xmode(f) & kNoReuse) == 0;
    uint8_t* buf = rblbuf(std::max(reclen, hsize + 8));
    if (buf == nullptr) return 120;
    uint64_t top = 0;
    uint64_t active = 0;
    const uint64_t first = kvfstrecpos(f);
    uint64_t end = first;   // end of the last whole slot
    const uint64_t limit = s.actual / reclen + 1;
    uint64_t slots = 0;
    for (uint64_t pos = first; pos < s.actual;) {
        if (++slots > limit) return kTooManyErr;
        const uint64_t remain = s.actual - pos;
        if (remain < reclen) {
            if (read_at(f, pos, buf, 1) == 1 && buf[0] != 0xFF) {
                s.partial = Partial{true, true, pos, remain, reclen};
            }
            break;
        }
        if (read_at(f, pos, buf, reclen) != reclen) return kEndOfFile;
        if (buf[0] == 0xFF) {
            if (reuse) {
                uint8_t entry[9] = {0xFF};
                wr32(entry + 1, lo(top));
                wr32(entry + 5, hi(top));
                const int16_t rc = write_changed(f, pos, entry, huge ? 9 : 5);
                if (rc != 0) return rc;
                top = pos;
            }
            pos += reclen;
            end = pos;
            continue;
        }
        if (buf[0] == 0xFE && buf[1] == 0xFE) {
            ResourceHeader h;
            int16_t rc = remain < hsize ? kEndOfFile : kvresread(f, pos, hsize, &h, 0);
            const uint64_t total = rc == 0 ? hsize + static_cast<uint64_t>(h.bodylen()) : hsize + 8;
            if (rc == kEndOfFile || pos + total > s.actual) {
                s.partial = Partial{true, false, pos, remain, total};
                break;
            }
            if (rc != 0) return rc;
            rc = scnres(f, s.scratch, h.disk(), pos, h.bodylen(), s.res);
            if (rc != 0) return rc;
            const uint64_t span = std::max<uint64_t>(h.space(), total);
            pos += std::max<uint64_t>(1, (span + reclen - 1) / reclen) * reclen;
            end = std::min(pos, s.actual);
            continue;
        }
        ++active;
        const int16_t rc = active_record(s, pos, buf, reclen);
        if (rc != 0) return rc;
        pos += reclen;
        end = pos;
    }
    hset64(f, hdroff::kDelstk, top);
    hset64(f, hdroff::kEntries, active);
    hset64(f, hdroff::kNumrec, end - 1);
    return 0;
}

// A node of the old free-space index onto the deleted-node list, emptied,
// for the new index to take.
int16_t list_node(FCB* f, uint64_t at)
{
    NodeBuffer* b = kvgetfreenod(0, hi(at), lo(at), f);
    if (b == nullptr || kvnewnodbuf(b, f, hi(at), lo(at)) == nullptr) {
        return static_cast<int16_t>(kvCur().uerr_cod != 0 ? kvCur().uerr_cod : kNodeUnitErr);
    }
    kvnodparms(b, f, 1);
    return rtnode81(b, hi(at), lo(at), f);
}

// The node geometry a variable-length data file's header describes, for
// node size `node`.
void set_node_geometry(FCB* f, uint32_t node)
{
    const bool huge = hdr_is_huge(f);
    f->nodesize = node;
    hset16(f, hdroff::kNodeSizeCode, kvnodsizfld(f));
    const uint32_t usable = node - (huge ? 28 : 18);
    const uint32_t keylen = huge ? 16 : 12;
    const uint32_t n = usable / keylen;
    hset16(f, hdroff::kNodeSpace, static_cast<uint16_t>(node / 4));
    hset16(f, hdroff::kKeyBytesPerNode, static_cast<uint16_t>(huge ? n * 16 - 16 : n * 12 - 12));
    hset16(f, hdroff::kUsableNodeBytes, static_cast<uint16_t>(usable));
    kvnodecap(f);
}

// The first position after pos + skip at which a plausible unit header
// starts (rblvhdrvalid), or the end of the file. The file is read in
// windows; only bytes carrying a record or resource mark are tried.
uint64_t next_plausible(FCB* f, uint64_t pos, uint32_t hsize, uint64_t actual)
{
    std::vector<uint8_t> window(kResyncWindow + kVarHdrSuperHuge);
    for (uint64_t from = pos + hsize; from < actual;) {
        const auto want = static_cast<uint32_t>(std::min<uint64_t>(window.size(), actual - from));
        const uint32_t got = read_at(f, from, window.data(), want);
        if (got == 0) return actual;
        const uint32_t usable = got < want || from + got >= actual ? got : got - kVarHdrSuperHuge;
        for (uint32_t i = 0; i < usable; ++i) {
            if (i + 1 >= got) break;
            const uint16_t mark = rd16(window.data() + i);
            if (mark != VR_ACTIVE_MARK && mark != VR_RESOURCE_MARK) continue;
            uint8_t h[kVarHdrSuperHuge] = {};
            const uint64_t q = from + i;
            if (i + hsize <= got) {
                std::memcpy(h, window.data() + i, hsize);
            } else if (read_at(f, q, h, hsize) != hsize) {
                continue;
            }
            if (rblvhdrvalid(f, h, q, actual, 0) == 1) return q;
        }
        from += usable == 0 ? 1 : usable;
    }
    return actual;
}

uint64_t resync(Scan& s, uint64_t pos, uint32_t hsize)
{
    return next_plausible(s.f, pos, hsize, s.actual);
}

// Whether every byte from pos to the end of the file is 0xFF: the space a
// file extension added beyond its last unit.
bool unused_tail(Scan& s, uint64_t pos)
{
    std::vector<uint8_t> window(kResyncWindow);
    for (uint64_t at = pos; at < s.actual;) {
        const auto want = static_cast<uint32_t>(std::min<uint64_t>(window.size(), s.actual - at));
        if (read_at(s.f, at, window.data(), want) != want) return false;
        if (std::any_of(window.begin(), window.begin() + want, [](uint8_t b) { return b != 0xFF; })) return false;
        at += want;
    }
    return true;
}

uint64_t be_at(const uint8_t* p, uint32_t n)
{
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

bool is_filler(uint8_t b) { return b == 0xFF; }

// Whether the node bytes at `node` (a node size of them) are a node of this
// file's free-space index: owned by the file itself (member 0), a leaf of
// space keys or a non-leaf of child positions and space keys, the keys in
// ascending order naming units below `below` and the links and children
// positions inside the file; or an emptied node on the deleted-node list.
bool space_node(FCB* f, const uint8_t* node, uint64_t below, uint64_t actual)
{
    const bool huge = hdr_is_huge(f);
    const uint32_t header = huge ? 28 : 18;
    const uint32_t key = huge ? kSpaceKeyBytesHuge : kSpaceKeyBytes;
    const uint32_t usable = hget16(f, hdroff::kUsableNodeBytes);
    const uint32_t count = rd16(node + 8);
    const uint32_t used = rd16(node + 10);
    const uint8_t leaf = node[17];
    if (node[16] != 0 || leaf > 1 || rd16(node + 12) != 0 || usable > f->nodesize - header) return false;
    const uint8_t* keys = node + header;
    const uint64_t succ = huge ? uint64_t{rd32(node + 20)} << 32 | rd32(node) : rd32(node);
    const uint64_t pred = huge ? uint64_t{rd32(node + 24)} << 32 | rd32(node + 4) : rd32(node + 4);
    const uint64_t none = huge ? ~0ull : 0xFFFFFFFFu;
    const uint64_t first = kvfirstnode(f);
    const uint64_t lowest = first + kvvarhdrsize(f);
    auto inside = [&](uint64_t at) { return at >= lowest && at < actual; };
    if (count == 0) {
        // emptied and listed: the key area as a new node has it
        return pred == none && used == 0 && (succ == 0 || inside(succ)) &&
               std::all_of(keys, keys + usable, [](uint8_t b) { return b == 0; });
    }
    if ((succ != 0 && !inside(succ)) || (pred != 0 && !inside(pred))) return false;
    const uint32_t pointer = leaf != 0 ? 0 : (huge ? 8 : 4);
    const uint32_t entry = pointer + key;
    // a damaged header's key room cannot stretch the keys past the node
    const uint32_t room = leaf != 0 ? std::min<uint32_t>(hget16(f, hdroff::kKeyBytesPerNode), usable) : usable;
    if (used != count * entry || used > room) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = keys + i * entry;
        if (pointer != 0) {
            const uint64_t child = huge ? uint64_t{rd32(e)} << 32 | rd32(e + 4) : rd32(e);
            if (!inside(child)) return false;
        }
        const uint8_t* k = e + pointer;
        const uint64_t at = be_at(k + 8, key - 8);
        if (be_at(k, 4) != 0 || be_at(k + 4, 4) == 0 || at < first || at >= below) return false;
        if (i > 0 && std::memcmp(k - entry, k, key) >= 0) return false;
    }
    return true;
}

// Whether the stretch from pos (a unit header of filler) to the end of the
// file holds nothing but what an extension for the free-space index holds
// when a write of it failed: units of one node each, behind a unit header
// of filler or of a node, whose node is filler or a node of this file's
// free-space index, then filler to the end. Anything else (a record whose
// unit header damage turned into filler, say) is not taken for it.
bool cut_extension(Scan& s, uint64_t pos, uint32_t hsize)
{
    FCB* f = s.f;
    if ((hdr_xmode(f) & kNoReuse) != 0) return false;   // no index: no node of it
    const uint32_t node = f->nodesize;
    std::vector<uint8_t> unit(static_cast<size_t>(hsize) + node);
    const auto length = static_cast<uint32_t>(unit.size());
    uint64_t at = pos;
    while (s.actual - at >= length) {
        if (read_at(f, at, unit.data(), length) != length) return false;
        const uint8_t* h = unit.data();
        const bool node_header = rd16(h) == VR_NODE_MARK && rd32(h + 2) == length && rd32(h + 6) == node;
        if (!node_header && !std::all_of(h, h + hsize, is_filler)) break;
        const uint8_t* n = h + hsize;
        if (!std::all_of(n, n + node, is_filler) && !space_node(f, n, pos, s.actual)) return false;
        at += length;
    }
    return unused_tail(s, at);
}

// Writes the 0xFF filler from pos to the end of the file.
int16_t blank_tail(Scan& s, uint64_t pos)
{
    std::vector<uint8_t> filler(kResyncWindow, 0xFF);
    for (uint64_t at = pos; at < s.actual;) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(filler.size(), s.actual - at));
        const int16_t rc =
            ikvio81x(kIoModeWrite, s.f, hi(at), lo(at), filler.data(), static_cast<int32_t>(n), nullptr, 0);
        if (rc != 0) return rc;
        at += n;
    }
    return 0;
}

int16_t scan_variable(Scan& s)
{
    EngineInstanceState& inst = kvCur();
    FCB* f = s.f;
    const bool huge = hdr_is_huge(f);
    const uint32_t hsize = kvvarhdrsize(f);
    const uint32_t words = kvvarwordbytes(f);
    // the header heads the free-space index too: it starts empty
    hset64(f, hdroff::kRoot, 0);
    hset64(f, hdroff::kDelstk, 0);
    hset64(f, hdroff::kEntries, 0);
    hset16(f, hdroff::kKeyLen, static_cast<uint16_t>(huge ? kSpaceKeyBytesHuge : kSpaceKeyBytes));
    // an empty tree has no levels: each new root counts one again
    if (hdr_is_extended(f)) xset32(f, xhdroff::kLevelCount, 0);
    // the free-space index allows duplicates (its keys end with the
    // unit's position), as the create made it: the file layer reads its
    // nodes by this kind once the file is open again
    f->hdr[hdroff::kKeyKind] = 1;
    // a larger node size of the file than this instance's becomes the
    // instance's: the first node position may then move down, and the
    // space between the two is one free unit (none when they agree)
    const uint32_t old_node = f->nodesize;
    const uint32_t old_first = kvfirstnode(f);
    const uint32_t default_node = static_cast<uint32_t>(inst.sector_factor) * 128u;
    if (default_node != 0 && old_node > default_node) {
        set_node_geometry(f, default_node);
        const uint32_t first = kvfirstnode(f);
        if (first < old_first && old_first - first < hsize) {
            set_node_geometry(f, old_node);   // no room for the unit between: the size stays
        } else if (first < old_first) {
            uint8_t h[kVarHdrSuperHuge] = {};
            const int16_t rc = write_free(f, first, h, hsize, old_first - first);
            if (rc != 0) return rc;
        }
    }
    const bool reuse = (hdr_xmode(f) & kNoReuse) == 0;
    std::vector<uint64_t> nodes;   // the old index's nodes, by position
    const uint64_t limit = s.actual / hsize + 1;
    uint64_t units = 0;
    uint64_t prev_free = 0;   // the free unit just before, 0 none
    uint32_t prev_space = 0;
    uint8_t prev_header[kVarHdrSuperHuge] = {};
    // the first unit lies at the first node position, past the header area
    // (which may be larger than a node)
    uint64_t pos = kvfirstnode(f);
    while (pos < s.actual) {
        if (++units > limit) return kTooManyErr;
        const uint64_t remain = s.actual - pos;
        uint8_t h[kVarHdrSuperHuge] = {};
        const uint32_t got = read_at(f, pos, h, static_cast<uint32_t>(std::min<uint64_t>(hsize, remain)));
        const uint16_t mark = got >= 2 ? rd16(h) : 0;
        uint32_t space = rd32(h + 2);
        const uint32_t record = rd32(h + 6);
        VarRecHeader vh{};
        vh.mark = mark;
        const bool marked = kvvhdrmark(&vh) == 0;
        if (marked && (got < hsize || pos + hsize + record > s.actual)) {
            s.partial = Partial{true, mark == VR_ACTIVE_MARK, pos, remain, hsize + (got < hsize ? 0 : record)};
            break;
        }
        if (marked && got == hsize && space > record && pos + space > s.actual && resync(s, pos, hsize) == s.actual) {
            // the file ends inside the unit's slack (no unit follows inside
            // what it claims): the unit ends with the file
            space = static_cast<uint32_t>(remain);
            wr32(h + 2, space);
            const int16_t rc = write_changed(f, pos, h, hsize);
            if (rc != 0) return rc;
        }
        bool sound = got == hsize && space > 0 && record < space && pos + space <= s.actual;
        if (sound && (mark == VR_ACTIVE_MARK || mark == VR_RESOURCE_MARK) && pos + space < s.actual) {
            // a space length the damage enlarged would swallow the units
            // after it: a unit not followed by one must hold no unit that is
            uint8_t next[2] = {};
            VarRecHeader nh{};
            nh.mark = read_at(f, pos + space, next, 2) == 2 ? rd16(next) : 0;
            if (kvvhdrmark(&nh) != 0 && !(nh.mark == 0xFFFF && unused_tail(s, pos + space)))
                sound = rblvhdrvalid(f, h, pos, s.actual, 0) == 1;
        }
        if (mark == 0xFFFF && unused_tail(s, pos)) break;   // the file's unused extension
        if (got == hsize && std::all_of(h, h + hsize, is_filler) && cut_extension(s, pos, hsize)) {
            // an extension cut short (a failed write left a node's bytes but
            // not its unit header): the stretch is filler again
            const int16_t rc = blank_tail(s, pos);
            if (rc != 0) return rc;
            break;
        }
        if (!marked || !sound) {
            // damage: skip to the next plausible unit header
            const uint64_t next = got < hsize ? s.actual : resync(s, pos, hsize);
            if ((s.purge & kRebuildFreeBad) == 0 || got < hsize || next - pos > 0xFFFFFFFFu) return kDamageErr;
            const int16_t rc = write_free(f, pos, h, hsize, static_cast<uint32_t>(next - pos));
            if (rc != 0) return rc;
            continue;   // the walk goes on from the new free unit
        }
        bool free_unit = mark == VR_FREE_MARK || mark == VR_MBRFREE_MARK;
        if (mark == VR_NODE_MARK) {
            if (record != f->nodesize && record != old_node) return kNodeUnitErr;
            // a node of the present size stays a node for the new index;
            // one of a larger node size is free space
            if (reuse && record == f->nodesize && space == hsize + record) {
                nodes.push_back(pos + hsize);
            } else {
                free_unit = true;
            }
        } else if (mark == VR_ACTIVE_MARK && record == 0) {
            free_unit = true;
        } else if (mark == VR_ACTIVE_MARK) {
            const int16_t rc = active_record(s, pos, nullptr, record > words ? record - words : 0);
            if (rc != 0) return rc;
        } else if (mark == VR_RESOURCE_MARK) {
            ResourceHeader rh;
            int16_t rc = kvresread(f, pos, f->reshdrsize, &rh, 0);
            if (rc != 0) return rc;
            rc = scnres(f, s.scratch, rh.disk(), pos, rh.bodylen(), s.res);
            if (rc != 0) return rc;
        }
        if (free_unit && mark != VR_MBRFREE_MARK) {
            if (prev_free != 0 && static_cast<uint64_t>(prev_space) + space <= 0xFFFFFFFFu) {
                // neighbouring free units become one
                prev_space += space;
                const int16_t rc = write_free(f, prev_free, prev_header, hsize, prev_space);
                if (rc != 0) return rc;
            } else {
                const int16_t rc = write_free(f, pos, h, hsize, space);
                if (rc != 0) return rc;
                prev_free = pos;
                prev_space = space;
                std::memcpy(prev_header, h, hsize);
            }
        } else {
            prev_free = 0;
        }
        pos += space;
    }
    const uint64_t end = std::min(pos, s.actual);
    hset64(f, hdroff::kNumrec, end - 1);
    if (!reuse) return 0;

    // the free-space index, one key per free unit, in the old index's
    // nodes first (listed as deleted nodes, the lowest taken first)
    if (f->curkey == nullptr) {
        const int16_t rc = kvkeybufs(f, static_cast<int16_t>(huge ? kSpaceKeyBytesHuge : kSpaceKeyBytes));
        if (rc != 0) return rc;
    }
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        const int16_t rc = list_node(f, *it);
        if (rc != 0) return rc;
    }
    for (uint64_t at = kvfirstnode(f); at < end;) {
        VarRecHeader u{};
        int16_t rc = kvvhdrread(f, hi(at), lo(at), &u);
        if (rc != 0) return rc;
        if (u.space_length == 0) break;
        if (u.mark == VR_FREE_MARK) {
            uint8_t key[kSpaceKeyBytesHuge];
            kvspckey(f, u.member_id, u.space_length, hi(at), lo(at), key);
            inst.high_word = hi(at);
            rc = iaddkey(s.datno, key, lo(at), kAddNoMark);
            inst.high_word = 0;
            if (rc != 0) return rc;
        }
        at += u.space_length;
    }
    return 0;
}

// The DAR counts found against the header's: each difference logged, the
// header takes the count found.
void dar_counts(FCB* f, const ScanResources* res)
{
    if (!hdr_is_extended(f)) return;
    for (int kind = 1; kind <= 8; ++kind) {
        uint8_t& held = f->xhdr[xhdroff::kDarCounts + kind - 1];
        const uint8_t found = res->dar_counts[kind - 1];
        if (held == found) continue;
        char line[96];
        std::snprintf(line, sizeof line, "DAR type #%d: header count %d || found in file %d", kind, held, found);
        kvLogStatus(line, kLogLine);
        held = found;
    }
}

}  // namespace

uint64_t rblnextunit(FCB* fcb, uint64_t pos, uint32_t hsize, uint64_t end)
{
    return next_plausible(fcb, pos, hsize, end);
}

int16_t scndat(FCB* f, int16_t datno, ScanResources* res, uint16_t purge, int32_t* partial)
{
    EngineInstanceState& inst = kvCur();
    *partial = 0;
    const int16_t scratch = make_scratch(f);
    if (scratch < 0) {
        inst.uerr_cod = kScratchErr;
        return kScratchErr;
    }
    Scan s{f, datno, scratch, res, purge, false, 0, {}};

    // identity values here, or by a later pass; a partition member inside
    // a partition rebuild without a descriptor of its own numbers by its host's
    FCB* keeper = rblidentkeeper(f);
    const uint8_t* desc = keeper != nullptr ? kvIdentityDescriptor(keeper) : nullptr;
    if (desc != nullptr) {
        const bool placed = static_cast<int32_t>(rd32(desc + daroff::kOffset)) >= 0;
        if (inst.rebuild_has_indexes != 0 || !placed) {
            inst.identity_pending = 1;
        } else {
            s.track_identity = true;
        }
    }

    uint32_t size_high = 0;
    const uint32_t size_low = kvSegmentedFileSize(&size_high, f, f->oshandle);
    s.actual = (static_cast<uint64_t>(size_high) << 32) | size_low;
    if (s.actual == ~0ull) return rblscratchdrop(scratch, static_cast<int16_t>(inst.uerr_cod != 0 ? inst.uerr_cod : 36));
    const uint64_t physical = hget64(f, hdroff::kPhyrec);
    if (physical != s.actual - 1) {
        if (physical > s.actual - 1) {
            char line[256];
            std::snprintf(line, sizeof line,
                          "WARNING: scndat() found actual file size smaller than header indicates [%x%08xx < "
                          "%x%08xx] for data file...",
                          hi(s.actual), lo(s.actual), hi(physical + 1), lo(physical + 1));
            kvLogStatus(line, kLogLine);
            kvLogStatus(f->name, kLogLine);
        }
        hset64(f, hdroff::kPhyrec, s.actual - 1);
    }

    const uint16_t type = hdr_filetype(f);
    int16_t err = 0;
    if (type == 0) {
        err = scan_fixed(s);
    } else if (type == 2) {
        err = scan_variable(s);
    } else {
        err = kFileTypeErr;
    }
    if (err != 0) return rblscratchdrop(scratch, err);

    dar_counts(f, res);
    if (s.partial.found) {
        rblpartial(f, s.partial.pos, s.partial.actual, s.partial.expected, s.partial.record, partial);
    }
    if (res->first_state == 0 && res->lowest_pos != 0) {
        hset64(f, hdroff::kResAnchor, res->lowest_pos);
        res->first_state = 2;
    }
    return scnreslink(scratch, f, res);
}
