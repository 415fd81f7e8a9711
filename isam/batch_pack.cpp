// Packing one selected record into the caller's buffer: reading it when
// the entry or the key check needs it, the checks that drop it, and the
// entry itself.
//
// Entries, back to back from the buffer start, each as the selection asks
// (positions 4 bytes, or 8 with the high word first):
//   0x20 records     position, [u32 length], image
//   0x08 fixed part  position, [u32 full length], the fixed part
//   0x40 positions   position
//   0x80 keys        position, key
//   0x200000 stored  variable-length: u16 0xFAFA, u32 length + 10, u32
//                    length, the data; fixed-length: the image alone
// The length word is there for records of a variable-length file (not for
// a layout of fixed-length records only) and for every partial record.
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "files/fcb.h"
#include "files/header.h"
#include "files/records.h"
#include "files/varrec.h"
#include "isam/batch.h"
#include "isam/currec_walk.h"
#include "isam/isam.h"
#include "isam/keyasm.h"
#include "isam/layoutver.h"

namespace {

constexpr uint16_t kNoMemory = 10;
constexpr uint16_t kDeletedRecord = 114;
constexpr uint32_t kFlexibleRecords = 0x400;   // record-format flags: fixed images stored as variable records
constexpr uint32_t kStoredHead = 10;           // mark, entry length, data length
constexpr uint32_t kMaxKey = 1024;

// Makes a buffer of the batch hold at least n bytes: 0 or 10.
int16_t grow(uint8_t** buffer, uint32_t* size, uint32_t n) { return kvbatchgrow(buffer, size, n) ? 0 : kNoMemory; }

uint8_t* put32(uint8_t* at, uint32_t v)
{
    std::memcpy(at, &v, 4);
    return at + 4;
}

bool is_key_scan(uint32_t kind) { return kind == BATCH_BY_KEY_UP || kind == BATCH_BY_KEY_DOWN; }

}  // namespace

int16_t kvbatchDataFile()
{
    const BatchState& b = kvCur().batch;
    FCB* f = kvgetfcb(b.file);
    if (f == nullptr) return -1;
    return currec::is_index(f) ? currec::data_file_of_index(b.file) : b.file;
}

bool kvbatchFixedImages(const FCB* data)
{
    if (hdr_filetype(data) != 2) return true;
    return (xget32(data, xhdroff::kFileFeatures) & kFlexibleRecords) != 0;
}

