#include "files/pagecache.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/alloc.h"
#include "base/errors.h"
#include "base/file_settings.h"
#include "base/instance.h"
#include "base/status_log.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/filerings.h"
#include "files/header.h"

namespace {

constexpr uint32_t kFreePos = 0xFFFFFFFFu;

uint64_t page_pos(const DataBuffer* p)
{
    return (static_cast<uint64_t>(p->pos_high) << 32) | p->pos_low;
}

bool page_is_free(const DataBuffer* p)
{
    return p->pos_low == kFreePos && p->pos_high == kFreePos;
}

bool page_dedicated(const DataBuffer* p)
{
    return p->lru.next == nullptr;
}

// The FCB whose quota words count for a file number (a member's host).
FCB* quota_holder(FCB* f)
{
    if (f != nullptr && hdr_superrole(f) == 2 && f->host != nullptr) return f->host;
    return f;
}

FCB* table_fcb(int32_t filno)
{
    EngineInstanceState& inst = kvCur();
    if (filno < 0 || filno >= inst.file_table_size || inst.fcb_table == nullptr) return nullptr;
    return inst.fcb_table[filno];
}

// Takes a dedicated page back into the replacement order (at its back, or
// at its front with front != 0) and lowers the quota counts.
void release_page(DataBuffer* p, int front)
{
    EngineInstanceState& inst = kvCur();
    if (page_dedicated(p)) {
        FCB* q = quota_holder(table_fcb(p->filno));
        if (q != nullptr && q->cachecount > 0) --q->cachecount;
        if (inst.dedicated_pages > 0) --inst.dedicated_pages;
    }
    kvlinkmove(&p->lru, inst.data_lru, front);
}

void dedicate_page(DataBuffer* p, FCB* q)
{
    EngineInstanceState& inst = kvCur();
    kvlinkdetach(&p->lru);
    ++q->cachecount;
    ++inst.dedicated_pages;
    inst.dedicated_pages_high = std::max(inst.dedicated_pages_high, inst.dedicated_pages);
}

// A page of the instance's chain (its place there names it).
bool chained_page(const EngineInstanceState& inst, const DataBuffer* p)
{
    const KvFileRings* r = inst.page_rings;
    return r != nullptr && p->chain_no < r->items && r->item[p->chain_no] == p;
}

// A page now holding bytes of a file number joins that number's list.
void tag_page(EngineInstanceState& inst, DataBuffer* p, int32_t filno)
{
    p->filno = filno;
    if (chained_page(inst, p)) kvfileringput(inst.page_rings, p->chain_no, filno);
}

// Forgets a page's contents: free, clean, off its chain; a dedicated page is
// released to the front of the replacement order (reused first).
void free_page(DataBuffer* p)
{
    EngineInstanceState& inst = kvCur();
    if (!page_is_free(p) && inst.data_pages_in_use > 0) --inst.data_pages_in_use;
    if (chained_page(inst, p)) kvfileringdrop(inst.page_rings, p->chain_no);
    if (page_dedicated(p)) {
        release_page(p, 1);
    } else {
        kvlinkmove(&p->lru, inst.data_lru, 1);
    }
    kvlinkmove(&p->hash, nullptr, 0);
    p->pos_low = kFreePos;
    p->pos_high = kFreePos;
    p->dirty = 0;
    p->valid = 0;
}

// Ask for memory ahead of its use; neither changes any value, and an
// address that turns out to be an anchor outside the pages is only a
// wasted request (a prefetch never faults).
// The lines of a link (the words a relinking reads and writes).
void prefetch_link(const KvLink* l)
{
    __builtin_prefetch(l, 1);
    __builtin_prefetch(reinterpret_cast<const char*>(l) + sizeof(KvLink) - 1, 1);
}

// The lines of the whole block of the page whose LRU link this is.
void prefetch_lru_page(const KvLink* l)
{
    const uintptr_t start = reinterpret_cast<uintptr_t>(l) - offsetof(DataBuffer, lru);
    static_assert(sizeof(DataBuffer) <= 128, "a block spans at most three lines");
    __builtin_prefetch(reinterpret_cast<const void*>(start), 1);
    __builtin_prefetch(reinterpret_cast<const void*>(start + 64), 1);
    __builtin_prefetch(reinterpret_cast<const void*>(start + sizeof(DataBuffer) - 1), 1);
}

// The page whose hash link a chain entry is. Every data page's hash link is
// owned by the page it lies in (files/filestart.cpp), so the page is known
// from the link's address without reading its owner word.
DataBuffer* hashed_page(KvLink* l)
{
    return reinterpret_cast<DataBuffer*>(reinterpret_cast<char*>(l) - offsetof(DataBuffer, hash));
}

// The chain anchor of a key in the instance's table, as kvcachebucket picks
// it: the table's entries are the anchors of one block in bucket order
// (files/filestart.cpp), so the anchor is found without reading the entry.
KvLink* own_bucket(const EngineInstanceState& inst, int32_t filno, uint32_t low)
{
    return inst.data_heads[0] + kvcachebucketindex(filno, low, inst.data_buckets, inst.data_page_shift);
}

bool holds(const DataBuffer* p, int32_t filno, uint32_t high, uint32_t low)
{
    return p->pos_low == low && p->filno == filno && p->pos_high == high;
}

// The bucket hints (inst.data_hints): one entry per bucket, naming the page
// a lookup in that bucket found or loaded last. A hint is only a first
// guess: the page it names is taken only when it holds the key and is on a
// chain, the same check the page found last passes, so a hint left behind
// by a page that was freed or reused since is simply not taken. The blocks
// and their bytes stay where they are while the pages are built, so a hint
// never names memory that went away.
EngineInstanceState::DataPageHint* hint_of(const EngineInstanceState& inst, int32_t filno, uint32_t low)
{
    if (inst.data_hints == nullptr) return nullptr;
    return inst.data_hints + kvcachebucketindex(filno, low, inst.data_buckets, inst.data_page_shift);
}

void note_hint(EngineInstanceState& inst, DataBuffer* p)
{
    if (EngineInstanceState::DataPageHint* h = hint_of(inst, p->filno, p->pos_low)) *h = {p, p->data};
}

// The page that holds a file position, or null. A key is held by at most
// one page, and a page that holds a key is on the chain of that key (the
// free pages, -1/-1, are on none), so the order in which a chain is looked
// through does not change what is found. The page found last is checked
// first: when it holds the key it is the page the walk would find. The
// walk then goes from both ends of the ring at once, the two runs of link
// reads waiting on memory side by side instead of one after the other.
DataBuffer* cached_page(EngineInstanceState& inst, KvLink* head, int32_t filno, uint32_t high,
                        uint32_t low)
{
    DataBuffer* last = inst.data_last_found;
    if (last != nullptr && holds(last, filno, high, low) && kvlinked(&last->hash)) return last;
    EngineInstanceState::DataPageHint* hint = hint_of(inst, filno, low);
    if (hint != nullptr) {
        DataBuffer* h = hint->page;
        if (h != nullptr && holds(h, filno, high, low) && kvlinked(&h->hash)) {
            inst.data_last_found = h;
            return h;
        }
    }
    KvLink* found = nullptr;
    KvLink* fwd = head->next;
    KvLink* back = head->prev;
    while (fwd != head) {
        if (holds(hashed_page(fwd), filno, high, low)) {
            found = fwd;
            break;
        }
        if (fwd == back) break;   // an odd count: the two runs met on this page
        if (holds(hashed_page(back), filno, high, low)) {
            found = back;
            break;
        }
        KvLink* next = fwd->next;
        if (next == back) break;   // an even count: every page looked at
        fwd = next;
        back = back->prev;
    }
    if (found == nullptr) return nullptr;
    inst.data_last_found = hashed_page(found);
    if (hint != nullptr) *hint = {inst.data_last_found, inst.data_last_found->data};
    return inst.data_last_found;
}

// The instance's run buffer, at least size bytes: null when the heap has
// none (the caller then does without the run). Neither a write-back run nor
// a read-ahead can start the other while it holds the buffer: both move
// their bytes past the cache.
uint8_t* run_bytes(size_t size)
{
    EngineInstanceState& inst = kvCur();
    if (inst.cache_run_bytes != nullptr && inst.cache_run_size >= size) return inst.cache_run_bytes;
    kvHeapFreeAndNull(&inst.cache_run_bytes);
    inst.cache_run_size = 0;
    inst.cache_run_bytes = static_cast<uint8_t*>(kvHeapAlloc(size));
    if (inst.cache_run_bytes != nullptr) inst.cache_run_size = static_cast<uint32_t>(size);
    return inst.cache_run_bytes;
}

// Pages staged for one transfer of an encrypted file are its plain
// records: they do not stay behind in a buffer that outlives the transfer.
struct WipeStaged {
    uint8_t* bytes;
    size_t size;
    bool on;
    ~WipeStaged()
    {
        if (on) explicit_bzero(bytes, size);
    }
};

uint32_t page_bytes()
{
    return static_cast<uint32_t>(kvCur().page_size);
}

bool io_reports()
{
    return (kvCur().read_error_logging & 0x400) != 0;
}

}  // namespace

