// The index loader: the key of every active record of a data file, sorted
// with its position and added to the index in key order.
//
// Invariants:
// - A record filter of the data file never hides a record from the load:
//   it is set aside for the walk and put back on every road out.
// - A key already in the index with the same record position (an index
//   that kept up with the records added since it was made) is no
//   duplicate: only another record's equal key in a unique index is.
// - The progress block sees the running count's high word before every
//   callback; a stop request is honoured after each counting call.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <numeric>
#include <vector>

#include "base/instance.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/keyinsert.h"
#include "files/keynav.h"
#include "files/memfile.h"
#include "files/records.h"
#include "files/varrec.h"
#include "isam/isam.h"
#include "isam/keyasm.h"
#include "isam/keyseg.h"
#include "isam/reads.h"
#include "maint/rebuild.h"

namespace {

constexpr uint16_t kDuplicateErr = 2;
constexpr uint16_t kBadSerialErr = 605;
constexpr uint16_t kNotOpenErr = 26;
constexpr uint16_t kMemberErr = 23;
constexpr uint16_t kNoDataFileErr = 614;
constexpr uint16_t kBadUnitErr = 123;
constexpr uint16_t kNoMemoryErr = 82;
constexpr uint16_t kNotSupportedErr = 454;
constexpr uint16_t kScanEnd = 30;              // kvchkrecpos: beyond the logical end
constexpr uint32_t kKeyRoom = 1032;
constexpr uint32_t kMarkBytes = 6;             // a mark and the distance it carries

const char* const kIndexText = "Rebuilding index file.";
const char* const kWriteText = "Writing index file...";

uint16_t result(uint16_t code)
{
    EngineInstanceState& inst = kvCur();
    inst.uerr_cod = code;
    inst.isamerr_cod = code;
    return code;
}

uint64_t pos64(uint32_t high, uint32_t low)
{
    return (static_cast<uint64_t>(high) << 32) | low;
}

// ---- progress ------------------------------------------------------------

void report(uint8_t event, const char* text)
{
    EngineInstanceState& inst = kvCur();
    if (inst.rebuild_callback == nullptr) return;
    if (inst.rebuild_state != nullptr) inst.rebuild_state->count_high = static_cast<uint32_t>(inst.rebuild_count >> 32);
    inst.rebuild_callback(static_cast<uint32_t>(inst.rebuild_count), event, text);
}

void begin_phase(const char* text)
{
    kvCur().rebuild_count = 0;
    report(kRebuildEventPhase, text);
}

// One more record or key: 0, or 869 when the callback asked to stop.
uint16_t count_step()
{
    EngineInstanceState& inst = kvCur();
    ++inst.rebuild_count;
    const uint16_t step = inst.rebuild_step != 0 ? inst.rebuild_step : 1;
    if (inst.rebuild_callback == nullptr || inst.rebuild_count % step != 0) return 0;
    report(kRebuildEventKeys, nullptr);
    if (inst.rebuild_state != nullptr && inst.rebuild_state->stop != 0) return kRebuildStopped;
    return 0;
}

// ---- the walk over the active records ------------------------------------

// Sets the data file's record filter aside while it lives.
class FilterAside {
public:
    explicit FilterAside(FCB* data) : f_(data->pt_host != nullptr ? data->pt_host : data)
    {
        filter_ = f_->filter;
        f_->filter = nullptr;
    }
    ~FilterAside() { f_->filter = filter_; }
    FilterAside(const FilterAside&) = delete;
    FilterAside& operator=(const FilterAside&) = delete;

private:
    FCB* f_;
    void* filter_;
};

class RecordWalk {
public:
    explicit RecordWalk(FCB* data) : f_(data)
    {
        variable_ = hdr_filetype(f_) == 2;
        memfile_ = fcb_is_memfile(fcb_physical(f_));
        member_ = hdr_superrole(f_) == 2;
        reclen_ = hget16(f_, hdroff::kRecLen);
        if (memfile_) {
            pos_ = mem_next(~uint64_t{0});
        } else if (variable_) {
            pos_ = f_->nodesize != 0 ? f_->nodesize : kvfstrecpos(f_);
            if (hdr_is_extended(f_) && pos_ < 512) pos_ = 512;
        } else if (member_) {
            pos_ = hget64(f_, hdroff::kMemberCounter);
        } else {
            pos_ = kvfstrecpos(f_);
        }
    }

