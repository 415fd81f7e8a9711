// The copy of a data file's active records and resources into the new
// file of a compaction: slot by slot from a fixed-length file, unit by unit
// from a variable-length one.
//
// Invariants:
// - The old file is only read, except that a damaged stretch of a
//   variable-length file becomes one free unit when damage may be freed.
// - The walk ends at the file's real size, as the rebuild's data pass does,
//   not at the header's logical end: a header whose end was lowered hides
//   no record from the copy (the old file is deleted once the copy took its
//   place), and one whose end lies past the file reads nothing beyond it.
//   Past the last unit only the filler of an extension (0xFF) may follow;
//   a record the file's end cuts is damage (1107, never freed: a rebuild
//   keeps its bytes aside).
// - Every record reaches the copy whole, in the copy's record form: the
//   record word (0) when the copy keeps one, then the record plain, or the
//   length word and the compressed bytes (word 0 and the plain record when
//   the module does not shorten it).
// - Identity values are not handed out while records are copied: a record
//   keeps the value it has.
// - The copy's serial number ends no lower than the old file's, so that
//   records added later never repeat a serial number a copied record holds.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/instance.h"
#include "base/winfile.h"
#include "crypto/cmprec.h"
#include "crypto/secure_zero.h"
#include "files/dar.h"
#include "files/fcb.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/nodepool.h"
#include "files/records.h"
#include "files/resources.h"
#include "files/serial.h"
#include "files/varrec.h"
#include "isam/isam.h"
#include "maint/compact.h"
#include "maint/rebuild.h"
#include "platform/seam.h"

