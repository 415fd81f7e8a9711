// The next chunk of a batch continued from its kept list (kinds by prefix,
// by positions, by keys and by range): the kept records from the resume
// entry on, read again by position where the selection needs their data.
//
// Invariants checked here: records are pending exactly while a resume
// entry exists; anything else is an internal inconsistency. Entries before
// first_keyed hold a position, the others a block of position and key; a
// record dropped here leaves the list, so that the kept list is always the
// batch's set of records (what a delete of the batch removes).

#include "base/alloc.h"
#include "base/errors.h"
#include "base/instance.h"
#include "files/fcb.h"
#include "isam/batch.h"

namespace {

constexpr uint16_t kFiltered = 739;
constexpr uint16_t kDeletedRecord = 114;

// Takes entry e out of the list; returns the entry that now stands in its
// place (the one after it, moved into e), or null when e was the last.
BatchKept* unlink(BatchState& b, BatchKept* e, bool keyed)
{
    BatchKept* next = e->next;
    if (keyed) kvFree(e->key_block);
    if (next != nullptr) {
        // the following entry moves into e's item
        if (next == b.first_keyed) b.first_keyed = e;
        if (next == b.kept_tail) b.kept_tail = e;
        *e = *next;
        kvPoolPut(next, kPoolBatch);
        return e;
    }
    kvbatchDropLast(false);
    return nullptr;
}

// Whether entry e carries a key block: it is first_keyed or follows it.
class Keyed {
public:
    explicit Keyed(const BatchState& b) : first_(b.first_keyed)
    {
        if (first_ == nullptr || first_ == b.kept_head) {
            seen_ = first_ != nullptr;
            return;
        }
        for (const BatchKept* p = b.kept_head; p != nullptr && p != b.resume; p = p->next) {
            if (p == first_) seen_ = true;
        }
    }
    bool at(const BatchKept* e)
    {
        if (e == first_) seen_ = true;
        return seen_;
    }
    void refresh(const BatchState& b) { first_ = b.first_keyed; }

private:
    const BatchKept* first_;
    bool seen_ = false;
};

}  // namespace

int16_t kvbatchNextChunk(uint32_t mode)
{
    constexpr int32_t kKeptListBroken = 8601;
    BatchState& b = kvCur().batch;
    uint32_t selection = b.selection;
    if (selection == 0) selection = mode & kBatchSelectionBits;
    if (selection == 0) return BATS_ERR;
    if ((b.pending != 0) != (b.resume != nullptr)) kvInternalError(kKeptListBroken);
    if (b.pending == 0) {
        kvbatchRelease(true);
        return BATE_ERR;
    }
    return kvbatchPackChunk(selection);
}

int16_t kvbatchPackChunk(uint32_t selection)
{
    BatchState& b = kvCur().batch;
    const int16_t datno = kvbatchDataFile();
    const bool needs_data =
        selection == BATCH_SEL_FIXEDPART || selection == BATCH_SEL_RECORDS || selection == BATCH_SEL_STORED;
    uint32_t placed = 0;
    uint32_t dropped = 0;
    int16_t failure = 0;
    Keyed keyed(b);
    BatchKept* e = b.resume;
    while (e != nullptr) {
        const bool has_key = keyed.at(e);
        uint32_t high = 0;
        uint32_t low = 0;
        kvbatchKeptPosition(e, has_key, &high, &low);
        uint32_t length = 0;
        uint32_t full = 0;
        if (needs_data) {
            const int16_t rc = kvbatchReadRecord(datno, selection, high, low, &length, &full);
            if ((rc == kFiltered && b.verify == 0) || rc == kDeletedRecord) {
                // the record left the set since it was selected
                const bool was_resume = e == b.resume;
                e = unlink(b, e, has_key);
                keyed.refresh(b);
                if (was_resume && e == nullptr) b.resume = nullptr;
                ++dropped;
                if (b.selected != 0) --b.selected;
                --b.kept;
                --b.pending;
                continue;
            }
            if (rc != 0) {
                failure = rc;
                break;
            }
        }
        const uint8_t* key = has_key ? e->key_block + (b.position_width == 8 ? 8 : 4) : nullptr;
        uint32_t size = 0;
        const int32_t put = kvbatchPlace(selection, high, low, b.work, length, full, key, &size);
        if (put < 0) {
            failure = static_cast<int16_t>(-put);
            break;
        }
        if (put == 0) {
            if (placed == 0) {
                b.needed = size;
                b.resume = e;
                return BATZ_ERR;
            }
            break;
        }
        ++placed;
        e = e->next;
    }
    if (dropped != 0 && placed == 0 && failure == 0) {
        kvbatchRelease(true);
        return BATE_ERR;
    }
    const bool ext = b.extended != 0;
    kvbatchsetword(b.request, ext ? batchreq::kExtCount : batchreq::kSelected, b.selected);
    kvbatchsetword(b.request, ext ? batchreq::kExtKept : batchreq::kKept, b.kept);
    kvbatchsetword(b.request, ext ? batchreq::kExtPlaced : batchreq::kPlaced, placed);
    b.resume = e;
    b.pending -= placed;
    if (failure != 0) return failure;
    if ((b.state & kBatchStateAutoFree) != 0 && b.pending == 0 && (b.kind == 0 || b.kind == BATCH_BY_RANGE))
        kvbatchRelease(true);
    return 0;
}