int16_t kvwrtbuf(DataBuffer* p, int32_t ignored)
{
    (void)ignored;
    if (!p->dirty) return 0;
    FCB* owner = p->owner;
    const uint32_t P = page_bytes();
    const uint64_t pos = page_pos(p);
    const uint64_t phyrec = hdr_physical_end(owner);
    const int32_t length = pos + P < phyrec ? static_cast<int32_t>(P) : p->valid;
    const int16_t rc = kviocount(kCacheWrite, owner, p->pos_high, p->pos_low, p->data, length, nullptr);
    if (rc != 0) {
        kvLogStatus("FAILED IO: kvwrtbuf...", kLogOneAttempt - rc);
        kvLogStatus(owner->name, kLogOneAttempt - rc);
        return kvfileerror(rc);
    }
    p->dirty = 0;
    return 0;
}

namespace {

// Write-back in runs. A dirty page that leaves the cache or is flushed
// takes the dirty pages of its file that follow it without a gap into the
// same write, up to kWriteBackRunBytes, so that the disk sees one request
// and an encrypted file encodes the run as one stretch of units. Each
// page's bytes on disk are those kvwrtbuf would write for it alone: a run
// holds whole pages written back by the same FCB, every one of them ending
// before the file's physical end (a page that reaches the end is written
// alone, its valid bytes only). The pages are marked clean only when the
// whole write succeeded. A failed run says nothing of which page's bytes
// the disk refused: every page of it stays dirty, and the page asked for
// goes back alone, so that its own write decides, as it would without
// runs (a page is never held back, nor dropped unwritten by a flush, for a
// failure at another page of its run, and no page is written alone for
// another page's turn).
constexpr uint32_t kWriteBackRunBytes = 64 * 1024;


// A dirty page another one may share a write with: whole, before the end.
bool joins_run(const DataBuffer* q, const FCB* owner, uint64_t end, uint32_t P)
{
    return q != nullptr && q->dirty && q->owner == owner && page_pos(q) + P < end;
}

// The dirty page of the file at a position, or null.
DataBuffer* dirty_page_at(int32_t filno, uint64_t at)
{
    uint32_t probe_len = page_bytes();
    DataBuffer* q = kvcachefind(filno, static_cast<uint32_t>(at >> 32), static_cast<uint32_t>(at), kCacheProbe,
                                &probe_len);
    return q != nullptr && q->dirty ? q : nullptr;
}

// Writes back a dirty page with the run of dirty pages that follow it; when
// the run is refused, the page asked for (p or one of the run) goes alone.
int16_t write_back_run(DataBuffer* p, DataBuffer* asked)
{
    if (!p->dirty) return kvwrtbuf(asked, 0);
    FCB* owner = p->owner;
    const uint32_t P = page_bytes();
    const uint64_t end = hdr_physical_end(owner);
    const uint64_t start = page_pos(p);
    DataBuffer* run[kWriteBackRunBytes / 512];
    uint32_t n = 0;
    const uint32_t most = std::min<uint32_t>(kWriteBackRunBytes / std::max<uint32_t>(P, 512), sizeof run / sizeof run[0]);
    if (joins_run(p, owner, end, P)) {
        run[n++] = p;
        for (uint64_t at = start + P; n < most && at >= start; at += P) {
            DataBuffer* q = dirty_page_at(p->filno, at);
            if (!joins_run(q, owner, end, P)) break;
            run[n++] = q;
        }
    }
    if (n < 2) return kvwrtbuf(asked, 0);
    const size_t bytes = static_cast<size_t>(n) * P;
    uint8_t* staged = run_bytes(bytes);
    if (staged == nullptr) return kvwrtbuf(asked, 0);
    const WipeStaged wipe{staged, bytes, owner->enc_keylen != 0};
    for (uint32_t i = 0; i < n; ++i) std::memcpy(staged + static_cast<size_t>(i) * P, run[i]->data, P);
    EngineInstanceState& inst = kvCur();
    const uint16_t saved_sys = inst.sysiocod;
    // a refused run logs no write error: the page writes that follow it
    // log those of their own. A file with a working mirror, which may fail
    // alone, is the exception: the write then succeeds on the other copy,
    // so that its error is logged here, as without runs (the write goes
    // through a superfile member's host, and so does its mirror).
    const uint16_t role = hdr_superrole(owner);
    const FCB* target = (role & 0x2) && role != 0xFFFF && owner->host != nullptr ? owner->host : owner;
    const bool one_copy_may_fail = target->mirrorstate == 1 && (inst.opflags & 0x1000) == 0;
    const uint32_t saved_logging = inst.write_error_logging;
    if (!one_copy_may_fail) inst.write_error_logging |= 0x8;
    const int16_t rc = kviocount(kCacheWrite, owner, static_cast<uint32_t>(start >> 32), static_cast<uint32_t>(start),
                                 staged, static_cast<int32_t>(bytes), nullptr);
    inst.write_error_logging = saved_logging;
    if (rc != 0) {
        inst.sysiocod = saved_sys;
        return kvwrtbuf(asked, 0);
    }
    for (uint32_t i = 0; i < n; ++i) run[i]->dirty = 0;
    return kvwrtbuf(asked, 0);   // of the run, so clean: nothing to write
}

// The first page of the run of dirty pages that ends with p (p itself when
// the page before it would not join).
DataBuffer* run_start(DataBuffer* p)
{
    const uint32_t P = page_bytes();
    const uint64_t end = hdr_physical_end(p->owner);
    if (!joins_run(p, p->owner, end, P)) return p;
    DataBuffer* first = p;
    for (uint32_t n = 1; n < kWriteBackRunBytes / std::max<uint32_t>(P, 512) && page_pos(first) >= P; ++n) {
        DataBuffer* q = dirty_page_at(p->filno, page_pos(first) - P);
        if (!joins_run(q, p->owner, end, P)) break;
        first = q;
    }
    return first;
}

// A hit's place: quota Q and dedicated count D of the file, total T and
// limit L of dedicated pages decide whether the page is dedicated, released
// to the list or moved to its most recent end.
void hit_page(DataBuffer* p, FCB* q, uint32_t Q, uint32_t D, uint32_t T, uint32_t L)
{
    if (Q == 0) {
        // a page already at the most recent end stays where it is
        if (p->lru.next != kvCur().data_lru) release_page(p, 0);
    } else if (D < Q && T < L) {
        if (!page_dedicated(p)) dedicate_page(p, q);
    } else if (D > Q || T > L) {
        release_page(p, 0);
    } else if (!page_dedicated(p)) {
        kvlinkmove(&p->lru, kvCur().data_lru, 0);
    }
}

void hit_page(DataBuffer* p, FCB* q)
{
    hit_page(p, q, q ? q->cachequota : 0, q ? q->cachecount : 0, kvCur().dedicated_pages,
             kvCur().data_buffer_share);
}

}  // namespace

