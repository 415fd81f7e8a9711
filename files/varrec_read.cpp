// Reading variable-length records: the length of a record, the fetch of its
// header and bytes, and the readers on top of it with the record filter.
//
// Records that carry a layout-version or uncompressed-length word (file
// features 0x8000 and 0x200) need the layout-version and compression
// modules: they are refused with 454; plain records never are.
#include <algorithm>

#include "base/instance.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/header.h"
#include "files/records.h"
#include "files/varrec.h"

namespace {

int16_t fail(int16_t code)
{
    kvCur().uerr_cod = static_cast<uint16_t>(code);
    return code;
}

bool carries_words(const FCB* f)
{
    return (xget32(f, xhdroff::kFileFeatures) & 0x8200u) != 0;
}

}  // namespace

int16_t kvvarlen(FCB* fcb, int16_t datno, uint32_t pos_high, uint32_t pos_low, VarRecHeader* header,
                 uint32_t* length, int32_t* compressed, uint32_t* version, int32_t convert)
{
    (void)datno;
    (void)convert;
    if (compressed) *compressed = 0;
    if (version) *version = 0;
    if (length) *length = 0;
    if (hdr_filetype(fcb) != 2) return fail(48);
    if (hdr_xmode(fcb) & 0x400000u) return fail(454);   // partitions: ISAM layer
    if (!hdr_is_huge(fcb)) pos_high = 0;
    if (pos_high == 0 && pos_low == 0) return fail(29);
    if (carries_words(fcb)) return fail(454);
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
    if (carries_words(f)) return fail(454), 0;
    VarRecHeader h;
    int16_t err = kvvhdrread(f, pos_high, pos_low, &h);
    if (err != 0) return fail(err), 0;
    if (kvvhdrmark(&h) != 0) return fail(123), 0;
    if (h.record_length == 0) return fail(154), 0;
    if (h.mark != VR_ACTIVE_MARK) return fail(158), 0;
    if (static_cast<int32_t>(h.record_length) < 0) return fail(634), 0;
    if (length_cell) *length_cell = static_cast<int32_t>(h.record_length);
    uint32_t take = h.record_length;
    if (h.record_length > maximum) {
        if (stored_length) *stored_length = h.record_length;
        if (mode == 1) return fail(153), 0;
        if (buffer_length < 0) return fail(634), 0;
        take = maximum;
    }
    const uint64_t data = ((static_cast<uint64_t>(pos_high) << 32) | pos_low) + kvvarhdrsize(f);
    err = ikvio81x(0, f, static_cast<uint32_t>(data >> 32), static_cast<uint32_t>(data), buffer,
                   static_cast<int32_t>(take), nullptr, 0);
    if (err != 0) return fail(err), 0;
    return h.record_length;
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
    if (hdr_xmode(f) & 0x400000u) return fail(454);   // partitions: ISAM layer
    FCB* filter_fcb = f->pt_host != nullptr ? f->pt_host : f;
    uint32_t stored = 0;
    const uint32_t length = kvvrecfetch(datno, hdr_is_huge(f) ? cell : 0, pos_low, buffer,
                                        static_cast<int32_t>(buffer_length), buffer_length, mode, &stored,
                                        nullptr, nullptr, nullptr, nullptr);
    if (length == 0) return static_cast<int16_t>(inst.uerr_cod);
    if (length_out) *length_out = length;
    return kvapplyfilter(filter_fcb, datno, static_cast<const uint8_t*>(buffer), std::min(length, buffer_length));
}

int16_t READVARREC(int16_t datno, uint32_t pos_low, void* buffer, uint32_t buffer_length)
{
    return kvvarread(datno, pos_low, buffer, buffer_length, 1, nullptr);
}