    // Moves to the next active record: 0 with *at its position, 1 at the
    // end, else the error.
    uint16_t next(uint64_t* at)
    {
        for (;;) {
            if (pos_ == 0) return 1;
            const auto high = static_cast<uint32_t>(pos_ >> 32);
            const auto low = static_cast<uint32_t>(pos_);
            if (!memfile_) {
                const int16_t rc = kvchkrecpos(f_, high, low);
                if (rc == kScanEnd) return 1;
                if (rc != 0) return static_cast<uint16_t>(rc);
            }
            bool active = true;
            uint64_t after = 0;
            const uint16_t rc = variable_ ? unit(high, low, &active, &after) : slot(high, low, &active, &after);
            if (rc != 0) return rc;
            const uint64_t here = pos_;
            if (after != 0 && after <= here && !member_ && !memfile_) return kBadUnitErr;
            pos_ = after;
            if (active) {
                *at = here;
                return 0;
            }
        }
    }

private:
    uint64_t mem_next(uint64_t pos)
    {
        uint32_t high = static_cast<uint32_t>(pos >> 32);
        const uint32_t low = kvmemnext(f_, &high, static_cast<uint32_t>(pos));
        return pos64(high, low);
    }
    uint64_t adjacent(uint32_t high, uint32_t low, const VarRecHeader* h)
    {
        EngineInstanceState& inst = kvCur();
        const uint32_t next = kvadjrecpos(f_, high, low, h, 1);
        const uint64_t out = pos64(inst.high_word, next);
        inst.high_word = 0;
        return out;
    }
    uint16_t unit(uint32_t high, uint32_t low, bool* active, uint64_t* after)
    {
        VarRecHeader h{};
        const int16_t rc = kvvhdrread(f_, high, low, &h);
        if (rc != 0) return static_cast<uint16_t>(rc);
        switch (h.mark) {
        case VR_ACTIVE_MARK: *active = true; break;
        case VR_FREE_MARK:
        case VR_NODE_MARK:
        case VR_MBRFREE_MARK:
        case VR_RESOURCE_MARK:
            if (!member_ && h.space_length < kvvarhdrsize(f_)) return kBadUnitErr;
            *active = false;
            break;
        default: return kBadUnitErr;
        }
        *after = adjacent(high, low, &h);
        return 0;
    }
    uint16_t slot(uint32_t high, uint32_t low, bool* active, uint64_t* after)
    {
        if (memfile_) {
            *active = true;
            *after = mem_next(pos_);
            return 0;
        }
        const uint32_t n = reclen_ < kMarkBytes ? (reclen_ == 0 ? 1 : reclen_) : kMarkBytes;
        uint8_t mark[kMarkBytes] = {};
        const uint64_t at = pos_ + (member_ ? kvvarhdrsize(f_) : 0);
        const int16_t rc = ikvio81x(0, f_, static_cast<uint32_t>(at >> 32), static_cast<uint32_t>(at), mark,
                                    static_cast<int32_t>(n), nullptr, 0);
        if (rc != 0) return static_cast<uint16_t>(rc);
        const bool resource = n >= 2 && mark[0] == 0xFE && mark[1] == 0xFE;
        *active = mark[0] != kDelStackMark && !resource;
        if (member_) {
            *after = adjacent(high, low, nullptr);
        } else if (resource && n == kMarkBytes) {
            const uint32_t step = rd32(mark + 2);
            if (step < reclen_ || reclen_ == 0) return kBadUnitErr;
            *after = pos_ + step;
        } else {
            *after = pos_ + (reclen_ != 0 ? reclen_ : 1);
        }
        return 0;
    }

