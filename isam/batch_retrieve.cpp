// Starting a retrieval: the kind and operation checks, the file's kind, the
// position width, then the selection of records.
#include "base/errors.h"
#include "base/instance.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "isam/batch.h"
#include "isam/currec_walk.h"
#include "isam/isam.h"

namespace {

constexpr uint16_t kWrongKind = 48;
constexpr uint16_t kNoOperation = 422;
constexpr uint16_t kUnsupportedKind = 421;

// Checks the batch's file for its kind and sets the position width: 0, 48,
// 454, or the file lookup's error.
int16_t check_file(BatchState& b)
{
    FCB* f = kvgetfcb(b.file);
    if (f == nullptr) return static_cast<int16_t>(kvCur().uerr_cod);
    FCB* data = f;
    if (currec::is_index(f)) {
        if (b.kind == BATCH_BY_POSITIONS || b.kind == BATCH_BY_PHYSICAL) return kWrongKind;
        data = kvgetfcb(currec::data_file_of_index(b.file));
        if (data == nullptr) return static_cast<int16_t>(kvCur().uerr_cod);
    }
    const bool partitioned = currec::is_partition_host(data);
    if (b.kind == BATCH_BY_PHYSICAL) {
        if (fcb_is_memfile(data)) return kWrongKind;
        if (partitioned) {
            kvCur().uerr_cod = NOT_SUPPORTED_ERR;
            return NOT_SUPPORTED_ERR;
        }
    }
    b.position_width = hdr_is_huge(data) || partitioned ? 8 : 4;
    return 0;
}

}  // namespace

int16_t kvbatchRetrieve(uint32_t operation)
{
    BatchState& b = kvCur().batch;
    if ((b.kind & BATCH_BY_UNSUPPORTED) != 0) return kUnsupportedKind;
    if (operation < BATCH_NEXT || operation > BATCH_INSERT) return kNoOperation;
    if (b.selection == BATCH_SEL_STORED && b.kind != BATCH_BY_PHYSICAL) return BATM_ERR;
    b.operation = operation == BATCH_NEXT ? b.operation : operation;
    int16_t rc = check_file(b);
    if (rc == 0) rc = kvbatchSelectRecords(operation);
    // 101, 767 and a first record too large leave the batch active.
    if (rc != 0 && rc != 101 && rc != 767 && rc != BATZ_ERR) {
        kvbatchRelease(true);
        return rc;
    }
    // A delete that fails keeps the batch, with the records not deleted,
    // for the caller to free.
    if (rc == 0 && operation == BATCH_DELETE) return kvbatchDeleteKept();
    return rc;
}
