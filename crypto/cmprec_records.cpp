// Compressing and expanding record images through a file's bound module:
// the calls the record layer makes for every record of a compressed file.
//
// A stored image is the u32 uncompressed-length word followed by the bytes:
// the compressed bytes when compression shortened the record, else the
// record as it is with the word 0. Every record is compressed or expanded
// in one action call on the file's own state (reset, not rebuilt, between
// records).
#include <algorithm>
#include <cstring>

#include "base/alloc.h"
#include "base/instance.h"
#include "crypto/cmprec.h"
#include "files/fcb.h"
#include "files/header.h"

namespace {

constexpr uint16_t kExpandFailed = 938;
constexpr uint16_t kNoExpandMemory = 936;

}  // namespace

int16_t kvCompressRecord(FCB* fcb, const uint8_t* record, uint32_t length, uint8_t* image, uint32_t image_size,
                         uint32_t* image_length)
{
    EngineInstanceState& inst = kvCur();
    *image_length = 0;
    if (image_size < kCmprecWordBytes || image_size - kCmprecWordBytes < length) {
        inst.sysiocod = 0;
        inst.uerr_cod = 153;
        return 153;
    }
    auto* module = static_cast<CMPREC*>(fcb->cmpr_module);
    if (module == nullptr || fcb->cmpr_stream == nullptr) {
        inst.sysiocod = 0;
        inst.uerr_cod = COMPRESS_ERR;
        return static_cast<int16_t>(COMPRESS_ERR);
    }
    // only a shorter image is worth storing compressed
    uint32_t written = length > 1 ? length - 1 : 0;
    int rc = kCompressOutputSmall;
    if (written != 0)
        rc = module->CmpActn(fcb->cmpr_stream, module, record, length, image + kCmprecWordBytes, &written);
    if (rc == kCompressDone && written > 0 && written < length) {
        wr32(image, length);
        *image_length = kCmprecWordBytes + written;
        return 0;
    }
    if (rc != kCompressDone && rc != kCompressOutputSmall) {
        inst.sysiocod = static_cast<uint16_t>(rc);
        inst.uerr_cod = COMPRESS_ERR;
        return static_cast<int16_t>(COMPRESS_ERR);
    }
    wr32(image, 0);
    if (length != 0) std::memcpy(image + kCmprecWordBytes, record, length);
    *image_length = kCmprecWordBytes + length;
    return 0;
}

int16_t kvExpandRecord(FCB* fcb, const uint8_t* stored, uint32_t stored_length, uint32_t expected, uint8_t* out,
                       uint32_t out_size)
{
    EngineInstanceState& inst = kvCur();
    auto* module = static_cast<CMPREC*>(fcb->cmpr_module);
    if (module == nullptr || fcb->expn_stream == nullptr) {
        inst.sysiocod = 0;
        inst.uerr_cod = kExpandFailed;
        return static_cast<int16_t>(kExpandFailed);
    }
    // a cut read expands the whole record into a temporary: only a whole
    // expansion tells whether the stored bytes are sound
    uint8_t* target = out;
    if (out_size < expected) {
        if (expected > INT32_MAX) {
            inst.uerr_cod = kNoExpandMemory;
            return static_cast<int16_t>(kNoExpandMemory);
        }
        target = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(expected)));
        if (target == nullptr) {
            inst.uerr_cod = kNoExpandMemory;
            return static_cast<int16_t>(kNoExpandMemory);
        }
    }
    uint32_t written = expected;
    const int rc = module->ExpActn(fcb->expn_stream, module, stored, stored_length, target, &written);
    // the record must come out at exactly its recorded length
    const bool good = rc == kCompressDone && written == expected;
    if (target != out) {
        if (good) std::memcpy(out, target, out_size);
        kvFree(target);
    }
    if (!good) {
        inst.sysiocod = static_cast<uint16_t>(rc);
        inst.uerr_cod = kExpandFailed;
        return static_cast<int16_t>(kExpandFailed);
    }
    return 0;
}

uint8_t* kvDecompressBuffer(uint32_t size)
{
    EngineInstanceState& inst = kvCur();
    if (inst.decompress_buffer != nullptr && inst.decompress_size >= size) return inst.decompress_buffer;
    if (size > INT32_MAX) {
        inst.uerr_cod = kNoExpandMemory;
        return nullptr;
    }
    kvFree(inst.decompress_buffer);
    inst.decompress_size = 0;
    inst.decompress_buffer = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(std::max<uint32_t>(size, 1))));
    if (inst.decompress_buffer == nullptr) {
        inst.uerr_cod = kNoExpandMemory;
        return nullptr;
    }
    inst.decompress_size = size;
    return inst.decompress_buffer;
}