namespace {

// Read-ahead. A miss at the page where the last run of misses of the same
// file ended (the page right after the last one loaded) is a sequential
// read: right after the missed page, the pages that follow it, are not
// cached and lie wholly inside the file's records are read in one call, up
// to kReadAheadBytes, into clean pages taken from the least recently used
// end: never a dirty page, never the page just loaded, at most an eighth of
// the cache, and none in a cache of fewer than 16 pages. They join the most
// recent end in position order, clean, as if each had been read by a miss
// of its own; the hit and lookup counts are left alone. Read-ahead never
// fails: a read that comes back short or with an error fills only the whole
// pages it brought and leaves the error words as they were.
constexpr uint32_t kReadAheadBytes = 64 * 1024;

bool sequential_miss(int32_t filno, uint64_t start)
{
    const EngineInstanceState& inst = kvCur();
    return inst.readahead_filno == filno && inst.readahead_next == start;
}

void note_miss_run(int32_t filno, uint64_t next)
{
    EngineInstanceState& inst = kvCur();
    inst.readahead_filno = filno;
    inst.readahead_next = next;
}

// The number of pages after the one at start that read-ahead may fill.
uint32_t read_ahead_pages(int32_t filno, FCB* owner, uint64_t start, uint32_t P, const DataBuffer* loaded)
{
    EngineInstanceState& inst = kvCur();
    uint64_t end = hdr_physical_end(owner);
    // A run may cross the first encrypted position of a file encrypted from
    // the middle on: the file transfer splits there itself.
    const uint32_t most = std::min(kReadAheadBytes / P, static_cast<uint32_t>(inst.data_buffers / 8));
    if (most < 2) return 0;   // a cache of fewer than 16 pages reads one page at a time
    KvLink* victim = inst.data_lru->next;
    uint32_t n = 0;
    for (uint64_t at = start + P; n < most && at + P <= end; at += P, victim = victim->next) {
        uint32_t probe_len = P;
        if (kvcachefind(filno, static_cast<uint32_t>(at >> 32), static_cast<uint32_t>(at), kCacheProbe,
                        &probe_len) != nullptr)
            break;
        if (victim == inst.data_lru) break;
        const auto* v = static_cast<const DataBuffer*>(victim->owner);
        if (v == loaded || v->dirty) break;
        ++n;
    }
    return n;
}

// Fills the pages after the loaded one from the bytes of one read.
void read_ahead(int32_t filno, FCB* owner, uint64_t start, DataBuffer* loaded)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t P = page_bytes();
    const uint32_t n = read_ahead_pages(filno, owner, start, P, loaded);
    note_miss_run(filno, start + P);
    if (n == 0) return;
    uint8_t* run = run_bytes(static_cast<size_t>(n) * P);
    if (run == nullptr) return;
    const WipeStaged wipe{run, static_cast<size_t>(n) * P, owner->enc_keylen != 0};
    const uint64_t from = start + P;
    const uint16_t saved_err = inst.uerr_cod;
    const uint16_t saved_sys = inst.sysiocod;
    const uint32_t saved_mode = inst.io_mode;
    inst.sysiocod = 0;
    inst.io_mode |= 0x4;
    uint32_t got = 0;
    const int16_t rc = kviocount(kCacheRead, owner, static_cast<uint32_t>(from >> 32), static_cast<uint32_t>(from),
                                 run, static_cast<int32_t>(n * P), &got);
    const bool failed = (rc != 0 && rc != 36) || inst.sysiocod != 0;
    inst.io_mode = saved_mode;
    inst.uerr_cod = saved_err;
    inst.sysiocod = saved_sys;
    if (failed) return;
    const uint32_t whole = std::min(n, got / P);
    for (uint32_t i = 0; i < whole; ++i) {
        const uint64_t at = from + static_cast<uint64_t>(i) * P;
        auto* p = static_cast<DataBuffer*>(inst.data_lru->next->owner);
        if (page_is_free(p)) {
            ++inst.data_pages_in_use;
            inst.data_pages_high = std::max(inst.data_pages_high, inst.data_pages_in_use);
        }
        tag_page(inst, p, filno);
        p->pos_low = static_cast<uint32_t>(at);
        p->pos_high = static_cast<uint32_t>(at >> 32);
        p->owner = owner;
        p->valid = static_cast<int32_t>(P);
        p->dirty = 0;
        std::memcpy(p->data, run + static_cast<size_t>(i) * P, P);
        kvlinkmove(&p->hash, kvcachebucket(filno, p->pos_high, p->pos_low, inst.data_heads, inst.data_buckets,
                                           inst.data_page_shift), 1);
        kvlinkmove(&p->lru, inst.data_lru, 0);
        note_hint(inst, p);
    }
    note_miss_run(filno, from + static_cast<uint64_t>(whole) * P);
}

}  // namespace

