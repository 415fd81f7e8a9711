// The batch entry point: the mode word's checks, the extended request, the
// dispatch to the operations and the start of a retrieval batch.
//
// Invariants kept here: a request refused by a mode check changes no batch;
// a start that fails leaves no filter and no range behind (nor their marks,
// which would add kind 0x20000 to later requests), so the batch never
// becomes active half set up.
#include <bit>
#include <cstring>

#include "base/instance.h"
#include "files/records.h"
#include "isam/batch.h"
#include "isam/currec_walk.h"
#include "isam/isam.h"
#include "isam/range.h"

namespace {

constexpr uint32_t kSelectionGroup = kBatchSelectionBits;
constexpr uint32_t kKindGroup = 0x70700;                  // without the unsupported 0x4000
constexpr uint32_t kSingleGroup = BATCH_SEL_KEYS | BATCH_BY_POSITIONS | BATCH_BY_PHYSICAL;

bool more_than_one(uint32_t bits) { return std::popcount(bits) > 1; }

uint16_t half_at(const uint8_t* request, uint32_t offset)
{
    uint16_t v;
    std::memcpy(&v, request + offset, sizeof v);
    return v;
}

// The extended request's mode word and checks: 0 or 430.
uint16_t read_extended(const uint8_t* request, uint32_t& mode)
{
    if (request == nullptr) return BATM_ERR;
    mode = kvbatchword(request, batchreq::kExtMode);
    if ((mode & BATCH_OPERATION) > BATCH_READ) return BATM_ERR;
    if ((mode & (BATCH_BY_POSITIONS | BATCH_BY_KEYS)) != 0) return BATM_ERR;
    // Bytes 20 to 27 hold the start position of a physical-order request:
    // then they are neither a range segment count nor a field count.
    if ((mode & BATCH_BY_PHYSICAL) != 0) return 0;
    if (half_at(request, batchreq::kExtFieldCount) != 0 && (mode & BATCH_SEL_FIXEDPART) != 0)
        return BATM_ERR;
    if (half_at(request, batchreq::kExtRangeSegments) != 0) mode |= BATCH_BY_RANGE;
    return 0;
}

// The group checks of the mode word: 0, 430 or 749.
uint16_t check_groups(uint32_t mode, int32_t length)
{
    const uint32_t op = mode & BATCH_OPERATION;
    if (more_than_one(mode & kSelectionGroup) || more_than_one(mode & kKindGroup) ||
        more_than_one(mode & kBatchPairBits) || more_than_one(mode & kSingleGroup))
        return BATM_ERR;
    if ((mode & kBatchPairNeeded) != 0 && std::popcount(mode & kBatchPairBits) != 1) return BATM_ERR;
    if ((mode & BATCH_KEY_GIVEN) != 0 && op != BATCH_UPDATE) return BATM_ERR;
    if ((mode & 0x800) != 0 && op == BATCH_UPDATE) return BATM_ERR;
    if ((mode & kBatchPhysicalOnly) != 0 && (mode & BATCH_BY_PHYSICAL) == 0) return BATM_ERR;
    if (length < 0) return BAD_ARG_ERR;
    return 0;
}

int16_t data_file_of(int16_t filno)
{
    FCB* f = kvgetfcb(filno);
    if (f != nullptr && currec::is_index(f)) return currec::data_file_of_index(filno);
    return filno;
}

// Sets the extended request's filter and range on the batch's files: 0 or
// the error (whatever was set stays marked for the release).
int16_t set_filter_and_range(int16_t filno, const uint8_t* request, uint32_t mode)
{
    BatchState& b = kvCur().batch;
    if (const auto* text = static_cast<const char*>(kvbatchpointer(request, batchreq::kExtFilterPtr))) {
        const int16_t rc = SETRECFILTER(data_file_of(filno), text);
        if (rc != 0) return rc;
        b.filter_set = 1;
    }
    const uint16_t segments =
        (mode & BATCH_BY_PHYSICAL) != 0 ? 0 : half_at(request, batchreq::kExtRangeSegments);
    if (segments != 0) {
        const void* lower = kvbatchpointer(request, batchreq::kExtKeyPtr);
        auto* ops = static_cast<uint32_t*>(kvbatchpointer(request, batchreq::kExtOperatorsPtr));
        if (lower == nullptr || ops == nullptr) return BATM_ERR;
        const int16_t rc =
            kvrangeDefine(filno, segments, lower, kvbatchpointer(request, batchreq::kExtUpperPtr), ops);
        if (rc != 0) return rc;
        b.range_set = 1;
    }
    return 0;
}

// Starts a retrieval batch (operation 3 or 4, or the invalid 0 and 7, which
// the retrieval refuses).
int16_t start_batch(int16_t filno, uint8_t* request, uint32_t mode, bool extended)
{
    BatchState& b = kvCur().batch;
    b.file = filno;
    b.selection = mode & kBatchSelectionBits;
    b.kind = mode & kBatchKindBits;
    b.extended = extended ? 1 : 0;
    if (extended) {
        const int16_t rc = set_filter_and_range(filno, request, mode);
        if (rc != 0) return rc;
    }
    b.verify = mode & BATCH_VERIFY_KEYS;
    if (extended && (mode & BATCH_BY_PHYSICAL) == 0) {
        const uint16_t count = half_at(request, batchreq::kExtFieldCount);
        const auto* fields = static_cast<const uint32_t*>(kvbatchpointer(request, batchreq::kExtFieldsPtr));
        if (fields != nullptr && count != 0) {
            const int16_t rc = kvbatchFieldMap(filno, fields, count);
            if (rc != 0) return rc;
        }
    }
    b.selected = b.kept = b.pending = 0;
    b.resume = nullptr;
    if (b.kind == BATCH_BY_POSITIONS) {
        const uint32_t op = mode & BATCH_OPERATION;
        if ((b.selection & (BATCH_SEL_RECORDS | BATCH_SEL_FIXEDPART | BATCH_SEL_STORED)) == 0 &&
            op != BATCH_DELETE)
            return BATM_ERR;
        b.verify = 0;
    }
    return kvbatchRetrieve(mode & BATCH_OPERATION);
}

// Codes after which a started batch stays active.
bool keeps_batch(int16_t rc) { return rc == 0 || rc == 101 || rc == 767 || rc == BATZ_ERR; }

int16_t dispatch(uint16_t filno, uint8_t* request, uint32_t mode, bool extended)
{
    EngineInstanceState& inst = kvCur();
    BatchState& b = inst.batch;
    const uint32_t op = mode & BATCH_OPERATION;
    const auto file = static_cast<int16_t>(filno);
    if (op == BATCH_FREE) {
        if (b.operation == 0) return BATN_ERR;
        kvbatchRelease(true);
        return 0;
    }
    if (request == nullptr) return BATM_ERR;
    switch (op) {
    case BATCH_NEXT: {
        if (b.operation == 0) return BATN_ERR;
        b.extended = extended ? 1 : 0;
        if (b.kind == BATCH_BY_KEY_UP || b.kind == BATCH_BY_KEY_DOWN || b.kind == BATCH_BY_PHYSICAL) {
            b.selected = b.kept = b.pending = 0;
            b.resume = nullptr;
            return kvbatchRetrieve(BATCH_NEXT);
        }
        const int16_t rc = kvbatchNextChunk(mode);
        if (rc == BATZ_ERR && (b.state & kBatchStateReturnSize) != 0)
            kvbatchsetword(request, extended ? batchreq::kExtKept : batchreq::kKept, b.needed);
        return rc;
    }
    case BATCH_INSERT:
        return kvbatchInsert(file, mode);
    case BATCH_UPDATE:
        return kvbatchUpdate(file, mode);
    default:
        break;
    }
    if (b.operation != 0) {
        const bool all_returned = b.pending == b.kept || b.pending == 0;
        if (op == BATCH_DELETE && b.operation == BATCH_READ && all_returned) return kvbatchDeleteKept();
        return BATA_ERR;
    }
    const int16_t rc = start_batch(file, request, mode, extended);
    // a failed start leaves nothing behind; a failed delete of the records
    // it selected keeps its batch
    if (!keeps_batch(rc) && b.operation != BATCH_DELETE) kvbatchRelease(false);
    return rc;
}

}  // namespace

