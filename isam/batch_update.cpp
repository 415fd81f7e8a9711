// The update batch: each record of the request is looked up by its key in
// a unique index and rewritten when found, added when absent (an upsert).
//
// An entry: for a variable-length file (not one of flexible records), with
// BATCH_SEL_STORED a 6-byte field skipped (a stored unit's mark and entry
// length), then a u32 record length; with BATCH_KEY_GIVEN the key (the
// index's key length); then the record image (for a fixed-length file the
// record length).
//
// Result words of the request: 0 records rewritten, 1 records added, 2
// zero, 3 the offset of the failing entry from the start of the data area
// (0 on success), 4 the status below. The first failure ends the batch;
// records done before it stay done.
#include <cstring>
#include <initializer_list>

#include "base/alloc.h"
#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/keynav.h"
#include "isam/batch.h"
#include "isam/currec_walk.h"
#include "isam/isam.h"
#include "isam/keyasm.h"
#include "isam/reads.h"
#include "isam/records.h"
#include "isam/records_common.h"

namespace {

// Status word values.
constexpr uint32_t kStatusDone = 0;
constexpr uint32_t kStatusRewrite = 1;
constexpr uint32_t kStatusAdd = 2;
constexpr uint32_t kStatusRead = 8;
constexpr uint32_t kStatusSearch = 16;
constexpr uint32_t kStatusShort = 32;
constexpr uint32_t kStatusKey = 64;
constexpr uint32_t kStatusLength = 128;
constexpr uint32_t kStatusMemory = 256;

// Result words (byte offsets in the request).
constexpr uint32_t kRewritten = 0;
constexpr uint32_t kAdded = 4;
constexpr uint32_t kCount = 8;
constexpr uint32_t kFailedAt = 12;
constexpr uint32_t kStatus = 16;

constexpr uint16_t kDuplicatesErr = 775;
constexpr uint16_t kNoDataFileErr = 614;
constexpr uint16_t kNoMemoryErr = 10;
constexpr uint16_t kNotActiveErr = 158;
constexpr uint16_t kCallerKeyForm = 0x1;   // user_profile: keys come in key form
constexpr uint32_t kStoredField = 6;       // a stored unit's mark and entry length
constexpr uint32_t kMaxKey = 1024;

struct Update {
    int16_t keyno;
    int16_t datno;
    FCB* data;
    uint32_t mode;
    uint32_t key_length;
    bool fixed;      // entries carry fixed images, without a length word
    bool variable;   // the records are stored as variable-length ones
    uint32_t rewritten = 0;
    uint32_t added = 0;
};

// Failure of one entry: its status and offset in the request, the error in
// uerr_cod and returned.
struct Failure {
    uint32_t status;
    uint16_t code;
};

// Copies the stored record's serial-number field into the new image.
void keep_serial(const FCB* f, const uint8_t* stored, uint32_t stored_length, uint8_t* image, uint32_t length)
{
    const uint16_t word = f->serial_seg_offset;
    const int16_t width = f->serial_seg_length;
    if (word == 0 || word == 0xFFFF || width <= 0) return;
    const uint32_t offset = word - 1u;
    const uint32_t n = static_cast<uint32_t>(width < 8 ? width : 8);
    if (uint64_t{offset} + n > length || uint64_t{offset} + n > stored_length) return;
    std::memcpy(image + offset, stored + offset, n);
}

// The rewrite or add of one record whose key is in `key` (null: the index
// holds no key for it, so it is added): 0 or the failure.
Failure upsert(Update& u, uint8_t* key, uint8_t* image, uint32_t length)
{
    EngineInstanceState& inst = kvCur();
    inst.high_word = 0;
    inst.uerr_cod = 0;
    const uint32_t low = key != nullptr ? EQLKEY(u.keyno, key) : 0;
    const uint32_t high = inst.high_word;
    if (low == 0 && high == 0) {
        if (inst.uerr_cod != 0) return {kStatusSearch, inst.uerr_cod};
        const int16_t rc = u.variable ? kvAddVarRecord(u.datno, image, length) : kvAddRecord(u.datno, image);
        if (rc != 0) return {kStatusAdd, static_cast<uint16_t>(rc)};
        ++u.added;
        return {kStatusDone, 0};
    }
    uint32_t stored_length = records::record_length(u.data);
    if (u.variable) {
        inst.high_word = high;
        stored_length = VARRECLEN(u.datno, low);
        if (stored_length == 0) return {kStatusLength, inst.uerr_cod != 0 ? inst.uerr_cod : kNotActiveErr};
    }
    if (!kvbatchwork(stored_length)) return {kStatusMemory, kNoMemoryErr};
    uint8_t* stored = inst.batch.work;
    inst.high_word = high;
    uint32_t got = stored_length;
    const int16_t read = u.variable ? kvReadVarAt(u.datno, low, stored, &got) : kvReadAt(u.datno, low, stored);
    if (read != 0) return {kStatusRead, static_cast<uint16_t>(read)};
    if ((u.mode & BATCH_KEEP_SERIAL) != 0) keep_serial(u.data, stored, got, image, length);
    const int16_t rc = u.variable ? kvRewriteVarRecord(u.datno, image, length) : kvRewriteRecord(u.datno, image);
    if (rc != 0) return {kStatusRewrite, static_cast<uint16_t>(rc)};
    ++u.rewritten;
    return {kStatusDone, 0};
}

// Runs the entries of the data area: 0, or the first failure with *at the
// entry's offset.
Failure run(Update& u, uint8_t* area, uint32_t size, uint32_t count, uint32_t* at)
{
    EngineInstanceState& inst = kvCur();
    const bool given = (u.mode & BATCH_KEY_GIVEN) != 0;
    const bool key_form = (inst.user_profile & kCallerKeyForm) != 0 || (u.mode & BATCH_KEY_FORM) != 0;
    const uint32_t skip = !u.fixed && (u.mode & BATCH_SEL_STORED) != 0 ? kStoredField : 0;
    const uint32_t reclen = records::record_length(u.data);
    uint8_t key[kMaxKey + 8];
    uint32_t offset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        *at = offset;
        uint32_t length = reclen;
        uint32_t next = offset;
        if (!u.fixed) {
            if (size - next < skip + 4) return {kStatusShort, BATZ_ERR};
            next += skip;
            std::memcpy(&length, area + next, sizeof length);
            next += 4;
        }
        if (given) {
            if (size - next < u.key_length) return {kStatusShort, BATZ_ERR};
            std::memcpy(key, area + next, u.key_length);
            next += u.key_length;
        }
        if (size - next < length) return {kStatusShort, BATZ_ERR};
        uint8_t* image = area + next;
        next += length;
        bool keyed = true;
        if (given) {
            if (!key_form && kvtargetkey(u.keyno, key) == nullptr)
                return {kStatusKey, inst.isamerr_cod != 0 ? inst.isamerr_cod : inst.uerr_cod};
        } else {
            inst.isamerr_cod = 0;
            inst.uerr_cod = 0;
            inst.high_word = 0;
            if (kvkeyfromrec(u.keyno, image, key, 0, static_cast<int32_t>(length)) == 0) {
                if (inst.isamerr_cod != 0) return {kStatusKey, inst.isamerr_cod};
                // a record without a key in the index cannot be there: it is
                // added (the key bytes are not its own)
                keyed = false;
            }
        }
        if (const Failure f = upsert(u, keyed ? key : nullptr, image, length); f.code != 0) return f;
        offset = next;
    }
    return {kStatusDone, 0};
}

}  // namespace