void kvcacheprefetch(const FCB* fcb, uint64_t position)
{
    const EngineInstanceState& inst = kvCur();
    if (inst.data_heads == nullptr || inst.data_buckets == 0 || inst.data_lru == nullptr) return;
    const auto low = static_cast<uint32_t>(position);
    __builtin_prefetch(own_bucket(inst, fcb->filno, low));
    prefetch_lru_page(inst.data_lru->next);
    // The page the bucket's hint names, and the first lines of the bytes at
    // the position in it: when the hint is right, the record and the block
    // that proves it is the page both arrive while the caller checks the call.
    const EngineInstanceState::DataPageHint* hint = hint_of(inst, fcb->filno, low);
    if (hint == nullptr || hint->page == nullptr) return;
    const DataBuffer* h = hint->page;
    __builtin_prefetch(h);
    __builtin_prefetch(reinterpret_cast<const char*>(h) + sizeof(DataBuffer) - 1);
    const uint32_t P = page_bytes();
    const uint32_t offset = (P & (P - 1)) == 0 ? low & (P - 1) : static_cast<uint32_t>(position % P);
    __builtin_prefetch(hint->data + offset);
    if (offset + 64 < P) __builtin_prefetch(hint->data + offset + 64);
}

DataBuffer* kvcachefind(int32_t filno, uint32_t high, uint32_t low, uint32_t mode,
                        uint32_t* length)
{
    EngineInstanceState& inst = kvCur();
    if (high == kFreePos && low == kFreePos) kvInternalError(9773);
    if (inst.data_heads == nullptr || inst.data_buckets == 0) {
        // an instance without data pages caches nothing
        if (mode != kCacheProbe) kvfileerror(748);
        return nullptr;
    }
    // The page a miss takes is the least recently used one: its block is
    // asked for now, so that it arrives while the chain is walked.
    if (mode != kCacheProbe && inst.data_lru != nullptr) prefetch_lru_page(inst.data_lru->next);
    KvLink* head = own_bucket(inst, filno, low);
    FCB* owner = table_fcb(filno);
    FCB* q = quota_holder(owner);
    const uint32_t P = page_bytes();
    if (DataBuffer* hit = cached_page(inst, head, filno, high, low)) {
        // A probe only looks: it is used inside transfers (direct writes,
        // invalidations, patches) and must not move pages in or out of a
        // quota under the caller's feet; a bulk read touches its hits itself.
        if (mode == kCacheProbe) return hit;
        hit_page(hit, q);
        ++inst.data_cache_lookups;
        ++inst.data_cache_hits;
        return hit;
    }
    if (mode == kCacheProbe) return nullptr;
    if (owner == nullptr) {
        kvfileerror(61);
        return nullptr;
    }
    ++inst.data_cache_lookups;
    const uint32_t Q = q ? q->cachequota : 0;
    const uint32_t D = q ? q->cachecount : 0;
    const uint32_t T = inst.dedicated_pages;
    const uint32_t L = inst.data_buffer_share;

    KvLink* front = inst.data_lru->next;
    if (front == inst.data_lru) {
        kvfileerror(748);
        return nullptr;
    }
    auto* p = static_cast<DataBuffer*>(front->owner);
    // the blocks its unlinking writes to, asked for side by side
    prefetch_link(p->hash.next);
    prefetch_link(p->hash.prev);
    prefetch_link(p->lru.next);
    // Write the victim back before anything about it changes, so that a
    // failed write leaves the page and every count as they were.
    if (p->dirty) {
        const int16_t rc = write_back_run(p, p);
        if (rc != 0) return nullptr;
    }
    const bool was_free = page_is_free(p);
    kvlinkmove(&p->hash, nullptr, 0);
    if (q != nullptr && D < Q && T < L) {
        dedicate_page(p, q);
    } else {
        kvlinkmove(&p->lru, inst.data_lru, 0);
    }
    if (was_free) {
        ++inst.data_pages_in_use;
        inst.data_pages_high = std::max(inst.data_pages_high, inst.data_pages_in_use);
    }
    tag_page(inst, p, filno);
    p->pos_low = low;
    p->pos_high = high;
    p->owner = owner;
    p->valid = 0;
    p->dirty = 0;
    kvlinkmove(&p->hash, head, 1);
    inst.data_last_found = p;
    note_hint(inst, p);

    if (mode == kCacheWrite && *length == P) return p;

    const uint64_t start = (static_cast<uint64_t>(high) << 32) | low;
    const uint64_t openend = (static_cast<uint64_t>(owner->openend_high) << 32) | owner->openend_low;
    const bool skip_read = mode == kCacheWrite && start > openend && inst.recovery_active == 0 &&
                           inst.rebuild_in_progress == 0;
    if (!skip_read) {
        inst.sysiocod = 0;
        const uint32_t saved = inst.io_mode;
        inst.io_mode |= 0x4;
        uint32_t got = 0;
        int16_t rc = kviocount(kCacheRead, owner, high, low, p->data, static_cast<int32_t>(P), &got);
        inst.io_mode = saved;
        p->valid = static_cast<int32_t>(got);
        bool failed = false;
        if (mode == kCacheRead && got < *length) {
            *length = got;
            if (inst.sysiocod != 0) failed = true;
        }
        if (rc == 36) {
            if (inst.sysiocod != 0) failed = true;
            else inst.uerr_cod = 0;
        } else if (rc != 0) {
            failed = true;
        }
        if (failed) {
            free_page(p);
            kvfileerror(748);
            return nullptr;
        }
    }
    if (static_cast<uint32_t>(p->valid) < P) {
        std::memset(p->data + p->valid, 0xFF, P - p->valid);
    } else if (mode == kCacheRead && !skip_read) {
        if (sequential_miss(filno, start)) read_ahead(filno, owner, start, p);
        else note_miss_run(filno, start + P);
    }
    return p;
}

