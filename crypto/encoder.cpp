#include "crypto/encoder.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "base/instance.h"
#include "crypto/cipher.h"
#include "crypto/crc32.h"
#include "crypto/secure_zero.h"

namespace {

// Process-wide encoder state, shared by every instance and never freed.
std::array<uint8_t, 256> g_subst{};
std::array<uint8_t, 256> g_inverse{};
int g_build_state = 0;            // 0 not built, 1 built under a page size, 2 without one
uint32_t g_unit_size = 0;
uint8_t g_salt[kEncodeSaltMax];
int g_salt_length = 0;
EncodeHookFn g_encode_hook = nullptr;
EncodeInitHookFn g_init_hook = nullptr;

// The engine's encode work buffer, when one exists.
uint8_t* work_buffer(uint32_t* size)
{
    EngineInstanceState* inst = kvGetCurrentInstance();
    if (inst == nullptr || inst->encode_work_buffer == nullptr) {
        *size = 0;
        return nullptr;
    }
    *size = inst->encode_work_size;
    return inst->encode_work_buffer;
}

bool power_of_two_up_to_256(uint32_t n)
{
    return n != 0 && n <= 256 && (n & (n - 1)) == 0;
}

// The substitution over bytes [from, to) of the buffer at absolute position
// base_pos + index. src and dst may be the same place; dst is indexed from
// dst_first for index from.
void substitute(const uint8_t* src, uint8_t* dst, uint32_t from, uint32_t to, uint32_t base_pos,
                const uint8_t* key, uint32_t key_length, bool decode)
{
    const uint8_t* S = decode ? g_inverse.data() : g_subst.data();
    if (g_salt_length == 0 && power_of_two_up_to_256(key_length)) {
        // (p mod 256) + key[p mod keylen] has period 256 in p: one table of
        // addends indexed by the low byte of the position.
        uint8_t add[256];
        for (uint32_t j = 0; j < 256; ++j)
            add[j] = static_cast<uint8_t>(j + key[j & (key_length - 1)]);
        uint32_t p = base_pos + from;
        if (!decode) {
            for (uint32_t i = from; i < to; ++i, ++p)
                dst[i] = S[static_cast<uint8_t>(src[i] + add[p & 255])];
        } else {
            for (uint32_t i = from; i < to; ++i, ++p)
                dst[i] = static_cast<uint8_t>(S[src[i]] - add[p & 255]);
        }
        kvSecureZero(add, sizeof add);   // the key can be read back from the addends
        return;
    }
    for (uint32_t i = from; i < to; ++i) {
        uint32_t p = base_pos + i;
        uint8_t k = key_length ? key[p % key_length] : 0;
        uint8_t x = g_salt_length > 0 ? g_salt[p % static_cast<uint32_t>(g_salt_length)] : 0;
        uint8_t add = static_cast<uint8_t>((p & 255) + k + x);
        if (!decode) dst[i] = S[static_cast<uint8_t>(src[i] + add)];
        else dst[i] = static_cast<uint8_t>(S[src[i]] - add);
    }
}

uint8_t* encode_by_substitution(uint8_t* buffer, uint32_t high, uint32_t offset, uint32_t length,
                                int action, uint32_t skip_below, const uint8_t* key,
                                uint32_t key_length)
{
    uint32_t skip = (high != 0 || offset >= skip_below) ? 0 : skip_below - offset;
    if (action == kEncodeAction || action == kRestoreAction) {
        uint32_t work_size = 0;
        uint8_t* work = work_buffer(&work_size);
        if (work != nullptr && length <= work_size && skip == 0) {
            if (action == kRestoreAction) return work;
            substitute(buffer, work, 0, length, offset, key, key_length, false);
            return work;
        }
    }
    if (skip < length)
        substitute(buffer, buffer, skip, length, offset, key, key_length, action != kEncodeAction);
    return buffer;
}

void unit_iv(uint32_t unit_offset, uint8_t iv[16])
{
    uint32_t words[4];
    kvCrcChain(unit_offset, words, 4);
    for (int j = 0; j < 4; ++j) {
        iv[4 * j + 0] = static_cast<uint8_t>(words[j]);
        iv[4 * j + 1] = static_cast<uint8_t>(words[j] >> 8);
        iv[4 * j + 2] = static_cast<uint8_t>(words[j] >> 16);
        iv[4 * j + 3] = static_cast<uint8_t>(words[j] >> 24);
    }
}

// Each unit under its own IV, a batch of units per call (under AES the
// units of an encryption run side by side). The context takes one block of
// each IV: the first 8 bytes for the 8-byte block ciphers.
void cbc_units(CipherContext* context, uint8_t* data, uint32_t offset, uint32_t units, bool encrypt,
               int failure)
{
    constexpr uint32_t kBatch = 32;
    const uint32_t block = 4 * context->block_words;
    uint8_t iv[16];
    uint8_t ivs[16 * kBatch];
    for (uint32_t first = 0; first < units; first += kBatch) {
        const uint32_t n = units - first < kBatch ? units - first : kBatch;
        for (uint32_t j = 0; j < n; ++j) {
            unit_iv(offset + kEncryptUnitBytes * (first + j), iv);
            std::memcpy(ivs + block * j, iv, block);
        }
        if (kvCipherCbcUnits(context, data + static_cast<size_t>(kEncryptUnitBytes) * first,
                             static_cast<int>(kEncryptUnitBytes), static_cast<int>(n), ivs, encrypt) != 0) {
            kvCipherWipe(context);
            kvInternalError(failure);
        }
    }
}

uint8_t* encode_by_units(uint8_t* buffer, uint32_t offset, uint32_t length, int action,
                         const uint8_t* key, uint32_t key_length, int mode)
{
    if (length % kEncryptUnitBytes != 0) kvInternalError(8888);
    uint8_t* data = buffer;
    if (action == kEncodeAction) kvEncryptWorkBuffer(length);
    if (action == kEncodeAction || action == kRestoreAction) {
        // A work buffer that could not grow to the length is not used: the
        // write is encoded in place and its restore decodes it in place.
        uint32_t work_size = 0;
        uint8_t* work = work_buffer(&work_size);
        if (work != nullptr && work_size >= length) {
            if (action == kRestoreAction) return work;
            std::memcpy(work, buffer, length);
            data = work;
        }
    }
    const uint32_t units = length / kEncryptUnitBytes;
    if (units == 0) return data;
    const int failure = action == kEncodeAction ? 8889 : action == kDecodeAction ? 8874 : 8873;
    uint8_t iv[16];
    if (mode != kCipherMd5Feedback) {
        // a decode-only run gets the work buffer that keeps the schedule (a
        // write that found none encodes in place: a buffer made now would
        // send its restore to the work buffer and leave the caller's bytes
        // encoded)
        uint32_t work_size = 0;
        if (action == kDecodeAction && work_buffer(&work_size) == nullptr) kvEncryptWorkBuffer(kEncryptUnitBytes);
        if (CipherContext* kept = kvEncodeSchedule(mode, key, key_length)) {
            cbc_units(kept, data, offset, units, action == kEncodeAction, failure);
            return data;
        }
    }
    CipherContext context;
    unit_iv(offset, iv);
    if (kvCipherInit(&context, mode, kCipherCbc, key, static_cast<int>(key_length), iv, 16) != 0) {
        kvCipherWipe(&context);
        kvInternalError(8876);
    }
    if (mode == kCipherMd5Feedback) {
        // This cipher's running hash would carry from unit to unit, so that
        // a unit could not be read alone: each unit starts it afresh.
        for (uint32_t u = 0; u < units; ++u) {
            uint8_t* unit = data + static_cast<size_t>(kEncryptUnitBytes) * u;
            if (u > 0) {
                unit_iv(offset + kEncryptUnitBytes * u, iv);
                kvCipherInit(&context, mode, kCipherCbc, key, static_cast<int>(key_length), iv,
                             16);
            }
            int rc = action == kEncodeAction ? kvCipherEncrypt(&context, unit, kEncryptUnitBytes)
                                             : kvCipherDecrypt(&context, unit, kEncryptUnitBytes);
            if (rc != 0) {
                kvCipherWipe(&context);
                kvInternalError(failure);
            }
        }
        kvCipherWipe(&context);
        return data;
    }
    cbc_units(&context, data, offset, units, action == kEncodeAction, failure);
    kvCipherWipe(&context);
    return data;
}

} // namespace