uint32_t kvbatchword(const uint8_t* request, uint32_t offset)
{
    uint32_t v;
    std::memcpy(&v, request + offset, sizeof v);
    return v;
}

void kvbatchsetword(uint8_t* request, uint32_t offset, uint32_t value)
{
    std::memcpy(request + offset, &value, sizeof value);
}

void* kvbatchpointer(const uint8_t* request, uint32_t offset)
{
    void* p;
    std::memcpy(&p, request + offset, sizeof p);
    return p;
}

int16_t kvbatchRequest(uint16_t filno, void* request_block, void* buffer, int32_t length, uint32_t mode)
{
    EngineInstanceState& inst = kvCur();
    const auto file = static_cast<int16_t>(filno);
    inst.isamerr_fil = filno;
    inst.uerr_cod = 0;
    if (inst.sysiocod == static_cast<uint16_t>(kBatchReleasedMark)) inst.sysiocod = 0;
    auto* request = static_cast<uint8_t*>(request_block);
    BatchState& b = inst.batch;

    const bool extended = (mode & BATCH_EXTENDED) != 0;
    if (extended) {
        if (mode != BATCH_EXTENDED) return static_cast<int16_t>(kvisamerr(BATM_ERR, file));
        const uint16_t rc = read_extended(request, mode);
        if (rc != 0) return static_cast<int16_t>(kvisamerr(rc, file));
    }
    if (b.range_set != 0) mode |= BATCH_BY_RANGE;

    // The flags every request sets on the batch state, checked below.
    const uint32_t saved_state = b.state;
    if ((mode & BATCH_RETURN_SIZE) != 0) {
        b.state |= kBatchStateReturnSize;
        mode &= ~BATCH_RETURN_SIZE;
    } else {
        b.state &= ~kBatchStateReturnSize;
    }
    b.needed = 0;
    b.state = (b.state & ~kBatchStateAutoFree) | (mode & BATCH_AUTO_FREE);
    uint16_t refusal = 0;
    if ((mode & BATCH_REVERSE) != 0) {
        if ((mode & kBatchKindBits) != BATCH_BY_RANGE) refusal = BATM_ERR;
        else b.state |= kBatchStateReverse;
    }
    if (refusal == 0) refusal = check_groups(mode, length);
    if (refusal != 0) {
        b.state = saved_state;
        return static_cast<int16_t>(kvisamerr(refusal, file));
    }

    const uint32_t op = mode & BATCH_OPERATION;
    if (op == BATCH_UPDATE || op == BATCH_INSERT) {
        b.buffer_start = request != nullptr ? request + batchreq::kDataArea : nullptr;
    } else {
        b.buffer_start = static_cast<uint8_t*>(buffer);
        if (buffer == nullptr) length = 0;
    }
    b.buffer_cursor = b.buffer_start;
    b.buffer_length = length;
    b.request = request;

    const int16_t rc = dispatch(filno, request, mode, extended);
    return static_cast<int16_t>(kvisamerr(static_cast<uint16_t>(rc), file));
}
