// A file's encryption resource: made at create, read at open (through the
// resource index, or straight from the bytes for a rebuild), and the key
// dropped at close.
//
// The FCB's key words (start offset, key length, mode, unit, key buffer)
// are set only once the whole key is known and checked: until then the file
// reads and writes its bytes as they are. The key buffer holds exactly the
// clear key and is wiped before it is freed.
#include <cstring>

#include "base/alloc.h"
#include "base/errors.h"
#include "base/instance.h"
#include "base/winfile.h"
#include "crypto/cipher.h"
#include "crypto/encoder.h"
#include "crypto/file_keys.h"
#include "crypto/masterkey.h"
#include "crypto/secure_zero.h"
#include "files/fcb.h"
#include "files/fcb_services.h"
#include "files/fileio.h"
#include "files/filehelpers.h"
#include "files/header.h"
#include "files/header_io.h"
#include "files/pagecache.h"
#include "files/resources.h"

namespace {

constexpr uint32_t kOwnResourceFlag = 0x200;   // opflags2: the engine stores its own resource

uint32_t filler_length(const EngineInstanceState& inst)
{
    const uint32_t page = inst.page_size > 0 ? static_cast<uint32_t>(inst.page_size)
                                             : static_cast<uint32_t>(inst.sector_factor) * 128u;
    return page > kEncFillerMin ? page : kEncFillerMin;
}

// A heap or pool block wiped over `size` bytes before it is freed.
struct WipeOnExit {
    uint8_t* block = nullptr;
    uint32_t size = 0;
    ~WipeOnExit()
    {
        if (block == nullptr) return;
        kvSecureZero(block, size);
        kvFree(block);
    }
    uint8_t* release()
    {
        uint8_t* b = block;
        block = nullptr;
        return b;
    }
};

// Sets the engine's own-resource flag for one resource call and puts the
// word back as it was.
template <typename Call>
int16_t as_own_resource(Call call)
{
    EngineInstanceState& inst = kvCur();
    const uint32_t saved = inst.opflags2 & kOwnResourceFlag;
    inst.opflags2 |= kOwnResourceFlag;
    const int16_t rc = call();
    inst.opflags2 = (inst.opflags2 & ~kOwnResourceFlag) | saved;
    return rc;
}

int16_t fail(int16_t code)
{
    return kvfileerror(code);
}

// A cipher key that the cipher refuses would stop the process at the first
// encoded transfer: such a record does not hold together (749).
bool cipher_takes(uint32_t mode, const uint8_t* key, uint32_t key_length)
{
    CipherContext context;
    const bool ok =
        kvCipherInit(&context, static_cast<int>(mode), kCipherCbc, key, static_cast<int>(key_length), nullptr, 0) == 0;
    kvCipherWipe(&context);
    return ok;
}

// From a checked record: the clear key in a block of its own (unwrapped
// under the master key in the cipher modes), then the FCB's words.
int16_t take_key(FCB* fcb, const EncryptionRecordView& v, int init_error, int run_error)
{
    WipeOnExit key{static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(v.key_length))), v.key_length};
    if (key.block == nullptr) return NO_MEMORY_ERR;
    if (v.mode <= 1) {
        std::memcpy(key.block, v.key_field, v.key_length);
    } else {
        uint32_t master_length = 0;
        int16_t rc = kvCheckMasterKeyLength(fcb, v.flags, &master_length);
        if (rc != 0) return rc;
        rc = kvUnwrapFileKey(v.key_field, v.key_length, v.mode, kvMasterKey(), master_length, key.block,
                             init_error, run_error);
        if (rc != 0) return rc;
        if (!cipher_takes(v.mode, key.block, v.key_length)) return 749;
    }
    kvFreeFileEncryptionKey(fcb);
    fcb->enc_start = v.start;
    fcb->enc_keylen = v.key_length;
    fcb->enc_mode = v.mode;
    fcb->enc_unitsize = v.unit;
    fcb->enc_key = key.release();
    return 0;
}

// The resource position the header keeps, as the at-position key of a
// resource search (high word 0 and low word in files with 8-byte offsets).
uint32_t position_key(const FCB* fcb, uint8_t key[8])
{
    const uint32_t pos = hget32(fcb, hdroff::kEncAnchor);
    if (hdr_is_huge(fcb)) {
        wr32(key, 0);
        wr32(key + 4, pos);
    } else {
        wr32(key, pos);
        wr32(key + 4, 0);
    }
    return pos;
}