int16_t kvbatchReadRecord(int16_t datno, uint32_t selection, uint32_t high, uint32_t low, uint32_t* length,
                          uint32_t* full_length)
{
    EngineInstanceState& inst = kvCur();
    BatchState& b = inst.batch;
    FCB* data = kvgetfcb(datno);
    if (data == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    const bool fixed_file = kvbatchFixedImages(data);
    if (fixed_file || selection == BATCH_SEL_FIXEDPART) {
        const uint32_t reclen = hget16(data, hdroff::kRecLen);
        if (grow(&b.work, &b.work_size, reclen) != 0) return kNoMemory;
        inst.high_word = high;
        const int16_t rc = READREC(datno, low, b.work);
        if (rc != 0) return rc;
        *length = *full_length = reclen;
        // a deleted slot of a fixed-length file; a unit's image may start
        // with any byte
        if (fixed_file) return hdr_filetype(data) != 2 && b.work[0] == kDelStackMark ? kDeletedRecord : 0;
        inst.high_word = high;
        *full_length = VARRECLEN(datno, low);
        return *full_length == 0 ? static_cast<int16_t>(inst.uerr_cod) : 0;
    }
    inst.high_word = high;
    const uint32_t n = VARRECLEN(datno, low);
    if (n == 0) return static_cast<int16_t>(inst.uerr_cod);
    if (grow(&b.work, &b.work_size, n) != 0) return kNoMemory;
    inst.high_word = high;
    const int16_t rc = READVARREC(datno, low, b.work, n);
    if (rc != 0) return rc;
    *length = *full_length = n;
    return 0;
}

int32_t kvbatchPlace(uint32_t selection, uint32_t high, uint32_t low, const uint8_t* image, uint32_t length,
                     uint32_t full_length, const uint8_t* key, uint32_t* size)
{
    EngineInstanceState& inst = kvCur();
    BatchState& b = inst.batch;
    FCB* data = kvgetfcb(kvbatchDataFile());
    if (data == nullptr) return -static_cast<int32_t>(inst.uerr_cod);
    const bool variable = !kvbatchFixedImages(data);
    bool length_word = variable;
    if (b.field_map != nullptr && (selection == BATCH_SEL_RECORDS || selection == BATCH_SEL_FIXEDPART)) {
        auto* map = static_cast<RecordLayoutVersion*>(b.field_map);
        map->old_fixed = hget16(data, hdroff::kRecLen);
        map->new_fixed = 0;
        uint32_t n = 0;
        int16_t rc = kvcvtimage(data, image, 0, length, map, nullptr, &n);
        if (rc == 0) rc = grow(&b.field_work, &b.field_work_size, n);
        if (rc == 0) {
            n = b.field_work_size;
            rc = kvcvtimage(data, image, 0, length, map, b.field_work, &n);
        }
        if (rc != 0) return -rc;
        image = b.field_work;
        length = full_length = n;
        length_word = true;
    }
    // keys come only from a batch that kept them (selection 0x80 from its start)
    if (selection == BATCH_SEL_KEYS && key == nullptr) return -static_cast<int32_t>(BATM_ERR);
    const uint32_t width = b.position_width == 8 ? 8 : 4;
    uint32_t need = 0;
    switch (selection) {
    case BATCH_SEL_POSITIONS: need = width; break;
    case BATCH_SEL_KEYS: need = width + currec::key_length(kvgetfcb(b.file)); break;
    case BATCH_SEL_STORED: need = variable ? kStoredHead + length : length; break;
    default: need = width + (length_word ? 4 : 0) + length; break;
    }
    *size = need;
    const auto used = static_cast<uint32_t>(b.buffer_cursor - b.buffer_start);
    const uint32_t room = b.buffer_length > 0 ? static_cast<uint32_t>(b.buffer_length) : 0;
    if (b.buffer_cursor == nullptr || used > room || need > room - used) return 0;

    uint8_t* at = b.buffer_cursor;
    if (selection == BATCH_SEL_STORED) {
        if (variable) {
            const uint16_t mark = VR_ACTIVE_MARK;
            std::memcpy(at, &mark, 2);
            at = put32(at + 2, kStoredHead + length);
            at = put32(at, length);
        }
    } else {
        if (width == 8) at = put32(at, high);
        at = put32(at, low);
        if (selection == BATCH_SEL_KEYS) {
            const uint32_t k = need - width;
            std::memcpy(at, key, k);
            at += k;
            length = 0;
        } else if (selection == BATCH_SEL_POSITIONS) {
            length = 0;
        } else if (length_word) {
            at = put32(at, selection == BATCH_SEL_FIXEDPART ? full_length : length);
        }
    }
    if (length != 0) std::memcpy(at, image, length);
    at += length;
    b.buffer_cursor = at;
    return 1;
}

int32_t kvbatchPack(uint32_t high, uint32_t low, const uint8_t* found_key, bool* first_not_returned)
{
    EngineInstanceState& inst = kvCur();
    BatchState& b = inst.batch;
    *first_not_returned = false;
    const bool first = b.resume == nullptr;
    const bool deleting = b.operation == BATCH_DELETE;
    const uint32_t sel = b.selection;
    const bool needs_data = sel == BATCH_SEL_FIXEDPART || sel == BATCH_SEL_RECORDS || sel == BATCH_SEL_STORED;
    const int16_t datno = kvbatchDataFile();
    uint32_t length = 0;
    uint32_t full = 0;
    if (b.verify != 0 || (needs_data && first)) {
        const int16_t rc = kvbatchReadRecord(datno, sel, high, low, &length, &full);
        if (rc == kDeletedRecord) return 0;
        if (rc != 0) return -rc;
    }
    if (b.verify != 0 && found_key != nullptr) {
        const uint32_t k = currec::key_length(kvgetfcb(b.file));
        uint8_t key[kMaxKey];
        const uint16_t before = inst.isamerr_cod;
        inst.isamerr_cod = 0;
        inst.high_word = high;
        const int32_t n = kvkeyfromrec(b.file, b.work, key, low, static_cast<int32_t>(length));
        const uint16_t failed = inst.isamerr_cod;
        inst.isamerr_cod = before;
        if (n == 0 && failed != 0) return -failed;
        if (n == 0 || k > kMaxKey || std::memcmp(key, found_key, k) != 0) return 0;
    }
    if (sel != 0 && !deleting && first) {
        uint32_t size = 0;
        const int32_t placed = kvbatchPlace(sel, high, low, b.work, length, full, found_key, &size);
        if (placed < 0) return placed;
        if (placed == 1) {
            --b.pending;
            b.state &= ~kBatchStateNonePlaced;
            return 1;
        }
        if ((b.state & kBatchStateNonePlaced) != 0) {
            b.needed = size;
            b.state |= kBatchStateFirstMissed;
        }
        // a scan continues later from this record
        if (is_key_scan(b.kind) && found_key != nullptr) {
            const uint32_t k = currec::key_length(kvgetfcb(b.file));
            b.resume_key = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(k)));
            if (b.resume_key == nullptr) return -kNoMemory;
            std::memcpy(b.resume_key, found_key, k);
            // a partitioned host continues from the member it stands on
            const FCB* data = kvgetfcb(datno);
            b.member = data != nullptr && currec::is_partition_host(data) ? static_cast<uint16_t>(data->isam_member) : 0;
        } else if (b.kind == BATCH_BY_PHYSICAL) {
            b.resume_key = static_cast<uint8_t*>(kvAlloc(8));
            if (b.resume_key == nullptr) return -kNoMemory;
            std::memcpy(b.resume_key, &high, 4);
            std::memcpy(b.resume_key + 4, &low, 4);
            b.stop_high = high;
            b.stop_low = low;
        }
    }
    *first_not_returned = first;
    return sel == BATCH_SEL_KEYS && !deleting ? 2 : 1;
}