namespace {

constexpr int16_t kEndErr = 30;
constexpr int16_t kReadEndErr = 36;
constexpr int16_t kNoBufferErr = 120;
constexpr int16_t kNoCompressBufferErr = 936;
constexpr int16_t kDamageErr = 1107;
constexpr int16_t kTooManyErr = 512;
constexpr int16_t kDuplicateResource = 405;
constexpr int16_t kFileKindErr = 48;
constexpr int16_t kRecordLengthErr = 122;
constexpr uint32_t kFeatCompressed = 0x200;
constexpr uint32_t kFeatWord = 0x8000;
constexpr uint32_t kIsamRecordOp = 0x8;   // opflags2: a stored image is written as it is
constexpr uint32_t kEngineResType = 0;
constexpr uint32_t kLayoutMapsNumber = 17;
constexpr uint16_t kFillerMark = 0xFFFF;
constexpr uint32_t kFillerWindow = 65536;

uint32_t hi(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
uint32_t lo(uint64_t v) { return static_cast<uint32_t>(v); }

// What one copy needs besides its two files.
struct Copy {
    int16_t newno;
    int16_t oldno;
    FCB* copy;
    FCB* old;
    bool variable;       // the copy is variable-length
    bool compressed;     // the copy stores the length word
    bool word;           // the copy stores the record word
    bool reserial;
    uint8_t* stored = nullptr;   // the stored image: record word, length word, bytes
    uint32_t stored_size = 0;
    uint16_t saved_offset = 0;
    int16_t saved_length = 0;
    uint32_t saved_rt3 = 0;

    Copy(int16_t n, int16_t o, FCB* c, FCB* f, int32_t serial1, int32_t serial_length)
        : newno(n), oldno(o), copy(c), old(f), variable(hdr_filetype(c) == 2),
          compressed((xget32(c, xhdroff::kFileFeatures) & kFeatCompressed) != 0),
          word((xget32(c, xhdroff::kFileFeatures) & kFeatWord) != 0), reserial(serial1 > 0)
    {
        saved_offset = c->serial_seg_offset;
        saved_length = c->serial_seg_length;
        saved_rt3 = c->rtflags3;
        c->serial_seg_offset = static_cast<uint16_t>(reserial ? serial1 : 0);
        c->serial_seg_length = static_cast<int16_t>(reserial ? serial_length : 0);
        c->rtflags3 |= kRt3IdentityOff;
    }
    ~Copy()
    {
        copy->serial_seg_offset = saved_offset;
        copy->serial_seg_length = saved_length;
        copy->rtflags3 = (copy->rtflags3 & ~kRt3IdentityOff) | (saved_rt3 & kRt3IdentityOff);
        if (stored != nullptr) {
            if (old->enc_keylen != 0) kvSecureZero(stored, stored_size);
            plat().base.mem_free(stored);
        }
    }
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;
};

// The stored-image buffer for a record of `length` bytes: record length +
// 4 (+ 4 for the record word). 0 or 936.
int16_t stored_room(Copy& c, uint32_t length)
{
    const uint64_t need = uint64_t{length} + kCmprecWordBytes + (c.word ? kCmprecWordBytes : 0);
    if (need <= c.stored_size) return 0;
    if (need > 0x7FFFFFFFu) return kNoCompressBufferErr;
    if (c.stored != nullptr) {
        if (c.old->enc_keylen != 0) kvSecureZero(c.stored, c.stored_size);
        plat().base.mem_free(c.stored);
    }
    c.stored_size = 0;
    c.stored = static_cast<uint8_t*>(plat().base.mem_calloc(1, static_cast<size_t>(need)));
    if (c.stored == nullptr) return kNoCompressBufferErr;
    c.stored_size = static_cast<uint32_t>(need);
    return 0;
}

// One active record into the copy. 0 or the error.
int16_t put_record(Copy& c, uint8_t* image, uint32_t length)
{
    EngineInstanceState& inst = kvCur();
    int16_t err = 0;
    if (c.reserial && c.variable && (c.word || c.compressed)) {
        // a record with record words takes no serial number with its space
        kvupdserial(nullptr, 0, 1, &err, c.copy, c.newno);
        if (err != 0) return err;
    }
    if (!c.variable) {
        const uint32_t low = NEWREC(c.newno);
        const uint32_t high = inst.high_word;
        if (low == 0 && high == 0) return static_cast<int16_t>(inst.uerr_cod);
        if (c.reserial) kvputsernum(c.copy, image, length);
        inst.high_word = high;
        return WRITEREC(c.newno, low, image);
    }
    if (!c.word && !c.compressed) {
        // the record as it is, its serial number taken with its space
        const uint32_t low = NEWVARREC(c.newno, length);
        const uint32_t high = inst.high_word;
        if (low == 0 && high == 0) return static_cast<int16_t>(inst.uerr_cod);
        if (c.reserial) kvputsernum(c.copy, image, length);
        inst.high_word = high;
        return WRITEVARREC(c.newno, low, image, length);
    }
    if (c.reserial) kvputsernum(c.copy, image, length);
    err = stored_room(c, length);
    if (err != 0) return err;
    uint8_t* at = c.stored;
    if (c.word) {
        wr32(at, 0);
        at += kCmprecWordBytes;
    }
    uint32_t tail = length;
    if (c.compressed) {
        const uint32_t room = c.stored_size - static_cast<uint32_t>(at - c.stored);
        if (kvCompressRecord(c.copy, image, length, at, room, &tail) != 0) {
            // the module failed: the record goes in as it is
            wr32(at, 0);
            std::memcpy(at + kCmprecWordBytes, image, length);
            tail = length + kCmprecWordBytes;
        }
    } else {
        std::memcpy(at, image, length);
    }
    const uint8_t* data = c.stored;
    const uint32_t data_length = static_cast<uint32_t>(at - c.stored) + tail;
    const uint32_t low = NEWVARREC(c.newno, data_length);
    const uint32_t high = inst.high_word;
    if (low == 0 && high == 0) return static_cast<int16_t>(inst.uerr_cod);
    const uint32_t saved = inst.opflags2;
    if (c.compressed) inst.opflags2 |= kIsamRecordOp;
    inst.high_word = high;
    err = WRITEVARREC(c.newno, low, data, data_length);
    inst.opflags2 = saved;
    return err;
}

// Whether the resource (type, number) stays the engine's own.
bool engine_resource(uint32_t type, uint32_t number, bool variable)
{
    if (type != kEngineResType) return false;
    return number == 2 || number == 6 || number == 7 || number == 8 || (variable && number == kLayoutMapsNumber);
}

// The resource at pos of the old file into the copy. 0 or the error.
int16_t put_resource(Copy& c, uint64_t pos, uint32_t body, bool variable_old)
{
    EngineInstanceState& inst = kvCur();
    if (body == 0 || pos == hget64(c.old, hdroff::kResAnchor)) return 0;
    uint8_t* buf = rblbuf(std::max<uint32_t>(body, 16));
    if (buf == nullptr) return kNoBufferErr;
    uint8_t key[8] = {};
    if (hdr_is_huge(c.old)) {
        wr32(key, hi(pos));
        wr32(key + 4, lo(pos));
    } else {
        wr32(key, lo(pos));
    }
    inst.uerr_cod = 0;
    if (kvGetResource(c.oldno, key, buf, body, kResAtPosition) == 0 && inst.uerr_cod != 0)
        return static_cast<int16_t>(inst.uerr_cod);
    const uint32_t type = rd32(buf);
    const uint32_t number = rd32(buf + 4);
    if (engine_resource(type, number, variable_old)) return 0;
    int16_t rc = 0;
    if (type == kDarType) {
        // the copy makes its own anchor; an entry goes in through the DAR
        // bookkeeping, which counts it
        if (body < kDarBytes || rd32(buf + 16) == 0) return 0;
        rc = kvAddDarEntry(c.newno, buf, body);
    } else {
        rc = kvAddResource(c.newno, buf, body);
    }
    if (rc == kDuplicateResource) rc = 0;
    inst.uerr_cod = static_cast<uint16_t>(rc);
    return rc;
}

// The record's progress count: 0, or 869 when the caller asked to stop.
int16_t counted() { return rblcount(kRebuildEventRecords); }

// The old file's size on disk, its segments together: 0 and *size, or the
// error.
int16_t real_size(FCB* f, uint64_t* size)
{
    EngineInstanceState& inst = kvCur();
    uint32_t high = 0;
    const uint32_t low = kvSegmentedFileSize(&high, f, f->oshandle);
    *size = uint64_t{high} << 32 | low;
    if (*size != ~0ull) return 0;
    return static_cast<int16_t>(inst.uerr_cod != 0 ? inst.uerr_cod : kReadEndErr);
}

// Whether every byte from pos to end is the filler an extension writes.
// 0 and *filler, or the read's error.
int16_t only_filler(FCB* f, uint64_t pos, uint64_t end, bool* filler)
{
    std::vector<uint8_t> window(static_cast<size_t>(std::min<uint64_t>(kFillerWindow, end - pos)));
    *filler = false;
    for (uint64_t at = pos; at < end;) {
        const auto want = static_cast<uint32_t>(std::min<uint64_t>(window.size(), end - at));
        uint32_t done = 0;
        const int16_t rc = kviocount(0, f, hi(at), lo(at), window.data(), static_cast<int32_t>(want), &done);
        if (rc != 0) return rc;
        if (done != want) return kReadEndErr;
        if (std::any_of(window.begin(), window.begin() + want, [](uint8_t b) { return b != 0xFF; })) return 0;
        at += want;
    }
    *filler = true;
    return 0;
}

// The engine's record and resource reads stop at the header's logical end.
// While the copy walks, the old file's logical end (in memory only) is the
// last byte of the file, so that what lies past a lowered end is read too;
// the header's own value comes back with the walk's end.
struct Reach {
    FCB* f;
    uint64_t saved;
    Reach(FCB* old, uint64_t size) : f(old), saved(hget64(old, hdroff::kNumrec))
    {
        if (size > 0 && saved < size - 1) hset64(f, hdroff::kNumrec, size - 1);
    }
    ~Reach() { hset64(f, hdroff::kNumrec, saved); }
    Reach(const Reach&) = delete;
    Reach& operator=(const Reach&) = delete;
};

// After the walk: the copy's serial number not below the old file's.
void keep_serial(Copy& c)
{
    if (c.reserial) return;
    const uint64_t old_serial = hdr_is_extended(c.old) ? hget64(c.old, hdroff::kSerial) : hget32(c.old, hdroff::kSerial);
    if (hdr_is_extended(c.copy)) {
        if (hget64(c.copy, hdroff::kSerial) < old_serial) hset64(c.copy, hdroff::kSerial, old_serial);
    } else if (hget32(c.copy, hdroff::kSerial) < old_serial) {
        hset32(c.copy, hdroff::kSerial, static_cast<uint32_t>(std::min<uint64_t>(old_serial, 0xFFFFFFFFu)));
    }
}


// The two open files of a copy, the old one of file type `type`: 0, the
// lookup's code, or 48 for another type.
int16_t copy_files(int16_t newno, int16_t oldno, uint16_t type, FCB** copy, FCB** old)
{
    *copy = kvgetfcb(newno);
    *old = kvgetfcb(oldno);
    if (*copy == nullptr || *old == nullptr) return static_cast<int16_t>(kvCur().uerr_cod);
    return hdr_filetype(*old) == type ? 0 : kFileKindErr;
}

}  // namespace

int16_t cmpcopyfix(int16_t newno, int16_t oldno, uint16_t reclen, int32_t serial1, int32_t serial_length,
                   const void* layout)
{
    (void)layout;
    EngineInstanceState& inst = kvCur();
    FCB* copy = nullptr;
    FCB* old = nullptr;
    if (const int16_t rc = copy_files(newno, oldno, 0, &copy, &old); rc != 0) return rc;
    // the walk steps by the records' own length (0 would never move on)
    if (reclen == 0 || reclen != hget16(old, hdroff::kRecLen)) return kRecordLengthErr;
    uint64_t size = 0;
    if (const int16_t rc = real_size(old, &size); rc != 0) return rc;
    Copy c(newno, oldno, copy, old, serial1, serial_length);
    const Reach reach(old, size);
    const uint32_t hsize = old->reshdrsize;
    const uint64_t first = kvfstrecpos(old);
    for (uint64_t pos = first; pos < size;) {
        uint8_t* buf = rblbuf(std::max<uint32_t>(reclen, hsize + 8));
        if (buf == nullptr) return kNoBufferErr;
        if (size - pos < reclen) {
            // the file ends inside a slot: the filler, or a record cut short
            bool filler = false;
            if (const int16_t rc = only_filler(old, pos, pos + 1, &filler); rc != 0) return rc;
            if (!filler) return kDamageErr;
            break;
        }
        inst.high_word = hi(pos);
        const int16_t rc = READREC(oldno, lo(pos), buf);
        inst.high_word = 0;
        if (rc == kEndErr) break;
        if (rc != 0) return rc;
        if (buf[0] == kDelStackMark) {
            pos += reclen;
            continue;
        }
        if (buf[0] == 0xFE && buf[1] == 0xFE) {
            ResourceHeader h;
            int16_t err = kvresread(old, pos, hsize, &h, 0);
            if (err != 0) return err;
            const uint64_t span = std::max<uint64_t>(h.space(), hsize + uint64_t{h.bodylen()});
            err = put_resource(c, pos, h.bodylen(), false);
            if (err != 0) return err;
            pos += std::max<uint64_t>(1, (span + reclen - 1) / reclen) * reclen;
            continue;
        }
        int16_t err = put_record(c, buf, reclen);
        if (err == 0) err = counted();
        if (err != 0) return err;
        pos += reclen;
    }
    keep_serial(c);
    inst.uerr_cod = 0;
    return 0;
}

int16_t cmpcopyvar(int16_t newno, int16_t oldno, uint16_t reclen, int32_t serial1, int32_t serial_length,
                   const void* layout, CompactBlock* block)
{
    (void)reclen;
    (void)layout;
    EngineInstanceState& inst = kvCur();
    FCB* copy = nullptr;
    FCB* old = nullptr;
    if (const int16_t rc = copy_files(newno, oldno, 2, &copy, &old); rc != 0) return rc;
    uint64_t end = 0;
    if (const int16_t rc = real_size(old, &end); rc != 0) return rc;
    Copy c(newno, oldno, copy, old, serial1, serial_length);
    const Reach reach(old, end);
    const bool stop_on_damage = block == nullptr || block->stop_on_damage != 0;
    const uint32_t hsize = kvvarhdrsize(old);
    const uint64_t limit = end / hsize + 1;
    uint64_t units = 0;
    // a plain file's first unit lies at its first node position, past the
    // header area (which may be larger than a node)
    const uint64_t first = hdr_superrole(old) == 2 ? old->nodesize : kvfirstnode(old);
    for (uint64_t pos = first; pos < end;) {
        if (++units > limit) return kTooManyErr;
        bool filler = false;
        if (end - pos < hsize) {
            // no room for a unit header: the extension's filler, or damage
            if (const int16_t rc = only_filler(old, pos, end, &filler); rc != 0) return rc;
            if (filler) break;
            return kDamageErr;
        }
        VarRecHeader h{};
        int16_t rc = kvvhdrread(old, hi(pos), lo(pos), &h);
        if (rc != 0) return rc;
        if (h.mark == kFillerMark) {
            // the unused space an extension added after the last unit
            if (rc = only_filler(old, pos, end, &filler); rc != 0) return rc;
            if (filler) break;
        }
        const bool marked = kvvhdrmark(&h) == 0;
        const bool holds_bytes = h.mark == VR_ACTIVE_MARK || h.mark == VR_RESOURCE_MARK;
        // the file ends inside the record: not a stretch to free
        if (marked && holds_bytes && pos + hsize + h.record_length > end) return kDamageErr;
        if (marked && holds_bytes && h.space_length > h.record_length && pos + h.space_length > end &&
            rblnextunit(old, pos, hsize, end) == end) {
            // the file ends inside the unit's slack, and no unit starts
            // inside what it claims: the unit ends with the file
            h.space_length = static_cast<uint32_t>(end - pos);
        }
        bool sound = marked && h.space_length >= hsize && pos + h.space_length <= end;
        if (sound && holds_bytes) {
            sound = h.record_length < h.space_length;
            if (sound && pos + h.space_length < end) {
                // a unit not followed by one must itself be plausible
                VarRecHeader next{};
                const uint64_t at = pos + h.space_length;
                bool followed = kvvhdrread(old, hi(at), lo(at), &next) == 0 && kvvhdrmark(&next) == 0;
                if (!followed && next.mark == kFillerMark) {
                    if (rc = only_filler(old, at, end, &followed); rc != 0) return rc;
                }
                if (!followed) {
                    uint8_t raw[kVarHdrSuperHuge] = {};
                    wr16(raw, h.mark);
                    wr32(raw + 2, h.space_length);
                    wr32(raw + 6, h.record_length);
                    wr32(raw + 10, h.member_id);
                    sound = rblvhdrvalid(old, raw, pos, end, 0) == 1;
                }
            }
        }
        if (!sound) {
            if (stop_on_damage) return kDamageErr;
            const uint64_t next = rblnextunit(old, pos, hsize, end);
            if (next - pos > 0xFFFFFFFFu || next <= pos) return kDamageErr;
            VarRecHeader free_unit{};
            free_unit.mark = VR_FREE_MARK;
            free_unit.space_length = static_cast<uint32_t>(next - pos);
            free_unit.member_id = marked ? h.member_id : 0;
            rc = kvvhdrwrite(old, hi(pos), lo(pos), &free_unit);
            if (rc != 0) return rc;
            pos = next;
            continue;
        }
        if (h.mark == VR_RESOURCE_MARK) {
            ResourceHeader rh;
            rc = kvresread(old, pos, old->reshdrsize, &rh, 0);
            if (rc == 0) rc = put_resource(c, pos, rh.bodylen(), true);
            if (rc != 0) return rc;
        } else if (h.mark == VR_ACTIVE_MARK && h.record_length > 0) {
            inst.high_word = hi(pos);
            inst.uerr_cod = 0;
            const uint32_t length = VARRECLEN(oldno, lo(pos));
            if (length == 0 && inst.uerr_cod != 0) return static_cast<int16_t>(inst.uerr_cod);
            if (length > 0) {
                uint8_t* buf = rblbuf(length);
                if (buf == nullptr) return kNoBufferErr;
                inst.high_word = hi(pos);
                rc = READVARREC(oldno, lo(pos), buf, length);
                if (rc == 0) rc = put_record(c, buf, length);
                if (rc == 0) rc = counted();
                if (rc != 0) return rc;
            }
        }
        inst.high_word = 0;
        pos += h.space_length;
    }
    inst.high_word = 0;
    keep_serial(c);
    inst.uerr_cod = 0;
    return 0;
}
