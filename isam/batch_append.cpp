// Inserting a batch by appending its stored images to the end of the data
// file with one write, then adding the keys of each record.
//
// Entries in the data area: for a fixed-length file the record images back
// to back; for a variable-length file units {u16 0xFAFA, u32 entry length
// (header included), u32 data length, data}, the data being the record
// image. A file whose records carry record words (layout version,
// uncompressed length) or that stores fixed images as units (flexible
// records) gets an image block of its own, built unit by unit; any other
// file gets the caller's bytes as they are.
//
// Invariants kept here:
// - every entry is checked before anything is counted or written: a unit
//   shorter than its data, a mark other than 0xFAFA, a length past the data
//   area, and a fixed image that reads as deleted or as a resource (also
//   once its serial number and identity value are in place) are refused
//   and the file stays as it was (serial numbers taken stay taken);
// - when the keys of a record fail, that record and every one after it are
//   freed and counted out again: the file holds exactly the records whose
//   keys are all in place.
#include <cstring>

#include "base/alloc.h"
#include "base/errors.h"
#include "base/instance.h"
#include "crypto/cmprec.h"
#include "files/dar.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/keyinsert.h"
#include "files/serial.h"
#include "files/varrec.h"
#include "isam/batch.h"
#include "isam/currec.h"
#include "isam/engine_calls.h"
#include "isam/isam.h"
#include "isam/records_common.h"
#include "isam/upkeep.h"
#include "isam/varrec_common.h"

namespace {

constexpr uint16_t kUnitMarkErr = 123;
constexpr uint16_t kEntryLengthErr = 634;
constexpr uint16_t kGrowthErr = 39;

// One record of the request: its image in the caller's data area and the
// bytes its unit or slot takes in the file.
struct Entry {
    uint8_t* image;
    uint32_t length;
    uint32_t space;
};

// The entries of one request (kvAlloc), freed with the object.
class Entries {
public:
    Entries() = default;
    ~Entries() { kvFree(items_); }
    Entries(const Entries&) = delete;
    Entries& operator=(const Entries&) = delete;
    // Room for n entries: false without memory.
    bool reserve(uint32_t n)
    {
        items_ = static_cast<Entry*>(kvAlloc(static_cast<int32_t>(uint64_t{n} * sizeof(Entry))));
        capacity_ = items_ != nullptr ? n : 0;
        return items_ != nullptr;
    }
    void push_back(const Entry& e) { items_[size_++] = e; }
    bool full() const { return size_ == capacity_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Entry& operator[](size_t i) { return items_[i]; }
    const Entry& operator[](size_t i) const { return items_[i]; }
    const Entry& back() const { return items_[size_ - 1]; }
    Entry* begin() { return items_; }
    Entry* end() { return items_ + size_; }
    const Entry* begin() const { return items_; }
    const Entry* end() const { return items_ + size_; }

private:
    Entry* items_ = nullptr;
    uint32_t size_ = 0;
    uint32_t capacity_ = 0;
};

uint32_t rd_word(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The entries of the data area: 0, or 429, 123, 634, 553, 149, 945, 936
// (no memory for the list).
uint16_t parse(FCB* f, uint8_t* area, uint32_t size, uint32_t count, Entries& out)
{
    const uint32_t reclen = records::record_length(f);
    // no more entries than the area can hold: the smallest is one byte of
    // record (a unit: its header too)
    const uint32_t smallest = kvbatchFixedImages(f) ? (reclen != 0 ? reclen : 1) : kVarHdrPlain + 1;
    const uint32_t room = size / smallest + 1;
    if (count != 0 && !out.reserve(count < room ? count : room)) return varrec::kNoImageMemory;
    if (kvbatchFixedImages(f)) {
        if (uint64_t{count} * reclen > size) return BATZ_ERR;
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t* image = area + uint64_t{i} * reclen;
            if (hdr_filetype(f) == 0 && records::bad_lead(image, reclen)) return records::kLeadBytesErr;
            out.push_back({image, reclen, reclen});
        }
        return 0;
    }
    uint64_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (size - at < kVarHdrPlain + 1 || out.full()) return BATZ_ERR;
        uint8_t* unit = area + at;
        uint16_t mark;
        std::memcpy(&mark, unit, sizeof mark);
        if (mark != VR_ACTIVE_MARK) return kUnitMarkErr;
        const uint32_t space = rd_word(unit + 2);
        const uint32_t length = rd_word(unit + 6);
        // a unit shorter than its data would be written past its space
        if (space < 1 || uint64_t{space} < uint64_t{length} + kVarHdrPlain) return kEntryLengthErr;
        if (space > size - at) return BATZ_ERR;
        if (const uint16_t rc = varrec::length_check(f, length); rc != 0) return rc;
        out.push_back({unit + kVarHdrPlain, length, space});
        at += space;
    }
    return 0;
}

// Whether the file gets the caller's bytes as they are.
bool written_as_given(FCB* f)
{
    return hdr_filetype(f) == 0 || (!records::flexible(f) && varrec::extra_bytes(f) == 0);
}

// The image block of a file whose units the engine builds (kvAlloc), freed
// with the object.
struct Block {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    Block() = default;
    ~Block() { kvFree(data); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
};

// Builds the block: each record's unit header, record words and image
// (compressed when that pays). 0, 936 no memory, the module's 946; the
// entries' spaces become the units'.
uint16_t build_block(FCB* f, Entries& entries, Block& block)
{
    uint64_t bound = 0;
    for (const Entry& e : entries) bound += uint64_t{e.length} + kVarHdrPlain + varrec::extra_bytes(f);
    if (bound > INT32_MAX) return varrec::kNoImageMemory;
    block.data = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(bound)));
    if (block.data == nullptr) return varrec::kNoImageMemory;
    uint32_t at = 0;
    for (Entry& e : entries) {
        varrec::StoredImage stored;
        if (const uint16_t rc = stored.build(f, e.image, e.length); rc != 0) return rc;
        uint8_t* unit = block.data + at;
        const uint16_t mark = VR_ACTIVE_MARK;
        const uint32_t space = stored.length() + kVarHdrPlain;
        const uint32_t length = stored.length();
        std::memcpy(unit, &mark, sizeof mark);
        std::memcpy(unit + 2, &space, sizeof space);
        std::memcpy(unit + 6, &length, sizeof length);
        std::memcpy(unit + kVarHdrPlain, stored.data(), stored.length());
        e.space = space;
        at += space;
    }
    block.size = at;
    return 0;
}