    FCB* f_;
    bool variable_ = false;
    bool memfile_ = false;
    bool member_ = false;
    uint32_t reclen_ = 0;
    uint64_t pos_ = 0;
};

// Reads the record at pos into the work buffer: 0 with *image and *length.
uint16_t read_record(int16_t datno, FCB* data, uint64_t pos, uint8_t** image, uint32_t* length)
{
    EngineInstanceState& inst = kvCur();
    const auto high = static_cast<uint32_t>(pos >> 32);
    const auto low = static_cast<uint32_t>(pos);
    if (hdr_filetype(data) != 2) {
        *length = hget16(data, hdroff::kRecLen);
        *image = rblbuf(*length);
        if (*image == nullptr) return kNoMemoryErr;
        inst.high_word = high;
        return static_cast<uint16_t>(READREC(datno, low, *image));
    }
    inst.high_word = high;
    const uint32_t n = VARRECLEN(datno, low);
    if (n == 0) return inst.uerr_cod != 0 ? inst.uerr_cod : kBadUnitErr;
    *image = rblbuf(n);
    if (*image == nullptr) return kNoMemoryErr;
    inst.high_word = high;
    const int16_t rc = kvvarread(datno, low, *image, n, 1, length);
    return static_cast<uint16_t>(rc);
}

// The index's serial-number field in the record: offset and length, or a
// length of 0 when the index has no serial segment.
struct SerialField {
    uint32_t offset = 0;
    uint32_t length = 0;
};

SerialField serial_field(int16_t keyno, const FCB* data)
{
    SerialField s;
    const IsamKeySeg* segs = kvCur().key_segs[keyno];
    bool serial = false;
    for (int i = 0; i < kMaxKeySegs && segs[i].offset != -1; ++i) {
        const int32_t base = segs[i].mode & kKeySegModeMask;
        if (base == 3 || base == kSegSerialByField) serial = true;
    }
    if (!serial || data->serial_seg_offset == 0 || data->serial_seg_offset == 0xFFFF || data->serial_seg_length <= 0)
        return s;
    s.offset = data->serial_seg_offset - 1u;
    s.length = static_cast<uint32_t>(data->serial_seg_length);
    return s;
}

// A serial number of all ones (the low word; with an extended header and
// a field above 4 bytes also the high word's bytes) was never issued.
bool bad_serial(const SerialField& s, const FCB* data, const uint8_t* image, uint32_t length)
{
    if (s.length == 0 || s.offset + std::min<uint32_t>(s.length, 4) > length) return false;
    uint32_t n = std::min<uint32_t>(s.length, 4);
    if (hdr_is_extended(data) && s.length > 4) n = std::min<uint32_t>(s.length, 8);
    if (s.offset + n > length) return false;
    return std::all_of(image + s.offset, image + s.offset + n, [](uint8_t b) { return b == 0xFF; });
}

// The sorted keys with their positions: one flat array of (key, position).
struct KeyRun {
    uint32_t keylen = 0;
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> positions;

    const uint8_t* key(size_t i) const { return bytes.data() + i * keylen; }
};

// Builds the keys of every active record of datno for keyno into run.
uint16_t build_keys(int16_t datno, FCB* data, int16_t keyno, FCB* index, KeyRun& run, int32_t* bad)
{
    EngineInstanceState& inst = kvCur();
    const SerialField serial = serial_field(keyno, data);
    RecordWalk walk(data);
    uint8_t key[kKeyRoom];
    for (;;) {
        uint64_t pos = 0;
        const uint16_t step = walk.next(&pos);
        if (step == 1) return 0;
        if (step != 0) return step;
        uint8_t* image = nullptr;
        uint32_t length = 0;
        const uint16_t rc = read_record(datno, data, pos, &image, &length);
        if (rc != 0) return rc;
        if (bad_serial(serial, data, image, length)) {
            ++*bad;
        } else {
            inst.isamerr_cod = 0;
            inst.high_word = static_cast<uint32_t>(pos >> 32);
            const int32_t built = kvkeyfromrecn(keyno, datno, index, data, image, key, static_cast<int32_t>(run.keylen),
                                                static_cast<uint32_t>(pos), static_cast<int32_t>(length));
            inst.high_word = 0;
            if (built <= 0 && inst.isamerr_cod != 0) return inst.isamerr_cod;
            if (built > 0) {
                run.bytes.insert(run.bytes.end(), key, key + run.keylen);
                run.positions.push_back(pos);
            }
        }
        if (const uint16_t stop = count_step(); stop != 0) return stop;
    }
}

// An equal key was refused: 0 when it is this record's own entry already.
bool own_entry(int16_t keyno, const FCB* index, const uint8_t* key, uint64_t pos)
{
    EngineInstanceState& inst = kvCur();
    if (index->dupflag == 1) return true;   // the key carries the position
    inst.high_word = 0;
    const uint32_t low = EQLKEY(keyno, key);
    const uint32_t high = inst.high_word;
    inst.high_word = 0;
    return pos64(high, low) == pos;
}

// Adds the keys in key order; equal keys of a unique index after the
// first are counted as duplicates.
uint16_t load_keys(int16_t keyno, const FCB* index, const KeyRun& run, int32_t* duplicates)
{
    EngineInstanceState& inst = kvCur();
    const size_t n = run.positions.size();
    std::vector<uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const int c = std::memcmp(run.key(a), run.key(b), run.keylen);
        return c != 0 ? c < 0 : run.positions[a] < run.positions[b];
    });
    begin_phase(kWriteText);
    const uint8_t* previous = nullptr;
    for (const uint32_t i : order) {
        const uint8_t* key = run.key(i);
        const uint64_t pos = run.positions[i];
        if (index->dupflag != 1 && previous != nullptr && std::memcmp(previous, key, run.keylen) == 0) {
            ++*duplicates;
        } else {
            inst.high_word = static_cast<uint32_t>(pos >> 32);
            const int16_t rc = ADDKEYPOS(static_cast<uint16_t>(keyno), key, static_cast<uint32_t>(pos), kSplitAscending);
            inst.high_word = 0;
            if (rc == kDuplicateErr) {
                if (!own_entry(keyno, index, key, pos)) ++*duplicates;
            } else if (rc != 0) {
                return static_cast<uint16_t>(rc);
            }
            previous = key;
        }
        if (const uint16_t stop = count_step(); stop != 0) return stop;
    }
    return 0;
}