int16_t kvcachecopy(uint32_t cache_mode, uint32_t call_mode, DataBuffer* p, uint32_t offset,
                    uint32_t length, void* buffer)
{
    (void)cache_mode;
    if (p == nullptr) return 0;
    if (cache_mode & 0x1) {
        // no bytes, no change: a page that took none must not grow to the
        // offset and be written back with filler over the file's end
        if (length == 0) return 0;
        if (p->valid == 0) std::memset(p->data, 0xFF, page_bytes());
        std::memcpy(p->data + offset, buffer, length);
        p->valid = std::max<int32_t>(p->valid, static_cast<int32_t>(offset + length));
        p->dirty = 1;
        if ((call_mode & 0x21) == 0x21) return kvwrtbuf(p, 0);
    } else if (length != 0) {
        std::memcpy(buffer, p->data + offset, length);
    }
    return 0;
}

int16_t kvcachebulkread(FCB* fcb, uint32_t high, uint32_t low, void* buffer, uint32_t length,
                        uint32_t* done)
{
    const uint32_t P = page_bytes();
    auto* out = static_cast<uint8_t*>(buffer);
    const uint64_t start = (static_cast<uint64_t>(high) << 32) | low;
    uint64_t run_start = start;
    uint32_t run_bytes = 0;
    auto read_run = [&]() -> int16_t {
        if (run_bytes == 0) return 0;
        uint32_t got = 0;
        const int16_t rc = kviocount(kCacheRead, fcb, static_cast<uint32_t>(run_start >> 32),
                                     static_cast<uint32_t>(run_start),
                                     out + (run_start - start), static_cast<int32_t>(run_bytes), &got);
        *done += got;
        run_bytes = 0;
        return rc;
    };
    for (uint32_t off = 0; off < length; off += P) {
        const uint64_t pos = start + off;
        uint32_t probe_len = P;
        DataBuffer* p = kvcachefind(fcb->filno, static_cast<uint32_t>(pos >> 32),
                                    static_cast<uint32_t>(pos), kCacheProbe, &probe_len);
        if (p == nullptr) {
            if (run_bytes == 0) run_start = pos;
            run_bytes += P;
            continue;
        }
        int16_t rc = read_run();
        if (rc != 0) return kvfileerror(rc);
        hit_page(p, quota_holder(table_fcb(fcb->filno)));   // a hit like any other, uncounted
        const uint32_t valid = static_cast<uint32_t>(std::max(p->valid, 0));
        std::memcpy(out + off, p->data, std::min(valid, P));
        *done += std::min(valid, P);
        if (valid != P) {
            if (io_reports()) kvReportIoError(6, 0, 0, fcb, static_cast<uint32_t>(pos >> 32),
                                              static_cast<uint32_t>(pos), static_cast<int32_t>(P));
            return kvfileerror(36);
        }
    }
    const int16_t rc = read_run();
    if (rc != 0) return kvfileerror(rc);
    return 0;
}