bool numbers_records(FCB* f)
{
    const bool serial = f->serial_seg_offset != 0 && f->serial_seg_offset != 0xFFFF && f->serial_seg_length > 0;
    return serial || kvIdentityDescriptor(f) != nullptr;
}

// The serial numbers (and identity values) of the records, each record
// counted: 0 or the error, *counted the records counted so far.
uint16_t number(FCB* f, int16_t datno, Entries& entries, uint32_t* counted)
{
    const bool stamp = numbers_records(f);
    for (Entry& e : entries) {
        int16_t err = 0;
        uint32_t high = 0;
        kvupdserial(&high, 1, 1, &err, f, datno);
        if (err != 0) return static_cast<uint16_t>(err);
        ++*counted;
        if (!stamp) continue;
        kvputsernum(f, e.image, e.length);
        if (const int16_t rc = kvAssignIdentityValue(f, e.image, e.length); rc != 0)
            return static_cast<uint16_t>(rc);
        if (hdr_filetype(f) == 0 && records::bad_lead(e.image, e.length)) return records::kLeadBytesErr;
    }
    return 0;
}

void uncount(FCB* f, int16_t datno, uint32_t counted)
{
    if (counted == 0) return;
    int16_t err = 0;
    kvupdserial(nullptr, -static_cast<int32_t>(counted), 0, &err, f, datno);
}

// Frees the records from entry `from` on (their keys are not in place):
// 0, or 105 when one cannot be freed.
uint16_t free_from(FCB* f, int16_t datno, const Entries& entries, size_t from, uint64_t pos)
{
    EngineInstanceState& inst = kvCur();
    const bool fixed = hdr_filetype(f) == 0;
    uint16_t rc = 0;
    for (size_t i = from; i < entries.size(); ++i) {
        inst.high_word = static_cast<uint32_t>(pos >> 32);
        const auto low = static_cast<uint32_t>(pos);
        const int16_t freed = fixed ? g_kvEngineCalls.FREEREC(datno, low) : g_kvEngineCalls.FREEVARREC(datno, low);
        if (freed != 0) rc = kUndoFailedErr;
        pos += entries[i].space;
    }
    inst.high_word = 0;
    return rc;
}

