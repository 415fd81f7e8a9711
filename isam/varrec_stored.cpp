// The stored form of a variable-length record: the record words, then the
// image or its compressed form (isam/varrec_common.h).
#include <cstring>

#include "base/instance.h"
#include "crypto/cmprec.h"
#include "isam/isam.h"
#include "isam/varrec_common.h"

namespace varrec {

uint32_t current_layout_version(const FCB* f)
{
    return kvlayoutversion(f);
}

uint16_t StoredImage::build(FCB* f, const uint8_t* image, uint32_t length)
{
    const uint32_t extra = extra_bytes(f);
    if (extra == 0) {
        data_ = image;
        length_ = length;
        return 0;
    }
    const uint64_t size = uint64_t{length} + extra;
    if (size > INT32_MAX) return kNoImageMemory;
    block_ = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(size)));
    if (block_ == nullptr) return kNoImageMemory;
    uint8_t* at = block_;
    if (has_versions(f)) {
        wr32(at, current_layout_version(f));
        at += kWordBytes;
    }
    uint32_t tail = length;
    if (has_length_word(f)) {
        // the length word and the bytes after it, compressed when that
        // saves at least the word's own four bytes
        const int16_t rc = kvCompressRecord(f, image, length, at, static_cast<uint32_t>(length + kWordBytes), &tail);
        if (rc != 0) return static_cast<uint16_t>(rc);
    } else {
        std::memcpy(at, image, length);
    }
    data_ = block_;
    length_ = static_cast<uint32_t>(at - block_) + tail;
    return 0;
}

uint16_t entry_checks(int16_t datno, const void* image, uint32_t length, FCB** f)
{
    EngineInstanceState& inst = kvCur();
    inst.isamerr_cod = 0;
    *f = kvgetfcb(datno);
    if (*f == nullptr) return kvisamerr(inst.uerr_cod, datno);
    if (hdr_filetype(*f) != 2) return kvisamerr(records::kFileKindErr, datno);
    if (image == nullptr) return kvisamerr(records::kNullImageErr, datno);
    if (const uint16_t rc = length_check(*f, length); rc != 0) return kvisamerr(rc, datno);
    return 0;
}

}  // namespace varrec