int16_t kvcacheio(uint32_t mode, FCB* fcb, uint32_t high, uint32_t low, void* buffer,
                  int32_t length, uint32_t* done)
{
    EngineInstanceState& inst = kvCur();
    uint32_t local_done = 0;
    if (done == nullptr) done = &local_done;
    *done = 0;
    const uint16_t role = hdr_superrole(fcb);
    if ((role & 0x2) && fcb->host != nullptr) {
        fcb = fcb->host;
    } else if ((role & 0x2) && role != 0xFFFF) {
        // a member's bytes live in its host only: without one nothing could
        // ever write such a page back
        return kvfileerror(61);
    }
    const bool write = (mode & 0x1) != 0;
    uint32_t call_mode = mode;
    if (write && ((mode & 0x20) || (hdr_filemode(fcb) & 0x40) || (fcb->rtflags & kRtFlushEachUpdate))) {
        call_mode |= 0x20;
    }
    const uint32_t cache_mode = write ? kCacheWrite : kCacheRead;
    if (inst.data_buffers == 0 || inst.data_lru == nullptr) {
        return kviocount(cache_mode, fcb, high, low, buffer, length, done);
    }
    const uint32_t P = page_bytes();
    const auto len = static_cast<uint32_t>(length);
    uint64_t pos = (static_cast<uint64_t>(high) << 32) | low;
    if (!hdr_is_huge(fcb) && len != 0 && (high != 0 || static_cast<uint64_t>(low) + len - 1 > 0xFFFFFFFFull)) {
        if (write) return kvfileerror(39);
        if (io_reports()) kvReportIoError(7, 0, 0, fcb, high, low, length);
        return kvfileerror(36);
    }
    auto* bytes = static_cast<uint8_t*>(buffer);
    inst.uerr_cod = 0;

    // One chunk inside one page.
    auto chunk_io = [&](uint64_t page_start, uint32_t offset, uint32_t chunk) -> int16_t {
        uint32_t want = chunk;
        DataBuffer* p = kvcachefind(fcb->filno, static_cast<uint32_t>(page_start >> 32),
                                    static_cast<uint32_t>(page_start), cache_mode, &want);
        if (p == nullptr) return static_cast<int16_t>(inst.uerr_cod ? inst.uerr_cod : 748);
        int16_t result = 0;
        if (!write && static_cast<uint32_t>(std::max(p->valid, 0)) < offset + chunk) {
            chunk = p->valid > static_cast<int32_t>(offset) ? p->valid - offset : 0;
            if (io_reports()) kvReportIoError(8, 0, 0, fcb, static_cast<uint32_t>(page_start >> 32),
                                              static_cast<uint32_t>(page_start) + offset,
                                              static_cast<int32_t>(chunk));
            result = 36;
        }
        *done += chunk;
        const int16_t rc = kvcachecopy(cache_mode, call_mode, p, offset, chunk, bytes);
        bytes += chunk;
        return rc != 0 ? rc : result;
    };

    // pages of a power-of-two size start where the low bits are clear
    const uint64_t first_page = (P & (P - 1)) == 0 ? pos & ~static_cast<uint64_t>(P - 1) : pos / P * P;
    const uint32_t offset = static_cast<uint32_t>(pos - first_page);
    if (offset >= P) kvInternalError(8978);
    const uint32_t chunk = std::min(len, P - offset);
    uint32_t rest = len - chunk;
    int16_t rc = chunk_io(first_page, offset, chunk);
    if (rc != 0) return kvfileerror(rc);
    pos = first_page + P;
    if (rest >= P) {
        const uint32_t whole = rest / P * P;
        uint32_t moved = 0;
        if (write) {
            rc = kviocount(kCacheWrite, fcb, static_cast<uint32_t>(pos >> 32),
                           static_cast<uint32_t>(pos), bytes, static_cast<int32_t>(whole), &moved);
            // The pages the direct write covered are stale: free them (a
            // dedicated one goes back with its quota count lowered). A failed
            // write covered only what it moved; the pages past that keep
            // their contents, written or not yet written.
            const uint32_t covered = rc == 0 ? whole : moved / P * P;
            for (uint32_t off = 0; off < covered; off += P) {
                const uint64_t at = pos + off;
                uint32_t probe_len = P;
                DataBuffer* p = kvcachefind(fcb->filno, static_cast<uint32_t>(at >> 32),
                                            static_cast<uint32_t>(at), kCacheProbe, &probe_len);
                if (p != nullptr) free_page(p);
            }
        } else {
            rc = kvcachebulkread(fcb, static_cast<uint32_t>(pos >> 32), static_cast<uint32_t>(pos),
                                 bytes, whole, &moved);
        }
        *done += moved;
        if (rc != 0) return kvfileerror(rc);
        bytes += whole;
        pos += whole;
        rest -= whole;
    }
    if (rest > 0) {
        rc = chunk_io(pos, 0, rest);
        if (rc != 0) return kvfileerror(rc);
    }
    return static_cast<int16_t>(inst.uerr_cod);
}

