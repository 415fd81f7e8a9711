// Key building of the index rebuild: one walk over the data file, the key
// of every active record with its position through the external sort, and
// the sorted keys handed to the ordered key loader.
//
// Invariants:
// - A sort record is the key as the key assembly builds it, followed for a
//   unique index by the record position (with 8-byte positions the high
//   word, then the low word, each in little-endian byte order); the sort
//   orders whole records by unsigned bytes, so of equal keys the one whose
//   position bytes sort first is loaded and the others are duplicates.
// - A record rejected for the purge (a bad serial number, a key the
//   assembly cannot build, a key the partition host's global unique index
//   holds for another record; with kRebuildPurge and a stream) never
//   reaches the sort: the purge deletes it, so it must not take an index
//   entry from a record that stays. The host's global entry is therefore
//   made before the sort: of two records of one member sharing a key, the
//   first in walk order keeps it in the host's and the member's index.
// - Every road out of a failure abandons the sort (its work files go)
//   unless the sort has released itself (end of data, 1135), and leaves
//   the loader idle.
#include <cstdio>
#include <cstring>

#include "base/helpers_console.h"
#include "base/instance.h"
#include "base/status_log.h"
#include "files/close.h"
#include "files/dar.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/open.h"
#include "files/varrec.h"
#include "isam/isam.h"
#include "isam/keyasm.h"
#include "isam/keyseg.h"
#include "isam/partition.h"
#include "maint/keyload.h"
#include "maint/rblreject.h"
#include "maint/rblwalk.h"
#include "maint/rebuild.h"
#include "maint/sort.h"

