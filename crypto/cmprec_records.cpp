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
#include "crypto/secure_zero.h"
#include "files/fcb_services.h"
#include "files/fcb.h"
#include "files/header.h"

namespace {

constexpr uint16_t kExpandFailed = 938;
constexpr uint16_t kNoExpandMemory = 936;

// The most a plug-in's record may claim when it must be expanded whole into
// a temporary (a read into a shorter buffer): a larger claim is taken as a
// damaged length word, not as a reason to allocate that much.
constexpr uint64_t kPluginTemporaryMax = uint64_t{256} << 20;

// The most bytes stored_length bytes can expand to, the bound of a
// temporary and of a length reported to a caller: deflate gives at most 1032 bytes a stored byte (a 258-byte
// match in two bits), the run-length coder 255 bytes from a pair (a run
// byte and its count); a plug-in's format is not known, so its cap (also
// for a file without a bound module, whose expansion fails anyway).
uint64_t expansion_bound(const CMPREC* module, uint32_t stored_length)
{
    if (module != nullptr && module->library == nullptr) {
        if (module->type == kCompressRunLength) return uint64_t{stored_length} / 2 * 255 + stored_length % 2;
        return uint64_t{stored_length} * 1032 + 64;
    }
    return kPluginTemporaryMax;
}

// Whether the file's records are stored encrypted: then what is expanded
// from them, and the stored bytes read decrypted, are plain text to wipe.
bool holds_cipher_text(FCB* fcb)
{
    const FCB* physical = fcb_physical(fcb);
    return fcb->enc_keylen != 0 || physical->enc_keylen != 0 || (fcb->host != nullptr && fcb->host->enc_keylen != 0);
}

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
    // only an image the packing shortens by at least the length word's own
    // four bytes is worth storing compressed
    const uint32_t room = length > kCmprecWordBytes ? length - kCmprecWordBytes : 0;
    uint32_t written = room;
    int rc = kCompressOutputSmall;
    if (written != 0)
        rc = module->CmpActn(fcb->cmpr_stream, module, record, length, image + kCmprecWordBytes, &written);
    if (rc == kCompressDone && written > 0 && written <= room) {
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
    const bool secret = holds_cipher_text(fcb);
    // the decompression buffer the record was read into, wiped when the
    // call is done with it (a record of an encrypted file)
    auto wipe_stored = [&] {
        if (secret && inst.decompress_buffer != nullptr && stored == inst.decompress_buffer)
            kvSecureZero(inst.decompress_buffer, std::min(stored_length, inst.decompress_size));
    };
    if (module == nullptr || fcb->expn_stream == nullptr) {
        wipe_stored();
        inst.sysiocod = 0;
        inst.uerr_cod = kExpandFailed;
        return static_cast<int16_t>(kExpandFailed);
    }
    // a cut read expands the whole record into a temporary: only a whole
    // expansion tells whether the stored bytes are sound; a length word
    // beyond what the stored bytes can give is damage, refused before a
    // temporary of its size is allocated (an expansion into the caller's
    // buffer is left to the module, whose result then tells the cause)
    const bool temporary = out_size < expected;
    if (temporary && expected > expansion_bound(module, stored_length)) {
        wipe_stored();
        inst.sysiocod = 0;
        inst.uerr_cod = kExpandFailed;
        return static_cast<int16_t>(kExpandFailed);
    }
    uint8_t* target = out;
    if (temporary) {
        if (expected > INT32_MAX) {
            wipe_stored();
            inst.uerr_cod = kNoExpandMemory;
            return static_cast<int16_t>(kNoExpandMemory);
        }
        target = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(expected)));
        if (target == nullptr) {
            wipe_stored();
            inst.uerr_cod = kNoExpandMemory;
            return static_cast<int16_t>(kNoExpandMemory);
        }
    }
    uint32_t written = expected;
    const int rc = module->ExpActn(fcb->expn_stream, module, stored, stored_length, target, &written);
    wipe_stored();
    // the record must come out at exactly its recorded length
    const bool good = rc == kCompressDone && written == expected;
    if (target != out) {
        if (good) std::memcpy(out, target, out_size);
        if (secret) kvSecureZero(target, expected);
        kvFree(target);
    }
    if (!good) {
        inst.sysiocod = static_cast<uint16_t>(rc);
        inst.uerr_cod = kExpandFailed;
        return static_cast<int16_t>(kExpandFailed);
    }
    return 0;
}

int16_t kvCheckExpandedLength(FCB* fcb, uint32_t stored_length, uint32_t expected)
{
    if (expected <= expansion_bound(static_cast<const CMPREC*>(fcb->cmpr_module), stored_length)) return 0;
    EngineInstanceState& inst = kvCur();
    inst.sysiocod = 0;
    inst.uerr_cod = kExpandFailed;
    return static_cast<int16_t>(kExpandFailed);
}

uint8_t* kvDecompressBuffer(uint32_t size)
{
    EngineInstanceState& inst = kvCur();
    if (inst.decompress_buffer != nullptr && inst.decompress_size >= size) return inst.decompress_buffer;
    if (size > INT32_MAX) {
        inst.uerr_cod = kNoExpandMemory;
        return nullptr;
    }
    // the old block may hold a record's plain bytes
    if (inst.decompress_buffer != nullptr) kvSecureZero(inst.decompress_buffer, inst.decompress_size);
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