// Loads index keyno (a file's first index or a member) of data file datno.
// The caller has begun its phase.
uint16_t load_index(int16_t datno, int16_t keyno, int32_t* duplicates_out, int32_t* bad_out)
{
    EngineInstanceState& inst = kvCur();
    FCB* index = kvgetfcb(keyno);
    if (index == nullptr) return inst.uerr_cod != 0 ? inst.uerr_cod : kNotOpenErr;
    FCB* data = kvgetfcb(datno);
    if (data == nullptr) return inst.uerr_cod;
    if (inst.key_maps == nullptr || keyno >= inst.key_map_slots || inst.key_maps[keyno].kv_rvmap != datno)
        return kNoDataFileErr;

    int32_t duplicates = 0;
    int32_t bad = 0;
    uint16_t rc = 0;
    try {
        KeyRun run;
        run.keylen = hget16(index, hdroff::kKeyLen);
        if (run.keylen == 0 || run.keylen > kKeyRoom) return 115;
        {
            FilterAside aside(data);
            rc = build_keys(datno, data, keyno, index, run, &bad);
        }
        if (rc == 0) rc = load_keys(keyno, index, run, &duplicates);
    } catch (const std::bad_alloc&) {
        rc = kNoMemoryErr;
    }
    if (duplicates_out != nullptr) *duplicates_out = duplicates;
    if (bad_out != nullptr) *bad_out = bad;
    if (rc == 0 && duplicates != 0) rc = kDuplicateErr;
    if (rc == 0 && bad != 0) rc = kBadSerialErr;
    if (rc != 0) {
        index->hdr[hdroff::kUpdFlag] = 'R';
        kvwritehdr(fcb_physical(index));
    }
    return rc;
}

}  // namespace

int16_t rblidx(int16_t datno, const char* data_name, int16_t keyno, const char* password, void** reject,
               int32_t reserved, int32_t* duplicates, int32_t purge, int32_t* bad_serials)
{
    (void)password;
    (void)reserved;
    (void)purge;
    if (data_name != nullptr || reject != nullptr) return static_cast<int16_t>(result(kNotSupportedErr));
    begin_phase(kIndexText);
    return static_cast<int16_t>(result(load_index(datno, keyno, duplicates, bad_serials)));
}

int16_t rblmember(int16_t datno, const char* data_name, int16_t keyno, int16_t member, const char* password,
                  void** reject, int32_t reserved, int32_t* duplicates, int32_t purge, int32_t* bad_serials)
{
    (void)password;
    (void)reserved;
    (void)purge;
    EngineInstanceState& inst = kvCur();
    if (data_name != nullptr || reject != nullptr) return static_cast<int16_t>(result(kNotSupportedErr));
    char text[48];
    std::snprintf(text, sizeof text, "Rebuilding additional index #%d.", member);
    begin_phase(text);
    const FCB* file = kvgetfcb(keyno);
    if (file == nullptr) return static_cast<int16_t>(result(kNotOpenErr));
    const int32_t members = hget16(file, hdroff::kMembers);
    if (member < 1 || member > members) {
        inst.isamerr_fil = static_cast<uint16_t>(members);
        return static_cast<int16_t>(result(kMemberErr));
    }
    return static_cast<int16_t>(
        result(load_index(datno, static_cast<int16_t>(keyno + member), duplicates, bad_serials)));
}
