// Inserting the records a batch request carries: one by one through the
// record add with all keys (BATCH_SEL_RECORDS, the entries a retrieval of
// that selection returns), or as stored images appended in one write
// (BATCH_SEL_STORED, isam/batch_append.cpp).
//
// A record entry: a position field of the file's position width (skipped),
// for a variable-length file a u32 record length, then the image. The
// first add that fails ends the insert with its error; the records added
// before it stay.
#include <cstring>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "isam/batch.h"
#include "isam/currec_walk.h"
#include "isam/isam.h"
#include "isam/records.h"
#include "isam/records_common.h"

namespace {

constexpr int32_t kLockOff = 0;
constexpr int32_t kLockForBatch = 2;
constexpr uint16_t kRecordLengthErr = 634;

// The ISAM lock mode of the insert's duration: set to 2 when none is set,
// and off again at the end.
class BatchLock {
public:
    BatchLock() : set_(kvCur().isam_lock_mode == 0 && kvIsamLockMode(kLockForBatch) == 0) {}
    ~BatchLock()
    {
        if (!set_) return;
        // the insert's result stays in the error words
        EngineInstanceState& inst = kvCur();
        const uint16_t isam_code = inst.isamerr_cod;
        const uint16_t isam_file = inst.isamerr_fil;
        const uint16_t user_code = inst.uerr_cod;
        kvIsamLockMode(kLockOff);
        inst.isamerr_cod = isam_code;
        inst.isamerr_fil = isam_file;
        inst.uerr_cod = user_code;
    }
    BatchLock(const BatchLock&) = delete;
    BatchLock& operator=(const BatchLock&) = delete;

private:
    bool set_;
};

int16_t add_each(int16_t datno, FCB* f, uint8_t* area, uint32_t size, uint32_t count)
{
    const uint32_t width = hdr_is_huge(f) || currec::is_partition_host(f) ? 8 : 4;
    const bool fixed = kvbatchFixedImages(f);
    const uint32_t reclen = records::record_length(f);
    BatchLock lock;
    uint32_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (size - at < width) return static_cast<int16_t>(kvisamerr(BATZ_ERR, datno));
        at += width;
        uint32_t length = reclen;
        if (!fixed) {
            if (size - at < 4) return static_cast<int16_t>(kvisamerr(BATZ_ERR, datno));
            std::memcpy(&length, area + at, sizeof length);
            at += 4;
            if (length < 1) return static_cast<int16_t>(kvisamerr(kRecordLengthErr, datno));
        }
        if (size - at < length) return static_cast<int16_t>(kvisamerr(BATZ_ERR, datno));
        uint8_t* image = area + at;
        const int16_t rc = fixed ? kvAddRecord(datno, image) : kvAddVarRecord(datno, image, length);
        if (rc != 0) return rc;
        at += length;
    }
    return static_cast<int16_t>(kvisamerr(0, datno));
}

}  // namespace

int16_t kvbatchInsert(int16_t filno, uint32_t mode)
{
    EngineInstanceState& inst = kvCur();
    const BatchState& b = inst.batch;
    const uint32_t form = mode & (BATCH_SEL_RECORDS | BATCH_SEL_STORED);
    if (form != BATCH_SEL_RECORDS && form != BATCH_SEL_STORED) return static_cast<int16_t>(kvisamerr(BATM_ERR, filno));
    const uint32_t count = kvbatchword(b.request, batchreq::kPlaced);
    const auto size = static_cast<uint32_t>(b.buffer_length);
    if (form == BATCH_SEL_STORED) return kvbatchAppend(filno, b.buffer_start, size, count);

    inst.isamerr_cod = 0;
    FCB* f = kvgetfcb(filno);
    if (f == nullptr) return static_cast<int16_t>(kvisamerr(inst.uerr_cod, filno));
    if (currec::is_index(f)) return static_cast<int16_t>(kvisamerr(records::kFileKindErr, filno));
    return add_each(filno, f, b.buffer_start, size, count);
}
