// The read core of every ISAM record read: a key search, the record at the
// position it found, the check of that record against the found key, the
// record made current, and the passing over of records the data file's
// filter rejects.
//
// Invariants kept here: after a successful read the data file's current
// position is the record's and the index that found it holds the found key
// as its current key image; the found key (EngineInstanceState::found_key)
// is the key of the last search a read ran, which the record check compares
// with the record's own key; a record is returned only when its image was
// read at the found position and, through an index, carries the found key.
#include <cstring>

#include "base/instance.h"
#include "base/settings.h"
#include "files/fcb.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/keynav.h"
#include "files/records.h"
#include "files/varrec.h"
#include "isam/currec.h"
#include "isam/currec_walk.h"
#include "isam/isam.h"
#include "isam/keyasm.h"
#include "isam/reads.h"

namespace {

constexpr uint16_t kNoRecord = 101;
constexpr uint16_t kDeleted = 114;
constexpr uint16_t kKeyChanged = 160;
constexpr uint16_t kBadHeader = 123;
constexpr uint16_t kFiltered = 739;
constexpr uint16_t kBadKeyMap = 614;
constexpr uint16_t kNegativeLength = 634;
constexpr uint16_t kNoLength = 633;
constexpr uint16_t kFileKind = 48;
constexpr uint16_t kNoMember = 724;
constexpr uint16_t kPassOverBit = 0x20;           // index extended-mode bits
constexpr uint32_t kPartitionHost = 0x400000;     // extended flag word
constexpr uint16_t kAllIndexes = 0xFFFF;
constexpr uint32_t kMaxKey = sizeof(EngineInstanceState::found_key);

bool is_host(const FCB* f)
{
    return (hdr_xmode(f) & kPartitionHost) != 0;
}

uint32_t key_length(const FCB* idx)
{
    const uint32_t k = hget16(idx, hdroff::kKeyLen);
    return k < kMaxKey ? k : kMaxKey;
}

// The data file of an index by its key map, -1 when there is none.
int16_t data_of(int16_t keyno)
{
    const EngineInstanceState& inst = kvCur();
    if (inst.key_maps == nullptr || keyno < 0 || keyno >= inst.key_map_slots) return -1;
    return inst.key_maps[keyno].kv_rvmap;
}

// The bytes of an index key that hold the record position: 4 or 8 on an
// index with duplicates (8 when its data file has 8-byte positions), else 0.
uint32_t position_bytes(const FCB* idx, int16_t keyno)
{
    if (idx->dupflag == 0) return 0;
    const int16_t datno = data_of(keyno);
    const FCB* data = datno >= 0 ? kvgetfcb(datno) : nullptr;
    kvCur().uerr_cod = 0;
    return data != nullptr && hdr_is_huge(data) ? 8 : 4;
}

bool all_zero(const uint8_t* p, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

uint32_t search(int32_t op, int16_t keyno, const void* target, void* key_out)
{
    switch (op) {
    case kKeyOpEql: return EQLKEY(keyno, target);
    case kKeyOpGrtEq: return GRTEQKEY(keyno, target, key_out);
    case kKeyOpGrt: return GRTKEY(keyno, target, key_out);
    case kKeyOpLesEq: return LESEQKEY(keyno, target, key_out);
    default: return LESKEY(keyno, target, key_out);
    }
}

// A read through an index that met a record without its key: 739 (passed
// over) where the index allows it, else the code.
int16_t pass_over(const FCB* idx, int16_t code)
{
    EngineInstanceState& inst = kvCur();
    if ((code == kKeyChanged || code == kBadHeader) && (hdr_xmodebits(idx) & kPassOverBit) != 0 &&
        inst.read_strict == 0) {
        inst.read_skipped = 1;
        return kFiltered;
    }
    return code;
}

int16_t fail(uint16_t code, int16_t filno)
{
    return static_cast<int16_t>(kvisamerr(code, filno));
}

// The first bytes of a fixed-length record mark it deleted.
bool deleted_mark(const uint8_t* image, uint32_t length)
{
    if (length >= 1 && image[0] == kDelStackMark) return true;
    return length >= 2 && image[0] == 0xFE && image[1] == 0xFE;
}

// The record a search of a partitioned host's index found: read in the
// member its position names, through the member's index of the same
// relative key, and taken over by the host. A record passed over leaves
// the key that found it as the host index's current key, where the read
// goes on from (a merged search may have taken a member's key from its
// cache, without moving that member's index).
int16_t host_key_read(FCB* host, int16_t datno, int16_t keyno, FCB* idx, uint32_t pos_high, uint32_t pos_low,
                      void* buffer, uint32_t* length)
{
    EngineInstanceState& inst = kvCur();
    uint32_t high = pos_high;
    const int16_t member = kvunfoldpartno(host, &high, nullptr, 1);
    if (member < 0) return fail(kNoMember, keyno);
    const uint16_t relkey = inst.key_maps[keyno].relative_key;
    const uint16_t listed = relkey < kIndexListSlots ? inst.index_lists[member][relkey] : kIndexListEnd;
    FCB* midx = listed != kIndexListEnd && listed != kIndexListMember ? kvgetfcb(static_cast<int16_t>(listed)) : nullptr;
    if (midx == nullptr) return fail(kBadKeyMap, keyno);
    inst.uerr_cod = 0;
    const uint16_t locked = kvisamlockrec(nullptr, high, pos_low, static_cast<uint16_t>(member));
    if (locked != 0) return static_cast<int16_t>(locked);
    const int16_t rc = kvrecreadchk(member, static_cast<int16_t>(listed), high, pos_low, buffer, length);
    const int16_t code = pass_over(midx, rc);
    if (code == kFiltered) {
        if (idx->curkey != nullptr) std::memcpy(idx->curkey, inst.found_key, key_length(idx));
        return fail(kFiltered, keyno);
    }
    if (rc == 0) kvpartsetcur(datno, member);
    return rc;
}

}  // namespace

uint16_t kvvarlenchk(const uint32_t* length)
{
    if (length != nullptr) return 0;
    kvCur().isamerr_cod = kNoLength;
    return kNoLength;
}

int16_t kvrecmark(FCB* data, uint32_t pos_high, uint32_t pos_low)
{
    uint8_t mark[2] = {};
    const uint32_t prefix = hdr_superrole(data) != 0 ? kvvarhdrsize(data) : 0;
    const uint64_t at = ((static_cast<uint64_t>(pos_high) << 32) | pos_low) + prefix;
    const uint32_t reclen = hget16(data, hdroff::kRecLen);
    const int32_t n = reclen >= 2 ? 2 : 1;
    const int16_t err = ikvio81x(0, data, static_cast<uint32_t>(at >> 32), static_cast<uint32_t>(at), mark, n,
                                 nullptr, 0);
    if (err != 0) return err;
    return deleted_mark(mark, static_cast<uint32_t>(n)) ? static_cast<int16_t>(kDeleted) : 0;
}

int16_t kvrecreadchk(int16_t datno, int16_t filno, uint32_t pos_high, uint32_t pos_low, void* buffer,
                     uint32_t* length)
{
    EngineInstanceState& inst = kvCur();
    FCB* data = kvgetfcb(datno);
    if (data == nullptr) return fail(inst.uerr_cod, datno);
    if (currec::is_index(data)) return fail(kFileKind, datno);
    auto* image = static_cast<uint8_t*>(buffer);
    uint32_t image_length = hget16(data, hdroff::kRecLen);

    if (length != nullptr) {
        if (static_cast<int32_t>(*length) < 0) return fail(kNegativeLength, datno);
        if (*length == 0) {
            // only the current record: its length, no data
            inst.high_word = pos_high;
            const uint32_t n = VARRECLEN(datno, pos_low);
            if (n == 0) return fail(inst.uerr_cod != 0 ? inst.uerr_cod : kNoRecord, datno);
            *length = n;
            inst.high_word = pos_high;
            return static_cast<int16_t>(kvsetcurrentx(static_cast<uint16_t>(datno), pos_low, nullptr, 0,
                                                      kAllIndexes, -1));
        }
        const uint32_t room = *length;
        uint32_t got = 0;
        inst.high_word = pos_high;
        const int16_t rc = kvvarread(datno, pos_low, buffer, room, 1, &got);
        *length = got;
        if (rc != 0) return fail(static_cast<uint16_t>(rc), datno);
        image_length = got < room ? got : room;
    } else {
        inst.high_word = pos_high;
        const int16_t rc = READREC(datno, pos_low, buffer);
        if (rc != 0) return fail(static_cast<uint16_t>(rc), datno);
        if (hdr_filetype(data) == 2) {
            // a variable-length file read without a length: an active record
            // with data is wanted
            VarRecHeader h{};
            if (kvvhdrread(data, pos_high, pos_low, &h) != 0 || h.mark != VR_ACTIVE_MARK || h.record_length == 0)
                return fail(kDeleted, datno);
        } else if (deleted_mark(image, image_length)) {
            return fail(kDeleted, datno);
        }
    }

    int16_t skip = -1;
    if (filno != datno) {
        FCB* idx = kvgetfcb(filno);
        if (idx == nullptr) return fail(inst.uerr_cod, filno);
        const uint32_t k = key_length(idx);
        uint8_t key[kMaxKey];
        inst.high_word = pos_high;
        const int32_t built = kvkeyfromrec(filno, image, key, pos_low, static_cast<int32_t>(image_length));
        if (built <= 0 || std::memcmp(key, inst.found_key, k) != 0) return fail(kKeyChanged, filno);
        kvsetcurkey(filno, idx, inst.found_key, kSlotCurrent, kKeyStateValid);
        skip = filno;
    }
    inst.high_word = pos_high;
    return static_cast<int16_t>(
        kvsetcurrentx(static_cast<uint16_t>(datno), pos_low, image, image_length, kAllIndexes, skip));
}

int16_t kvkeyrecread(int16_t keyno, uint32_t pos_high, uint32_t pos_low, void* buffer, uint32_t* length)
{
    EngineInstanceState& inst = kvCur();
    if (pos_high == 0 && pos_low == 0) {
        const uint16_t code = inst.uerr_cod != 0 ? inst.uerr_cod : kNoRecord;
        kvClearOperationBits();
        return fail(code, keyno);
    }
    const int16_t datno = data_of(keyno);
    if (datno < 0) return fail(kBadKeyMap, keyno);
    FCB* idx = kvgetfcb(keyno);
    FCB* data = idx != nullptr ? kvgetfcb(datno) : nullptr;
    if (data == nullptr) return fail(inst.uerr_cod, idx == nullptr ? keyno : datno);
    if (is_host(data)) return host_key_read(data, datno, keyno, idx, pos_high, pos_low, buffer, length);
    inst.uerr_cod = 0;
    const uint16_t locked = kvisamlockrec(nullptr, pos_high, pos_low, static_cast<uint16_t>(datno));
    if (locked != 0) return static_cast<int16_t>(locked);
    const int16_t rc = kvrecreadchk(datno, keyno, pos_high, pos_low, buffer, length);
    const int16_t code = pass_over(idx, rc);
    if (code != rc) return fail(static_cast<uint16_t>(code), keyno);
    return rc;
}

int16_t kvkeyrecread0(int16_t keyno, uint32_t pos_high, uint32_t pos_low, void* buffer)
{
    return kvkeyrecread(keyno, pos_high, pos_low, buffer, nullptr);
}

uint16_t kvreadbykey(int32_t op, int16_t keyno, void* target, void* buffer, uint32_t* length)
{
    EngineInstanceState& inst = kvCur();
    FCB* idx = kvgetfcb(keyno);
    if (idx == nullptr) return kvisamerr(inst.uerr_cod, keyno);
    if (!currec::is_index(idx) || idx->curkey == nullptr) return kvisamerr(kFileKind, keyno);
    if (target == nullptr) return kvisamerr(33, keyno);
    auto* key = static_cast<uint8_t*>(target);
    if ((inst.user_profile & 0x1) == 0 && inst.read_target_stored == 0) {
        const bool high_end = op == kKeyOpGrt || op == kKeyOpLesEq;
        if ((high_end ? kvtargetkeymax(keyno, key) : kvtargetkey(keyno, key)) == nullptr) return inst.isamerr_cod;
    }
    const uint32_t k = key_length(idx);
    const uint32_t room = length != nullptr ? *length : 0;

    if (op == kKeyOpEql) {
        const uint32_t suffix = position_bytes(idx, keyno);
        if (suffix == 0 || suffix > k || !all_zero(key + k - suffix, suffix)) {
            std::memcpy(inst.found_key, key, k);
            const uint32_t low = EQLKEY(keyno, inst.found_key);
            return static_cast<uint16_t>(kvkeyrecread(keyno, inst.high_word, low, buffer, length));
        }
        // the first duplicate of the value: the least key not below the
        // target, when its value part is the target's
        const uint32_t low = GRTEQKEY(keyno, key, inst.found_key);
        const uint32_t high = inst.high_word;
        if ((low != 0 || high != 0) && std::memcmp(inst.found_key, key, k - suffix) != 0) {
            inst.uerr_cod = 0;
            return kvisamerr(kNoRecord, keyno);
        }
        return static_cast<uint16_t>(kvkeyrecread(keyno, high, low, buffer, length));
    }

    uint8_t from[kMaxKey];
    std::memcpy(from, key, k);
    for (;;) {
        const uint32_t low = search(op, keyno, from, inst.found_key);
        const int16_t rc = kvkeyrecread(keyno, inst.high_word, low, buffer, length);
        if (rc != kFiltered) return static_cast<uint16_t>(rc);
        // on from the rejected record's key, strictly beyond it
        std::memcpy(from, idx->curkey, k);
        if (op == kKeyOpGrtEq) op = kKeyOpGrt;
        if (op == kKeyOpLesEq) op = kKeyOpLes;
        if (length != nullptr) *length = room;
    }
}