// Reads the encryption resource at the position the header keeps, whole,
// into record: 0, 408 (missing, another resource, or unreadable), 749 (a
// length no record of this kind has), 82.
int16_t read_record(FCB* fcb, WipeOnExit* record)
{
    EngineInstanceState& inst = kvCur();
    uint8_t key[8];
    position_key(fcb, key);
    uint8_t head[kResHeadBytes] = {};
    kvGetResource(fcb->filno, key, head, sizeof head, kResAtPosition | kResHeadOnly);
    if (inst.uerr_cod != 0 || rd32(head) != kEncResType || rd32(head + 4) != kEncResNumber) return 408;
    const uint32_t body = rd32(head + 8);
    if (body < kEncRecordHead || body > kEncRecordMax) return 749;
    record->block = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(body)));
    record->size = body;
    if (record->block == nullptr) return NO_MEMORY_ERR;
    kvGetResource(fcb->filno, key, record->block, body, kResAtPosition);
    return inst.uerr_cod != 0 ? int16_t{408} : int16_t{0};
}

}  // namespace

int16_t kvAddFileEncryptionRes(FCB* fcb, uint32_t key_word, int16_t filno)
{
    EngineInstanceState& inst = kvCur();
    fcb->enc_start = 0;
    const uint32_t mode = inst.new_file_enc_mode;
    const bool wrapped = mode >= 2;
    // a 4-byte key fits none of the ciphers
    if (wrapped && key_word != 0) return fail(749);

    uint8_t word_key[4];
    wr32(word_key, key_word);
    WipeOnExit drawn;   // a cipher file's fresh key
    const uint8_t* key = nullptr;
    uint32_t key_length = 0;
    if (!wrapped) {
        key = key_word != 0 ? word_key : inst.new_file_key;
        key_length = key_word != 0 ? 4 : inst.new_file_key_length;
        if (key_length == 0 || key == nullptr) return fail(0);
    } else {
        key_length = inst.new_file_key_length;
        if (key_length == 0 || key_length > kWrappedKeyRoom) return fail(749);
        drawn.block = static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(key_length)));
        drawn.size = key_length;
        if (drawn.block == nullptr) return fail(NO_MEMORY_ERR);
        if (kvRandomFill(drawn.block, static_cast<int32_t>(key_length)) != 1) return fail(NO_MEMORY_ERR);
        key = drawn.block;
    }
    uint32_t master_length = 0;
    uint32_t flags = 0;
    if (wrapped) {
        flags = kvMasterKeyPresent() && kvMasterKeyLength() == 32 ? kEncFlagMaster32 : 0;
        const int16_t rc = kvCheckMasterKeyLength(fcb, flags, &master_length);
        if (rc != 0) return fail(rc);
    }

    const uint32_t filler = filler_length(inst);
    const uint32_t field = wrapped ? kWrappedKeyBytes : key_length;
    const uint64_t length64 = static_cast<uint64_t>(kEncRecordHead) + field + filler;
    if (length64 > kEncRecordMax) return fail(749);
    const auto length = static_cast<uint32_t>(length64);
    WipeOnExit record{static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(length))), length};
    if (record.block == nullptr) return fail(NO_MEMORY_ERR);
    std::memset(record.block, 0, length);
    uint8_t* rec = record.block;
    wr32(rec + encrec::kType, kEncResType);
    wr32(rec + encrec::kNumber, kEncResNumber);
    wr32(rec + encrec::kKeyLength, key_length);
    wr32(rec + encrec::kMode, mode);
    wr32(rec + encrec::kUnit, kEncryptUnitBytes);
    if (wrapped) {
        const int16_t rc = kvWrapFileKey(key, key_length, mode, kvMasterKey(), master_length, rec + kEncRecordHead);
        if (rc != 0) return fail(rc);
    } else {
        std::memcpy(rec + kEncRecordHead, key, key_length);
    }

    int16_t rc = as_own_resource([&] { return kvAddResource(filno, rec, length); });
    uint32_t pos = 0;
    if (rc == 0) {
        uint8_t probe[8] = {};
        wr32(probe + encrec::kNumber, kEncResNumber);
        pos = kvGetResource(filno, probe, nullptr, 0, kResExact);
        if (pos == 0) rc = inst.uerr_cod != 0 ? static_cast<int16_t>(inst.uerr_cod) : int16_t{408};
        else if (inst.high_word != 0) kvInternalError(8879);
    }
    const uint64_t end = hget64(fcb, hdroff::kNumrec);
    const uint64_t phys = hget64(fcb, hdroff::kPhyrec);
    const uint64_t start = (end + 1) / filler * filler;
    if (rc == 0 && (start > 0xFFFFFFFFull || phys > 0xFFFFFFFFull)) rc = 749;
    if (rc == 0) {
        wr32(rec + encrec::kStart, static_cast<uint32_t>(start));
        wr32(rec + encrec::kPhysEnd, static_cast<uint32_t>(phys));
        wr32(rec + encrec::kFlags, flags);
        rc = as_own_resource([&] { return kvUpdateResource(filno, rec, length); });
    }
    if (rc == 0) {
        hset32(fcb, hdroff::kEncAnchor, pos);
        rc = kvwritehdr(fcb);
    }
    if (rc != 0) {
        hset32(fcb, hdroff::kEncAnchor, 0);
        return fail(rc);
    }

    WipeOnExit clear{static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(key_length))), key_length};
    if (clear.block == nullptr) return fail(NO_MEMORY_ERR);
    std::memcpy(clear.block, key, key_length);
    fcb->enc_mode = mode;
    fcb->enc_unitsize = kEncryptUnitBytes;
    fcb->enc_keylen = key_length;
    fcb->enc_key = clear.release();
    fcb->enc_start = static_cast<uint32_t>(start);
    // the bytes from the start offset on are stored encoded from now on
    if (phys >= start) {
        rc = kvFillFileRange(fcb, static_cast<uint32_t>(start), static_cast<uint32_t>(phys));
        if (rc != 0) return fail(rc);
    }
    return fail(0);
}

