// Reading variable-length records: the length of a record, the fetch of its
// header and bytes, and the readers on top of it with the record filter.
//
// Records of a data file may carry words after the unit header (file
// features, kvrecverhdr): with 0x8000 the u32 layout version the record was
// written in, then with 0x200 the u32 uncompressed length (0 for a record
// stored as it is, else the length the stored bytes expand to through the
// file's compression module: 938 when they do not, or, before a length is
// reported for a caller to size a buffer by, when the word claims more
// than the stored bytes can expand to). A record of an older layout version
// is converted to the current layout as it is read (kvcvtoldrec): its
// length is the converted one, its image a new block.
#include <algorithm>

#include "base/alloc.h"
#include "base/instance.h"
#include "crypto/cmprec.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/records.h"
#include "files/varrec.h"
#include "isam/layoutver.h"
#include "isam/reads.h"

namespace {

int16_t fail(int16_t code)
{
    kvCur().uerr_cod = static_cast<uint16_t>(code);
    return code;
}

// A record with words: its header, the words and where its bytes start.
// 749 when the stored lengths do not fit the unit.
struct WordRecord {
    VarRecHeader h;
    uint32_t version = 0;    // the layout version it was written in
    uint32_t word = 0;       // the uncompressed length, 0 when stored as it is
    uint32_t stored = 0;     // bytes after the words
    uint64_t data = 0;       // their position
};

int16_t read_word_record(FCB* f, uint32_t pos_high, uint32_t pos_low, WordRecord* r)
{
    const bool compressed = (xget32(f, xhdroff::kFileFeatures) & 0x200u) != 0;
    int32_t word = -2;
    const int16_t err = kvvhdrreadx(f, pos_high, pos_low, &r->h, nullptr, &word, &r->version);
    if (err != 0) return err;
    const uint32_t hdr = kvvarhdrsize(f);
    const uint32_t words = kvvarwordbytes(f);
    if (r->h.record_length < words || static_cast<uint64_t>(hdr) + r->h.record_length > r->h.space_length)
        return 749;
    r->word = compressed ? static_cast<uint32_t>(word) : 0;
    r->stored = r->h.record_length - words;
    r->data = ((static_cast<uint64_t>(pos_high) << 32) | pos_low) + hdr + words;
    return 0;
}

// The least length of a record of the version: the older fixed length of
// its map, the file's fixed length for the current version.
uint32_t least_length(FCB* f, uint32_t version)
{
    if (version < kvlayoutversion(f)) {
        const RecordLayoutVersion* map = kvlayoutmap(f, version);
        return map != nullptr ? map->old_fixed : 0;
    }
    return hget16(f, hdroff::kRecLen);
}

bool is_old(FCB* f, const WordRecord& r)
{
    return kvhaslayoutversions(f) && r.version != kvlayoutversion(f);
}

// An older record in the current layout: a new block (*block, freed by
// the caller) of *length bytes. A compressed record is expanded first.
int16_t convert_record(FCB* f, uint32_t pos_high, uint32_t pos_low, const WordRecord& r, uint8_t** block,
                       uint32_t* length)
{
    *block = nullptr;
    if (r.word == 0) {
        *length = r.h.record_length;
        return kvcvtoldrec(f, pos_high, pos_low, static_cast<int32_t>(kvvarhdrsize(f)), 0, r.version, length, block);
    }
    if (kvCheckExpandedLength(f, r.stored, r.word) != 0 || r.word > INT32_MAX) return 938;
    uint8_t* work = kvDecompressBuffer(r.stored);
    if (work == nullptr) return 936;
    int16_t err = ikvio81x(0, f, static_cast<uint32_t>(r.data >> 32), static_cast<uint32_t>(r.data), work,
                           static_cast<int32_t>(r.stored), nullptr, 0);
    if (err != 0) return err;
    auto* image = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(std::max<uint32_t>(r.word, 1))));
    if (image == nullptr) return 936;
    err = kvExpandRecord(f, work, r.stored, r.word, image, r.word);
    if (err == 0) {
        *length = r.word;
        uint8_t* in = image;
        err = kvcvtoldrec(f, pos_high, pos_low, 0, 0, r.version, length, &in);
        if (err == 0) *block = in;
    }
    kvFree(image);
    return err;
}

}  // namespace