int16_t kvbatchUpdate(int16_t filno, uint32_t mode)
{
    EngineInstanceState& inst = kvCur();
    BatchState& b = inst.batch;
    inst.isamerr_cod = 0;
    FCB* idx = kvgetfcb(filno);
    if (idx == nullptr) return static_cast<int16_t>(kvisamerr(inst.uerr_cod, filno));
    if (!currec::is_index(idx)) return static_cast<int16_t>(kvisamerr(records::kFileKindErr, filno));
    if (idx->dupflag != 0) return static_cast<int16_t>(kvisamerr(kDuplicatesErr, filno));
    const int16_t datno = currec::data_file_of_index(filno);
    FCB* data = datno >= 0 ? kvgetfcb(datno) : nullptr;
    if (data == nullptr || currec::is_index(data)) return static_cast<int16_t>(kvisamerr(kNoDataFileErr, filno));

    uint8_t* request = b.request;
    const uint32_t count = kvbatchword(request, kCount);
    for (uint32_t word : {kRewritten, kAdded, kCount, kFailedAt, kStatus}) kvbatchsetword(request, word, 0);
    Update u{filno, datno, data, mode, currec::key_length(idx), kvbatchFixedImages(data), hdr_filetype(data) == 2};
    if (u.key_length > kMaxKey) return static_cast<int16_t>(kvisamerr(BATM_ERR, filno));
    uint32_t at = 0;
    const Failure f = run(u, b.buffer_start, static_cast<uint32_t>(b.buffer_length), count, &at);
    kvbatchsetword(request, kRewritten, u.rewritten);
    kvbatchsetword(request, kAdded, u.added);
    if (f.code == 0) return static_cast<int16_t>(kvisamerr(0, filno));
    kvbatchsetword(request, kFailedAt, at);
    kvbatchsetword(request, kStatus, f.status);
    inst.uerr_cod = f.code;
    return static_cast<int16_t>(kvisamerr(f.code, filno));
}