int16_t kvLoadFileEncryptionRes(FCB* fcb)
{
    EngineInstanceState& inst = kvCur();
    if (inst.recovery_active != 0) return 0;
    if (inst.page_encode_hook == nullptr) return fail(606);
    WipeOnExit record;
    int16_t rc = read_record(fcb, &record);
    if (rc != 0) return fail(rc);
    if (hdr_filetype(fcb) != 1) {
        // no page cached while the key was unknown may be used again
        rc = kvflushcache(fcb, 0);
        if (rc != 0) return fail(rc);
    }
    EncryptionRecordView v;
    rc = kvParseEncryptionRecord(record.block, record.size, &v);
    if (rc == 0) rc = take_key(fcb, v, 8878, 8877);
    return fail(rc);
}

int16_t kvLoadFileEncryptionResRaw(FCB* fcb)
{
    const uint64_t at = static_cast<uint64_t>(hget32(fcb, hdroff::kEncAnchor)) +
                        (hdr_is_huge(fcb) ? kResHdrLong : kResHdrShort);
    const auto raw_read = [&](uint64_t where, void* out, uint32_t n) {
        return ikvio81x(kIoModeRaw | kIoModeNoCache, fcb, static_cast<uint32_t>(where >> 32), static_cast<uint32_t>(where), out,
                        static_cast<int32_t>(n), nullptr, 0);
    };
    uint8_t head[kEncRecordHead] = {};
    int16_t rc = raw_read(at, head, kEncRecordHead);
    if (rc != 0) return rc;
    // the head says how long the key field is: 112 wrapped, else the key
    const uint32_t mode = rd32(head + encrec::kMode);
    const uint32_t key_length = rd32(head + encrec::kKeyLength);
    const uint32_t field = mode >= 2 ? kWrappedKeyBytes : key_length;
    if (field == 0 || field > kEncRecordMax - kEncRecordHead) return fail(749);
    const uint32_t length = kEncRecordHead + field;
    WipeOnExit record{static_cast<uint8_t*>(kvAlloc(static_cast<int32_t>(length))), length};
    if (record.block == nullptr) return fail(65);
    std::memcpy(record.block, head, kEncRecordHead);
    rc = raw_read(at + kEncRecordHead, record.block + kEncRecordHead, field);
    if (rc != 0) return rc;
    EncryptionRecordView v;
    rc = kvParseEncryptionRecord(record.block, length, &v);
    if (rc == 0) rc = take_key(fcb, v, 8876, 8875);
    return fail(rc == NO_MEMORY_ERR ? int16_t{65} : rc);
}

void kvFreeFileEncryptionKey(FCB* fcb)
{
    if (fcb->enc_key != nullptr) {
        kvForgetEncodeSchedule(fcb->enc_key, fcb->enc_keylen);
        kvSecureZero(fcb->enc_key, fcb->enc_keylen);
        kvFree(fcb->enc_key);
        fcb->enc_key = nullptr;
    }
    fcb->enc_start = 0;
    fcb->enc_keylen = 0;
    fcb->enc_mode = 0;
}

int32_t kvGetFileEncryptionKey(FCB* fcb, uint8_t* buffer, uint32_t size)
{
    if (hget32(fcb, hdroff::kEncAnchor) == 0) return 0;
    WipeOnExit record;
    int16_t rc = read_record(fcb, &record);
    EncryptionRecordView v;
    if (rc == 0) rc = kvParseEncryptionRecord(record.block, record.size, &v);
    if (rc != 0) return -static_cast<int32_t>(kvfileerror(rc));
    if (buffer != nullptr && size >= v.key_field_length) std::memcpy(buffer, v.key_field, v.key_field_length);
    kvCur().uerr_cod = 0;
    return static_cast<int32_t>(v.key_field_length);
}

int16_t kvFillFileRange(FCB* fcb, uint32_t first, uint32_t last)
{
    if (last < first) return 0;
    const uint64_t length = static_cast<uint64_t>(last) - first + 1;
    if (length > 0xFFFFFFFFull) return fail(749);
    return kvfillrange(fcb, 0, first, static_cast<uint32_t>(length));
}