int16_t kvvarlen(FCB* fcb, int16_t datno, uint32_t pos_high, uint32_t pos_low, VarRecHeader* header,
                 uint32_t* length, int32_t* compressed, uint32_t* version, int32_t convert)
{
    (void)datno;
    if (compressed) *compressed = 0;
    if (version) *version = 0;
    if (length) *length = 0;
    if (hdr_filetype(fcb) != 2) return fail(48);
    if (hdr_xmode(fcb) & 0x400000u) {
        // a partitioned host: the member its folded position names
        const int16_t member = kvpartposmember(fcb, &pos_high);
        FCB* m = member >= 0 ? kvgetfcb(member) : nullptr;
        if (m == nullptr) return fail(static_cast<int16_t>(kvCur().uerr_cod));
        return kvvarlen(m, member, pos_high, pos_low, header, length, compressed, version, convert);
    }
    if (!hdr_is_huge(fcb)) pos_high = 0;
    if (pos_high == 0 && pos_low == 0) return fail(29);
    if (kvvarwordbytes(fcb) != 0) {
        WordRecord r;
        const int16_t err = kvvhdrread(fcb, pos_high, pos_low, &r.h);
        if (err != 0) return fail(err);
        if (header) *header = r.h;
        if (r.h.mark != VR_ACTIVE_MARK) return fail(158);
        const int16_t werr = read_word_record(fcb, pos_high, pos_low, &r);
        if (werr != 0) return fail(werr);
        if (version) *version = r.version;
        // a caller sizes its buffer by this length: a damaged word is
        // refused here rather than allocated
        if (r.word != 0 && kvCheckExpandedLength(fcb, r.stored, r.word) != 0) return fail(938);
        const uint32_t image_length = r.word != 0 ? r.word : r.stored;
        if (kvhaslayoutversions(fcb)) {
            if (r.version > kvlayoutversion(fcb)) return fail(43);
            if (image_length < least_length(fcb, r.version)) return fail(static_cast<int16_t>(kvretarg(149)));
        } else if (r.word != 0 && r.word < hget16(fcb, hdroff::kRecLen)) {
            return fail(149);
        }
        if (convert && is_old(fcb, r)) {
            uint8_t* block = nullptr;
            uint32_t converted = 0;
            const int16_t cerr = convert_record(fcb, pos_high, pos_low, r, &block, &converted);
            kvFree(block);
            if (cerr != 0) return fail(cerr);
            if (length) *length = converted;
            return 0;
        }
        if (compressed && r.word != 0) *compressed = 1;
        if (length) *length = image_length;
        return 0;
    }
    VarRecHeader h;
    const int16_t err = kvvhdrread(fcb, pos_high, pos_low, &h);
    if (err != 0) return fail(err);
    if (header) *header = h;
    if (h.mark != VR_ACTIVE_MARK) return fail(158);
    if (h.record_length < hget16(fcb, hdroff::kRecLen)) return fail(149);
    if (length) *length = h.record_length;
    return 0;
}

uint32_t VARRECLEN(int16_t datno, uint32_t pos_low)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t cell = inst.high_word;
    inst.high_word = 0;
    FCB* f = kvgetfcb(datno);
    if (f == nullptr) return 0;
    uint32_t length = 0;
    if (kvvarlen(f, datno, cell, pos_low, nullptr, &length, nullptr, nullptr, 1) != 0) return 0;
    return length;
}