uint8_t* kvEncodeData(uint8_t* buffer, uint32_t offset_high, uint32_t offset_low,
                      uint32_t length, int action, uint32_t skip_below, const uint8_t* key,
                      uint32_t key_length, int mode)
{
    if (mode < 2)
        return encode_by_substitution(buffer, offset_high, offset_low, length, action, skip_below,
                                      key, key_length);
    return encode_by_units(buffer, offset_low, length, action, key, key_length, mode);
}

int kvBuildSubstitution()
{
    if (g_build_state == 1) return 1;
    g_unit_size = kEncryptUnitBytes;
    EngineInstanceState* inst = kvGetCurrentInstance();
    int32_t page_size = inst ? inst->sector_factor * 128 : 0;
    if (page_size != 0) kvCheckEncryptionUnit(page_size, nullptr, 0);
    for (int i = 0; i < 256; ++i) {
        g_subst[i] = static_cast<uint8_t>(kSubstA - kSubstB * i);
        g_inverse[g_subst[i]] = static_cast<uint8_t>(i);
    }
    g_build_state = page_size != 0 ? 1 : 2;
    return 0;
}

void kvSetEncodeHooks()
{
    g_encode_hook = kvEncodeData;
    g_init_hook = kvBuildSubstitution;
}

int kvGetEncodeSalt(uint8_t* buffer)
{
    (void)buffer;
    return 0;
}