int16_t append(int16_t datno, FCB* f, uint8_t* area, uint32_t size, uint32_t count)
{
    EngineInstanceState& inst = kvCur();
    auto fail = [&](uint16_t code) { return static_cast<int16_t>(kvisamerr(code, datno)); };

    Entries entries;
    if (const uint16_t rc = parse(f, area, size, count, entries); rc != 0) return fail(rc);
    if (entries.empty()) return fail(0);
    if (const int16_t rc = kvchkwrite(datno, f); rc != 0) return fail(static_cast<uint16_t>(rc));
    // marked updated before the header changes
    if (const int16_t rc = kvmarkupd(f); rc != 0) return fail(static_cast<uint16_t>(rc));

    uint32_t counted = 0;
    if (const uint16_t rc = number(f, datno, entries, &counted); rc != 0) {
        uncount(f, datno, counted);
        return fail(rc);
    }
    Block block;
    const uint8_t* bytes = area;
    uint64_t total = 0;
    if (written_as_given(f)) {
        for (const Entry& e : entries) total += e.space;
    } else {
        if (const uint16_t rc = build_block(f, entries, block); rc != 0) {
            uncount(f, datno, counted);
            return fail(rc);
        }
        bytes = block.data;
        total = block.size;
    }
    if (total > INT32_MAX) {
        uncount(f, datno, counted);
        return fail(kGrowthErr);
    }

    const bool huge = hdr_is_huge(f);
    const uint64_t old_end = hdr_logical_end(f);
    inst.uerr_cod = 0;
    const uint32_t low = kvextend(f, static_cast<uint32_t>(total), 0, 0);
    const uint32_t high = inst.high_word;
    inst.high_word = 0;
    if (low == 0 && high == 0) {
        uncount(f, datno, counted);
        return fail(inst.uerr_cod != 0 ? inst.uerr_cod : kGrowthErr);
    }
    const uint64_t first = (uint64_t{high} << 32) | low;
    int16_t rc = (hdr_filemode(f) & records::kOpenFlushEachUpdate) != 0 ? kvwritehdr(f) : 0;
    if (rc == 0) rc = kvrecio(kIoModeWrite, f, high, low, const_cast<uint8_t*>(bytes), static_cast<int32_t>(total));
    if (rc != 0) {
        // the space goes back: nothing refers to it yet
        if (hdr_logical_end(f) == first + total - 1) {
            if (huge) hset64(f, hdroff::kNumrec, old_end);
            else hset32(f, hdroff::kNumrec, static_cast<uint32_t>(old_end));
        }
        uncount(f, datno, counted);
        return fail(static_cast<uint16_t>(rc));
    }

    uint64_t pos = first;
    {
        records::OpBits bits(kOpAdd);
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            const auto at_high = static_cast<uint32_t>(pos >> 32);
            const auto at_low = static_cast<uint32_t>(pos);
            if (kvisamaddkeys(datno, e.image, at_high, at_low, e.length) != 0) {
                // record i is freed already; the ones after it have no keys
                const uint16_t code = inst.isamerr_cod;
                const auto file = static_cast<int16_t>(inst.isamerr_fil);
                const uint16_t undo = free_from(f, datno, entries, i + 1, pos + e.space);
                return static_cast<int16_t>(kvisamerr(undo != 0 ? undo : code, undo != 0 ? datno : file));
            }
            if (i + 1 < entries.size()) pos += e.space;
        }
    }
    // every record and key is in place: a last record that cannot be made
    // current leaves its key images stale, the insert stands
    const Entry& last = entries.back();
    inst.high_word = static_cast<uint32_t>(pos >> 32);
    kvSetCurrentRecord(static_cast<uint16_t>(datno), static_cast<uint32_t>(pos), last.image, last.length);
    records::flush_if_asked(f, datno);
    return fail(0);
}

}  // namespace

int16_t kvbatchAppend(int16_t datno, uint8_t* area, uint32_t size, uint32_t count)
{
    EngineInstanceState& inst = kvCur();
    inst.isamerr_cod = 0;
    FCB* f = kvgetfcb(datno);
    if (f == nullptr) return static_cast<int16_t>(kvisamerr(inst.uerr_cod, datno));
    if (currec::is_index(f) || hdr_superrole(f) != 0 || fcb_is_memfile(f))
        return static_cast<int16_t>(kvisamerr(records::kFileKindErr, datno));
    // A host's records live in its members: appending routes nothing yet.
    if (currec::is_partition_host(f)) {
        inst.uerr_cod = NOT_SUPPORTED_ERR;
        return static_cast<int16_t>(kvisamerr(NOT_SUPPORTED_ERR, datno));
    }
    return append(datno, f, area, size, count);
}