int16_t kvflushcache(FCB* fcb, int32_t keep)
{
    EngineInstanceState& inst = kvCur();
    if (fcb->oshandle == kFcbMemoryFile || (hdr_xmode(fcb) & 0x80000000u) ||
        fcb->status == kFcbStandAlone) {
        return 0;
    }
    if ((hdr_superrole(fcb) & 0x2) && fcb->host != nullptr) fcb = fcb->host;
    const bool drop = keep == 0 || keep == -1;
    int16_t first_error = 0;
    // the file's pages in the order of the chain of all pages
    auto flush = [&](DataBuffer* p) {
        if (page_is_free(p) || p->filno != fcb->filno) return;
        if (p->dirty) {
            // the run the page belongs to goes out in one write from its
            // first page; when that write failed, each page's own write
            // decides on its own turn of this walk: this one goes alone
            // now, and it is dropped or kept as a page whose own write
            // failed
            const int16_t rc = write_back_run(run_start(p), p);
            if (rc != 0 && first_error == 0) first_error = rc;
        }
        if (drop) free_page(p);
    };
    if (!kvforeachfilebuf<DataBuffer>(inst.page_rings, fcb->filno, fcb->filno, flush)) {
        for (DataBuffer* p = inst.data_buffer_chain; p != nullptr; p = p->next) flush(p);
    }
    inst.uerr_cod = static_cast<uint16_t>(first_error);
    return first_error;
}