int kvPrepareEncodeSalt()
{
    int length = g_salt_length;
    if (length > kEncodeSaltMax) kvInternalError(7530);
    if (length < 1) return 0;
    bool any = false;
    int past_last_nonzero = 0;
    for (int i = 0; i < length; ++i) {
        if (g_salt[i] != 0) {
            any = true;
            past_last_nonzero = i + 1;
        } else {
            g_salt[i] = static_cast<uint8_t>(((i * 37) ^ (past_last_nonzero * 11)) | 1);
        }
    }
    if (!any) return 0;
    return (length & 1) ? length : length - 1;
}

uint32_t kvCrcChain(uint32_t value, uint32_t* out, int count)
{
    uint32_t c = 0xFFFFFFFFu;
    for (int j = 0; j < count; ++j) {
        c = kvCrc32Word(value, c);
        out[j] = c;
    }
    return c;
}

int kvCheckEncryptionUnit(int32_t page_size, char* message, int32_t size)
{
    g_unit_size = kEncryptUnitBytes;
    const int32_t unit = static_cast<int32_t>(kEncryptUnitBytes);
    int result = 0;
    const char* text = nullptr;
    if (page_size > unit && page_size % unit != 0) {
        result = 1;
        text = "A PAGE_SIZE that is larger than the encryption block size of %d is required to "
               "be a multiple of the encryption block size.";
    } else if (page_size > 0 && page_size < unit && unit % page_size != 0) {
        result = 2;
        text = "The encryption block size of %d is required to be a multiple of a PAGE_SIZE that "
               "is smaller than the encryption block size.";
    }
    if (result == 0) return 0;
    if (message == nullptr || size < 1) kvInternalError(result == 1 ? 8887 : 8886);
    std::snprintf(message, static_cast<size_t>(size), text, unit);
    return result;
}

EncodeHookFn kvEncodeHookSlot()
{
    return g_encode_hook;
}

EncodeInitHookFn kvEncodeInitHookSlot()
{
    return g_init_hook;
}

uint32_t kvEncryptUnitSize()
{
    return g_unit_size;
}

int kvEncodeSaltLength()
{
    return g_salt_length;
}

uint8_t* kvEncodeSaltBuffer()
{
    return g_salt;
}

void kvSetEncodeSaltLength(int length)
{
    g_salt_length = length;
}

const uint8_t* kvSubstitutionTable()
{
    return g_subst.data();
}

const uint8_t* kvInverseSubstitutionTable()
{
    return g_inverse.data();
}