uint32_t kvvrecfetch(int16_t datno, uint32_t pos_high, uint32_t pos_low, void* buffer, int32_t buffer_length,
                     uint32_t maximum, int32_t mode, uint32_t* stored_length, int32_t* length_cell,
                     int32_t* compressed, uint32_t* version, uint8_t** converted)
{
    EngineInstanceState& inst = kvCur();
    inst.high_word = 0;
    if (stored_length) *stored_length = 0;
    if (compressed) *compressed = 0;
    if (version) *version = 0;
    if (converted) *converted = nullptr;
    FCB* f = kvgetfcb(datno);
    if (f == nullptr) return 0;
    if (!hdr_is_huge(f)) pos_high = 0;
    if (pos_high == 0 && pos_low == 0) return fail(29), 0;
    if (buffer == nullptr) return fail(33), 0;
    VarRecHeader h;
    int16_t err = kvvhdrread(f, pos_high, pos_low, &h);
    if (err != 0) return fail(err), 0;
    if (kvvhdrmark(&h) != 0) return fail(123), 0;
    if (h.record_length == 0) return fail(154), 0;
    if (h.mark != VR_ACTIVE_MARK) return fail(158), 0;
    if (static_cast<int32_t>(h.record_length) < 0) return fail(634), 0;
    uint32_t length = h.record_length;
    uint64_t data = ((static_cast<uint64_t>(pos_high) << 32) | pos_low) + kvvarhdrsize(f);
    WordRecord w;
    const uint8_t* image = nullptr;   // the converted record, when there is one
    if (kvvarwordbytes(f) != 0) {
        err = read_word_record(f, pos_high, pos_low, &w);
        if (err != 0) return fail(err), 0;
        if (version) *version = w.version;
        if (kvhaslayoutversions(f) && w.version > kvlayoutversion(f)) return fail(43), 0;
        if (is_old(f, w)) {
            // converted into a block the caller owns
            if (converted == nullptr) return fail(540), 0;
            uint8_t* block = nullptr;
            err = convert_record(f, pos_high, pos_low, w, &block, &length);
            if (err != 0) return fail(err), 0;
            *converted = block;
            image = block;
            w.word = 0;
        } else {
            // a claim longer than the caller's buffer would have it fetch a
            // larger one (153) or expand into a temporary: a word beyond
            // what the stored bytes can expand to is refused first
            if (w.word > maximum && kvCheckExpandedLength(f, w.stored, w.word) != 0) return fail(938), 0;
            length = w.word != 0 ? w.word : w.stored;
            data = w.data;
            if (w.word != 0 && compressed) *compressed = 1;
        }
        if (static_cast<int32_t>(length) < 0) return fail(634), 0;
    }
    if (length_cell) *length_cell = static_cast<int32_t>(length);
    uint32_t take = length;
    if (length > maximum) {
        if (stored_length) *stored_length = length;
        if (mode == 1) return fail(153), 0;
        if (buffer_length < 0) return fail(634), 0;
        take = maximum;
    }
    if (image != nullptr) {
        if (take != 0) std::copy(image, image + take, static_cast<uint8_t*>(buffer));
        inst.uerr_cod = 0;
        return length;
    }
    if (w.word != 0) {
        // the stored bytes go through the decompression buffer into the
        // caller's buffer
        uint8_t* work = kvDecompressBuffer(w.stored);
        if (work == nullptr) return fail(936), 0;
        err = ikvio81x(0, f, static_cast<uint32_t>(w.data >> 32), static_cast<uint32_t>(w.data), work,
                       static_cast<int32_t>(w.stored), nullptr, 0);
        if (err != 0) return fail(err), 0;
        err = kvExpandRecord(f, work, w.stored, w.word, static_cast<uint8_t*>(buffer), take);
        if (err != 0) return fail(err), 0;
        return length;
    }
    err = ikvio81x(0, f, static_cast<uint32_t>(data >> 32), static_cast<uint32_t>(data), buffer,
                   static_cast<int32_t>(take), nullptr, 0);
    if (err != 0) return fail(err), 0;
    return length;
}

int16_t kvvarread(int16_t datno, uint32_t pos_low, void* buffer, uint32_t buffer_length, int32_t mode,
                  uint32_t* length_out)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t cell = inst.high_word;
    inst.high_word = 0;
    if (length_out) *length_out = 0;
    inst.opflags &= ~0xA4u;
    FCB* f = kvgetfcb(datno);
    if (f == nullptr) return static_cast<int16_t>(inst.uerr_cod);
    if (hdr_xmode(f) & 0x400000u) {
        // a partitioned host: the member its folded position names reads
        // its own, with the high word it keeps
        uint32_t high = cell;
        const int16_t member = kvpartposmember(f, &high);
        if (member < 0) return fail(static_cast<int16_t>(inst.uerr_cod));
        inst.high_word = high;
        return kvvarread(member, pos_low, buffer, buffer_length, mode, length_out);
    }
    FCB* filter_fcb = f->pt_host != nullptr ? f->pt_host : f;
    uint32_t stored = 0;
    uint8_t* converted = nullptr;
    const uint32_t length = kvvrecfetch(datno, hdr_is_huge(f) ? cell : 0, pos_low, buffer,
                                        static_cast<int32_t>(buffer_length), buffer_length, mode, &stored,
                                        nullptr, nullptr, nullptr, &converted);
    // the fetch copied an older record's converted image into the buffer
    kvFree(converted);
    if (length == 0) return static_cast<int16_t>(inst.uerr_cod);
    if (length_out) *length_out = length;
    return kvapplyfilter(filter_fcb, datno, static_cast<const uint8_t*>(buffer), std::min(length, buffer_length));
}

int16_t READVARREC(int16_t datno, uint32_t pos_low, void* buffer, uint32_t buffer_length)
{
    return kvvarread(datno, pos_low, buffer, buffer_length, 1, nullptr);
}