namespace {

constexpr uint16_t kNotOpenErr = 26;
constexpr uint16_t kNoDataFileErr = 614;
constexpr uint16_t kKeyLengthErr = 115;
constexpr uint16_t kNotExclusiveErr = 62;
constexpr uint16_t kDuplicateLoad = 59;
constexpr uint16_t kNoFieldErr = 445;
constexpr uint16_t kDataOpenMode = 0x2002;
constexpr uint16_t kRestrictedOpen = 0x1 | 0x8;   // shared or read-only
constexpr uint32_t kKeyRoom = 1032;
constexpr uint16_t kSerialAgain = 0xFFFF;
constexpr uint16_t kDuplicateErr = 2;
constexpr uint32_t kXmMember = 0x1000000;        // a partition member
constexpr uint32_t kXmGlobalKeys = 0x2000000;    // a host keeping global unique entries
constexpr uint8_t kKeyTypePartition = 0x60;      // key type bits of the partition classes

const char* const kWriteText = "Writing index file...";

uint32_t rd32be(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// The serial field the index numbers records by: its record offset and
// length, or length 0 when there is none to check.
struct SerialField {
    uint32_t offset = 0;
    uint32_t length = 0;
};

// One index's key building.
struct KeyRun {
    int16_t keyno = 0;
    int16_t datno = 0;
    FCB* index = nullptr;
    FCB* data = nullptr;
    FCB* serial_hdr = nullptr;    // the header keeping the serial number: the data file's, or its host's
    FCB* identity = nullptr;      // the file whose identity descriptor this walk raises, or null
    const char* data_name = "";
    FILE* stream = nullptr;
    bool images = false;          // the stream takes reject entries (kRebuildPurge)
    bool restricted = false;      // the data file is open shared or read-only
    bool huge = false;            // the data file has 8-byte positions
    bool dup = false;             // the index allows duplicates
    uint32_t keylen = 0;
    uint16_t record_size = 0;
    SerialField serial;
    bool serial_raised = false;
    bool dup_heading = false;
    bool serial_heading = false;
    int32_t duplicates = 0;
    int32_t bad_serials = 0;
    uint16_t fail_file = 0;
    SortContext* sort = nullptr;
    bool loading = false;
    int16_t host_index = -1;      // the host's global unique index the keys also go to
    bool host_huge = false;

    uint16_t fail(uint16_t code, int16_t file)
    {
        fail_file = static_cast<uint16_t>(file);
        return code;
    }
};

// Steps 2 and 4: every serial segment of the index located and recorded
// for the data file (kvsersegpos compares with a recorded place: 554, and
// refuses to record one on a file not open exclusively: 62).
uint16_t locate_serial(KeyRun& r)
{
    const IsamKeySeg* segs = kvCur().key_segs[r.keyno];
    bool any = false;
    for (int i = 0; i < kMaxKeySegs && segs[i].offset != -1; ++i) {
        const int32_t base = segs[i].mode & kKeySegModeMask;
        if (base != 3 && base != kSegSerialByField) continue;
        const uint16_t rc = kvsersegpos(r.data, &r.data->serial_seg_offset, &r.data->serial_seg_length, r.keyno, i,
                                        nullptr);
        if (rc != 0) return rc;
        any = true;
    }
    const uint16_t word = r.data->serial_seg_offset;
    if (any && word != 0 && word != kSerialAgain && r.data->serial_seg_length > 0) {
        r.serial.offset = word - 1u;
        r.serial.length = static_cast<uint32_t>(r.data->serial_seg_length);
    }
    return 0;
}

// Step 5: the host's index of the same relative key, when the data file
// is a partition member whose host keeps globally unique keys and this
// index is one of them (unique, not the partition index, no class bits).
void find_host_index(KeyRun& r)
{
    EngineInstanceState& inst = kvCur();
    if ((hdr_xmode(r.data) & kXmMember) == 0 || r.dup) return;
    FCB* host = inst.partition_rebuild_host != nullptr ? inst.partition_rebuild_host : r.data->pt_host;
    if (host == nullptr || (hdr_xmode(host) & kXmGlobalKeys) == 0) return;
    inst.key_building_partition = 1;
    if ((r.index->hdr[hdroff::kKeyFlags] & kKeyTypePartition) != 0) return;
    const int32_t relkey = inst.key_maps[r.keyno].relative_key;
    if (relkey == kvpartkeynum(host) || relkey < 0 || relkey >= kIndexListSlots) return;
    const uint16_t slot = inst.index_lists[host->filno][relkey];
    if (slot == kIndexListEnd || slot == kIndexListMember) return;
    r.host_index = static_cast<int16_t>(slot);
    r.host_huge = hdr_is_huge(host);
}

uint64_t header_serial(const FCB* data)
{
    const uint64_t low = hget32(data, hdroff::kSerial);
    return hdr_is_extended(data) ? low | (static_cast<uint64_t>(xget32(data, hdroff::kSerial)) << 32) : low;
}

// The record's serial value, and whether it is all ones (the low word's
// bytes, and with an extended header the high word's too).
bool serial_value(const KeyRun& r, const uint8_t* image, uint32_t length, uint64_t* value, bool* all_ones)
{
    const uint32_t n_low = r.serial.length < 4 ? r.serial.length : 4;
    uint32_t n = n_low;
    if (hdr_is_extended(r.data) && r.serial.length > 4) n = r.serial.length < 8 ? r.serial.length : 8;
    if (uint64_t{r.serial.offset} + n > length) return false;
    const uint8_t* at = image + r.serial.offset;
    uint64_t v = 0;
    bool ones = true;
    for (uint32_t i = 0; i < n; ++i) {
        v |= static_cast<uint64_t>(at[i]) << (8 * i);
        ones = ones && at[i] == 0xFF;
    }
    *value = v;
    *all_ones = ones;
    return true;
}

// The record length a listing shows: the fixed length, or a
// variable-length record's from its unit header (-1 when unreadable).
int32_t listed_length(const KeyRun& r, uint64_t pos)
{
    if (hdr_filetype(r.data) != 2) return hget16(r.data, hdroff::kRecLen);
    VarRecHeader h{};
    if (kvvhdrread(r.data, static_cast<uint32_t>(pos >> 32), static_cast<uint32_t>(pos), &h) != 0) return -1;
    return static_cast<int32_t>(h.record_length);
}

// The serial check of one record: 0 (*rejected when it goes to the purge)
// or the reject stream's error.
uint16_t check_serial(KeyRun& r, uint64_t pos, const uint8_t* image, uint32_t length, bool* rejected)
{
    uint64_t value = 0;
    bool ones = false;
    if (r.serial.length == 0 || !serial_value(r, image, length, &value, &ones)) return 0;
    if (value <= header_serial(r.serial_hdr)) return 0;
    if (!ones) {
        if (r.restricted) return 0;
        hset32(r.serial_hdr, hdroff::kSerial, static_cast<uint32_t>(value));
        if (hdr_is_extended(r.serial_hdr))
            xset32(r.serial_hdr, hdroff::kSerial, static_cast<uint32_t>(value >> 32));
        r.serial_raised = true;
        return 0;
    }
    ++r.bad_serials;
    if (r.stream == nullptr) return 0;
    if (r.images) {
        *rejected = true;
        const int16_t rc = rblrejwrite(r.huge ? 1 : 0, static_cast<uint32_t>(pos >> 32), static_cast<uint32_t>(pos),
                                       length, reinterpret_cast<void**>(&r.stream));
        return static_cast<uint16_t>(rc);
    }
    if (!r.serial_heading) rbl::list_serial_heading(r.stream, r.data_name, r.keyno);
    r.serial_heading = true;
    rbl::list_serial(r.stream, pos, static_cast<int32_t>(length), fcb_is_memfile(fcb_physical(r.data)));
    return 0;
}

// A record whose key cannot be built (445) goes to the purge.
uint16_t reject_unkeyed(KeyRun& r, uint64_t pos, uint32_t length)
{
    const auto high = static_cast<uint32_t>(pos >> 32);
    const auto low = static_cast<uint32_t>(pos);
    const int16_t rc = rblrejwrite(r.huge ? 1 : 0, high, low, length, reinterpret_cast<void**>(&r.stream));
    if (rc != 0) return static_cast<uint16_t>(rc);
    char text[160];
    std::snprintf(text, sizeof text, "Rebuild marked %d length record at offset %04x-%08xx deleted due to error %d",
                  static_cast<int32_t>(length), high, low, kNoFieldErr);
    kvLogStatus(text, -199);
    kvConsolePrint("\n%s", text);
    ++r.duplicates;
    return 0;
}

// Step 7 and 8: the walk, every keyed record into the sort.
uint16_t build(KeyRun& r)
{
    EngineInstanceState& inst = kvCur();
    rbl::RecordWalk walk(r.data);
    uint8_t key[kKeyRoom];
    uint8_t record[kKeyRoom + 8];
    for (;;) {
        uint64_t pos = 0;
        const uint16_t step = walk.next(&pos);
        if (step == 1) return 0;
        if (step != 0) return r.fail(step, r.datno);
        uint8_t* image = nullptr;
        uint32_t length = 0;
        if (const uint16_t rc = rbl::read_record(r.datno, r.data, pos, &image, &length); rc != 0)
            return r.fail(rc, r.datno);
        if (r.identity != nullptr) {
            if (const int16_t rc = rblidentity(r.data, pos, image, length, r.datno); rc != 0)
                return r.fail(static_cast<uint16_t>(rc), r.datno);
        }
        bool rejected = false;
        if (const uint16_t rc = check_serial(r, pos, image, length, &rejected); rc != 0) return r.fail(rc, r.datno);
        if (!rejected) {
            const auto high = static_cast<uint32_t>(pos >> 32);
            const auto low = static_cast<uint32_t>(pos);
            inst.isamerr_cod = 0;
            inst.high_word = high;
            const int32_t built = kvkeyfromrecn(r.keyno, r.datno, r.index, r.data, image, key,
                                                static_cast<int32_t>(r.keylen), low, static_cast<int32_t>(length));
            inst.high_word = 0;
            const uint16_t why = inst.isamerr_cod;
            bool taken = false;   // by another record in the host's index
            if (built > 0 && r.host_index >= 0) {
                // before the sort: a record rejected here is purged, so it
                // must not take the member index's entry from its twin
                const int16_t rc = kvpartaddkey(r.host_index, key, kvpartownno(r.data), kvpartgen(r.data),
                                                r.host_huge ? 1 : 0);
                if (rc == kDuplicateErr && r.images && r.stream != nullptr) {
                    taken = true;
                    ++r.duplicates;
                    const int16_t w = rblrejwrite(r.huge ? 1 : 0, high, low, length, reinterpret_cast<void**>(&r.stream));
                    if (w != 0) return r.fail(static_cast<uint16_t>(w), r.datno);
                } else if (rc != 0) {
                    return r.fail(static_cast<uint16_t>(rc), r.host_index);
                }
            }
            if (built > 0 && !taken) {
                std::memcpy(record, key, r.keylen);
                if (!r.dup) {
                    uint32_t n = r.keylen;
                    if (r.huge) {
                        wr32(record + n, high);
                        n += 4;
                    }
                    wr32(record + n, low);
                }
                if (const int16_t rc = kvsortput(r.sort, record); rc != 0)
                    return r.fail(static_cast<uint16_t>(rc), r.keyno);
            } else if (built <= 0 && why == kNoFieldErr && r.images && r.stream != nullptr) {
                if (const uint16_t rc = reject_unkeyed(r, pos, length); rc != 0) return r.fail(rc, r.datno);
            } else if (built <= 0 && why != 0) {
                return r.fail(why, r.datno);
            }
        }
        if (const int16_t stop = rblcount(kRebuildEventKeys); stop != 0) return r.fail(static_cast<uint16_t>(stop), r.keyno);
    }
}

// A sorted key the loader refused as not above the one before it.
uint16_t reject_duplicate(KeyRun& r, const uint8_t* record, uint64_t pos)
{
    ++r.duplicates;
    if (r.stream == nullptr) return 0;
    const auto high = static_cast<uint32_t>(pos >> 32);
    const auto low = static_cast<uint32_t>(pos);
    if (r.images) {
        const int16_t rc = rblreject(reinterpret_cast<void**>(&r.stream), 0, r.data, high, low, r.datno);
        return static_cast<uint16_t>(rc);
    }
    if (!r.dup_heading) rbl::list_duplicate_heading(r.stream, r.data_name, r.keyno);
    r.dup_heading = true;
    rbl::list_duplicate(r.stream, pos, listed_length(r, pos), record, r.keylen);
    return 0;
}

// Steps 9 and 10: the sorted records to the loader. The sort is released
// here on every road (by its end or abandoned).
uint16_t load(KeyRun& r)
{
    EngineInstanceState& inst = kvCur();
    rblphase(kWriteText);
    uint8_t record[kKeyRoom + 8];
    for (;;) {
        const int16_t got = kvsortget(r.sort, record);
        if (got == kSortEnd || got == kSortCountErr) {
            r.sort = nullptr;   // released by the sort itself
            if (got == kSortCountErr) return r.fail(kSortCountErr, r.keyno);
            break;
        }
        if (got != 0) return r.fail(static_cast<uint16_t>(got), r.keyno);
        uint64_t pos = 0;
        if (r.dup) {
            const uint32_t low = rd32be(record + r.keylen - 4);
            const uint32_t high = hdr_is_huge(r.index) ? rd32be(record + r.keylen - 8) : 0;
            pos = rbl::pos64(high, low);
        } else {
            const uint8_t* tail = record + r.keylen;
            pos = r.huge ? rbl::pos64(rd32(tail), rd32(tail + 4)) : rd32(tail);
        }
        inst.high_word = static_cast<uint32_t>(pos >> 32);
        const int16_t rc = loadkey(static_cast<uint16_t>(r.keyno), record, static_cast<uint32_t>(pos),
                                   r.loading ? kLoadNext : kLoadFirst);
        inst.high_word = 0;
        if (rc == 0) {
            r.loading = true;
        } else if (rc == kDuplicateLoad) {
            if (const uint16_t bad = reject_duplicate(r, record, pos); bad != 0) return r.fail(bad, r.datno);
        } else {
            return r.fail(static_cast<uint16_t>(rc), r.keyno);
        }
        if (const int16_t stop = rblcount(kRebuildEventKeys); stop != 0) return r.fail(static_cast<uint16_t>(stop), r.keyno);
    }
    if (r.loading) {
        r.loading = false;
        const int16_t rc = loadkey(static_cast<uint16_t>(r.keyno), nullptr, 0, kLoadFinish);
        if (rc != 0) return r.fail(static_cast<uint16_t>(rc), r.keyno);
    }
    return 0;
}

uint16_t run(KeyRun& r)
{
    EngineInstanceState& inst = kvCur();
    if (inst.key_maps == nullptr || r.keyno >= inst.key_map_slots || inst.key_maps[r.keyno].kv_rvmap != r.datno)
        return r.fail(kNoDataFileErr, r.keyno);
    r.keylen = hget16(r.index, hdroff::kKeyLen);
    if (r.keylen == 0 || r.keylen > 1024) return r.fail(kKeyLengthErr, r.keyno);
    r.dup = (r.index->dupflag & 1) != 0;
    r.huge = hdr_is_huge(r.data);
    r.restricted = (hdr_filemode(r.data) & kRestrictedOpen) != 0;
    // a member inside a partition rebuild numbers its records by its host's
    // header and, lacking a descriptor of its own, by its host's identity
    FCB* host = (hdr_xmode(r.data) & kXmMember) != 0 ? inst.partition_rebuild_host : nullptr;
    r.serial_hdr = host != nullptr ? host : r.data;
    if (inst.identity_pending != 0) {
        r.identity = rblidentkeeper(r.data);
        if (r.identity != nullptr && r.restricted) return r.fail(kNotExclusiveErr, r.datno);
    }
    const uint16_t saved_word = r.data->serial_seg_offset;
    const int16_t saved_length = r.data->serial_seg_length;
    if (const uint16_t rc = locate_serial(r); rc != 0) return r.fail(rc, r.datno);
    const bool place_changed = r.data->serial_seg_offset != saved_word || r.data->serial_seg_length != saved_length;
    find_host_index(r);
    r.record_size = static_cast<uint16_t>(r.keylen + (r.dup ? 0 : r.huge ? 8 : 4));
    r.sort = kvsortopen(r.record_size, inst.sortFanIn, r.data);
    if (r.sort == nullptr) return r.fail(inst.uerr_cod, r.keyno);
    {
        rbl::FilterAside aside(r.data);
        if (const uint16_t rc = build(r); rc != 0) return rc;
        if (const uint16_t rc = load(r); rc != 0) return rc;
    }
    if ((r.serial_raised || place_changed) && !fcb_is_memfile(fcb_physical(r.data))) {
        if (const int16_t rc = kvwritehdr(r.data); rc != 0) return r.fail(static_cast<uint16_t>(rc), r.datno);
        if (r.serial_hdr != r.data && r.serial_raised) {
            if (const int16_t rc = kvwritehdr(r.serial_hdr); rc != 0)
                return r.fail(static_cast<uint16_t>(rc), r.serial_hdr->filno);
        }
    }
    if (r.identity != nullptr) inst.identity_pending = 0;
    return 0;
}

}  // namespace

int16_t rblkeys(int16_t keyno, int16_t datno, const char* data_name, int32_t* duplicates, const char* password,
                void** reject, int32_t reserved, int32_t purge, int32_t* bad_serials)
{
    (void)password;
    (void)reserved;
    EngineInstanceState& inst = kvCur();
    KeyRun r;
    r.keyno = keyno;
    r.datno = datno;
    r.stream = reject != nullptr ? static_cast<FILE*>(*reject) : nullptr;
    r.images = (purge & kRebuildPurge) != 0;
    r.index = kvgetfcb(keyno);
    if (r.index == nullptr) return rblerr(static_cast<int16_t>(inst.uerr_cod != 0 ? inst.uerr_cod : kNotOpenErr), keyno);
    const bool opened = data_name != nullptr;
    if (opened) {
        const int16_t rc = OPENFILE(datno, data_name, kDataOpenMode);
        if (rc != 0) return rblerr(rc, datno);
    }
    r.data = kvgetfcb(datno);
    uint16_t code = 0;
    if (r.data == nullptr) {
        code = r.fail(inst.uerr_cod != 0 ? inst.uerr_cod : kNotOpenErr, datno);
    } else {
        r.data_name = data_name != nullptr ? data_name : r.data->name;
        inst.key_building = 1;
        if ((purge & (kRebuildPurge | kRebuildFreeBad)) != 0 && (hdr_filemode(r.data) & kRestrictedOpen) != 0)
            code = r.fail(kNotExclusiveErr, datno);
        else
            code = run(r);
    }
    if (r.sort != nullptr) kvsortabort(r.sort);
    if (code != 0 && inst.rebuild_word == keyno) kvloadreset();
    if (duplicates != nullptr) *duplicates = r.duplicates;
    if (bad_serials != nullptr) *bad_serials = r.bad_serials;
    if (opened && r.data != nullptr) {
        const uint16_t sys = inst.sysiocod;
        const int16_t rc = CLOSEFILE(datno, 0);
        if (code != 0) inst.sysiocod = sys;
        else if (rc != 0) code = r.fail(static_cast<uint16_t>(rc), datno);
    }
    if (code != 0) return rblerr(static_cast<int16_t>(code), static_cast<int16_t>(r.fail_file));
    inst.uerr_cod = 0;
    return 0;
}