int16_t kvcachequota(FCB* fcb, int32_t code)
{
    EngineInstanceState& inst = kvCur();
    FCB* q = quota_holder(fcb);
    const bool release = q->cachequota != 0 && q->cachecount > 0;
    if (q->cachequota != 0 && q->cachecount == 0) q->cachecount = 0;
    if (code == 35) q->cachequota = 0;
    // switching on a quota that is off reads it again as an open does
    if (code == 36 && q->cachequota == 0) q->cachequota = static_cast<uint32_t>(kvFileSettingPages(q, q->name));
    if (release) {
        auto give_back = [&](DataBuffer* p) {
            if (q->cachecount == 0 || page_is_free(p) || p->filno != q->filno || !page_dedicated(p)) return;
            release_page(p, 1);
        };
        if (!kvforeachfilebuf<DataBuffer>(inst.page_rings, q->filno, q->filno, give_back)) {
            for (DataBuffer* p = inst.data_buffer_chain; p != nullptr && q->cachecount > 0; p = p->next) give_back(p);
        }
    }
    inst.uerr_cod = 0;
    return 0;
}

void kvcachedrop(DataBuffer* p)
{
    free_page(p);
}

void kvcacheinval(FCB* fcb, uint32_t high, uint32_t low, uint32_t length)
{
    if ((hdr_superrole(fcb) & 0x2) && fcb->host != nullptr) fcb = fcb->host;
    const uint32_t P = page_bytes();
    if (P == 0) return;
    const uint64_t start = (static_cast<uint64_t>(high) << 32) | low;
    const uint64_t first = (start + P - 1) / P * P;
    const uint64_t end = start + length;
    for (uint64_t at = first; at + P <= end; at += P) {
        uint32_t probe_len = P;
        DataBuffer* p = kvcachefind(fcb->filno, static_cast<uint32_t>(at >> 32),
                                    static_cast<uint32_t>(at), kCacheProbe, &probe_len);
        if (p != nullptr) free_page(p);
    }
}

namespace {

// Calls visit(page, page position) for each cached page that overlaps a
// range, in order, until one returns non-zero; returns that, else 0.
template <typename Visit>
int16_t each_cached_page(const FCB* fcb, uint64_t position, uint32_t length, Visit visit)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t P = page_bytes();
    if (inst.data_buffers == 0 || inst.data_heads == nullptr || P == 0 || length == 0) return 0;
    // A stand-alone FCB lies outside the file table and is never cached; its
    // number (0) says nothing about the pages kept for the table's file 0.
    if (fcb->status == kFcbStandAlone) return 0;
    const uint64_t end = position + length;
    for (uint64_t page = position / P * P; page < end; page += P) {
        uint32_t probe_len = P;
        DataBuffer* p = kvcachefind(fcb->filno, static_cast<uint32_t>(page >> 32),
                                    static_cast<uint32_t>(page), kCacheProbe, &probe_len);
        if (p == nullptr) continue;
        const int16_t rc = visit(p, page);
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace

void kvcachepatch(FCB* fcb, uint64_t position, const void* buffer, uint32_t length)
{
    const auto* in = static_cast<const uint8_t*>(buffer);
    const uint64_t end = position + length;
    const uint32_t P = page_bytes();
    each_cached_page(fcb, position, length, [&](DataBuffer* p, uint64_t page) -> int16_t {
        const uint64_t from = std::max(page, position);
        const uint64_t to = std::min(page + P, end);
        // memmove: a page written back from its own bytes meets itself here
        std::memmove(p->data + (from - page), in + (from - position), static_cast<size_t>(to - from));
        p->valid = std::max<int32_t>(p->valid, static_cast<int32_t>(to - page));
        return 0;
    });
}

int16_t kvcacheevict(FCB* fcb, uint64_t position, uint32_t length)
{
    return each_cached_page(fcb, position, length, [](DataBuffer* p, uint64_t) -> int16_t {
        if (p->dirty) {
            const int16_t rc = kvwrtbuf(p, 0);
            if (rc != 0) return rc;
        }
        free_page(p);
        return 0;
    });
}

void kvcachereleaserun()
{
    EngineInstanceState& inst = kvCur();
    kvHeapFreeAndNull(&inst.cache_run_bytes);
    inst.cache_run_size = 0;
}
