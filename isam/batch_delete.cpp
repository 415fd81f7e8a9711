// Deleting every record the active retrieval batch kept, in list order,
// each through the ISAM delete with all its keys.
//
// Invariant kept here: a kept entry leaves the list (and the batch's kept
// and pending counts) as soon as its record is deleted, so a delete that
// failed part way and is asked again deletes only the records still kept,
// never whatever an add has put at a position deleted before.

#include "base/alloc.h"
#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/batch.h"
#include "isam/currec.h"
#include "isam/isam.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "isam/records_common.h"

namespace {

constexpr uint16_t kNoIdentityImage = 445;   // kvSetCurrentRecord without an image
constexpr uint16_t kNoMemoryErr = 10;

// Takes the head entry off the kept list and counts it out.
void unlink_head(BatchState& b, bool keyed)
{
    BatchKept* e = b.kept_head;
    b.kept_head = e->next;
    if (b.kept_head == nullptr) b.kept_tail = nullptr;
    // every entry after the first keyed one is keyed too
    if (b.first_keyed == e) b.first_keyed = e->next;
    if (b.resume == e) b.resume = e->next;
    if (b.kept != 0) --b.kept;
    if (b.pending != 0) --b.pending;
    if (keyed) kvFree(e->key_block);
    kvPoolPut(e, kPoolBatch);
}

// Deletes the record at the position: 0 or the ISAM error.
uint16_t delete_at(int16_t datno, FCB* f, uint32_t high, uint32_t low)
{
    EngineInstanceState& inst = kvCur();
    BatchState& b = inst.batch;
    inst.high_word = high;
    const uint16_t current = kvSetCurrentRecord(static_cast<uint16_t>(datno), low, nullptr, 0);
    if (current == kNoIdentityImage) {
        inst.isamerr_cod = 0;
        inst.uerr_cod = 0;
    } else if (current != 0) {
        return current;
    }
    if (hdr_filetype(f) == 2) {
        const uint32_t length = kvVarRecordLength(datno);
        if (length == 0) return inst.isamerr_cod;
        if (!kvbatchwork(length)) return kvisamerr(kNoMemoryErr, datno);
        if (kvRereadVarRecord(datno, b.work, b.work_size) != 0) return inst.isamerr_cod;
        return static_cast<uint16_t>(kvDeleteVarRecord(datno));
    }
    if (!kvbatchwork(records::record_length(f))) return kvisamerr(kNoMemoryErr, datno);
    if (kvRereadRecord(datno, b.work) != 0) return inst.isamerr_cod;
    return static_cast<uint16_t>(kvDeleteRecord(datno));
}

}  // namespace

int16_t kvbatchDeleteKept()
{
    EngineInstanceState& inst = kvCur();
    BatchState& b = inst.batch;
    inst.isamerr_cod = 0;
    FCB* file = kvgetfcb(b.file);
    if (file == nullptr) return static_cast<int16_t>(kvisamerr(inst.uerr_cod, b.file));
    const int16_t datno = kvbatchDataFile();
    FCB* f = datno >= 0 ? kvgetfcb(datno) : nullptr;
    if (f == nullptr) return static_cast<int16_t>(kvisamerr(inst.uerr_cod, datno));

    uint32_t deleted = 0;
    bool keyed = false;
    while (b.kept_head != nullptr) {
        if (b.kept_head == b.first_keyed) keyed = true;
        uint32_t high = 0;
        uint32_t low = 0;
        kvbatchKeptPosition(b.kept_head, keyed, &high, &low);
        if (const uint16_t rc = delete_at(datno, f, high, low); rc != 0) {
            // the batch stays active with the records not yet deleted
            if (b.request != nullptr)
                kvbatchsetword(b.request, b.extended != 0 ? batchreq::kExtPlaced : batchreq::kPlaced, deleted);
            return static_cast<int16_t>(rc);
        }
        unlink_head(b, keyed);
        ++deleted;
    }
    if (b.request != nullptr)
        kvbatchsetword(b.request, b.extended != 0 ? batchreq::kExtPlaced : batchreq::kPlaced, deleted);
    kvbatchRelease(true);
    return static_cast<int16_t>(inst.uerr_cod);
}
